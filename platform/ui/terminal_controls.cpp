// How each kind of control looks in cells: labels, group boxes, buttons,
// check boxes and radio buttons, edits, lists, combo boxes, status bars and
// pictures. Everything a control counts in (an edit's columns, a list's rows)
// is drawn exactly where the control counts it, so a click lands on what it
// shows; texts longer than their control spill into the free cells beside it.
#include "platform/ui/terminal_controls.h"

#include <algorithm>

namespace terminal {

namespace {

// A one-line text that does not fit its row even spilling into the free
// cells beside it may take a second line on the free row below it (or,
// failing that, above it), rather than lose its end.
bool wrapIntoFreeRow(Cells& cells, const std::string& plain, int mnemonic, const Placement& p, Align align, Role role,
                     int id)
{
    // Works on copies of the edges, so returning false leaves the cells untouched and the caller
    // can still draw the text on one row.
    int left = p.box.left, right = p.box.right;
    int length = textCells(plain);
    if (length <= right - left)
        return false;
    cells.spill(&left, &right, p.row, length - (right - left), align, id);
    // It fits after spilling, so false leaves it to oneLine, which finds the same cells again.
    if (length <= right - left)
        return false;
    // The lines keep the edge the text is aligned to.
    if (align == Align::Left)
        left = p.box.left;
    else if (align == Align::Right)
        right = p.box.right;
    std::vector<Span> spans = wrapSpans(plain, right - left);
    // Only one extra row is looked for, so a text that needs three lines is left to be cut on its
    // own row.
    if (spans.size() != 2)
        return false;
    // A cell is usable only when no other control holds it and it still shows blank window face.
    auto rowFree = [&](int r, int from, int to) {
        if (r < cells.clip.top || r >= cells.clip.bottom)
            return false;
        // freeFor comes first because it refuses cells off the grid, which screen.at must not be
        // asked for.
        for (int c = from; c < to; ++c)
            if (!cells.freeFor(c, r, id) || cells.screen.at(c, r).role != Role::Face ||
                cells.screen.at(c, r).text != ' ')
                return false;
        return true;
    };
    // Holds the row of the first line. Going down, the second line needs the free cells; going up,
    // the first line does, and the second stays on the control's own row.
    int first = -1;
    if (rowFree(p.row + 1, left, left + textCells(plain, spans[1])))
        first = p.row;
    else if (rowFree(p.row - 1, left, left + textCells(plain, spans[0])))
        first = p.row - 1;
    if (first < 0)
        return false;
    // Claims both rows, so that another control's text does not spill into them.
    cells.claim(Box{left, first, right, first + 2}, id);
    cells.lines(plain, mnemonic, spans, first, 2, left, right, align, role);
    return true;
}

// One-row statics keep their first line and look for room beside, below or above it. Taller ones
// wrap inside their box, or wider into the free cells to its right.
void drawStatic(Cells& cells, const ControlView& c, const Placement& p, int id)
{
    int mnemonic = -1;
    std::string plain = plainText(c, &mnemonic);
    DWORD type = c.style & SS_TYPEMASK;
    Align align = type == SS_RIGHT ? Align::Right : type == SS_CENTER ? Align::Centre : Align::Left;
    Role role = c.enabled ? Role::Face : Role::FaceDisabled;
    if (p.single) {
        // A one-line static shows its first line.
        size_t end = plain.find_first_of("\r\n");
        if (end != std::string::npos) {
            plain.resize(end);
            // A mnemonic at or past the cut is no longer in the text, so nothing is underlined.
            if (mnemonic >= static_cast<int>(end))
                mnemonic = -1;
        }
        if (!wrapIntoFreeRow(cells, plain, mnemonic, p, align, role, id))
            cells.oneLine(plain, mnemonic, p.box, p.row, align, role, id);
        return;
    }
    std::vector<Span> spans = cells.wrapToFit(plain, p.box.width(), p.box.height(),
                                              cells.freeWidthFrom(p.box.right, p.box.top, id));
    // wrapToFit may have wrapped wider than the box, so the right bound is moved out to the
    // longest line. In a box of 10 columns, a line of 14 cells is drawn up to left + 14 and not
    // cut at 10.
    int width = p.box.width();
    for (const Span& span : spans)
        width = std::max(width, textCells(plain, span));
    cells.lines(plain, mnemonic, spans, p.box.top, p.box.height(), p.box.left,
                std::max(p.box.right, p.box.left + width), align, role);
}

// The frame goes first and the title is written over its top edge. The frame keeps the normal face
// when the box is disabled; only the title changes.
void drawGroupBox(Cells& cells, const ControlView& c, const Placement& p)
{
    Role role = c.enabled ? Role::Face : Role::FaceDisabled;
    cells.frame(p.box, Role::Face);
    int mnemonic = -1;
    std::string plain = splitMnemonic(c.text, &mnemonic);
    if (plain.empty())
        return;
    // A space either side where it fits; else the title runs to the corners.
    int length = textCells(plain);
    // Four cells go to the corners and the two blanks, so a title of 6 cells needs a box at least
    // 10 wide.
    if (length + 4 <= p.box.width()) {
        cells.put(p.box.left + 1, p.box.top, ' ', Role::Face);
        cells.text(p.box.left + 2, p.box.top, plain, role, mnemonic);
        cells.put(p.box.left + 2 + length, p.box.top, ' ', Role::Face);
    } else {
        // Stops one cell short of the right edge, so a long title is cut before it covers the
        // corner.
        cells.text(p.box.left + 1, p.box.top, plain, role, mnemonic, p.box.right - 1);
    }
}

void drawButton(Cells& cells, const ControlView& c, const Placement& p)
{
    // The order sets the precedence: a disabled button never looks pushed or focused, and a
    // focused default button takes the focused colour.
    Role role = !c.enabled ? Role::ButtonDisabled
                : c.pushed ? Role::Selection
                : c.focused ? Role::ButtonFocused
                : c.isDefault ? Role::ButtonDefault
                              : Role::Button;
    // A one-row button is drawn on the row chosen by the placement, not on the top of its box.
    int first = p.single ? p.row : p.box.top;
    int last = p.single ? p.row + 1 : p.box.bottom;
    Box b{p.box.left, first, p.box.right, last};
    int mnemonic = -1;
    std::string plain = splitMnemonic(c.text, &mnemonic);
    // The brackets, and inside them the marks of the button Enter
    // presses, unless the text needs their cells.
    int inner = b.width() >= 5 ? 2 : b.width() >= 3 ? 1 : 0;
    // With two cells reserved on each side, the longest line is measured against what is left. In
    // a button 10 wide, 6 cells of text keep the marks; 7 cells drop them and have 8 to use.
    if (inner == 2) {
        int needed = 0;
        if (p.single)
            needed = textCells(plain.substr(0, plain.find_first_of("\r\n")));
        else
            for (const Span& span : wrapSpans(plain, b.width() - 4))
                needed = std::max(needed, textCells(plain, span));
        if (needed > b.width() - 4)
            inner = 1;
    }
    for (int r = first; r < last; ++r) {
        cells.fill(Box{b.left, r, b.right, r + 1}, role);
        // A button narrower than three cells has no brackets, so its text gets the full width.
        if (inner >= 1) {
            cells.put(b.left, r, '[', role);
            cells.put(b.right - 1, r, ']', role);
        }
        if (inner == 2 && c.isDefault) {
            cells.put(b.left + 1, r, '>', role);
            cells.put(b.right - 2, r, '<', role);
        }
    }
    int left = b.left + inner, right = b.right - inner;
    // BS_CENTER is BS_LEFT and BS_RIGHT together, so it serves as the mask. With neither bit set
    // the text is centred.
    DWORD horizontal = c.style & BS_CENTER;
    Align align = horizontal == BS_LEFT ? Align::Left : horizontal == BS_RIGHT ? Align::Right : Align::Centre;
    if (p.single) {
        std::string oneRow = plain.substr(0, plain.find_first_of("\r\n"));
        cells.lines(oneRow, mnemonic, {Span{0, oneRow.size()}}, first, 1, left, right, align, role);
        // Repeats the alignment sum of Cells::lines, so the cursor stands on the first cell of the
        // text. The length is limited to the room because a cut text starts at `left`.
        if (c.focused) {
            int length = std::min(textCells(oneRow), right - left);
            cells.focusAt(align == Align::Left ? left : align == Align::Right ? right - length
                                                                       : left + (right - left - length) / 2,
                    first);
        }
        return;
    }
    // Wrapped again, since `inner` may have changed after the measuring. The minimum of one column
    // keeps wrapping on in a very narrow button.
    std::vector<Span> spans = wrapSpans(plain, std::max(1, right - left));
    int count = std::min(static_cast<int>(spans.size()), b.height());
    // Centred from top to bottom with the odd row below: 2 lines in 5 rows start one row down.
    // Lines beyond the height are not drawn.
    int top = first + (b.height() - count) / 2;
    cells.lines(plain, mnemonic, spans, top, count, left, right, align, role);
    if (c.focused)
        cells.focusAt(left, top);
}

// The mark takes three cells and a blank follows, so the label starts at the fifth cell. Focus
// colours the label, while the mark keeps the plain role and holds the cursor.
void drawCheck(Cells& cells, const ControlView& c, const Placement& p, int id)
{
    Role role = c.enabled ? Role::Face : Role::FaceDisabled;
    Role label = c.focused && c.enabled ? Role::Selection : role;
    bool radio = c.kind == ControlKind::RadioButton;
    char mark = c.check == static_cast<int>(BST_CHECKED) ? (radio ? '*' : 'X')
                : c.check == static_cast<int>(BST_INDETERMINATE) ? '-'
                                                                   : ' ';
    int mnemonic = -1;
    std::string plain = splitMnemonic(c.text, &mnemonic);
    Box b = p.box;
    // In a control narrower than four cells the label area becomes empty instead of negative; the
    // label can then still use free cells on the right.
    Box area{b.left + 4, b.top, std::max(b.left + 4, b.right), b.bottom};
    int markRow = p.row;
    if (p.single) {
        std::string oneRow = plain.substr(0, plain.find_first_of("\r\n"));
        // Leftward spilling is off: the mark's cells belong to this same control and would count
        // as free, so the label could move onto them.
        cells.oneLine(oneRow, mnemonic, area, p.row, Align::Left, label, id, false);
    } else {
        std::vector<Span> spans =
            cells.wrapToFit(plain, area.width(), b.height(), cells.freeWidthFrom(area.right, b.top, id));
        int count = std::min(static_cast<int>(spans.size()), b.height());
        // The mark stands beside the label's first line: 2 lines in 4 rows start one row down, and
        // the mark goes with them.
        markRow = b.top + (b.height() - count) / 2;
        // The label may have been wrapped wider than its area, so the bound grows to the longest
        // line.
        int width = area.width();
        for (int i = 0; i < count; ++i)
            width = std::max(width, textCells(plain, spans[static_cast<size_t>(i)]));
        cells.lines(plain, mnemonic, spans, markRow, count, area.left, area.left + width, Align::Left, label);
    }
    cells.put(b.left, markRow, radio ? '(' : '[', role);
    cells.put(b.left + 1, markRow, mark, role);
    cells.put(b.left + 2, markRow, radio ? ')' : ']', role);
    if (c.focused)
        cells.focusAt(b.left + 1, markRow);
}

// The cells of a line from cell column `first` on, `count` of them, with the
// selection shown while focused; `lineStart` is the line's first character
// in the whole text. Half of a wide character at either edge shows blank.
void fieldText(Cells& cells, int c, int r, const std::string& lineText, size_t lineStart, int first, int count,
               const ControlView& v, Role role)
{
    // Selection positions are characters in the whole text, as is `offset`. An empty selection
    // marks nothing.
    bool selecting = v.focused && v.selectionStart != v.selectionEnd;
    // Blanks the whole stretch first, so nothing of an earlier drawing is left after a short line.
    for (int i = 0; i < count; ++i)
        cells.put(c + i, r, ' ', role);
    size_t offset = lineStart;
    for (const utf8::Placed& p : utf8::place(lineText)) {
        bool selected = selecting && offset >= static_cast<size_t>(v.selectionStart) &&
                        offset < static_cast<size_t>(v.selectionEnd);
        // Counted before the skips below, so characters scrolled off to the left still move the
        // offset and the selection stays in step.
        ++offset;
        int at = p.column - first;
        if (at >= count)
            break;
        if (at + p.width <= 0)
            continue;
        Role shown = selected ? Role::Selection : role;
        // A wide character cut by an edge cannot be shown, so its visible half becomes a blank in
        // its own role. With `first` 5, one at column 4 has `at` -1 and leaves only cell 0 to
        // blank.
        if (at < 0 || at + p.width > count) {
            for (int k = std::max(at, 0); k < std::min(at + p.width, count); ++k)
                cells.put(c + k, r, ' ', shown);
            continue;
        }
        cells.put(c + at, r, p, shown);
    }
}

// Disabled outranks read-only. A read-only field has the colour of the window face, so it does not
// look like a place to type.
Role fieldRole(const ControlView& c)
{
    if (!c.enabled)
        return Role::FieldDisabled;
    return c.readOnly ? Role::Face : Role::Field;
}

void drawEdit(Cells& cells, const ControlView& c, const Placement& p)
{
    Role role = fieldRole(c);
    Box b = p.box;
    int width = b.width();
    cells.fill(Box{b.left, p.row, b.right, p.row + 1}, role);
    // front() on an empty vector is undefined, so a field without lines is drawn as an empty text.
    std::string lineText = c.lines.empty() ? std::string() : c.lines.front();
    // Limited to the columns the control itself counts; cells of the box beyond them stay blank.
    fieldText(cells, b.left, p.row, lineText, 0, c.firstColumn, std::min(width, c.visibleColumns), c, role);
    // The caret column counts from the start of the line, so the scroll is taken off: caret 12
    // with first column 5 lands 7 cells into the field.
    if (c.focused)
        cells.focusAt(b.left + c.caretColumn - c.firstColumn, p.row);
}

// Draws the lines in view from c.lines, and takes each line's place in the whole text from c.text,
// because the selection is counted there.
void drawMultiLineEdit(Cells& cells, const ControlView& c, const Placement& p)
{
    Role role = fieldRole(c);
    Box b = p.box;
    int border = (c.style & WS_BORDER) ? 1 : 0;
    if (border)
        cells.frame(b, Role::Face);
    Box inside{b.left + border, b.top + border, b.right - border, b.bottom - border};
    cells.fill(inside, role);
    std::vector<size_t> starts = lineStarts(c.text);
    int columns = c.visibleColumns;
    // Stops early when the text ends above the last visible row; the rows below keep the blank
    // fill.
    for (int i = 0; i < c.visibleLines; ++i) {
        size_t index = static_cast<size_t>(c.firstLine + i);
        if (index >= c.lines.size())
            break;
        size_t start = index < starts.size() ? starts[index] : 0;
        fieldText(cells, inside.left, inside.top + i, c.lines[index], start, c.firstColumn, columns, c, role);
    }
    // The bar stands in the column just after the visible text, so it covers no character.
    if (c.verticalScrollBar)
        cells.scrollBar(inside.left + columns, inside.top, c.visibleLines, true, c.firstLine, c.visibleLines,
                        static_cast<int>(c.lines.size()));
    if (c.horizontalScrollBar) {
        // One cell is added to each line, so the range reaches one past the end of the longest
        // line.
        int longest = 0;
        for (const std::string& l : c.lines)
            longest = std::max(longest, utf8::columns(l) + 1);
        cells.scrollBar(inside.left, inside.top + c.visibleLines, columns, false, c.firstColumn, columns, longest);
    }
    if (c.focused && c.caretLine >= c.firstLine && c.caretLine < c.firstLine + c.visibleLines &&
        c.caretColumn >= c.firstColumn && c.caretColumn < c.firstColumn + columns)
        cells.focusAt(inside.left + c.caretColumn - c.firstColumn, inside.top + c.caretLine - c.firstLine);
}

// Shared by list boxes and dropped combo lists. `count` is a limit, and rows past the last item
// are left as the caller filled them.
void listRows(Cells& cells, const ControlView& c, int left, int top, int width, int count, Role role)
{
    for (int i = 0; i < count; ++i) {
        int index = c.topIndex + i;
        if (index < 0 || index >= static_cast<int>(c.items.size()))
            break;
        Role rowRole = role;
        // A combo's list shows the full selection colour even without focus; a list box without
        // focus shows the weaker one.
        if (index == c.selection)
            rowRole = c.focused || c.kind == ControlKind::ComboBox ? Role::Selection : Role::SelectionUnfocused;
        // Filled before the text, so the selection colour covers the whole row and not just the
        // item's characters.
        cells.fill(Box{left, top + i, left + width, top + i + 1}, rowRole);
        cells.text(left, top + i, c.items[static_cast<size_t>(index)], rowRole, -1, left + width);
    }
}

void drawList(Cells& cells, const ControlView& c, const Placement& p)
{
    Role role = c.enabled ? Role::Field : Role::FieldDisabled;
    Box b = p.box;
    int border = (c.style & WS_BORDER) ? 1 : 0;
    if (border)
        cells.frame(b, Role::Face);
    Box inside{b.left + border, b.top + border, b.right - border, b.bottom - border};
    cells.fill(inside, role);
    int bar = c.verticalScrollBar ? 1 : 0;
    // The scroll bar takes its column from the items. The width never goes below zero in a box too
    // narrow for both.
    int width = std::max(0, inside.width() - bar);
    listRows(cells, c, inside.left, inside.top, width, c.visibleItems, role);
    if (bar)
        cells.scrollBar(inside.left + width, inside.top, inside.height(), true, c.topIndex, c.visibleItems,
                        static_cast<int>(c.items.size()));
    if (c.focused) {
        // The cursor follows the selection while it is in view, else it rests on the top row: with
        // top index 10 and 5 rows, selection 12 gives row 2 and selection 20 gives row 0.
        int row = c.selection >= c.topIndex && c.selection < c.topIndex + c.visibleItems ? c.selection - c.topIndex : 0;
        cells.focusAt(inside.left, inside.top + row);
    }
}

void drawCombo(Cells& cells, const ControlView& c, const Placement& p)
{
    Role role = c.enabled ? Role::Field : Role::FieldDisabled;
    Box b = p.box;
    int r = p.row;
    cells.fill(Box{b.left, r, b.right, r + 1}, role);
    // The last cell is kept for the arrow, so the text is cut before it.
    int textRight = b.right - 1;
    // The field is highlighted only while its list is closed; once dropped, the list shows the
    // selection instead.
    Role shownRole = c.focused && !c.dropped && c.enabled ? Role::Selection : role;
    if (c.focused && !c.dropped)
        cells.fill(Box{b.left, r, textRight, r + 1}, shownRole);
    cells.text(b.left, r, c.text, shownRole, -1, textRight);
    cells.line(b.right - 1, r, Glyph::ArrowDown, c.enabled ? Role::Button : Role::ButtonDisabled);
    if (c.focused)
        cells.focusAt(b.left, r);
}

void drawStatusBar(Cells& cells, const ControlView& c, const Placement& p)
{
    Box b = p.box;
    int r = b.top;
    cells.fill(Box{b.left, r, b.right, r + 1}, Role::Face);
    int start = b.left;
    for (size_t i = 0; i < c.parts.size(); ++i) {
        const StatusPartView& part = c.parts[i];
        // A negative `right` runs the part to the end of the bar. Other values are offsets from
        // the control's left edge in window units, so they are added to it before being turned
        // into a column.
        int end = part.right < 0 ? b.right : std::min(b.right, columnOf(c.rect.left + part.right));
        // Each part after the first gives its first cell to the divider, so its text starts one
        // cell further on.
        if (i > 0) {
            cells.line(start, r, Glyph::VerticalLine, Role::Face);
            ++start;
        }
        cells.text(start + 1, r, part.text, Role::Face, -1, end);
        start = end;
        // Later parts would begin outside the bar.
        if (start >= b.right)
            break;
    }
}

// Each byte of a row is one cell. Spaces are skipped and not drawn, so whatever lies behind the
// picture shows through them.
void drawPicture(Cells& cells, const ControlView& c, const Placement& p)
{
    for (size_t row = 0; row < c.picture.size(); ++row) {
        const std::string& pictureRow = c.picture[row];
        for (size_t column = 0; column < pictureRow.size(); ++column) {
            char ch = pictureRow[column];
            int x = p.box.left + static_cast<int>(column), y = p.box.top + static_cast<int>(row);
            if (ch == '#')
                cells.put(x, y, '#', Role::Picture, false, Glyph::Block);
            else if (ch != ' ')
                cells.put(x, y, ch, Role::Picture);
        }
    }
}

}

// With SS_NOPREFIX an '&' is an ordinary character and stays in the text, and the mnemonic is -1.
// The style bit is tested only for statics, since the same bit can mean something else in another
// kind of control.
std::string plainText(const ControlView& c, int* mnemonic)
{
    if (c.kind == ControlKind::Static && (c.style & SS_NOPREFIX)) {
        *mnemonic = -1;
        return c.text;
    }
    return splitMnemonic(c.text, mnemonic);
}

// `id` goes only to statics, check boxes and radio buttons, whose texts may spill: it lets them
// treat the cells they claimed as free. The other kinds stay within their box.
void drawControl(Cells& cells, const ControlView& c, const Placement& p, int id)
{
    switch (c.kind) {
    case ControlKind::Static:
        drawStatic(cells, c, p, id);
        break;
    case ControlKind::GroupBox:
        drawGroupBox(cells, c, p);
        break;
    case ControlKind::PushButton:
        drawButton(cells, c, p);
        break;
    case ControlKind::CheckBox:
    case ControlKind::RadioButton:
        drawCheck(cells, c, p, id);
        break;
    case ControlKind::Edit:
        if (c.multiLine)
            drawMultiLineEdit(cells, c, p);
        else
            drawEdit(cells, c, p);
        break;
    case ControlKind::ListBox:
        drawList(cells, c, p);
        break;
    case ControlKind::ComboBox:
        drawCombo(cells, c, p);
        break;
    case ControlKind::StatusBar:
        drawStatusBar(cells, c, p);
        break;
    case ControlKind::Bitmap:
    case ControlKind::Icon:
        drawPicture(cells, c, p);
        break;
    case ControlKind::Window:
        cells.fill(p.box, Role::Face);
        break;
    }
}

// Covers whatever is already in its cells, so it has to be drawn after the controls it hangs over.
void drawDroppedList(Cells& cells, const ControlView& c)
{
    Box saved = cells.clip;
    // A list may hang out of its window, so it is clipped to the screen only; the old clip is
    // restored at the end, also when nothing was drawn.
    cells.clip = cells.whole;
    Box b = cellsOf(c.dropRect);
    // Anything smaller than 3 by 3 has no cell left inside its frame.
    if (b.height() >= 3 && b.width() >= 3) {
        cells.fill(b, Role::Field);
        cells.frame(b, Role::Field);
        Box inside{b.left + 1, b.top + 1, b.right - 1, b.bottom - 1};
        bool bar = static_cast<int>(c.items.size()) > c.visibleItems;
        int width = inside.width() - (bar ? 1 : 0);
        // The frame may leave fewer rows than the control counts, so the smaller number is used to
        // keep items off the bottom border.
        listRows(cells, c, inside.left, inside.top, width, std::min(c.visibleItems, inside.height()), Role::Field);
        if (bar)
            cells.scrollBar(inside.left + width, inside.top, inside.height(), true, c.topIndex, c.visibleItems,
                            static_cast<int>(c.items.size()));
        if (c.focused) {
            int row = c.selection >= c.topIndex && c.selection < c.topIndex + c.visibleItems ? c.selection - c.topIndex : 0;
            cells.focusAt(inside.left, inside.top + row);
        }
    }
    cells.clip = saved;
}

}

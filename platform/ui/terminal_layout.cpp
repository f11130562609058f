// Lays a snapshot of the windows out in character cells: where each control
// goes, the windows' captions and menu bars, open menus, the cursor, and the
// hint shown while a window does not fit.
//
// A dialog's numbers were made for a proportional font whose letters are
// narrower than a cell, so the layout bends a little where a cell grid needs
// it: a one-line text longer than its control spills into the free cells
// beside it (the way it is aligned first) instead of being cut, a label sits
// on the row of the field it names, and a text that wraps into more lines
// than its control has rows tries the free width to its right.
#include "platform/ui/terminal_layout.h"
#include "platform/ui/terminal_cells.h"
#include "platform/ui/terminal_controls.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <unordered_map>

namespace terminal {

namespace {

class Layout : Cells {
public:
    Layout(const Snapshot& snapshot, int columns, int rows) : Cells(columns, rows), snapshot(snapshot) {}

    Screen run(Viewport* viewport)
    {
        std::vector<Shift> shifts = shiftWindows(viewport);
        windows = snapshot.windows;
        for (size_t i = 0; i < windows.size(); ++i)
            shiftWindow(windows[i], shifts[i]);
        Shift popupShift = base;
        for (size_t i = 0; i < windows.size(); ++i)
            if (!snapshot.popups.empty() && windows[i].hwnd == snapshot.popups.front().owner)
                popupShift = shifts[i];
        std::vector<PopupView> popups = snapshot.popups;
        for (PopupView& popup : popups)
            shiftPopup(popup, popupShift);

        for (size_t i = 0; i < windows.size(); ++i)
            drawWindow(windows[i], static_cast<int>(i));
        current = static_cast<int>(windows.size());
        for (const PopupView& popup : popups)
            drawPopup(popup);
        placeCursor();
        drawHint();
        shifts.push_back(popupShift);
        screen.shifts.assign(screen.cells.size(), base);
        for (size_t i = 0; i < screen.cells.size(); ++i)
            if (windowAt[i] >= 0 && windowAt[i] < static_cast<int>(shifts.size()))
                screen.shifts[i] = shifts[static_cast<size_t>(windowAt[i])];
        return std::move(screen);
    }

private:
    const Snapshot& snapshot;
    std::vector<WindowView> windows;  // as drawn: shifted
    Shift base;                       // the main window's centring
    bool cut = false;                 // some window does not fit: the hint shows

    static void move(RECT& r, int dx, int dy)
    {
        r.left += dx;
        r.right += dx;
        r.top += dy;
        r.bottom += dy;
    }

    // The rows above a window's client area (caption, menu bar).
    static int nonClientRows(const WindowView& w)
    {
        return std::max(0, cellsOf(w.client).top - cellsOf(w.frame).top);
    }

    // A window scrolled up or left keeps its caption and menu bar on the
    // top rows, from the left edge.
    static void shiftWindow(WindowView& w, const Shift& shift)
    {
        int dx = shift.columns * CELL_WIDTH, dy = shift.rows * CELL_HEIGHT;
        if (dx == 0 && dy == 0)
            return;
        Box frame = cellsOf(w.frame);
        int pinnedX = std::max(shift.columns, -frame.left) * CELL_WIDTH;
        int pinnedY = std::max(shift.rows, -frame.top) * CELL_HEIGHT;
        for (RECT* r : {&w.captionRect, &w.closeBox, &w.menuBarRect})
            move(*r, pinnedX, pinnedY);
        for (MenuItemView& item : w.menuBar)
            move(item.rect, pinnedX, pinnedY);
        for (RECT* r : {&w.frame, &w.client})
            move(*r, dx, dy);
        for (ControlView& c : w.controls) {
            move(c.rect, dx, dy);
            move(c.dropRect, dx, dy);
            for (RECT& item : c.itemRects)
                move(item, dx, dy);
        }
    }

    static void shiftPopup(PopupView& popup, const Shift& shift)
    {
        int dx = shift.columns * CELL_WIDTH, dy = shift.rows * CELL_HEIGHT;
        move(popup.rect, dx, dy);
        for (MenuItemView& item : popup.items)
            move(item.rect, dx, dy);
    }

    // The shift along one axis of a window that starts at `from` and shows
    // `extent` cells, on a terminal of `size` cells of which a scrolling
    // window may use `view`: a window that fits stays whole on the terminal;
    // one that does not moves (from `shift`) just far enough to show
    // [focusFrom, focusTo), and never shows more than its edge.
    static int axisShift(int shift, int from, int extent, int size, int viewFrom, int view, int focusFrom, int focusTo)
    {
        if (extent <= size)
            return std::clamp(shift, -from, size - extent - from);
        if (focusTo > focusFrom) {
            if (focusTo + shift > view)
                shift = view - focusTo;
            if (focusFrom + shift < viewFrom)
                shift = viewFrom - focusFrom;
        }
        return std::clamp(shift, view - extent - from, -from);
    }

    // The cells the focus needs in view: the focused control, with the label
    // that names it where both fit.
    static Box focusOf(const WindowView& w, int columns, int rows)
    {
        const std::vector<ControlView>& controls = w.controls;
        for (size_t i = 0; i < controls.size(); ++i) {
            if (!controls[i].focused)
                continue;
            Box focus = cellsOf(controls[i].rect);
            focus.bottom = std::max(focus.bottom, focus.top + 1);
            for (size_t j : {i - 1, i + 1}) {
                if (j >= controls.size() || controls[j].kind != ControlKind::Static || !isField(controls[i]))
                    continue;
                int centre = floorDiv(controls[j].rect.top + controls[j].rect.bottom, 2);
                if (centre < controls[i].rect.top || centre >= controls[i].rect.bottom)
                    continue;
                Box label = cellsOf(controls[j].rect);
                Box both{std::min(focus.left, label.left), focus.top, std::max(focus.right, label.right), focus.bottom};
                if (both.width() <= columns && both.height() <= rows)
                    focus = both;
                break;
            }
            return focus;
        }
        return Box{};
    }

    std::vector<Shift> shiftWindows(Viewport* viewport)
    {
        int columns = screen.columns, rows = screen.rows;
        const std::vector<WindowView>& all = snapshot.windows;
        for (const WindowView& w : all) {
            Box content = contentOf(w);
            cut = cut || content.width() > columns || content.height() > rows;
        }
        if (viewport && viewport->centred && !all.empty() && !all.front().owner) {
            Box frame = cellsOf(all.front().frame);
            Box content = contentOf(all.front());
            int width = frame.width() <= columns ? frame.width() : content.width();
            int height = frame.height() <= rows ? frame.height() : content.height();
            base.columns = std::max(0, (columns - width) / 2) - frame.left;
            base.rows = std::max(0, (rows - height) / 2) - frame.top;
        }
        int viewRows = cut ? rows - 1 : rows;
        std::vector<Shift> shifts;
        std::vector<std::pair<HWND, Shift>> kept;
        for (const WindowView& w : all) {
            Shift shift = base;
            Box content = contentOf(w);
            bool scrolls = content.width() > columns || content.height() > rows;
            if (viewport && scrolls)
                for (const auto& [hwnd, before] : viewport->windows)
                    if (hwnd == w.hwnd)
                        shift = before;
            Box focus = focusOf(w, columns, viewRows - nonClientRows(w));
            shift.columns = axisShift(shift.columns, content.left, content.width(), columns, 0, columns, focus.left,
                                      focus.right);
            shift.rows = axisShift(shift.rows, content.top, content.height(), rows, nonClientRows(w), viewRows,
                                   focus.top, focus.bottom);
            shifts.push_back(shift);
            kept.emplace_back(w.hwnd, shift);
        }
        if (viewport)
            viewport->windows = std::move(kept);
        return shifts;
    }

    static bool wraps(const ControlView& c)
    {
        switch (c.kind) {
        case ControlKind::Static: {
            DWORD type = c.style & SS_TYPEMASK;
            return type != SS_SIMPLE && type != SS_LEFTNOWORDWRAP;
        }
        case ControlKind::PushButton:
        case ControlKind::CheckBox:
        case ControlKind::RadioButton:
            return (c.style & BS_MULTILINE) != 0;
        default:
            return false;
        }
    }

    static int textWidth(const ControlView& c, const Box& b)
    {
        switch (c.kind) {
        case ControlKind::PushButton:
            return b.width() - 4;  // brackets and the default button's marks
        case ControlKind::CheckBox:
        case ControlKind::RadioButton:
            return b.width() - 4;  // "[X] "
        default:
            return b.width();
        }
    }

    Placement place(const ControlView& c) const
    {
        Placement p;
        p.box = cellsOf(c.rect);
        if (p.box.bottom <= p.box.top)
            p.box.bottom = p.box.top + 1;
        int centre = floorDiv(c.rect.top + c.rect.bottom, 2);
        p.row = std::clamp(floorDiv(centre, CELL_HEIGHT), p.box.top, p.box.bottom - 1);
        switch (c.kind) {
        case ControlKind::Edit:
            p.single = !c.multiLine;
            break;
        case ControlKind::ComboBox:
            p.single = true;
            break;
        case ControlKind::GroupBox:
            // Its frame lies along its edges: the rows holding its first and
            // its last unit, so what sits just inside stays inside.
            p.box.top = floorDiv(c.rect.top, CELL_HEIGHT);
            p.box.bottom = std::max(p.box.top + 1, floorDiv(c.rect.bottom - 1, CELL_HEIGHT) + 1);
            p.single = false;
            break;
        case ControlKind::Static:
        case ControlKind::PushButton:
        case ControlKind::CheckBox:
        case ControlKind::RadioButton: {
            int mnemonic = -1;
            std::string plain = plainText(c, &mnemonic);
            bool breaks = plain.find_first_of("\r\n") != std::string::npos;
            bool tooLong = textCells(plain) > textWidth(c, p.box);
            p.single = p.box.height() < 2 || !wraps(c) || (!breaks && !tooLong);
            break;
        }
        default:
            p.single = false;
            break;
        }
        return p;
    }

    static bool isField(const ControlView& c)
    {
        return (c.kind == ControlKind::Edit && !c.multiLine) || c.kind == ControlKind::ComboBox;
    }

    // A label beside a field shares the field's row, even where the two
    // templates' rows fall on either side of a cell boundary.
    static void alignLabels(const std::vector<ControlView>& controls, std::vector<Placement>& placements)
    {
        for (size_t i = 0; i < controls.size(); ++i) {
            const ControlView& label = controls[i];
            if (label.kind != ControlKind::Static || !placements[i].single)
                continue;
            int centre = floorDiv(label.rect.top + label.rect.bottom, 2);
            for (size_t j : {i + 1, i - 1}) {
                if (j >= controls.size())
                    continue;
                const ControlView& field = controls[j];
                if (field.parent != label.parent || !isField(field))
                    continue;
                if (centre >= field.rect.top && centre < field.rect.bottom) {
                    placements[i].row = placements[j].row;
                    break;
                }
            }
        }
    }

    void claimControl(const ControlView& c, const Placement& p, int id)
    {
        Box b = p.box;
        switch (c.kind) {
        case ControlKind::GroupBox:
            claim(Box{b.left, b.top, b.right, b.top + 1}, id);
            claim(Box{b.left, b.bottom - 1, b.right, b.bottom}, id);
            claim(Box{b.left, b.top, b.left + 1, b.bottom}, id);
            claim(Box{b.right - 1, b.top, b.right, b.bottom}, id);
            return;
        case ControlKind::Bitmap:
        case ControlKind::Icon: {
            int width = 0;
            for (const std::string& row : c.picture)
                width = std::max(width, static_cast<int>(row.size()));
            if (!c.picture.empty())
                b = Box{b.left, b.top, b.left + width, b.top + static_cast<int>(c.picture.size())};
            claim(b, id);
            return;
        }
        default:
            if (p.single)
                claim(Box{b.left, p.row, b.right, p.row + 1}, id);
            else
                claim(b, id);
            return;
        }
    }

    void drawWindow(const WindowView& w, int windowIndex)
    {
        current = windowIndex;
        Box frameBox = cellsOf(w.frame);
        // A dialog or a box stands apart from what lies below: a frame
        // around it, its caption bar as the frame's top edge, over a cleared
        // margin of one cell.
        Box outer = frameBox;
        if (w.modal) {
            outer = Box{frameBox.left - 1, frameBox.top, frameBox.right + 1, frameBox.bottom + 1};
            clip = intersect(outer, whole);
            fill(outer, Role::Face);
            frame(outer, Role::Face);
        }
        clip = intersect(frameBox, whole);
        fill(frameBox, Role::Face);
        if (!(w.captionRect.right <= w.captionRect.left)) {
            Box bar = cellsOf(w.captionRect);
            Role role = w.active ? Role::Caption : Role::CaptionInactive;
            fill(Box{bar.left, bar.top, bar.right, bar.top + 1}, role);
            Box close = cellsOf(w.closeBox);
            int end = close.empty() ? bar.right : close.left;
            text(bar.left + 1, bar.top, w.caption, role, -1, end - 1);
            if (!close.empty())
                text(close.left, close.top, "[x]", role, -1, close.right);
        }
        if (!(w.menuBarRect.right <= w.menuBarRect.left)) {
            Box bar = cellsOf(w.menuBarRect);
            fill(Box{bar.left, bar.top, bar.right, bar.top + 1}, Role::Menu);
            for (const MenuItemView& item : w.menuBar) {
                Box at = cellsOf(item.rect);
                Role role = item.highlighted ? Role::MenuHighlight : item.grayed ? Role::MenuDisabled : Role::Menu;
                fill(Box{at.left, bar.top, at.right, bar.top + 1}, role);
                int mnemonic = -1;
                std::string plain = splitMnemonic(item.text, &mnemonic);
                text(at.left + 1, bar.top, plain, role, mnemonic, at.right);
            }
        }

        Box client = intersect(cellsOf(w.client), clip);
        for (const RECT& above : {w.captionRect, w.menuBarRect})
            if (!(above.right <= above.left))
                client.top = std::max(client.top, cellsOf(above).bottom);
        const std::vector<ControlView>& controls = w.controls;
        std::vector<Placement> placements;
        placements.reserve(controls.size());
        for (const ControlView& c : controls)
            placements.push_back(place(c));
        alignLabels(controls, placements);

        owner.assign(screen.cells.size(), -1);
        apart.assign(screen.cells.size(), false);
        // Statics first, so a field's cells are the field's where the two overlap.
        for (int pass = 0; pass < 2; ++pass)
            for (size_t i = 0; i < controls.size(); ++i)
                if ((controls[i].kind == ControlKind::Static) == (pass == 0))
                    claimControl(controls[i], placements[i], static_cast<int>(i));
        for (size_t i = 0; i < controls.size(); ++i)
            keepApartFrom(controls[i], placements[i]);

        std::unordered_map<HWND, Box> clips;
        clips[w.hwnd] = client;
        for (size_t i = 0; i < controls.size(); ++i) {
            const ControlView& c = controls[i];
            auto parent = clips.find(c.parent);
            Box parentClip = parent == clips.end() ? client : parent->second;
            clips[c.hwnd] = intersect(placements[i].box, parentClip);
            clip = parentClip;
            drawControl(*this, c, placements[i], static_cast<int>(i));
        }
        // Open drop-down lists lie over everything else of the window, and may reach past it.
        for (const ControlView& c : controls)
            if (c.kind == ControlKind::ComboBox && c.dropped)
                drawDroppedList(*this, c);
        clip = whole;
        if (w.modal)
            shadow(outer);
    }

    void keepApartFrom(const ControlView& c, const Placement& p)
    {
        const Box& b = p.box;
        switch (c.kind) {
        case ControlKind::Edit:
        case ControlKind::ComboBox:
        case ControlKind::ListBox:
            if (p.single)
                keepApart(b.left, b.right, p.row, p.row + 1);
            else
                keepApart(b.left, b.right, b.top, b.bottom);
            return;
        case ControlKind::GroupBox:
            keepApart(b.left, b.right, b.top, b.bottom);
            keepApart(b.left + 2, b.right - 2, b.top, b.bottom);
            return;
        default:
            return;
        }
    }

    void drawPopup(const PopupView& popup)
    {
        clip = whole;
        Box b = cellsOf(popup.rect);
        fill(b, Role::Menu);
        frame(b, Role::Menu);
        for (const MenuItemView& item : popup.items) {
            Box at = cellsOf(item.rect);
            if (item.separator) {
                line(b.left, at.top, Glyph::LeftTee, Role::Menu);
                for (int c = b.left + 1; c < b.right - 1; ++c)
                    line(c, at.top, Glyph::HorizontalLine, Role::Menu);
                line(b.right - 1, at.top, Glyph::RightTee, Role::Menu);
                continue;
            }
            Role role = item.highlighted ? Role::MenuHighlight : item.grayed ? Role::MenuDisabled : Role::Menu;
            fill(Box{at.left, at.top, at.right, at.top + 1}, role);
            if (item.checked)
                put(at.left, at.top, '*', role);
            int mnemonic = -1;
            std::string plain = splitMnemonic(item.text, &mnemonic);
            // A tab parts the item from its shortcut text, which goes right.
            size_t tab = plain.find('\t');
            std::string shortcut;
            if (tab != std::string::npos) {
                shortcut = plain.substr(tab + 1);
                plain.resize(tab);
            }
            text(at.left + 1, at.top, plain, role, mnemonic, at.right);
            if (!shortcut.empty())
                text(at.right - 1 - textCells(shortcut), at.top, shortcut, role, -1, at.right);
            if (item.popup)
                put(at.right - 1, at.top, '>', role);
        }
        shadow(b);
    }

    void placeCursor()
    {
        if (!cursor.set || snapshot.menuMode)
            return;
        if (cursor.column < 0 || cursor.column >= screen.columns || cursor.row < 0 || cursor.row >= screen.rows)
            return;
        if (windowAt[index(cursor.column, cursor.row)] != cursor.window)
            return;  // something lies over it
        screen.cursorVisible = true;
        screen.cursorColumn = cursor.column;
        screen.cursorRow = cursor.row;
    }

    // The cells a window shows something in: its caption's text and close
    // box, its menu, its controls. A blank margin beyond them may be cut
    // without a word; the About box, one cell wider than a standard
    // terminal, is such a case.
    static Box contentOf(const WindowView& w)
    {
        Box frame = cellsOf(w.frame);
        Box content{frame.left, frame.top, frame.left, frame.top};
        auto add = [&](const Box& b) {
            if (b.empty())
                return;
            content.right = std::max(content.right, b.right);
            content.bottom = std::max(content.bottom, b.bottom);
        };
        if (!(w.captionRect.right <= w.captionRect.left)) {
            Box bar = cellsOf(w.captionRect);
            add(Box{bar.left, bar.top, bar.left + 2 + textCells(w.caption), bar.top + 1});
        }
        add(cellsOf(w.closeBox));
        for (const MenuItemView& item : w.menuBar)
            add(cellsOf(item.rect));
        for (const ControlView& c : w.controls)
            add(cellsOf(c.rect));
        return content;
    }

    void drawHint()
    {
        int neededColumns = 0, neededRows = 0;
        for (const WindowView& w : snapshot.windows) {
            Box frame = cellsOf(w.frame);
            neededColumns = std::max(neededColumns, frame.width());
            neededRows = std::max(neededRows, frame.height());
        }
        if (!cut)
            return;
        screen.clipped = true;
        clip = whole;
        current = INT_MAX;
        int r = screen.rows - 1;
        fill(Box{0, r, screen.columns, r + 1}, Role::Hint);
        text(0, r, clippedHint(screen.columns, screen.rows, neededColumns, neededRows), Role::Hint);
        if (screen.cursorVisible && screen.cursorRow == r)
            screen.cursorVisible = false;
    }
};

}

Screen layoutScreen(const Snapshot& snapshot, int columns, int rows, Viewport* viewport)
{
    if (columns < 1 || rows < 1) {
        Screen empty;
        return empty;
    }
    return Layout(snapshot, columns, rows).run(viewport);
}

std::string clippedHint(int columns, int rows, int neededColumns, int neededRows)
{
    char texts[3][160];
    snprintf(texts[0], sizeof texts[0], " Terminal %dx%d is too small: the window needs %dx%d. Enlarge it to see all. ",
             columns, rows, neededColumns, neededRows);
    snprintf(texts[1], sizeof texts[1], " Window needs %dx%d, terminal is %dx%d ", neededColumns, neededRows, columns, rows);
    snprintf(texts[2], sizeof texts[2], " Needs %dx%d ", neededColumns, neededRows);
    for (const char* text : texts)
        if (static_cast<int>(strlen(text)) <= columns)
            return text;
    return texts[2];
}

}

// Lays a snapshot of the windows out in character cells.
//
// A dialog's numbers were made for a proportional font whose letters are
// narrower than a cell, so the layout bends a little where a cell grid needs
// it: a one-line text longer than its control spills into the free cells
// beside it (the way it is aligned first) instead of being cut, a label sits
// on the row of the field it names, and a text that wraps into more lines
// than its control has rows tries the free width to its right. Everything a
// control counts in (an edit's columns, a list's rows) is drawn exactly where
// the control counts it, so a click lands on what it shows.
#include "platform/ui/terminal_layout.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <unordered_map>

namespace terminal {

namespace {

int floorDiv(int a, int b)
{
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

struct Box {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool empty() const { return right <= left || bottom <= top; }
    int width() const { return right - left; }
    int height() const { return bottom - top; }
};

Box cellsOf(const RECT& r)
{
    return Box{columnOf(r.left), rowOf(r.top), columnOf(r.right), rowOf(r.bottom)};
}

Box intersect(const Box& a, const Box& b)
{
    return Box{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
               std::min(a.bottom, b.bottom)};
}

// One byte, one cell: control characters show blank, bytes beyond ASCII as '?'.
char shown(char c)
{
    auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7F)
        return c;
    return u < 0x20 ? ' ' : '?';
}

struct Span {
    size_t start = 0;
    size_t length = 0;
};

// Line ends and word wrap exactly as the window system's wrapText breaks a
// text, keeping where each line starts, so a mnemonic can be found again.
std::vector<Span> wrapSpans(const std::string& text, int columns)
{
    std::vector<Span> spans;
    auto addWrapped = [&](size_t from, size_t length) {
        auto limit = static_cast<size_t>(std::max(columns, 0));
        while (columns > 0 && length > limit) {
            size_t cut = std::string::npos;
            for (size_t k = limit;; --k) {
                if (text[from + k] == ' ') {
                    cut = k;
                    break;
                }
                if (k == 0)
                    break;
            }
            if (cut == std::string::npos || cut == 0) {
                spans.push_back(Span{from, limit});
                from += limit;
                length -= limit;
            } else {
                spans.push_back(Span{from, cut});
                from += cut + 1;
                length -= cut + 1;
            }
        }
        spans.push_back(Span{from, length});
    };
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '\r' || text[i] == '\n') {
            addWrapped(start, i - start);
            if (i < text.size() && text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            start = i + 1;
        }
    }
    return spans;
}

// Where each line of an edit's text starts, its line ends split as the edit splits them.
std::vector<size_t> lineStarts(const std::string& text)
{
    std::vector<size_t> starts{0};
    for (size_t i = 0; i < text.size();) {
        if (text[i] == '\r' || text[i] == '\n') {
            i += text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
            starts.push_back(i);
        } else {
            ++i;
        }
    }
    return starts;
}

enum class Align { Left, Centre, Right };

struct Placement {
    Box box;           // the control's cells
    int row = 0;       // the row of a one-line control's text
    bool single = true;
};

struct CursorSpot {
    bool set = false;
    int column = 0, row = 0, window = -1;
};

class Layout {
public:
    Layout(const Snapshot& snapshot, int columns, int rows) : snapshot(snapshot)
    {
        screen.columns = columns;
        screen.rows = rows;
        screen.cells.assign(static_cast<size_t>(columns * rows), Cell{});
        windowAt.assign(screen.cells.size(), -1);
        whole = Box{0, 0, columns, rows};
    }

    Screen run()
    {
        for (size_t i = 0; i < snapshot.windows.size(); ++i)
            drawWindow(snapshot.windows[i], static_cast<int>(i));
        current = static_cast<int>(snapshot.windows.size());
        for (const PopupView& popup : snapshot.popups)
            drawPopup(popup);
        placeCursor();
        drawHint();
        return std::move(screen);
    }

private:
    const Snapshot& snapshot;
    Screen screen;
    std::vector<int> windowAt;  // which window drew each cell
    Box whole;
    Box clip;
    int current = -1;
    CursorSpot cursor;
    // Per window: which control's drawing holds each cell, for texts that spill.
    std::vector<int> owner;

    bool visible(int c, int r) const
    {
        return c >= clip.left && c < clip.right && r >= clip.top && r < clip.bottom;
    }

    size_t index(int c, int r) const { return static_cast<size_t>(r * screen.columns + c); }

    void put(int c, int r, char text, Role role, bool underline = false, Glyph glyph = Glyph::Text)
    {
        if (!visible(c, r))
            return;
        Cell& cell = screen.at(c, r);
        cell.text = shown(text);
        cell.glyph = glyph;
        cell.role = role;
        cell.underline = underline;
        windowAt[index(c, r)] = current;
    }

    void line(int c, int r, Glyph glyph, Role role) { put(c, r, ' ', role, false, glyph); }

    void fill(const Box& b, Role role)
    {
        for (int r = b.top; r < b.bottom; ++r)
            for (int c = b.left; c < b.right; ++c)
                put(c, r, ' ', role);
    }

    void setRole(int c, int r, Role role)
    {
        if (visible(c, r))
            screen.at(c, r).role = role;
    }

    // Writes `text` from column c, no further than `right`; `mnemonic` is the
    // index of the character to underline.
    void text(int c, int r, const std::string& s, Role role, int mnemonic = -1, int right = INT_MAX)
    {
        for (size_t i = 0; i < s.size() && c + static_cast<int>(i) < right; ++i)
            put(c + static_cast<int>(i), r, s[i], role, static_cast<int>(i) == mnemonic);
    }

    void frame(const Box& b, Role role)
    {
        if (b.width() < 2 || b.height() < 1)
            return;
        int right = b.right - 1, bottom = b.bottom - 1;
        for (int c = b.left + 1; c < right; ++c) {
            line(c, b.top, Glyph::HorizontalLine, role);
            if (bottom > b.top)
                line(c, bottom, Glyph::HorizontalLine, role);
        }
        for (int r = b.top + 1; r < bottom; ++r) {
            line(b.left, r, Glyph::VerticalLine, role);
            line(right, r, Glyph::VerticalLine, role);
        }
        line(b.left, b.top, Glyph::TopLeft, role);
        line(right, b.top, Glyph::TopRight, role);
        if (bottom > b.top) {
            line(b.left, bottom, Glyph::BottomLeft, role);
            line(right, bottom, Glyph::BottomRight, role);
        }
    }

    // What lies two columns right of and one row below a box darkens.
    void shadow(const Box& b)
    {
        Box saved = clip;
        clip = whole;
        for (int r = b.top + 1; r <= b.bottom; ++r)
            for (int c = (r == b.bottom ? b.left + 2 : b.right); c < b.right + 2; ++c)
                if (visible(c, r)) {
                    Cell& cell = screen.at(c, r);
                    cell.role = Role::Shadow;
                    cell.underline = false;
                    windowAt[index(c, r)] = current;
                }
        clip = saved;
    }

    // A scroll bar of `length` cells: arrows at its ends and a thumb on the
    // track where `first` of `total` (of which `shownCount` show) lies.
    void scrollBar(int c, int r, int length, bool vertical, int first, int shownCount, int total)
    {
        if (length <= 0)
            return;
        auto at = [&](int i, Glyph glyph) {
            if (vertical)
                line(c, r + i, glyph, Role::ScrollBar);
            else
                line(c + i, r, glyph, Role::ScrollBar);
        };
        if (length < 3) {
            for (int i = 0; i < length; ++i)
                at(i, Glyph::Shade);
            return;
        }
        at(0, vertical ? Glyph::ArrowUp : Glyph::ArrowLeft);
        at(length - 1, vertical ? Glyph::ArrowDown : Glyph::ArrowRight);
        int track = length - 2;
        for (int i = 0; i < track; ++i)
            at(1 + i, Glyph::Shade);
        int range = total - shownCount;
        if (range <= 0)
            return;  // nothing to scroll: a bare track
        int thumb = std::clamp(first, 0, range) * (track - 1) / range;
        at(1 + thumb, Glyph::Block);
    }

    void focusAt(int c, int r)
    {
        cursor = CursorSpot{true, c, r, current};
    }

    // ---- Per window ----

    int ownerAt(int c, int r) const
    {
        if (c < 0 || c >= screen.columns || r < 0 || r >= screen.rows)
            return -2;
        return owner[index(c, r)];
    }

    void claim(const Box& b, int id)
    {
        Box area = intersect(b, whole);
        for (int r = area.top; r < area.bottom; ++r)
            for (int c = area.left; c < area.right; ++c)
                owner[index(c, r)] = id;
    }

    bool freeFor(int c, int r, int self) const
    {
        if (c < clip.left || c >= clip.right)
            return false;
        int o = ownerAt(c, r);
        return o == -1 || o == self;
    }

    // Widens [left, right) on row r by up to `need` free cells, first the way
    // the text is aligned; `leftward` false keeps the left edge where it is.
    void spill(int* left, int* right, int r, int need, Align align, int self, bool leftward = true)
    {
        auto growRight = [&] {
            if (need > 0 && freeFor(*right, r, self)) {
                ++*right;
                --need;
                return true;
            }
            return false;
        };
        auto growLeft = [&] {
            if (leftward && need > 0 && freeFor(*left - 1, r, self)) {
                --*left;
                --need;
                return true;
            }
            return false;
        };
        if (align == Align::Right) {
            while (growLeft()) {
            }
            while (growRight()) {
            }
        } else if (align == Align::Left) {
            while (growRight()) {
            }
            while (growLeft()) {
            }
        } else {
            bool grew = true;
            while (need > 0 && grew) {
                grew = growRight();
                grew = growLeft() || grew;
            }
        }
    }

    // Free cells to the right of column c on row r, for a text to wrap wider.
    int freeWidthFrom(int c, int r, int self) const
    {
        int n = 0;
        while (freeFor(c + n, r, self))
            ++n;
        return n;
    }

    // A one-line text in [left, right) on row r, spilling as needed.
    void oneLine(const std::string& plain, int mnemonic, Box area, int r, Align align, Role role, int self,
                 bool leftward = true)
    {
        int left = area.left, right = area.right;
        int length = static_cast<int>(plain.size());
        if (length > right - left)
            spill(&left, &right, r, length - (right - left), align, self, leftward);
        int room = right - left;
        int start = left;
        if (length < room) {
            if (align == Align::Right)
                start = right - length;
            else if (align == Align::Centre)
                start = left + (room - length) / 2;
        }
        text(start, r, plain, role, mnemonic, right);
    }

    // Lines of a wrapped text from row `first`, each aligned in [left, right).
    void lines(const std::string& plain, int mnemonic, const std::vector<Span>& spans, int first, int count, int left,
               int right, Align align, Role role)
    {
        for (int i = 0; i < count && i < static_cast<int>(spans.size()); ++i) {
            const Span& span = spans[static_cast<size_t>(i)];
            std::string part = plain.substr(span.start, span.length);
            int length = static_cast<int>(part.size());
            int room = right - left;
            int start = left;
            if (length < room && align == Align::Right)
                start = right - length;
            else if (length < room && align == Align::Centre)
                start = left + (room - length) / 2;
            int marked = -1;
            if (mnemonic >= static_cast<int>(span.start) && mnemonic < static_cast<int>(span.start + span.length))
                marked = mnemonic - static_cast<int>(span.start);
            text(start, first + i, part, role, marked, right);
        }
    }

    // Wraps for a control of `rows` rows: at its own width, or wider into the
    // free cells on its first row when its own width needs more rows.
    std::vector<Span> wrapToFit(const std::string& plain, int width, int rows, int freeRight)
    {
        std::vector<Span> spans = wrapSpans(plain, std::max(1, width));
        if (static_cast<int>(spans.size()) > rows && freeRight > 0)
            spans = wrapSpans(plain, width + freeRight);
        return spans;
    }

    static std::string plainText(const ControlView& c, int* mnemonic)
    {
        if (c.kind == ControlKind::Static && (c.style & SS_NOPREFIX)) {
            *mnemonic = -1;
            return c.text;
        }
        return splitMnemonic(c.text, mnemonic);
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
            bool tooLong = static_cast<int>(plain.size()) > textWidth(c, p.box);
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
        const std::vector<ControlView>& controls = w.controls;
        std::vector<Placement> placements;
        placements.reserve(controls.size());
        for (const ControlView& c : controls)
            placements.push_back(place(c));
        alignLabels(controls, placements);

        owner.assign(screen.cells.size(), -1);
        // Statics first, so a field's cells are the field's where the two overlap.
        for (int pass = 0; pass < 2; ++pass)
            for (size_t i = 0; i < controls.size(); ++i)
                if ((controls[i].kind == ControlKind::Static) == (pass == 0))
                    claimControl(controls[i], placements[i], static_cast<int>(i));

        std::unordered_map<HWND, Box> clips;
        clips[w.hwnd] = client;
        for (size_t i = 0; i < controls.size(); ++i) {
            const ControlView& c = controls[i];
            auto parent = clips.find(c.parent);
            Box parentClip = parent == clips.end() ? client : parent->second;
            clips[c.hwnd] = intersect(placements[i].box, parentClip);
            clip = parentClip;
            drawControl(c, placements[i], static_cast<int>(i));
        }
        // Open drop-down lists lie over everything else of the window, and may reach past it.
        for (const ControlView& c : controls)
            if (c.kind == ControlKind::ComboBox && c.dropped)
                drawDroppedList(c);
        clip = whole;
        if (w.modal)
            shadow(frameBox);
    }

    void drawControl(const ControlView& c, const Placement& p, int id)
    {
        switch (c.kind) {
        case ControlKind::Static:
            drawStatic(c, p, id);
            break;
        case ControlKind::GroupBox:
            drawGroupBox(c, p);
            break;
        case ControlKind::PushButton:
            drawButton(c, p);
            break;
        case ControlKind::CheckBox:
        case ControlKind::RadioButton:
            drawCheck(c, p, id);
            break;
        case ControlKind::Edit:
            if (c.multiLine)
                drawMultiLineEdit(c, p);
            else
                drawEdit(c, p);
            break;
        case ControlKind::ListBox:
            drawList(c, p);
            break;
        case ControlKind::ComboBox:
            drawCombo(c, p);
            break;
        case ControlKind::StatusBar:
            drawStatusBar(c, p);
            break;
        case ControlKind::Bitmap:
        case ControlKind::Icon:
            drawPicture(c, p);
            break;
        case ControlKind::Window:
            fill(p.box, Role::Face);
            break;
        }
    }

    void drawStatic(const ControlView& c, const Placement& p, int id)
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
                if (mnemonic >= static_cast<int>(end))
                    mnemonic = -1;
            }
            if (!wrapIntoFreeRow(plain, mnemonic, p, align, role, id))
                oneLine(plain, mnemonic, p.box, p.row, align, role, id);
            return;
        }
        std::vector<Span> spans = wrapToFit(plain, p.box.width(), p.box.height(),
                                            freeWidthFrom(p.box.right, p.box.top, id));
        int width = p.box.width();
        for (const Span& span : spans)
            width = std::max(width, static_cast<int>(span.length));
        lines(plain, mnemonic, spans, p.box.top, p.box.height(), p.box.left,
              std::max(p.box.right, p.box.left + width), align, role);
    }

    // A one-line text that does not fit its row even spilling into the free
    // cells beside it may take a second line on the free row below it (or,
    // failing that, above it), rather than lose its end.
    bool wrapIntoFreeRow(const std::string& plain, int mnemonic, const Placement& p, Align align, Role role, int id)
    {
        int left = p.box.left, right = p.box.right;
        int length = static_cast<int>(plain.size());
        if (length <= right - left)
            return false;
        spill(&left, &right, p.row, length - (right - left), align, id);
        if (length <= right - left)
            return false;
        // The lines keep the edge the text is aligned to.
        if (align == Align::Left)
            left = p.box.left;
        else if (align == Align::Right)
            right = p.box.right;
        std::vector<Span> spans = wrapSpans(plain, right - left);
        if (spans.size() != 2)
            return false;
        auto rowFree = [&](int r, int from, int to) {
            if (r < clip.top || r >= clip.bottom)
                return false;
            for (int c = from; c < to; ++c)
                if (!freeFor(c, r, id) || screen.at(c, r).role != Role::Face || screen.at(c, r).text != ' ')
                    return false;
            return true;
        };
        int first = -1;
        if (rowFree(p.row + 1, left, left + static_cast<int>(spans[1].length)))
            first = p.row;
        else if (rowFree(p.row - 1, left, left + static_cast<int>(spans[0].length)))
            first = p.row - 1;
        if (first < 0)
            return false;
        claim(Box{left, first, right, first + 2}, id);
        lines(plain, mnemonic, spans, first, 2, left, right, align, role);
        return true;
    }

    void drawGroupBox(const ControlView& c, const Placement& p)
    {
        Role role = c.enabled ? Role::Face : Role::FaceDisabled;
        frame(p.box, Role::Face);
        int mnemonic = -1;
        std::string plain = splitMnemonic(c.text, &mnemonic);
        if (plain.empty())
            return;
        // A space either side where it fits; else the title runs to the corners.
        int length = static_cast<int>(plain.size());
        if (length + 4 <= p.box.width()) {
            put(p.box.left + 1, p.box.top, ' ', Role::Face);
            text(p.box.left + 2, p.box.top, plain, role, mnemonic);
            put(p.box.left + 2 + length, p.box.top, ' ', Role::Face);
        } else {
            text(p.box.left + 1, p.box.top, plain, role, mnemonic, p.box.right - 1);
        }
    }

    void drawButton(const ControlView& c, const Placement& p)
    {
        Role role = !c.enabled ? Role::ButtonDisabled
                    : c.pushed ? Role::Selection
                    : c.focused ? Role::ButtonFocused
                    : c.isDefault ? Role::ButtonDefault
                                  : Role::Button;
        int first = p.single ? p.row : p.box.top;
        int last = p.single ? p.row + 1 : p.box.bottom;
        Box b{p.box.left, first, p.box.right, last};
        int mnemonic = -1;
        std::string plain = splitMnemonic(c.text, &mnemonic);
        // The brackets, and inside them the marks of the button Enter
        // presses, unless the text needs their cells.
        int inner = b.width() >= 5 ? 2 : b.width() >= 3 ? 1 : 0;
        if (inner == 2) {
            int needed = 0;
            if (p.single)
                needed = static_cast<int>(std::min(plain.size(), plain.find_first_of("\r\n")));
            else
                for (const Span& span : wrapSpans(plain, b.width() - 4))
                    needed = std::max(needed, static_cast<int>(span.length));
            if (needed > b.width() - 4)
                inner = 1;
        }
        for (int r = first; r < last; ++r) {
            fill(Box{b.left, r, b.right, r + 1}, role);
            if (inner >= 1) {
                put(b.left, r, '[', role);
                put(b.right - 1, r, ']', role);
            }
            if (inner == 2 && c.isDefault) {
                put(b.left + 1, r, '>', role);
                put(b.right - 2, r, '<', role);
            }
        }
        int left = b.left + inner, right = b.right - inner;
        DWORD horizontal = c.style & BS_CENTER;
        Align align = horizontal == BS_LEFT ? Align::Left : horizontal == BS_RIGHT ? Align::Right : Align::Centre;
        if (p.single) {
            std::string oneRow = plain.substr(0, plain.find_first_of("\r\n"));
            lines(oneRow, mnemonic, {Span{0, oneRow.size()}}, first, 1, left, right, align, role);
            if (c.focused) {
                int length = std::min(static_cast<int>(oneRow.size()), right - left);
                focusAt(align == Align::Left ? left : align == Align::Right ? right - length
                                                                           : left + (right - left - length) / 2,
                        first);
            }
            return;
        }
        std::vector<Span> spans = wrapSpans(plain, std::max(1, right - left));
        int count = std::min(static_cast<int>(spans.size()), b.height());
        int top = first + (b.height() - count) / 2;
        lines(plain, mnemonic, spans, top, count, left, right, align, role);
        if (c.focused)
            focusAt(left, top);
    }

    void drawCheck(const ControlView& c, const Placement& p, int id)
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
        Box area{b.left + 4, b.top, std::max(b.left + 4, b.right), b.bottom};
        int markRow = p.row;
        if (p.single) {
            std::string oneRow = plain.substr(0, plain.find_first_of("\r\n"));
            oneLine(oneRow, mnemonic, area, p.row, Align::Left, label, id, false);
        } else {
            std::vector<Span> spans =
                wrapToFit(plain, area.width(), b.height(), freeWidthFrom(area.right, b.top, id));
            int count = std::min(static_cast<int>(spans.size()), b.height());
            markRow = b.top + (b.height() - count) / 2;
            int width = area.width();
            for (int i = 0; i < count; ++i)
                width = std::max(width, static_cast<int>(spans[static_cast<size_t>(i)].length));
            lines(plain, mnemonic, spans, markRow, count, area.left, area.left + width, Align::Left, label);
        }
        put(b.left, markRow, radio ? '(' : '[', role);
        put(b.left + 1, markRow, mark, role);
        put(b.left + 2, markRow, radio ? ')' : ']', role);
        if (c.focused)
            focusAt(b.left + 1, markRow);
    }

    // The cells of a text from column `first` on, `count` of them, with the
    // selection (character offsets `from` to `to`) shown while focused.
    void fieldText(int c, int r, const std::string& lineText, size_t lineStart, int first, int count,
                   const ControlView& v, Role role)
    {
        bool selecting = v.focused && v.selectionStart != v.selectionEnd;
        for (int i = 0; i < count; ++i) {
            size_t column = static_cast<size_t>(first + i);
            char ch = column < lineText.size() ? lineText[column] : ' ';
            size_t offset = lineStart + column;
            bool selected = selecting && column < lineText.size() &&
                            offset >= static_cast<size_t>(v.selectionStart) && offset < static_cast<size_t>(v.selectionEnd);
            put(c + i, r, ch, selected ? Role::Selection : role);
        }
    }

    Role fieldRole(const ControlView& c) const
    {
        if (!c.enabled)
            return Role::FieldDisabled;
        return c.readOnly ? Role::Face : Role::Field;
    }

    void drawEdit(const ControlView& c, const Placement& p)
    {
        Role role = fieldRole(c);
        Box b = p.box;
        int width = b.width();
        fill(Box{b.left, p.row, b.right, p.row + 1}, role);
        std::string lineText = c.lines.empty() ? std::string() : c.lines.front();
        fieldText(b.left, p.row, lineText, 0, c.firstColumn, std::min(width, c.visibleColumns), c, role);
        if (c.focused)
            focusAt(b.left + c.caretColumn - c.firstColumn, p.row);
    }

    void drawMultiLineEdit(const ControlView& c, const Placement& p)
    {
        Role role = fieldRole(c);
        Box b = p.box;
        int border = (c.style & WS_BORDER) ? 1 : 0;
        if (border)
            frame(b, Role::Face);
        Box inside{b.left + border, b.top + border, b.right - border, b.bottom - border};
        fill(inside, role);
        std::vector<size_t> starts = lineStarts(c.text);
        int columns = c.visibleColumns;
        for (int i = 0; i < c.visibleLines; ++i) {
            size_t index = static_cast<size_t>(c.firstLine + i);
            if (index >= c.lines.size())
                break;
            size_t start = index < starts.size() ? starts[index] : 0;
            fieldText(inside.left, inside.top + i, c.lines[index], start, c.firstColumn, columns, c, role);
        }
        if (c.verticalScrollBar)
            scrollBar(inside.left + columns, inside.top, c.visibleLines, true, c.firstLine, c.visibleLines,
                      static_cast<int>(c.lines.size()));
        if (c.horizontalScrollBar) {
            int longest = 0;
            for (const std::string& l : c.lines)
                longest = std::max(longest, static_cast<int>(l.size()) + 1);
            scrollBar(inside.left, inside.top + c.visibleLines, columns, false, c.firstColumn, columns, longest);
        }
        if (c.focused && c.caretLine >= c.firstLine && c.caretLine < c.firstLine + c.visibleLines &&
            c.caretColumn >= c.firstColumn && c.caretColumn < c.firstColumn + columns)
            focusAt(inside.left + c.caretColumn - c.firstColumn, inside.top + c.caretLine - c.firstLine);
    }

    void listRows(const ControlView& c, int left, int top, int width, int count, Role role)
    {
        for (int i = 0; i < count; ++i) {
            int index = c.topIndex + i;
            if (index < 0 || index >= static_cast<int>(c.items.size()))
                break;
            Role rowRole = role;
            if (index == c.selection)
                rowRole = c.focused || c.kind == ControlKind::ComboBox ? Role::Selection : Role::SelectionUnfocused;
            fill(Box{left, top + i, left + width, top + i + 1}, rowRole);
            text(left, top + i, c.items[static_cast<size_t>(index)], rowRole, -1, left + width);
        }
    }

    void drawList(const ControlView& c, const Placement& p)
    {
        Role role = c.enabled ? Role::Field : Role::FieldDisabled;
        Box b = p.box;
        int border = (c.style & WS_BORDER) ? 1 : 0;
        if (border)
            frame(b, Role::Face);
        Box inside{b.left + border, b.top + border, b.right - border, b.bottom - border};
        fill(inside, role);
        int bar = c.verticalScrollBar ? 1 : 0;
        int width = std::max(0, inside.width() - bar);
        listRows(c, inside.left, inside.top, width, c.visibleItems, role);
        if (bar)
            scrollBar(inside.left + width, inside.top, inside.height(), true, c.topIndex, c.visibleItems,
                      static_cast<int>(c.items.size()));
        if (c.focused) {
            int row = c.selection >= c.topIndex && c.selection < c.topIndex + c.visibleItems ? c.selection - c.topIndex : 0;
            focusAt(inside.left, inside.top + row);
        }
    }

    void drawCombo(const ControlView& c, const Placement& p)
    {
        Role role = c.enabled ? Role::Field : Role::FieldDisabled;
        Box b = p.box;
        int r = p.row;
        fill(Box{b.left, r, b.right, r + 1}, role);
        int textRight = b.right - 1;
        Role shownRole = c.focused && !c.dropped && c.enabled ? Role::Selection : role;
        if (c.focused && !c.dropped)
            fill(Box{b.left, r, textRight, r + 1}, shownRole);
        text(b.left, r, c.text, shownRole, -1, textRight);
        line(b.right - 1, r, Glyph::ArrowDown, c.enabled ? Role::Button : Role::ButtonDisabled);
        if (c.focused)
            focusAt(b.left, r);
    }

    void drawDroppedList(const ControlView& c)
    {
        Box saved = clip;
        clip = whole;
        Box b = cellsOf(c.dropRect);
        if (b.height() >= 3 && b.width() >= 3) {
            fill(b, Role::Field);
            frame(b, Role::Field);
            Box inside{b.left + 1, b.top + 1, b.right - 1, b.bottom - 1};
            bool bar = static_cast<int>(c.items.size()) > c.visibleItems;
            int width = inside.width() - (bar ? 1 : 0);
            listRows(c, inside.left, inside.top, width, std::min(c.visibleItems, inside.height()), Role::Field);
            if (bar)
                scrollBar(inside.left + width, inside.top, inside.height(), true, c.topIndex, c.visibleItems,
                          static_cast<int>(c.items.size()));
            if (c.focused) {
                int row = c.selection >= c.topIndex && c.selection < c.topIndex + c.visibleItems ? c.selection - c.topIndex : 0;
                focusAt(inside.left, inside.top + row);
            }
        }
        clip = saved;
    }

    void drawStatusBar(const ControlView& c, const Placement& p)
    {
        Box b = p.box;
        int r = b.top;
        fill(Box{b.left, r, b.right, r + 1}, Role::Face);
        int start = b.left;
        for (size_t i = 0; i < c.parts.size(); ++i) {
            const StatusPartView& part = c.parts[i];
            int end = part.right < 0 ? b.right : std::min(b.right, columnOf(c.rect.left + part.right));
            if (i > 0) {
                line(start, r, Glyph::VerticalLine, Role::Face);
                ++start;
            }
            text(start + 1, r, part.text, Role::Face, -1, end);
            start = end;
            if (start >= b.right)
                break;
        }
    }

    void drawPicture(const ControlView& c, const Placement& p)
    {
        for (size_t row = 0; row < c.picture.size(); ++row) {
            const std::string& cells = c.picture[row];
            for (size_t column = 0; column < cells.size(); ++column) {
                char ch = cells[column];
                int x = p.box.left + static_cast<int>(column), y = p.box.top + static_cast<int>(row);
                if (ch == '#')
                    put(x, y, '#', Role::Picture, false, Glyph::Block);
                else if (ch != ' ')
                    put(x, y, ch, Role::Picture);
            }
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
                text(at.right - 1 - static_cast<int>(shortcut.size()), at.top, shortcut, role, -1, at.right);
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

    void drawHint()
    {
        int neededColumns = 0, neededRows = 0;
        for (const WindowView& w : snapshot.windows) {
            Box b = cellsOf(w.frame);
            neededColumns = std::max(neededColumns, b.right);
            neededRows = std::max(neededRows, b.bottom);
        }
        if (neededColumns <= screen.columns && neededRows <= screen.rows)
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

char ascii(const Cell& cell)
{
    switch (cell.glyph) {
    case Glyph::Text:
        return cell.text;
    case Glyph::HorizontalLine:
        return '-';
    case Glyph::VerticalLine:
        return '|';
    case Glyph::TopLeft:
    case Glyph::TopRight:
    case Glyph::BottomLeft:
    case Glyph::BottomRight:
    case Glyph::LeftTee:
    case Glyph::RightTee:
        return '+';
    case Glyph::Block:
        return '#';
    case Glyph::Shade:
        return ':';
    case Glyph::ArrowUp:
        return '^';
    case Glyph::ArrowDown:
        return 'v';
    case Glyph::ArrowLeft:
        return '<';
    case Glyph::ArrowRight:
        return '>';
    }
    return '?';
}

}

int columnOf(int x)
{
    return floorDiv(x + 1, CELL_WIDTH);
}

int rowOf(int y)
{
    return floorDiv(y + 3, CELL_HEIGHT);
}

int unitsOfColumn(int column)
{
    return column * CELL_WIDTH + CELL_WIDTH / 2;
}

int unitsOfRow(int row)
{
    return row * CELL_HEIGHT + CELL_HEIGHT / 2;
}

std::string Screen::rowText(int row) const
{
    std::string out;
    for (int c = 0; c < columns; ++c)
        out += ascii(at(c, row));
    return out;
}

Screen layoutScreen(const Snapshot& snapshot, int columns, int rows)
{
    if (columns < 1 || rows < 1) {
        Screen empty;
        return empty;
    }
    return Layout(snapshot, columns, rows).run();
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

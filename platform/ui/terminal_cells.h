#pragma once
// Inside the terminal front-end: the cells a layout draws into, with the
// primitives every part of the drawing uses (texts, lines, frames, scroll
// bars), and the claims by which a text that is longer than its control finds
// the free cells beside it.
#include "platform/ui/terminal_layout.h"

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

namespace terminal {

inline int floorDiv(int a, int b)
{
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

struct Box {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool empty() const { return right <= left || bottom <= top; }
    int width() const { return right - left; }
    int height() const { return bottom - top; }
};

inline Box cellsOf(const RECT& r)
{
    return Box{columnOf(r.left), rowOf(r.top), columnOf(r.right), rowOf(r.bottom)};
}

inline Box intersect(const Box& a, const Box& b)
{
    return Box{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
               std::min(a.bottom, b.bottom)};
}

// One byte, one cell: control characters show blank, bytes beyond ASCII as '?'.
inline char shown(char c)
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

// The cells a text, or one of its spans, takes on the grid (a wide character two), not its bytes.
inline int textCells(const std::string& text)
{
    return utf8::columns(text);
}
inline int textCells(const std::string& text, const Span& span)
{
    return utf8::columns(std::string_view(text).substr(span.start, span.length));
}

// Line ends and word wrap exactly as the window system's wrapText breaks a
// text, keeping where each line starts, so a mnemonic can be found again.
std::vector<Span> wrapSpans(const std::string& text, int columns);
// Where each line of an edit's text starts, in characters, its line ends split as the edit splits them.
std::vector<size_t> lineStarts(const std::string& text);

enum class Align { Left, Centre, Right };

struct CursorSpot {
    bool set = false;
    int column = 0, row = 0, window = -1;
};

struct Cells {
    Cells(int columns, int rows);

    Screen screen;
    std::vector<int> windowAt;  // which window drew each cell
    Box whole;
    Box clip;
    int current = -1;
    CursorSpot cursor;
    // Per window: which control's drawing holds each cell, for texts that spill.
    std::vector<int> owner;
    // Per window: the cells beside a field or a frame, which a text spills
    // into only when it cannot be shown whole otherwise, so that a label and
    // its field (or a text and a border) keep a blank cell between them.
    std::vector<bool> apart;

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
        cell.character.clear();
        cell.rightHalf = false;
        windowAt[index(c, r)] = current;
    }

    // One character of a text placed on the grid (utf8::place), from column c.
    void put(int c, int r, const utf8::Placed& p, Role role, bool underline = false)
    {
        if (p.shown.size() == 1) {
            put(c, r, p.shown[0], role, underline);
            return;
        }
        put(c, r, '?', role, underline);
        if (visible(c, r))
            screen.at(c, r).character = p.shown;
        if (p.width == 2) {
            put(c + 1, r, '?', role, underline);
            if (visible(c + 1, r))
                screen.at(c + 1, r).rightHalf = true;
        }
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
        for (const utf8::Placed& p : utf8::place(s)) {
            int at = c + p.column;
            if (at >= right)
                break;
            if (at + p.width > right) {
                put(at, r, ' ', role);
                break;
            }
            put(at, r, p, role, static_cast<int>(p.byte) == mnemonic);
        }
    }

    void focusAt(int c, int r)
    {
        cursor = CursorSpot{true, c, r, current};
    }

    int ownerAt(int c, int r) const
    {
        if (c < 0 || c >= screen.columns || r < 0 || r >= screen.rows)
            return -2;
        return owner[index(c, r)];
    }

    bool freeFor(int c, int r, int self, bool strict = false) const
    {
        if (c < clip.left || c >= clip.right)
            return false;
        int o = ownerAt(c, r);
        if (strict && o != -2 && apart[index(c, r)])
            return false;
        return o == -1 || o == self;
    }

    // Marks the cells left and right of [left, right) on rows [top, bottom) as apart.
    void keepApart(int left, int right, int top, int bottom);

    void frame(const Box& b, Role role);
    // What lies two columns right of and one row below a box darkens.
    void shadow(const Box& b);
    // A scroll bar of `length` cells: arrows at its ends and a thumb on the
    // track where `first` of `total` (of which `shownCount` show) lies.
    void scrollBar(int c, int r, int length, bool vertical, int first, int shownCount, int total);
    void claim(const Box& b, int id);
    // Widens [left, right) on row r by up to `need` free cells, first the way
    // the text is aligned; `leftward` false keeps the left edge where it is.
    void spill(int* left, int* right, int r, int need, Align align, int self, bool leftward = true);
    void spillOnce(int* left, int* right, int r, int* need, Align align, int self, bool leftward, bool strict);
    // Free cells to the right of column c on row r, for a text to wrap wider.
    int freeWidthFrom(int c, int r, int self) const;
    // A one-line text in [left, right) on row r, spilling as needed.
    void oneLine(const std::string& plain, int mnemonic, Box area, int r, Align align, Role role, int self,
                 bool leftward = true);
    // Lines of a wrapped text from row `first`, each aligned in [left, right).
    void lines(const std::string& plain, int mnemonic, const std::vector<Span>& spans, int first, int count, int left,
               int right, Align align, Role role);
    // Wraps for a control of `rows` rows: at its own width, or wider into the
    // free cells on its first row when its own width needs more rows.
    std::vector<Span> wrapToFit(const std::string& plain, int width, int rows, int freeRight);
};

}

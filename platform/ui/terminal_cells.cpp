// The cells a layout draws into and what it draws them with.
#include "platform/ui/terminal_cells.h"

#include <algorithm>

namespace terminal {

namespace {

// Draws texts, lines, frames and scroll bars into the cells of a Screen and reads a row back as
// plain text. Lines and texts end in put, which skips cells outside `clip` and records `current`
// as the window that drew each cell. Long texts are cut into byte spans by wrapSpans and written
// by lines, while oneLine widens a single row through spill. Spilling goes by `owner` and `apart`,
// so claim and keepApart must have marked the neighbours before a text is laid out.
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

// Returns byte ranges into `text`, without line ends or the space a line was broken at. There is
// always at least one span: an empty text gives {0, 0}, and a final line end gives an empty last
// span. With `columns` zero or less only the line ends split.
std::vector<Span> wrapSpans(const std::string& text, int columns)
{
    std::vector<Span> spans;
    // Columns are cells; a line broken where no space is breaks between characters.
    auto addWrapped = [&](size_t from, size_t length) {
        while (columns > 0 && utf8::columns(std::string_view(text).substr(from, length)) > columns) {
            std::string_view line = std::string_view(text).substr(from, length);
            size_t limit = utf8::byteAtColumn(line, columns);
            size_t cut = std::string::npos;
            // The search starts at the limit itself, so a space just past a full line counts: "abc
            // def" in 3 columns breaks at byte 3 into {0, 3} and {4, 3}.
            for (size_t k = limit;; --k) {
                if (line[k] == ' ') {
                    cut = k;
                    break;
                }
                if (k == 0)
                    break;
            }
            // A space at byte 0 would give an empty line, so it is treated like no space at all.
            if (cut == std::string::npos || cut == 0) {
                // Takes at least one character even when the limit is 0, as for a wide character
                // in one column; otherwise the loop would never advance.
                size_t whole = std::max(limit, utf8::nextBoundary(line, 0));
                spans.push_back(Span{from, whole});
                from += whole;
                length -= whole;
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
            // CR LF is one line end, so the LF is skipped and opens no empty line.
            if (i < text.size() && text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            start = i + 1;
        }
    }
    return spans;
}

// The scan goes by bytes but records character counts, which is what an edit's selection is
// measured in. Both characters of CR LF count: "ab\r\ncd" gives 0 and 4.
std::vector<size_t> lineStarts(const std::string& text)
{
    std::vector<size_t> starts{0};
    for (size_t i = 0; i < text.size();) {
        if (text[i] == '\r' || text[i] == '\n') {
            i += text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
            starts.push_back(utf8::characters(text, i));
        } else {
            ++i;
        }
    }
    return starts;
}

// Rounds down, not towards zero, so a place left of the origin stays out of column 0: x = -2 gives
// column -1.
int columnOf(int x)
{
    return floorDiv(x + 1, CELL_WIDTH);
}

int rowOf(int y)
{
    return floorDiv(y + 3, CELL_HEIGHT);
}

// Adds half a cell, so the result is the middle of the column and not its left edge.
int unitsOfColumn(int column)
{
    return column * CELL_WIDTH + CELL_WIDTH / 2;
}

int unitsOfRow(int row)
{
    return row * CELL_HEIGHT + CELL_HEIGHT / 2;
}

// A negative `count` reads to the end of the row. The result may hold more or fewer bytes than
// cells, because a character can take several bytes and the right half of a wide one adds nothing.
std::string Screen::rowText(int row, int first, int count) const
{
    std::string out;
    int end = count < 0 ? columns : std::min(columns, first + count);
    for (int c = first; c < end; ++c) {
        switch (shows(c, row)) {
        case Shows::Text:
            out += ascii(at(c, row));
            break;
        case Shows::Character:
            out += at(c, row).character;
            break;
        case Shows::Nothing:
            break;
        case Shows::Blank:
            out += ' ';
            break;
        }
    }
    return out;
}

// Decides what a cell can really show after later drawing may have covered half of a wide
// character. Both halves must still be in place; a half left alone shows blank, so the row keeps
// its width.
Shows Screen::shows(int column, int row) const
{
    const Cell& cell = at(column, row);
    if (cell.glyph != Glyph::Text)
        return Shows::Text;
    // True when the character at `c` takes two cells and the next cell is still marked as its
    // right half.
    auto wide = [&](int c) {
        const Cell& left = at(c, row);
        return left.glyph == Glyph::Text && !left.character.empty() && c + 1 < columns && at(c + 1, row).rightHalf &&
               utf8::cellWidth(left.character, 0) == 2;
    };
    if (cell.rightHalf)
        return column > 0 && wide(column - 1) ? Shows::Nothing : Shows::Blank;
    if (cell.character.empty())
        return Shows::Text;
    if (utf8::cellWidth(cell.character, 0) == 2 && !wide(column))
        return Shows::Blank;
    return Shows::Character;
}

// `clip` starts empty, so nothing is drawn until it is set. `owner` is not sized here and must be
// before claim or ownerAt index it.
Cells::Cells(int columns, int rows)
{
    screen.columns = columns;
    screen.rows = rows;
    screen.cells.assign(static_cast<size_t>(columns * rows), Cell{});
    windowAt.assign(screen.cells.size(), -1);
    apart.assign(screen.cells.size(), false);
    whole = Box{0, 0, columns, rows};
}

// Needs two columns for its corners. A box one row high gets only its top edge: 4 by 1 reads
// "+--+".
void Cells::frame(const Box& b, Role role)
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

// Changes the role and keeps the characters, so what lies beneath stays readable. A box from (0,
// 0) to (10, 4) darkens columns 10 and 11 on rows 1 to 3, and columns 2 to 11 on row 4.
void Cells::shadow(const Box& b)
{
    Box saved = clip;
    // The shadow falls outside the box, so the clip is opened to the whole screen and put back at
    // the end.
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

void Cells::scrollBar(int c, int r, int length, bool vertical, int first, int shownCount, int total)
{
    if (length <= 0)
        return;
    auto at = [&](int i, Glyph glyph) {
        if (vertical)
            line(c, r + i, glyph, Role::ScrollBar);
        else
            line(c + i, r, glyph, Role::ScrollBar);
    };
    // Too short for two arrows and a track, so it is all shade.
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
    // The thumb reaches the last track cell only when the end is shown. With length 10, first 10,
    // shown 10 and total 30, the track is 8 and the range 20, so the thumb is at 10 * 7 / 20 = 3.
    // The clamp keeps it between the arrows.
    int thumb = std::clamp(first, 0, range) * (track - 1) / range;
    at(1 + thumb, Glyph::Block);
}

// Cut to the screen first, so each index is valid. A later claim takes over cells claimed earlier.
void Cells::claim(const Box& b, int id)
{
    Box area = intersect(b, whole);
    for (int r = area.top; r < area.bottom; ++r)
        for (int c = area.left; c < area.right; ++c)
            owner[index(c, r)] = id;
}

// The right bound is exclusive, so `right` is already the first cell beyond the field.
void Cells::keepApart(int left, int right, int top, int bottom)
{
    for (int r = std::max(top, 0); r < std::min(bottom, screen.rows); ++r)
        for (int c : {left - 1, right})
            if (c >= 0 && c < screen.columns)
                apart[index(c, r)] = true;
}

void Cells::spill(int* left, int* right, int r, int need, Align align, int self, bool leftward)
{
    // The cells kept apart are taken last, only for what still does not fit.
    for (bool strict : {true, false})
        spillOnce(left, right, r, &need, align, self, leftward, strict);
}

// Moves the edges in place and lowers `*needed` for each cell gained, so the second pass of spill
// asks only for the remainder. Growth on a side stops at the first cell that is not free.
void Cells::spillOnce(int* left, int* right, int r, int* needed, Align align, int self, bool leftward, bool strict)
{
    int& need = *needed;
    auto growRight = [&] {
        if (need > 0 && freeFor(*right, r, self, strict)) {
            ++*right;
            --need;
            return true;
        }
        return false;
    };
    auto growLeft = [&] {
        if (leftward && need > 0 && freeFor(*left - 1, r, self, strict)) {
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
        // A centred text takes cells in turn, right first: a need of 3 gives two on the right and
        // one on the left. When one side is blocked the other goes on alone.
        bool grew = true;
        while (need > 0 && grew) {
            grew = growRight();
            // growLeft must come first in the condition; after `grew ||` it would be skipped
            // whenever the right side had grown.
            grew = growLeft() || grew;
        }
    }
}

// Counts cells marked apart as free too, and ends at the clip edge at the latest.
int Cells::freeWidthFrom(int c, int r, int self) const
{
    int n = 0;
    while (freeFor(c + n, r, self))
        ++n;
    return n;
}

void Cells::oneLine(const std::string& plain, int mnemonic, Box area, int r, Align align, Role role, int self,
                    bool leftward)
{
    int left = area.left, right = area.right;
    // An edge cell beside a field is given up first, and taken back by the
    // spill only when the text needs it.
    if (right - left > 1 && visible(right - 1, r) && apart[index(right - 1, r)])
        --right;
    // The left edge is given up only if the spill may take it back.
    if (leftward && right - left > 1 && visible(left, r) && apart[index(left, r)])
        ++left;
    int length = utf8::columns(plain);
    if (length > right - left)
        spill(&left, &right, r, length - (right - left), align, self, leftward);
    int room = right - left;
    int start = left;
    // A text still too long starts at `left` and is cut at `right`. Centring puts the odd cell on
    // the right: 7 cells in 10 leave one before and two after.
    if (length < room) {
        if (align == Align::Right)
            start = right - length;
        else if (align == Align::Centre)
            start = left + (room - length) / 2;
    }
    text(start, r, plain, role, mnemonic, right);
}

void Cells::lines(const std::string& plain, int mnemonic, const std::vector<Span>& spans, int first, int count,
                  int left, int right, Align align, Role role)
{
    for (int i = 0; i < count && i < static_cast<int>(spans.size()); ++i) {
        const Span& span = spans[static_cast<size_t>(i)];
        std::string part = plain.substr(span.start, span.length);
        int length = utf8::columns(part);
        int room = right - left;
        int start = left;
        if (length < room && align == Align::Right)
            start = right - length;
        else if (length < room && align == Align::Centre)
            start = left + (room - length) / 2;
        int marked = -1;
        // `mnemonic` is a byte index into the whole text, so it is made relative to the line that
        // holds it: index 5 in span {4, 3} marks byte 1. Other lines get -1.
        if (mnemonic >= static_cast<int>(span.start) && mnemonic < static_cast<int>(span.start + span.length))
            marked = mnemonic - static_cast<int>(span.start);
        text(start, first + i, part, role, marked, right);
    }
}

// `freeRight` is measured on the first row only. The result may still have more spans than `rows`,
// so callers must limit what they draw.
std::vector<Span> Cells::wrapToFit(const std::string& plain, int width, int rows, int freeRight)
{
    // At least one column, because zero would turn wrapping off.
    std::vector<Span> spans = wrapSpans(plain, std::max(1, width));
    if (static_cast<int>(spans.size()) > rows && freeRight > 0)
        spans = wrapSpans(plain, width + freeRight);
    return spans;
}

}

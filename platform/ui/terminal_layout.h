#pragma once
// The terminal front-end's picture of the screen: a snapshot of the windows
// laid out into character cells, each with what it shows and the part it
// plays (face, field, caption...). How a part looks (colours, attributes) is
// the painter's business, so this layout needs no terminal and is tested on
// its own.
//
// Units: a cell is CELL_WIDTH by CELL_HEIGHT units. A unit coordinate falls
// in the cell whose centre is the nearest at or after it, so the cell centre
// the front-end reports for a pointer lies inside the same unit rectangle the
// control was drawn from, and the n-th cell of a control's interior is the
// n-th column or line the control itself counts.
#include "platform/ui/frontend.h"

#include <cstdint>
#include <string>
#include <vector>

namespace terminal {

int columnOf(int x);
int rowOf(int y);
// The unit coordinates of a cell's centre.
int unitsOfColumn(int column);
int unitsOfRow(int row);

enum class Glyph : uint8_t {
    Text,  // the cell's character
    HorizontalLine,
    VerticalLine,
    TopLeft,
    TopRight,
    BottomLeft,
    BottomRight,
    LeftTee,
    RightTee,
    Block,  // a solid cell of a picture
    Shade,  // a scroll bar's track
    ArrowUp,
    ArrowDown,
    ArrowLeft,
    ArrowRight,
};

enum class Role : uint8_t {
    Desktop,  // no window
    Face,     // a window's light grey, and the texts on it
    FaceDisabled,
    Caption,
    CaptionInactive,
    Menu,
    MenuHighlight,
    MenuDisabled,
    Button,
    ButtonFocused,
    ButtonDefault,
    ButtonDisabled,
    Field,  // edits and lists
    FieldDisabled,
    Selection,
    SelectionUnfocused,
    ScrollBar,
    Picture,
    Shadow,
    Hint,
};

struct Cell {
    char text = ' ';
    Glyph glyph = Glyph::Text;
    Role role = Role::Desktop;
    bool underline = false;  // a mnemonic
    // A character beyond ASCII, as UTF-8; `text` is then '?', what a terminal
    // without UTF-8 shows. A wide character takes this cell and the next,
    // which is its right half.
    std::string character;
    bool rightHalf = false;
};

// How a cell shows on a terminal that speaks UTF-8.
enum class Shows {
    Text,       // its ASCII text or glyph
    Character,  // its character beyond ASCII (a wide one covers the next cell too)
    Nothing,    // the right half of the wide character before it
    Blank,      // half of a wide character whose other half was drawn over
};

// How far a window is drawn from where the model has it, in cells: the
// main window sits in the middle of a larger terminal, and a window larger
// than the terminal scrolls to keep the focus in view.
struct Shift {
    int columns = 0;
    int rows = 0;
    bool operator==(const Shift& other) const { return columns == other.columns && rows == other.rows; }
};

struct Screen {
    int columns = 0;
    int rows = 0;
    std::vector<Cell> cells;
    bool cursorVisible = false;
    int cursorColumn = 0;
    int cursorRow = 0;
    // What a window shows reaches past the terminal's edge: the bottom row
    // says so. A blank margin beyond its controls may be cut without it.
    bool clipped = false;

    // Per cell, the shift of the window drawn there, so a pointer on it
    // reaches the place of the model it shows.
    std::vector<Shift> shifts;

    Cell& at(int column, int row) { return cells[static_cast<size_t>(row * columns + column)]; }
    const Cell& at(int column, int row) const { return cells[static_cast<size_t>(row * columns + column)]; }
    // The row (or `count` of its cells from `first`) as plain text, lines and
    // blocks drawn with ASCII characters, characters beyond ASCII in UTF-8 (a
    // wide one once).
    std::string rowText(int row, int first = 0, int count = -1) const;
    Shows shows(int column, int row) const;
};

// What the terminal's view keeps between layouts: whether the main window is
// centred on a larger terminal, and where each window was scrolled to, so
// that the next layout moves a window only as far as the focus needs.
struct Viewport {
    bool centred = true;
    std::vector<std::pair<HWND, Shift>> windows;
};

// Lays the snapshot's windows (bottom first), open menus and dropped lists
// out on a terminal of `columns` by `rows` cells. A window larger than the
// terminal scrolls to show its focused control (and that control's label),
// from where `viewport` had it; with a viewport that asks for it, the main
// (bottom) window is centred on a larger terminal, the others moving with it.
// Without a viewport each window scrolls from where the model has it.
Screen layoutScreen(const Snapshot& snapshot, int columns, int rows, Viewport* viewport = nullptr);

// The bottom line shown while a window does not fit.
std::string clippedHint(int columns, int rows, int neededColumns, int neededRows);

}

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
};

struct Screen {
    int columns = 0;
    int rows = 0;
    std::vector<Cell> cells;
    bool cursorVisible = false;
    int cursorColumn = 0;
    int cursorRow = 0;
    // A window reaches past the terminal's edge: the bottom row says so.
    bool clipped = false;

    Cell& at(int column, int row) { return cells[static_cast<size_t>(row * columns + column)]; }
    const Cell& at(int column, int row) const { return cells[static_cast<size_t>(row * columns + column)]; }
    // The row as plain text, lines and blocks drawn with ASCII characters.
    std::string rowText(int row) const;
};

// Lays the snapshot's windows (bottom first), open menus and dropped lists
// out on a terminal of `columns` by `rows` cells.
Screen layoutScreen(const Snapshot& snapshot, int columns, int rows);

// The bottom line shown while a window does not fit.
std::string clippedHint(int columns, int rows, int neededColumns, int neededRows);

}

#pragma once
// Inside the terminal front-end: how each kind of control looks in cells,
// once the layout has placed it.
#include "platform/ui/terminal_cells.h"

#include <string>

namespace terminal {

struct Placement {
    Box box;           // the control's cells
    int row = 0;       // the row of a one-line control's text
    bool single = true;
};

// The text a control shows, its mnemonic marker taken out (`mnemonic` gets
// the marked character's index, or -1).
std::string plainText(const ControlView& c, int* mnemonic);

// Draws a control of the window being laid out; `id` is its index in the
// window's controls, as the cells it claimed are marked.
void drawControl(Cells& cells, const ControlView& c, const Placement& p, int id);
// An open drop-down list, over everything else of the window and free to reach past it.
void drawDroppedList(Cells& cells, const ControlView& c);

}

#pragma once
// Puts a laid-out screen on the terminal through curses: each part's colours
// (or, on a monochrome terminal, its attributes) and the line-drawing
// characters. Only the front-end's own thread calls these, with its curses
// screen current.
#include "platform/ui/terminal_layout.h"

namespace terminal {

// Picks the looks the terminal can show; call once after the curses screen is made.
void setupLooks();
// Draws every cell and places the cursor; the caller refreshes. With
// `unicode` (the terminal speaks UTF-8) characters beyond ASCII are drawn as
// themselves through the wide-character curses, otherwise as '?'.
void paintScreen(const Screen& screen, bool unicode);

}

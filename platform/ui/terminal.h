#pragma once
// The terminal front-end: draws every window of the model on the controlling
// terminal and feeds the keyboard, the mouse and size changes into it.
#include <string>

namespace terminal {

// Takes over the controlling terminal (/dev/tty, so standard output stays the
// trace) and draws on its own thread until stop(). When standard output is that
// same terminal, it is redirected to the trace file (traceFilePath()) first, so
// the trace never mixes with the screen. False, with the reason in *why, when
// there is no terminal to draw on.
bool start(std::string* why);

// Gives the terminal back as it was.
void stop();

// Where the trace goes while the screen is drawn on the terminal standard output was.
std::string traceFilePath();

}

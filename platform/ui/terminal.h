#pragma once
// The terminal front-end: draws every window of the model on the controlling
// terminal and feeds the keyboard, the mouse and size changes into it.
#include <string>

namespace terminal {

// Takes over the controlling terminal (/dev/tty, so standard output stays the
// trace) and draws on its own thread until stop(). When standard output is that
// same terminal, it is redirected to the trace file (traceFilePath()) first, so
// the trace never mixes with the screen. False, with the reason in *why, when
// there is no terminal to draw on (or the trace file cannot be written).
//
// Call it from the thread that will own the windows, before any worker
// starts: it blocks SIGWINCH in the calling thread, and so in every thread
// started from it afterwards, so that a resize is taken by the front-end's
// thread and never interrupts a worker's system call. It also installs the
// session-end signals (installSessionEndSignals): a lost terminal's SIGHUP
// asks the windows whether the session may end, and message boxes shown once
// the terminal is gone are answered with their default button.
bool start(std::string* why);

// Gives the terminal back as it was. Standard output stays in the trace file.
void stop();

// Where the trace goes while the screen is drawn on the terminal standard
// output was: $XDG_STATE_HOME/rowcaster/<program>.trace, or
// ~/.local/state/rowcaster/<program>.trace without it. Each start begins it anew.
std::string traceFilePath();

}

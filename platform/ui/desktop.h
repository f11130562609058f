#pragma once
// The desktop front-end: every top-level window of the model as a window of
// its own on an X11 or Wayland desktop, drawn by the painter
// (desktop_painter.h), fed with the keyboard (through the desktop's input
// method), the pointer and the desktop's activation.
#include <string>

namespace desktop {

// Whether this build holds the desktop front-end (the ROWCASTER_DESKTOP build option).
bool built();
// Whether the environment names a display to draw on (DISPLAY or WAYLAND_DISPLAY).
bool displayNamed();

// Loads the desktop front-end, which is a module of its own (see
// desktop_module.h), once. False, with the reason in *why (which file is
// missing or what it lacks), when it cannot be used; start() loads it too.
bool load(std::string* why);

// Opens the display and runs the toolkit on a thread of its own until
// stop(). False, with the reason in *why, when there is no display to draw on
// or the build has no desktop front-end. It also installs the session-end
// signals (installSessionEndSignals).
bool start(std::string* why);
// Closes every window it opened and the display.
void stop();

// For tests, from any thread: whether the caret's blink timer runs, whether
// the caret is in its shown phase, and how many times it changed phase.
// Defined where the front-end itself is linked in (its own tests, and builds
// without it); a program that loads the module has no such function.
struct CaretBlink {
    bool running = false;
    bool shown = true;
    unsigned phases = 0;
};
CaretBlink caretBlink();

}

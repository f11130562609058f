#pragma once
// The incoming main window's own messages: Start, the AutoCheck box and its
// timer, the end of a check, and the focus flag.
#include "platform/ui/ui_types.h"

// The auto-check timer's id.
constexpr UINT_PTR AUTO_CHECK_TIMER_ID = 1;

// The auto-check timer is armed.
extern int timerSet;
// The keyboard focus is on the main window or one of its controls.
extern int hasFocus;
// The interval field's text as Start read it. The field takes three
// characters and all three are kept, so the interval runs up to 999 minutes.
extern char intervalText[];

// How the status line begins when Start is refused (a required field empty,
// AutoCheck without a usable interval); the reason follows.
constexpr const char* START_REFUSED = "Start refused: ";

// A field Start needs filled: the name the window shows, and what fills it
// in a command-line run (null for a field that is not one of them).
struct RequiredField {
    int id;
    const char* name;
    const char* filledBy;
};
const RequiredField& requiredField(int id);

// The AutoCheck period Start set, in milliseconds (0 without a valid
// interval); the worker reads it, since Start cannot run during a check.
unsigned autoCheckPeriodMs();

// Handles the window's own messages; true when handled, with the answer in
// *result. Everything else goes to the frame's default handling.
bool incomingMainWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);

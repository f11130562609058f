#pragma once
// The user-facing channels every routine reports through: the status line,
// the error box and other message boxes. Callers never know what draws them;
// the application frame plugs the window system in, tests plug in a recorder.
// Texts and titles reach the sink with their control characters (other than
// the line break) shown escaped, as \x1b: they may quote a server.
#include "platform/ui/ui_types.h"

// Shows the text in the first pane of the main window's status bar. Returns
// once the text has been copied, so the caller may reuse its buffer. Any thread.
void showStatus(const char* text);

// A modal message box owned by the main window; blocks the calling thread
// (a worker included) until it is answered, and returns the answer (IDOK, IDYES, IDNO).
int messageBox(const char* text, const char* title, UINT style);

// The error box: error icon, OK button, title "Error" unless named.
void showErrorBox(const char* text, const char* title = "Error");

// Posts a message to the main window's queue (the end-of-work messages
// WM_USER+2 and WM_USER+3 of the workers); returns at once. Any thread.
void postToMainWindow(UINT message, WPARAM wParam, LPARAM lParam);

// Where the channels go. The sink must accept calls from any thread.
class ReportSink {
public:
    virtual ~ReportSink() = default;
    virtual void status(const char* text) = 0;
    virtual int box(const char* text, const char* title, UINT style) = 0;
    virtual void post(UINT message, WPARAM wParam, LPARAM lParam) = 0;
};

// Installs a sink; nullptr restores the default, which writes status texts,
// boxes and posted messages to standard error and answers every box with its
// default button.
void setReportSink(ReportSink* sink);

// The answer a box gets when nobody is there to click: the default button
// (the second one with MB_DEFBUTTON2), OK for a box without choices.
int defaultBoxAnswer(UINT style);

#pragma once
// The outgoing main window's own part: Connect, which starts the connection
// thread, and the two end messages that give the controls back.
#include "platform/ui/ui_types.h"

// Enables or disables Connect and the four fields together.
void enableConnectControls(HWND mainWindow, bool enable);

// The main window's messages besides the frame's: WM_COMMAND 1 (Connect),
// the mailing options dialog of the Options menu and its help text,
// WM_USER+2 and WM_USER+3. True when handled, with the answer in *result.
bool outgoingWindowMessage(HWND mainWindow, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);

// Whether the end of a mailing with refused recipients asks to save their
// addresses (the default). A command-line mailing, which has --refused-file
// for them, turns it off while it runs.
void offerRefusedAddresses(bool offer);

// The question, and what the save dialog offers first.
constexpr const char* REFUSED_QUESTION = "%d recipients were refused.\nSave their addresses with the server's replies?";
constexpr const char* REFUSED_QUESTION_ONE = "1 recipient was refused.\nSave the address with the server's reply?";
constexpr const char* REFUSED_QUESTION_TITLE = "Refused Recipients";
constexpr const char* REFUSED_SAVE_CAPTION = "Save Refused Addresses";
constexpr const char* REFUSED_DEFAULT_FILE = "refused.txt";

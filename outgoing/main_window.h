#pragma once
// The outgoing main window's own part: Connect, which starts the connection
// thread, and the two end messages that give the controls back.
#include "platform/ui/ui_types.h"

// Enables or disables Connect and the four fields together.
void enableConnectControls(HWND mainWindow, bool enable);

// The main window's messages besides the frame's: WM_COMMAND 1 (Connect),
// WM_USER+2 and WM_USER+3. True when handled, with the answer in *result.
bool outgoingWindowMessage(HWND mainWindow, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);

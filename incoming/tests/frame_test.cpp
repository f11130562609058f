// The application frame as incoming fills it in: the shared frame cases on
// incoming's own window and resources, and what only incoming's window does.
#include "common/tests/frame_cases.h"
#include "incoming/incoming_settings.h"
#include "incoming/incoming_window.h"

const ProgramUnderTest programUnderTest = {
    incomingFrame, "Rowcaster: Incoming Mail", INCOMING_SETTINGS_KEY,
    "POP3 Server Name", "1.42", IDM_SAVE_INCOMING,
    "Process Is Currently Running.\nIf you exit now, data could be lost\nor corrupted.\n\n"
    "Are you SURE you really want to exit?",
    "Got WM_USER+1 with WPARAM of 0\n",
    {{IDC_POP_SERVER, 48}, {IDC_POP_USER_ID, 32}, {IDC_POP_PASSWORD, 32}, {IDC_DSN, 48}, {IDC_DS_USER_ID, 32},
     {IDC_DS_PASSWORD, 32}},
    {{IDC_INTERVAL, INTERVAL_TEXT_CAPACITY}},
    {"Start refused: the POP3 Server field is empty."},
};

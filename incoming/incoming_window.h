#pragma once
// The incoming program's main window: its part of the frame's window
// procedure and its shut-down steps.
#include "common/app_frame.h"

// The main window's controls.
constexpr int IDC_POP_SERVER = 1001;
constexpr int IDC_POP_USER_ID = 1002;
constexpr int IDC_POP_PASSWORD = 1003;
constexpr int IDC_DSN = 1004;
constexpr int IDC_AUTO_CHECK = 1005;
constexpr int IDC_INTERVAL = 1006;
constexpr int IDC_DS_USER_ID = 1011;
constexpr int IDC_DS_PASSWORD = 1012;
constexpr int IDC_DELETE_OTHER_MESSAGES = 1016;
constexpr int IDC_DELETE_PROCESSED_MESSAGES = 1017;
constexpr int IDC_INTERVAL_LABEL = 1018;

// The interval field's text limit, in minutes.
constexpr int INTERVAL_TEXT_CAPACITY = 3;
constexpr int MAX_INTERVAL_MINUTES = 999;
// Shown when Start meets an interval that is not a whole number of minutes in range.
constexpr const char* INTERVAL_REFUSED_STATUS = "The interval must be a number of minutes from 1 to 999.";

extern const FrameProgram incomingFrame;

#pragma once
// The outgoing program's main window: its part of the frame's window
// procedure and its shut-down steps.
#include "common/app_frame.h"

// The main window's controls.
constexpr int IDC_SMTP_SERVER = 1001;
constexpr int IDC_DS_USER_ID = 1002;
constexpr int IDC_DS_PASSWORD = 1003;
constexpr int IDC_DSN = 1004;

extern const FrameProgram outgoingFrame;

#pragma once
// The mail server security dialog MAILSECURITY, opened from the main
// window's Options menu: it edits the record of common/mail_security.h.
// Each program's resource script holds its template; outgoing's also has the
// SMTP user id and password. OK checks the fields (a beep, the focus on the
// first wrong one and a status text that says what it takes) and stores them
// in the record, which Save configuration then stores in the hive; Cancel
// leaves the record as it was. Every field explains itself on the status line
// when it gets the focus.
#include "common/app_frame.h"

constexpr const char* MAIL_SECURITY_DIALOG = "MAILSECURITY";

constexpr int IDC_SERVER_PORT = 1101;
constexpr int IDC_DEFAULT_PORT = 1102;      // static: the port an empty field stands for
constexpr int IDC_CONNECTION_SECURITY = 1103;
constexpr int IDC_CA_FILE = 1104;
constexpr int IDC_SIGN_ON_METHOD = 1105;
constexpr int IDC_TOKEN_COMMAND = 1106;
constexpr int IDC_SIGN_ON_USER = 1107;      // outgoing only
constexpr int IDC_SIGN_ON_PASSWORD = 1108;  // outgoing only
constexpr int IDC_MAIL_PROTOCOL = 1109;     // a program with a protocol choice only

// lParam of WM_INITDIALOG: the running program's FrameProgram, whose
// mailServer and mailSecurity describe what differs. Ends with 1 after OK
// and 0 after Cancel.
extern "C" INT_PTR MailSecurityProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

#pragma once
// The mailing options dialog MAILINGOPTIONS, opened from the main window's
// Options menu: the recipients one mail transaction offers and the message
// format. OK checks the limit (a beep, the focus on it and a status text that
// says what it takes) and keeps both for this run and for Save
// configuration; Cancel leaves them as they were. Every control explains
// itself on the status line when it gets the focus.
#include "platform/ui/ui_types.h"

constexpr const char* MAILING_OPTIONS_DIALOG = "MAILINGOPTIONS";
constexpr UINT IDM_MAILING_OPTIONS = 40007;

constexpr int IDC_RECIPIENT_LIMIT = 1121;
constexpr int IDC_MESSAGE_FORMAT = 1122;  // drop-down list: Classic, Internet

// The most the field takes: more in one transaction than any server allows.
constexpr int RECIPIENT_LIMIT_MAXIMUM = 100000;

// Ends with 1 after OK and 0 after Cancel.
INT_PTR MailingOptionsProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// The menu item's status text.
constexpr const char* MAILING_OPTIONS_HELP = "Recipients per message and the message format";

#pragma once
// The additional message fields dialog ADDITIONALFIELDS: the Date value, the
// sender's name before the return address on the From line, and the
// recipient group name that makes the To line of the next mailing.
#include "outgoing/mail_merge_job.h"
#include "outgoing/outgoing_settings.h"
#include "platform/ui/ui_types.h"

constexpr int IDC_DATE_FIELD = 1030;
constexpr int IDC_SENDERS_NAME_FIELD = 1028;
constexpr int IDC_RECIPIENT_GROUP_FIELD = 1031;

// Each field takes as many characters as its holder's capacity, so OK keeps
// one character fewer: the holder's terminator takes the last byte.
constexpr int DATE_FIELD_LIMIT = DATE_TEXT_CAPACITY;
constexpr int SENDERS_NAME_FIELD_LIMIT = SENDERS_NAME_CAPACITY;
constexpr int RECIPIENT_GROUP_FIELD_LIMIT = RECIPIENT_GROUP_CAPACITY;

// Opening stores the current time in dateText and shows it with sendersName;
// the group field always opens empty. Ends with 1 after OK (the three fields
// stored) and 0 after Cancel (nothing read).
extern "C" INT_PTR MoreInfoProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

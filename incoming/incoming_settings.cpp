#include "incoming/incoming_settings.h"

#include "incoming/mailbox_settings.h"
#include "incoming/incoming_window.h"

#include <strings.h>

#include <cstdio>

char popServerName[POP_SERVER_NAME_CAPACITY];
char popServerUserId[POP_SERVER_USER_ID_CAPACITY];
char popServerPassword[POP_SERVER_PASSWORD_CAPACITY];
char skipStoredSetting[SKIP_STORED_CAPACITY];

namespace {

const SettingValue incomingValues[] = {
    {"POP3 Server Name", popServerName, POP_SERVER_NAME_CAPACITY, IDC_POP_SERVER, false},
    {"POP3 Server User Id", popServerUserId, POP_SERVER_USER_ID_CAPACITY, IDC_POP_USER_ID, false},
    {"POP3 Server Password", popServerPassword, POP_SERVER_PASSWORD_CAPACITY, IDC_POP_PASSWORD, true},
    {"DSN", dsn, DSN_CAPACITY, IDC_DSN, false},
    {"DS User Id", dsUserId, DS_USER_ID_CAPACITY, IDC_DS_USER_ID, false},
    {"DS Password", dsPassword, DS_PASSWORD_CAPACITY, IDC_DS_PASSWORD, true},
};

const SettingValue laterIncomingValues[] = {
    {"Skip Stored Messages", skipStoredSetting, SKIP_STORED_CAPACITY, 0, false},
};

const SettingTable laterIncomingTable = {nullptr, laterIncomingValues,
                                         static_cast<int>(sizeof laterIncomingValues / sizeof laterIncomingValues[0]),
                                         &mailboxSettingTable, true};

}

// The values added later, then the mailbox choice and the mail server
// security values, follow the first release's.
const SettingTable incomingSettingTable = {INCOMING_SETTINGS_KEY, incomingValues,
                                           static_cast<int>(sizeof incomingValues / sizeof incomingValues[0]),
                                           &laterIncomingTable};

bool skipStoredMessages()
{
    return strcasecmp(skipStoredSetting, "No") != 0;
}

void setSkipStoredMessages(bool skip)
{
    snprintf(skipStoredSetting, sizeof skipStoredSetting, "%s", skip ? "Yes" : "No");
}

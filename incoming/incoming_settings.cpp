#include "incoming/incoming_settings.h"

char popServerName[POP_SERVER_NAME_CAPACITY];
char popServerUserId[POP_SERVER_USER_ID_CAPACITY];
char popServerPassword[POP_SERVER_PASSWORD_CAPACITY];

namespace {

const SettingValue incomingValues[] = {
    {"POP3 Server Name", popServerName, POP_SERVER_NAME_CAPACITY, 1001, false},
    {"POP3 Server User Id", popServerUserId, POP_SERVER_USER_ID_CAPACITY, 1002, false},
    {"POP3 Server Password", popServerPassword, POP_SERVER_PASSWORD_CAPACITY, 1003, true},
    {"DSN", dsn, DSN_CAPACITY, 1004, false},
    {"DS User Id", dsUserId, DS_USER_ID_CAPACITY, 1011, false},
    {"DS Password", dsPassword, DS_PASSWORD_CAPACITY, 1012, true},
};

}

const SettingTable incomingSettingTable = {INCOMING_SETTINGS_KEY, incomingValues,
                                           static_cast<int>(sizeof incomingValues / sizeof incomingValues[0])};

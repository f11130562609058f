#include "outgoing/outgoing_settings.h"

char smtpServerName[SMTP_SERVER_NAME_CAPACITY];
char returnAddress[RETURN_ADDRESS_CAPACITY];
char sendersName[SENDERS_NAME_CAPACITY];

namespace {

// returnAddress and sendersName are edited in the mailing dialogs, not in the main window.
const SettingValue outgoingValues[] = {
    {"SMTP Server Name", smtpServerName, SMTP_SERVER_NAME_CAPACITY, 1001, false},
    {"DSN", dsn, DSN_CAPACITY, 1004, false},
    {"DS User Id", dsUserId, DS_USER_ID_CAPACITY, 1002, false},
    {"DS Password", dsPassword, DS_PASSWORD_CAPACITY, 1003, true},
    {"Return Address", returnAddress, RETURN_ADDRESS_CAPACITY, 0, false},
    {"Senders Name", sendersName, SENDERS_NAME_CAPACITY, 0, false},
};

}

const SettingTable outgoingSettingTable = {OUTGOING_SETTINGS_KEY, outgoingValues,
                                           static_cast<int>(sizeof outgoingValues / sizeof outgoingValues[0])};

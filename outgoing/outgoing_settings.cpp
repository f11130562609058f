#include "outgoing/outgoing_settings.h"

#include "common/mail_security.h"
#include "outgoing/outgoing_window.h"

char smtpServerName[SMTP_SERVER_NAME_CAPACITY];
char returnAddress[RETURN_ADDRESS_CAPACITY];
char sendersName[SENDERS_NAME_CAPACITY];

namespace {

// returnAddress and sendersName are edited in the mailing dialogs, not in the main window.
const SettingValue outgoingValues[] = {
    {"SMTP Server Name", smtpServerName, SMTP_SERVER_NAME_CAPACITY, IDC_SMTP_SERVER, false},
    {"DSN", dsn, DSN_CAPACITY, IDC_DSN, false},
    {"DS User Id", dsUserId, DS_USER_ID_CAPACITY, IDC_DS_USER_ID, false},
    {"DS Password", dsPassword, DS_PASSWORD_CAPACITY, IDC_DS_PASSWORD, true},
    {"Return Address", returnAddress, RETURN_ADDRESS_CAPACITY, 0, false},
    {"Senders Name", sendersName, SENDERS_NAME_CAPACITY, 0, false},
};

// The SMTP sign-on, edited in the mail server security dialog, came after the
// first release; the security values every program keeps follow it.
const SettingValue smtpSignOnValues[] = {
    {"SMTP User Id", signOnUser, SIGN_ON_USER_CAPACITY, 0, false},
    {"SMTP Password", signOnPassword, SIGN_ON_PASSWORD_CAPACITY, 0, true},
};
const SettingTable smtpSignOnTable = {nullptr, smtpSignOnValues,
                                      static_cast<int>(sizeof smtpSignOnValues / sizeof smtpSignOnValues[0]),
                                      &mailSecurityTable, true};

}

const SettingTable outgoingSettingTable = {OUTGOING_SETTINGS_KEY, outgoingValues,
                                           static_cast<int>(sizeof outgoingValues / sizeof outgoingValues[0]),
                                           &smtpSignOnTable};

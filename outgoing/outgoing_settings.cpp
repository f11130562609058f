/*
 * Holds the outgoing program's settings as fixed-size strings and describes them in chained tables
 * that link each string to the name of its stored value and, where there is one, to its main
 * window control. The recipient limit and the message format have a second layer: a value set for
 * the run wins over the stored text and does not alter it. currentRecipientLimit and
 * currentMessageFormat settle that order, so callers need not read the strings themselves.
 */
#include "outgoing/outgoing_settings.h"

#include "common/mail_security.h"
#include "outgoing/outgoing_window.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

char smtpServerName[SMTP_SERVER_NAME_CAPACITY];
char returnAddress[RETURN_ADDRESS_CAPACITY];
char sendersName[SENDERS_NAME_CAPACITY];
char recipientLimitText[RECIPIENT_LIMIT_CAPACITY];
// "Internet" with its terminator fills the nine bytes exactly.
char messageFormatText[MESSAGE_FORMAT_CAPACITY];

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
// first release, and the recipients per transaction and the message format
// after it; the
// security values every program keeps follow them.
const SettingValue smtpSignOnValues[] = {
    {"SMTP User Id", signOnUser, SIGN_ON_USER_CAPACITY, 0, false},
    {"SMTP Password", signOnPassword, SIGN_ON_PASSWORD_CAPACITY, 0, true},
    {"Recipients Per Message", recipientLimitText, RECIPIENT_LIMIT_CAPACITY, 0, false},
    {"Message Format", messageFormatText, MESSAGE_FORMAT_CAPACITY, 0, false},
};
// The chain runs from outgoingSettingTable through this table to mailSecurityTable. The counts are
// taken from the arrays, so they grow with a new entry.
const SettingTable smtpSignOnTable = {nullptr, smtpSignOnValues,
                                      static_cast<int>(sizeof smtpSignOnValues / sizeof smtpSignOnValues[0]),
                                      &mailSecurityTable, true};

}

const SettingTable outgoingSettingTable = {OUTGOING_SETTINGS_KEY, outgoingValues,
                                           static_cast<int>(sizeof outgoingValues / sizeof outgoingValues[0]),
                                           &smtpSignOnTable};

bool parseRecipientLimit(const char* text, int* limit)
{
    size_t length = strlen(text);
    // The length test comes before atoi and keeps the value to seven digits, which an int holds.
    // "007" gives 7; an empty text, "-1" or eight digits give false and leave *limit as it was.
    if (length == 0 || length >= static_cast<size_t>(RECIPIENT_LIMIT_CAPACITY) || strspn(text, "0123456789") != length)
        return false;
    *limit = atoi(text);
    return true;
}

namespace {
// -1 means not set, because 0 is a real choice: with "50" stored, a run's limit of 0 still gives
// no limit.
int runRecipientLimit = -1;
bool runFormatSet = false;
MessageFormat runFormat = MessageFormat::Classic;
}

bool parseMessageFormat(const char* text, MessageFormat* format)
{
    if (strcasecmp(text, "classic") == 0)
        *format = MessageFormat::Classic;
    else if (strcasecmp(text, "internet") == 0)
        *format = MessageFormat::Internet;
    else
        return false;
    return true;
}

void setMessageFormatForRun(MessageFormat format)
{
    runFormat = format;
    runFormatSet = true;
}

MessageFormat currentMessageFormat()
{
    MessageFormat stored = MessageFormat::Classic;
    if (runFormatSet)
        return runFormat;
    return parseMessageFormat(messageFormatText, &stored) ? stored : MessageFormat::Classic;
}

// A format set for the run counts here too, so --format internet alone is enough for an extended
// session.
bool extendedSmtpSession()
{
    return !classicDialogue() || currentMessageFormat() == MessageFormat::Internet;
}

void clearRunMailingSettings()
{
    runRecipientLimit = -1;
    runFormatSet = false;
}

void setRecipientLimitForRun(int limit)
{
    runRecipientLimit = limit;
}

int currentRecipientLimit()
{
    if (runRecipientLimit >= 0)
        return runRecipientLimit;
    int limit = 0;
    return parseRecipientLimit(recipientLimitText, &limit) ? limit : 0;
}

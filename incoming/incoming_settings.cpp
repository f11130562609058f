/*
 * Holds the incoming mail settings as text in global buffers and ties each to its stored name and
 * dialog field through a chain of tables. The chain starts at the exported table and runs through
 * the check options and the limits to the mailbox table. Numbers and yes/no choices stay text
 * until a function here interprets them at the moment of use.
 */
#include "incoming/incoming_settings.h"

#include "incoming/mailbox_settings.h"
#include "incoming/incoming_window.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

// These start out empty. The tables below point straight at them, so a capacity changed here must
// change in its row as well.
char popServerName[POP_SERVER_NAME_CAPACITY];
char popServerUserId[POP_SERVER_USER_ID_CAPACITY];
char popServerPassword[POP_SERVER_PASSWORD_CAPACITY];
char largestMessage[LARGEST_MESSAGE_CAPACITY];
char deleteOtherMessagesSetting[TICK_BOX_SETTING_CAPACITY];
char deleteProcessedMessagesSetting[TICK_BOX_SETTING_CAPACITY];
char autoCheckSetting[TICK_BOX_SETTING_CAPACITY];
char autoCheckIntervalSetting[INTERVAL_TEXT_CAPACITY + 1];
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

// Came after the first release; the security values every program keeps follow them.
const SettingValue limitValues[] = {
    {"Largest Message", largestMessage, LARGEST_MESSAGE_CAPACITY, 0, false},
    {"Skip Stored Messages", skipStoredSetting, SKIP_STORED_CAPACITY, 0, false},
};
// The tables are defined from the end of the chain backwards, since each takes the address of the
// one that follows it.
const SettingTable limitTable = {nullptr, limitValues, static_cast<int>(sizeof limitValues / sizeof limitValues[0]),
                                 &mailboxSettingTable, true};

// The tick boxes and the interval came after the first release too. The
// interval follows AutoCheck, which enables its field when it is loaded ticked.
const SettingValue checkOptionValues[] = {
    {"Delete Non-Rowcaster Messages", deleteOtherMessagesSetting, TICK_BOX_SETTING_CAPACITY,
     IDC_DELETE_OTHER_MESSAGES, false, true},
    {"Delete Messages After Processing", deleteProcessedMessagesSetting, TICK_BOX_SETTING_CAPACITY,
     IDC_DELETE_PROCESSED_MESSAGES, false, true},
    {"AutoCheck", autoCheckSetting, TICK_BOX_SETTING_CAPACITY, IDC_AUTO_CHECK, false, true},
    {"AutoCheck Interval", autoCheckIntervalSetting, INTERVAL_TEXT_CAPACITY + 1, IDC_INTERVAL, false},
};
const SettingTable checkOptionTable = {nullptr, checkOptionValues,
                                       static_cast<int>(sizeof checkOptionValues / sizeof checkOptionValues[0]),
                                       &limitTable, true};

}

// The check options, the limits, the mailbox choice and the mail server
// security values follow the first release's.
const SettingTable incomingSettingTable = {INCOMING_SETTINGS_KEY, incomingValues,
                                           static_cast<int>(sizeof incomingValues / sizeof incomingValues[0]),
                                           &checkOptionTable};

// Accepts one to ten digits and at most one unit letter in either case; spaces, signs and "10MB"
// are refused. On failure *bytes is left untouched.
bool parseMessageSize(const char* text, long long* bytes)
{
    size_t digits = strspn(text, "0123456789");
    if (digits == 0 || digits > 10)
        return false;
    long long unit = 1;
    const char* suffix = text + digits;
    // Without this test strchr would match the terminator of "KMG" and take a plain number for one
    // with a unit.
    if (*suffix) {
        const char* units = "KMG";
        const char* found = suffix[1] ? nullptr : strchr(units, toupper(static_cast<unsigned char>(*suffix)));
        if (!found)
            return false;
        // Each unit is 1024 times the one before: for "10M" the index is 1, the shift 20 and the
        // result 10485760.
        unit = 1LL << (10 * (found - units + 1));
    }
    long long value = std::stoll(std::string(text, digits)) * unit;
    if (value < 1 || value > LARGEST_MESSAGE_LIMIT)
        return false;
    *bytes = value;
    return true;
}

// Text that does not parse or is out of range counts as the default, so callers always get a
// usable limit.
long long largestMessageBytes()
{
    long long bytes = 0;
    return parseMessageSize(largestMessage, &bytes) ? bytes : DEFAULT_LARGEST_MESSAGE;
}

// Anything but "No", in any case, means yes, so a setting that was never filled in skips stored
// messages.
bool skipStoredMessages()
{
    return strcasecmp(skipStoredSetting, "No") != 0;
}

// Changes the buffer alone. The "No" written here must stay the word skipStoredMessages() compares
// with.
void setSkipStoredMessages(bool skip)
{
    snprintf(skipStoredSetting, sizeof skipStoredSetting, "%s", skip ? "Yes" : "No");
}

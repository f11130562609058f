#pragma once
// The outgoing program's settings record: process-wide strings that mirror
// the main window's fields and the stored configuration. The data source
// settings are the ones both programs keep (common/settings_store.h).
// Capacities count the terminator.
#include "common/settings_store.h"

// The program's key below HKEY_LOCAL_MACHINE.
constexpr const char* OUTGOING_SETTINGS_KEY = "SOFTWARE\\Orvalle\\Rowcaster\\outgoing";

constexpr int SMTP_SERVER_NAME_CAPACITY = 48;
constexpr int RETURN_ADDRESS_CAPACITY = 48;
constexpr int SENDERS_NAME_CAPACITY = 32;

extern char smtpServerName[SMTP_SERVER_NAME_CAPACITY];
extern char returnAddress[RETURN_ADDRESS_CAPACITY];
extern char sendersName[SENDERS_NAME_CAPACITY];

// "Recipients Per Message": the most recipients one mail transaction offers
// before the message goes out and a new one begins; empty or 0, no limit.
constexpr int RECIPIENT_LIMIT_CAPACITY = 8;  // "9999999"
extern char recipientLimitText[RECIPIENT_LIMIT_CAPACITY];
// The run's limit when one was set, else the one the stored text gives: 0
// for none, or for a text that is not a number.
int currentRecipientLimit();
// --max-recipients: the limit for this run, whatever is stored (and saved).
void setRecipientLimitForRun(int limit);
// A limit as typed: digits only, 0 to 9999999.
bool parseRecipientLimit(const char* text, int* limit);

// The registry values of the record, in the order they are written and read.
extern const SettingTable outgoingSettingTable;

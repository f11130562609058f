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

// "Message Format": "Classic", the program's own layout (the default, also
// for an empty or unknown text), or "Internet" (RFC 5322 with MIME).
enum class MessageFormat { Classic, Internet };
constexpr int MESSAGE_FORMAT_CAPACITY = 9;
extern char messageFormatText[MESSAGE_FORMAT_CAPACITY];
// The run's format when one was set (--format), else the stored one.
MessageFormat currentMessageFormat();
// "classic" or "internet", in any case.
bool parseMessageFormat(const char* text, MessageFormat* format);
void setMessageFormatForRun(MessageFormat format);
// Forgets the run's limit and format: the stored ones count again.
void clearRunMailingSettings();

// Whether the session speaks RFC 5321 (EHLO and its extensions): when a
// security, a sign-on or the Internet format is chosen. Otherwise the classic
// HELO dialogue, byte for byte.
bool extendedSmtpSession();

// The registry values of the record, in the order they are written and read.
extern const SettingTable outgoingSettingTable;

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

// The registry values of the record, in the order they are written and read.
extern const SettingTable outgoingSettingTable;

#pragma once
// The incoming program's settings record: process-wide strings that mirror
// the main window's fields and the stored configuration. The data source
// settings are the ones both programs keep (common/settings_store.h).
// Capacities count the terminator.
#include "common/settings_store.h"

// The program's key below HKEY_LOCAL_MACHINE.
constexpr const char* INCOMING_SETTINGS_KEY = "SOFTWARE\\Orvalle\\Rowcaster\\incoming";

constexpr int POP_SERVER_NAME_CAPACITY = 48;
constexpr int POP_SERVER_USER_ID_CAPACITY = 32;
constexpr int POP_SERVER_PASSWORD_CAPACITY = 32;

extern char popServerName[POP_SERVER_NAME_CAPACITY];
extern char popServerUserId[POP_SERVER_USER_ID_CAPACITY];
extern char popServerPassword[POP_SERVER_PASSWORD_CAPACITY];

// "Skip Stored Messages": "Yes" or "No"; empty (a hive written before the
// setting existed) reads as Yes. No field on the main window shows it.
constexpr int SKIP_STORED_CAPACITY = 4;
extern char skipStoredSetting[SKIP_STORED_CAPACITY];

// Whether a check passes over the messages already stored, when the server
// gives unique ids (UIDL).
bool skipStoredMessages();
void setSkipStoredMessages(bool skip);

// The registry values of the record, in the order they are written and read.
extern const SettingTable incomingSettingTable;

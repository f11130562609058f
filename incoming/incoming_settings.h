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

// "Largest Message": the size in bytes of the largest message a check reads
// into the database; a larger one is passed over and stays in the mailbox.
// Empty (a hive from before the setting) means DEFAULT_LARGEST_MESSAGE.
constexpr int LARGEST_MESSAGE_CAPACITY = 12;
constexpr long long DEFAULT_LARGEST_MESSAGE = 50LL * 1024 * 1024;
constexpr long long LARGEST_MESSAGE_LIMIT = 4LL * 1024 * 1024 * 1024;

extern char popServerName[POP_SERVER_NAME_CAPACITY];
extern char popServerUserId[POP_SERVER_USER_ID_CAPACITY];
extern char popServerPassword[POP_SERVER_PASSWORD_CAPACITY];
extern char largestMessage[LARGEST_MESSAGE_CAPACITY];

// A size as --max-message-size takes it: digits, optionally followed by K, M
// or G (1024, 1024 * 1024, 1024 * 1024 * 1024 bytes), from 1 byte to
// LARGEST_MESSAGE_LIMIT. false for anything else.
bool parseMessageSize(const char* text, long long* bytes);

// The largest message in bytes, from the record; DEFAULT_LARGEST_MESSAGE
// when it is empty or not a size.
long long largestMessageBytes();

// The tick boxes ("1": ticked) and the AutoCheck interval, as last saved or loaded.
extern char deleteOtherMessagesSetting[TICK_BOX_SETTING_CAPACITY];
extern char deleteProcessedMessagesSetting[TICK_BOX_SETTING_CAPACITY];
extern char autoCheckSetting[TICK_BOX_SETTING_CAPACITY];
extern char autoCheckIntervalSetting[];

// The registry values of the record, in the order they are written and read.
extern const SettingTable incomingSettingTable;

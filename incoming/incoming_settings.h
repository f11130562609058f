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
// The tick boxes ("1": ticked) and the AutoCheck interval, as last saved or loaded.
extern char deleteOtherMessagesSetting[TICK_BOX_SETTING_CAPACITY];
extern char deleteProcessedMessagesSetting[TICK_BOX_SETTING_CAPACITY];
extern char autoCheckSetting[TICK_BOX_SETTING_CAPACITY];
extern char autoCheckIntervalSetting[];

// The registry values of the record, in the order they are written and read.
extern const SettingTable incomingSettingTable;

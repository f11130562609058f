#pragma once
// What the settings tests share: the values of a hive as stored, written
// and read straight through the registry, and the texts of protected data.
#include "platform/registry/registry.h"

#include <optional>
#include <string>

struct StoredValue {
    DWORD type = REG_NONE;
    std::string data;
};

// Under HKEY_LOCAL_MACHINE, in the hive ROWCASTER_HIVE names now.
bool createSettingsKey(const char* keyPath);
void storeValue(const char* keyPath, const char* name, DWORD type, const std::string& data);
std::optional<StoredValue> storedValue(const char* keyPath, const char* name);

// A REG_SZ value's data: the text and its terminator.
inline std::string withTerminator(const std::string& text) { return text + '\0'; }

// Protects with the machine key beside the hive; unprotects, nullopt when that fails.
std::string protectedData(const std::string& text);
std::optional<std::string> unprotectedText(const std::string& data);

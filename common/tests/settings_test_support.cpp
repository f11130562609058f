/*
 * Reaches the registry and the data protection without the settings store, so a test can prepare
 * values the store never wrote and check those it did. Each registry helper opens and closes its
 * own key, so no handle outlives a call.
 */
#include "common/tests/settings_test_support.h"

#include "platform/protect/protect.h"

#include <gtest/gtest.h>

#include <vector>

// An existing key is opened and also gives true, so the result does not tell whether the key is
// new.
bool createSettingsKey(const char* keyPath)
{
    HKEY key = nullptr;
    LONG result = RegCreateKeyEx(HKEY_LOCAL_MACHINE, keyPath, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                                 nullptr, &key, nullptr);
    if (result != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

void storeValue(const char* keyPath, const char* name, DWORD type, const std::string& data)
{
    HKEY key = nullptr;
    // A failed assertion returns from this function only; the calling test goes on, marked as
    // failed.
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, keyPath, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                             nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The size is taken as given, so a REG_SZ text must bring its terminator: "abc" needs 4 bytes.
    EXPECT_EQ(RegSetValueEx(key, name, 0, type, reinterpret_cast<const BYTE*>(data.data()),
                            static_cast<DWORD>(data.size())),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

std::optional<StoredValue> storedValue(const char* keyPath, const char* name)
{
    HKEY key = nullptr;
    // Opens without creating, so a look at a missing key does not make one.
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return std::nullopt;
    StoredValue value;
    DWORD size = 0;
    std::optional<StoredValue> result;
    // The first query, without a buffer, only learns the size.
    if (RegQueryValueEx(key, name, nullptr, &value.type, nullptr, &size) == ERROR_SUCCESS) {
        value.data.resize(size);
        if (RegQueryValueEx(key, name, nullptr, &value.type, reinterpret_cast<BYTE*>(value.data.data()), &size) ==
            ERROR_SUCCESS)
            result = value;
    }
    RegCloseKey(key);
    return result;
}

std::string protectedData(const std::string& text)
{
    std::vector<BYTE> sealed;
    EXPECT_TRUE(protectMachineData(reinterpret_cast<const BYTE*>(text.data()), text.size(), sealed));
    return std::string(sealed.begin(), sealed.end());
}

std::optional<std::string> unprotectedText(const std::string& data)
{
    std::vector<BYTE> clear;
    if (!unprotectMachineData(reinterpret_cast<const BYTE*>(data.data()), data.size(), clear))
        return std::nullopt;
    return std::string(clear.begin(), clear.end());
}

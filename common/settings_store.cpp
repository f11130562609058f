/*
 * Moves the program's settings between three places: the fields named by the setting tables, the
 * controls of the main window, and values under one registry key kept in a hive file.
 * useSettingTable must come first, as loading and saving do nothing without a table. Loading fills
 * fields and window from an existing key, or stores the window's present contents when the key is
 * new. Saving copies the window into the fields, then writes them in one transaction. Passwords
 * are written in protected form, and buffers that held their clear text are wiped after reading.
 */
#include "common/settings_store.h"

#include "common/report.h"
#include "common/trace.h"
#include "platform/protect/protect.h"
#include "platform/ui/ui.h"

#include <cstdio>
#include <cstring>
#include <string.h>
#include <string>
#include <string_view>
#include <vector>

char dsn[DSN_CAPACITY];
char dsUserId[DS_USER_ID_CAPACITY];
char dsPassword[DS_PASSWORD_CAPACITY];

namespace {

// Head of a chain linked through next. Only the pointer is kept, so the tables must outlive every
// load and save.
const SettingTable* settingTable = nullptr;

// With prefix "Get: " and code 5 the trace reads "Get: Error code 00000005 (5)".
void traceErrorCode(const char* prefix, LONG code)
{
    trace("%sError code %8.8X (%ld)\n", prefix, static_cast<unsigned>(code), static_cast<long>(code));
}

// Reads a REG_SZ value of at most `capacity` bytes, terminator included, into
// `text`. A value of another type, or one whose data does not end with its
// terminator, is refused: its text would not be what was saved.
LONG readStringValue(HKEY key, const SettingValue& value, char* text)
{
    std::vector<BYTE> data(static_cast<size_t>(value.capacity));
    DWORD type = REG_NONE;
    // Goes in as the room available and comes back as the number of bytes stored.
    DWORD size = static_cast<DWORD>(value.capacity);
    LONG result = RegQueryValueEx(key, value.valueName, nullptr, &type, data.data(), &size);
    // The size is tested before data[size - 1] is read, as an empty value has no last byte.
    if (result == ERROR_SUCCESS && (type != REG_SZ || size == 0 || data[size - 1] != '\0'))
        result = ERROR_INVALID_DATA;
    if (result == ERROR_SUCCESS)
        memcpy(text, data.data(), size);
    // The value may be a password stored as plain text, so the copy is wiped on failure too.
    explicit_bzero(data.data(), data.size());
    return result;
}

// Reads a protected password whole, whatever the size of its protected data,
// and unprotects it; its text must fit the field with its terminator.
LONG readProtectedValue(HKEY key, const SettingValue& value, char* text)
{
    // Asking without a buffer yields only the size, which then sets the size of the one for the
    // real read.
    DWORD size = 0;
    LONG result = RegQueryValueEx(key, value.valueName, nullptr, nullptr, nullptr, &size);
    if (result != ERROR_SUCCESS)
        return result;
    std::vector<BYTE> sealed(size);
    DWORD type = REG_NONE;
    result = RegQueryValueEx(key, value.valueName, nullptr, &type, sealed.data(), &size);
    if (result != ERROR_SUCCESS)
        return result;
    if (type != REG_BINARY)
        return ERROR_INVALID_DATA;
    std::vector<BYTE> clear;
    if (!unprotectMachineData(sealed.data(), size, clear))
        return static_cast<LONG>(getLastProtectError());
    std::string_view password(reinterpret_cast<const char*>(clear.data()), clear.size());
    // The protected text has no terminator, so a capacity of 16 admits 15 characters. A zero byte
    // inside is refused as well, because the field would end there and hold a shortened password.
    if (password.size() > static_cast<size_t>(value.capacity - 1))
        result = ERROR_MORE_DATA;
    else if (password.find('\0') != std::string_view::npos)
        result = ERROR_INVALID_DATA;
    else
        text[password.copy(text, password.size())] = '\0';
    // The refusals above set result instead of returning, so that the clear text is wiped for them
    // too.
    if (!clear.empty())
        explicit_bzero(clear.data(), clear.size());
    return result;
}

LONG readSettingValue(HKEY key, const SettingValue& value, char* text)
{
    // With capacity 0, capacity - 1 would turn into a huge size_t and let a password of any length
    // through the check in readProtectedValue.
    if (value.capacity < 1)
        return ERROR_INVALID_PARAMETER;
    if (!value.password)
        return readStringValue(key, value, text);
    // An earlier installation stored passwords as plain text.
    DWORD type = REG_NONE;
    // Only the type is asked for here; it decides which reader can understand the data.
    LONG result = RegQueryValueEx(key, value.valueName, nullptr, &type, nullptr, nullptr);
    if (result != ERROR_SUCCESS)
        return result;
    // A password read as plain text is stored protected by the next save, since writeSettingValue
    // uses that form for every password.
    return type == REG_SZ ? readStringValue(key, value, text) : readProtectedValue(key, value, text);
}

void takeFromWindow(HWND mainWindow, const SettingValue& value)
{
    // A setting without a control keeps its field as it is, and that is what gets saved.
    if (!value.controlId)
        return;
    if (value.tickBox)
        snprintf(value.field, static_cast<size_t>(value.capacity), "%d",
                 IsDlgButtonChecked(mainWindow, value.controlId) == BST_CHECKED ? 1 : 0);
    else
        GetDlgItemText(mainWindow, value.controlId, value.field, value.capacity);
}

void showInWindow(HWND mainWindow, const SettingValue& value)
{
    if (!value.controlId)
        return;
    if (!value.tickBox) {
        SetDlgItemText(mainWindow, value.controlId, value.field);
        return;
    }
    // Only the exact text "1" ticks the box; an empty or other text clears it.
    UINT state = strcmp(value.field, "1") == 0 ? BST_CHECKED : BST_UNCHECKED;
    // An unchanged box sends no click, so the window does not act on a change that never happened.
    if (IsDlgButtonChecked(mainWindow, value.controlId) == state)
        return;
    // CheckDlgButton changes the box without notifying the window, hence the message that follows.
    CheckDlgButton(mainWindow, value.controlId, state);
    // The window acts on the box as on a click (AutoCheck enables its interval).
    SendMessage(mainWindow, WM_COMMAND, MAKEWPARAM(value.controlId, BN_CLICKED),
                reinterpret_cast<LPARAM>(GetDlgItem(mainWindow, value.controlId)));
}

// Why the hive could not take a save, in the words of the person who reads it.
std::string hiveProblem(LONG code)
{
    // Each phrase must read on after "not saved in <hive>: ", where "it" is the hive; code 5,
    // access denied, gives "this user may not write it (error code 5)".
    switch (code) {
    case ERROR_ACCESS_DENIED:
        return "this user may not write it";
    case ERROR_FILE_NOT_FOUND:
        return "it, or the program's key in it, could not be made";
    case ERROR_PATH_NOT_FOUND:
        return "its directory is missing and cannot be made";
    case ERROR_DISK_FULL:
        return "the disk is full";
    case ERROR_BUSY:
        return "other programs held it too long";
    case ERROR_BADDB:
    case ERROR_FILE_CORRUPT:
        return "it is not a settings hive, or it is damaged";
    default:
        return "it could not be written";
    }
}

// A save that stored nothing is an error the user must see: the box and the
// status line name the hive and the reason, and the way to a hive of one's own.
void reportNothingSaved(LONG code)
{
    std::string hive = hiveFilePath();
    std::string reason = hiveProblem(code) + " (error code " + std::to_string(code) + ")";
    std::string box = "The settings were not saved in " + hive + ": " + reason + ".\n" + HIVE_PATH_VARIABLE +
                      " names a hive file of your own to keep them in, such as $HOME/.rowcaster/hive.db.";
    showErrorBox(box.c_str());
    std::string status = "Settings not saved in " + hive + ": " + reason + "; " + HIVE_PATH_VARIABLE +
                         " names a file of your own.";
    // Replaces the status that writeSettingValues may have shown just before.
    showStatus(status.c_str());
}

LONG writeSettingValue(HKEY key, const SettingValue& value)
{
    // The terminator is stored with the text, hence the + 1: "abc" takes 4 bytes. readStringValue
    // refuses a value without it.
    if (!value.password)
        return RegSetValueEx(key, value.valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.field),
                             static_cast<DWORD>(strlen(value.field) + 1));
    std::vector<BYTE> sealed;
    if (!protectMachineData(reinterpret_cast<const BYTE*>(value.field), strlen(value.field), sealed))
        return static_cast<LONG>(getLastProtectError());
    return RegSetValueEx(key, value.valueName, 0, REG_BINARY, sealed.data(), static_cast<DWORD>(sealed.size()));
}

}

void useSettingTable(const SettingTable* table)
{
    settingTable = table;
}

void loadSettings(HWND mainWindow)
{
    if (!settingTable)
        return;
    HKEY key = nullptr;
    DWORD disposition = 0;
    // Opens the key or creates it; disposition tells which happened.
    LONG result = RegCreateKeyEx(HKEY_LOCAL_MACHINE, settingTable->keyPath, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                 KEY_ALL_ACCESS, nullptr, &key, &disposition);
    if (result != ERROR_SUCCESS) {
        traceErrorCode("", result);
        return;
    }
    if (disposition == REG_CREATED_NEW_KEY) {
        trace("new key created; adding value entries...\n");
        // The result is not passed on: a failure here shows only in the trace and on the status
        // line, without the box saveSettings would open.
        writeSettingValues(key, mainWindow);
    } else if (disposition == REG_OPENED_EXISTING_KEY) {
        trace("existing key opened.\n");
        readSettingValues(key, mainWindow);
    } else {
        trace("???\n");
    }
    RegCloseKey(key);
}

bool saveSettings(HWND mainWindow)
{
    if (!settingTable)
        return false;
    HKEY key = nullptr;
    // Opens without creating, so a key that has vanished since loading is reported as a failed
    // save.
    LONG result = RegOpenKeyEx(HKEY_LOCAL_MACHINE, settingTable->keyPath, 0, KEY_ALL_ACCESS, &key);
    if (result != ERROR_SUCCESS) {
        traceErrorCode("", result);
        reportNothingSaved(result);
        return false;
    }
    result = writeSettingValues(key, mainWindow);
    RegCloseKey(key);
    // True means that something was stored, or that there was nothing to store; a partly failed
    // save shows only on the status line and in the trace.
    if (result != ERROR_SUCCESS) {
        reportNothingSaved(result);
        return false;
    }
    return true;
}

LONG writeSettingValues(HKEY key, HWND mainWindow)
{
    // The window is read in full before the transaction starts, so the hive is not held while
    // controls are queried.
    for (const SettingTable* table = settingTable; table; table = table->next)
        for (int i = 0; i < table->count; ++i)
            takeFromWindow(mainWindow, table->values[i]);
    bool allWritten = true;
    bool anyWritten = false;
    LONG firstFailure = ERROR_SUCCESS;
    // One transaction: a save killed half-way leaves the values as they
    // were, and two programs saving at once cannot mix their values.
    LONG saved = RegWriteTransaction(key, [&] {
        for (const SettingTable* table = settingTable; table; table = table->next) {
            for (int i = 0; i < table->count; ++i) {
                LONG result = writeSettingValue(key, table->values[i]);
                // One failing value does not stop the rest. The first code is kept for the caller,
                // and later ones are only traced.
                if (result != ERROR_SUCCESS) {
                    traceErrorCode("", result);
                    allWritten = false;
                    if (firstFailure == ERROR_SUCCESS)
                        firstFailure = result;
                } else {
                    anyWritten = true;
                    if (!table->addedLater)
                        trace("value set.\n");
                }
            }
        }
        // Success is returned even after failures, so that the values that were written get
        // committed.
        return ERROR_SUCCESS;
    });
    if (saved != ERROR_SUCCESS) {
        traceErrorCode("", saved);
        allWritten = false;
        // Nothing of a transaction that did not commit was stored.
        anyWritten = false;
        if (firstFailure == ERROR_SUCCESS)
            firstFailure = saved;
    }
    // A value that could not be written is not reported as stored.
    showStatus(allWritten ? "Registry entries updated." : SETTINGS_NOT_ALL_WRITTEN);
    // If 1 of 10 values fails, the result is still ERROR_SUCCESS; an error goes back only when
    // nothing was stored. Empty tables succeed, as allWritten stays true.
    return anyWritten || allWritten ? ERROR_SUCCESS : firstFailure;
}

void readSettingValues(HKEY key, HWND mainWindow)
{
    for (const SettingTable* table = settingTable; table; table = table->next) {
        for (int i = 0; i < table->count; ++i) {
            const SettingValue& value = table->values[i];
            // Reading into a scratch buffer leaves the field and its control unchanged when the
            // read fails.
            std::vector<char> text(static_cast<size_t>(value.capacity));
            LONG result = readSettingValue(key, value, text.data());
            if (result == ERROR_SUCCESS) {
                strcpy(value.field, text.data());
                showInWindow(mainWindow, value);
            } else if (!(table->addedLater && result == ERROR_FILE_NOT_FOUND)) {
                // A value from a table marked addedLater may be absent from an older key; that is
                // expected and not traced, and the field keeps what it had.
                traceErrorCode("Get: ", result);
            }
            explicit_bzero(text.data(), text.size());
        }
    }
}

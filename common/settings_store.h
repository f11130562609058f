#pragma once
// The settings store: each program keeps its connection settings in one key
// of the machine-wide registry, mirrored in a process-wide record whose
// strings are also the contents of the main window's fields. Loaded once when
// the main window has its controls, saved on request.
//
// Values are REG_SZ strings stored with their terminator, except the
// passwords: REG_BINARY, protected at machine scope. A password stored as
// REG_SZ by an earlier installation is read as plain text and replaced by
// the protected form at the next save.
#include "platform/registry/registry.h"
#include "platform/ui/ui_types.h"

// The data source settings both programs keep. Capacities count the terminator.
constexpr int DSN_CAPACITY = 48;
constexpr int DS_USER_ID_CAPACITY = 32;
constexpr int DS_PASSWORD_CAPACITY = 32;

extern char dsn[DSN_CAPACITY];
extern char dsUserId[DS_USER_ID_CAPACITY];
extern char dsPassword[DS_PASSWORD_CAPACITY];

// The status text after a save in which some value could not be written.
constexpr const char* SETTINGS_NOT_ALL_WRITTEN = "Some registry entries could not be updated.";

// One registry value of a settings record: the record's string and its
// capacity, the main window's field that shows it (0: none), and whether it
// is a password. A tick box's value (tickBox) is "1" when ticked, else "0";
// loading it ticks or clears the box and, when that changes it, tells the
// window as a click would.
struct SettingValue {
    const char* valueName;
    char* field;
    int capacity;
    int controlId;
    bool password;
    bool tickBox = false;
};

// A tick box value's record: "0" or "1" and the terminator.
constexpr int TICK_BOX_SETTING_CAPACITY = 2;

// A program's key below HKEY_LOCAL_MACHINE and its values, in the order they
// are written and read. More values follow in the chained tables (their
// keyPath unused), written and read after these.
//
// Values added after the first release (addedLater) keep the traces of a
// save and a load as they were: a hive written before them lacks them, which
// reads as empty without a trace, and only a failed write of one is traced.
struct SettingTable {
    const char* keyPath;
    const SettingValue* values;
    int count;
    const SettingTable* next = nullptr;
    bool addedLater = false;
};

// The table the routines below work with; each program names its own before
// its main window exists.
void useSettingTable(const SettingTable* table);

// Creates the key if it is missing (and writes every value from the main
// window's still empty fields), else reads every value into the record and
// the fields. Failures are traced only.
void loadSettings(HWND mainWindow);

// Opens the existing key and writes every value from the main window's
// fields. False when nothing was stored (the key cannot be opened, or no
// value could be written): traced, and shown in an error box and on the
// status line that name the hive file and the reason.
bool saveSettings(HWND mainWindow);

// The two steps the routines above share, on a key their caller closes.
// A value that cannot be written does not stop the others. All values of
// one write are one transaction of the hive: stored together, or, when the
// transaction fails or the process dies meanwhile, none of them. Returns
// ERROR_SUCCESS when some value was stored (or there were none), else the
// first failure's code.
LONG writeSettingValues(HKEY key, HWND mainWindow);
void readSettingValues(HKEY key, HWND mainWindow);

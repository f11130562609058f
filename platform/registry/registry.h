#pragma once
// The machine-wide registry: a tree of keys under HKEY_LOCAL_MACHINE, each
// holding named, typed values. The whole tree lives in one SQLite database
// file, the hive, so that every change is a transaction: a write that is
// interrupted (the process killed, the machine stopped) leaves the value as
// it was, and several processes may read and write at the same time.
//
// The hive is the file named by the environment variable ROWCASTER_HIVE
// (a full path) or, when that is unset or empty, DEFAULT_HIVE_PATH. It is
// created, with its directory, by the first RegCreateKeyEx.
//
// Calls return ERROR_SUCCESS or one of the error codes below; none throws.
// Key and value names compare without regard to ASCII case. A handle belongs
// to the process that opened it (not to a child made by fork) and may be used
// from any thread.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// The same vocabulary as the window system's (platform/ui/ui_types.h), so both may be included together.
typedef int32_t LONG;
typedef unsigned long DWORD;
typedef unsigned char BYTE;
typedef DWORD REGSAM;
typedef struct HKEY__* HKEY;
// Keys carry the hive file's own permissions; the only security accepted is the default (null).
struct SECURITY_ATTRIBUTES;

#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000002u)))

constexpr const char* DEFAULT_HIVE_PATH = "/var/lib/rowcaster/hive.db";
constexpr const char* HIVE_PATH_VARIABLE = "ROWCASTER_HIVE";

// Result codes.
constexpr LONG ERROR_SUCCESS = 0;
constexpr LONG ERROR_FILE_NOT_FOUND = 2;        // no such key or value; no hive yet
constexpr LONG ERROR_PATH_NOT_FOUND = 3;        // the hive's directory is missing and cannot be made
constexpr LONG ERROR_ACCESS_DENIED = 5;         // the hive may not be read or written by this user; the handle lacks the right
constexpr LONG ERROR_INVALID_HANDLE = 6;        // not an open key
constexpr LONG ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr LONG ERROR_INVALID_DATA = 13;
constexpr LONG ERROR_GEN_FAILURE = 31;
constexpr LONG ERROR_INVALID_PARAMETER = 87;    // a malformed name, an option or class that is not supported
constexpr LONG ERROR_DISK_FULL = 112;
constexpr LONG ERROR_BUSY = 170;                // other writers held the hive longer than HIVE_BUSY_TIMEOUT_MS
constexpr LONG ERROR_MORE_DATA = 234;           // the caller's buffer is too small; the size needed is returned
constexpr LONG ERROR_BADDB = 1009;              // the hive file is not a hive, or is damaged
constexpr LONG ERROR_REGISTRY_IO_FAILED = 1016;
constexpr LONG ERROR_KEY_DELETED = 1018;        // the key of this handle was deleted meanwhile
constexpr LONG ERROR_INTERNAL_ERROR = 1359;
constexpr LONG ERROR_FILE_CORRUPT = 1392;

// Value types. Data is stored exactly as given: a REG_SZ value holds the
// text with whatever terminator the caller includes.
constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;

// Access rights of a handle. Any right that changes the hive needs a hive
// file (and directory) this user may write, checked when the key is opened.
constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_CREATE_LINK = 0x0020;
constexpr REGSAM KEY_READ = 0x00020019;
constexpr REGSAM KEY_WRITE = 0x00020006;
constexpr REGSAM KEY_ALL_ACCESS = 0x000F003F;

// Key options and the dispositions RegCreateKeyEx reports.
constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Limits: one component of a key path, and a value name, in bytes.
constexpr size_t REGISTRY_MAX_KEY_NAME = 255;
constexpr size_t REGISTRY_MAX_VALUE_NAME = 16383;
// How long a call waits for other processes' transactions before ERROR_BUSY.
constexpr int HIVE_BUSY_TIMEOUT_MS = 10000;

// Opens subKey (components separated by backslashes) below parent, creating
// it and any missing key above it. *disposition, when given, tells whether
// the key was created or already existed; when several processes create the
// same key at once, exactly one of them is told it created it. Only
// non-volatile keys without a class and with default security are supported
// (reserved 0, keyClass null or empty, security null). Creating needs a
// writable hive whatever the rights asked for. *result is null on failure.
LONG RegCreateKeyEx(HKEY parent, const char* subKey, DWORD reserved, char* keyClass, DWORD options,
                    REGSAM desired, const SECURITY_ATTRIBUTES* security, HKEY* result, DWORD* disposition);

// Opens an existing key; never creates one, nor the hive. A missing key (or
// hive) is ERROR_FILE_NOT_FOUND. A null or empty subKey opens parent again.
LONG RegOpenKeyEx(HKEY parent, const char* subKey, DWORD options, REGSAM desired, HKEY* result);

// Reads a value (a null name means the unnamed value). *type, when given,
// receives its type. With data null, *dataSize receives the value's size.
// Otherwise *dataSize is the buffer's capacity on entry and the value's size
// on return; a buffer that is too small is ERROR_MORE_DATA, with *dataSize
// set to the size needed and the buffer left as it was.
LONG RegQueryValueEx(HKEY key, const char* valueName, DWORD* reserved, DWORD* type, BYTE* data, DWORD* dataSize);

// Creates or replaces a value with dataSize bytes of data and the given
// type, as one transaction.
LONG RegSetValueEx(HKEY key, const char* valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD dataSize);

LONG RegDeleteValue(HKEY key, const char* valueName);

// Deletes subKey below parent with its values. A key that still has subkeys
// is not deleted (ERROR_ACCESS_DENIED). Handles still open on it then answer
// ERROR_KEY_DELETED.
LONG RegDeleteKey(HKEY parent, const char* subKey);

// Runs body as one transaction of the hive key belongs to (key needs
// KEY_SET_VALUE): the values body sets and deletes through key are stored
// together when it returns ERROR_SUCCESS, and none of them when it returns
// anything else, when the commit fails, or when the process dies before the
// end. Other processes' writes wait (up to HIVE_BUSY_TIMEOUT_MS) until it
// ends, so two transactions never mix, and so do other threads' calls on
// key. A write inside body that fails leaves the others in the transaction,
// unless the failure lost the transaction itself: that write and every
// later one then fail with its code, and so does the whole. Other keys, and
// creating or deleting keys, do not join it. A transaction inside body is
// part of the outer one. Returns body's result or the transaction's failure.
LONG RegWriteTransaction(HKEY key, const std::function<LONG()>& body);

// Closes a handle. Closing HKEY_LOCAL_MACHINE does nothing.
LONG RegCloseKey(HKEY key);

// The hive file that keys opened now would use, and its directory.
std::string hiveFilePath();
std::string hiveDirectory();

// Creates the hive's directory (mode 0755) when it is missing; only the last
// component is ever made. Returns ERROR_SUCCESS or the reason it cannot exist.
LONG ensureHiveDirectory();

// Maps an errno value onto the result codes above.
LONG errorFromErrno(int error);

// Tests: the n-th RegSetValueEx from now (1 = the next one), in any thread,
// fails with code and writes nothing. 0 cancels.
void failNthValueWrite(int n, LONG code);

// Tests: action runs just before the n-th RegSetValueEx from now writes (1 =
// the next one), in any thread; a test's child process ends itself there to
// be killed in the middle of a save. 0 or a null action cancels.
void runAtNthValueWrite(int n, void (*action)());

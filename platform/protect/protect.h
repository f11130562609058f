#pragma once
// Secrets protected at machine scope: a byte string is encrypted and
// authenticated with the machine key, so that what is stored (in the hive)
// reveals nothing and reads back only on the machine that protected it. No
// prompt, no extra entropy.
//
// The machine key is random, kept in MACHINE_KEY_FILE in the hive's
// directory (platform/registry; ROWCASTER_HIVE moves both), mode 0600. The
// first protect makes it; processes that start at the same moment agree on
// one key. Unprotect never makes a key. The key is never printed or traced.
//
// A failed call returns false, leaves the output empty and sets the calling
// thread's last error (getLastProtectError), one of the registry's codes:
//   ERROR_INVALID_DATA      the data was changed, cut, or protected with another key
//   ERROR_FILE_NOT_FOUND    unprotect, and this machine has no key yet
//   ERROR_ACCESS_DENIED     this user may not read (or make) the key
//   ERROR_PATH_NOT_FOUND    the hive's directory is missing and cannot be made
//   ERROR_FILE_CORRUPT      the key file is not a key
//   ERROR_NOT_ENOUGH_MEMORY, ERROR_INVALID_PARAMETER, ERROR_INTERNAL_ERROR
#include "platform/registry/registry.h"

#include <cstddef>
#include <string>
#include <vector>

constexpr const char* MACHINE_KEY_FILE = "machine.key";
// What protection adds to the length of the data.
constexpr size_t PROTECTED_OVERHEAD = 4 + 24 + 16;

bool protectMachineData(const BYTE* data, size_t length, std::vector<BYTE>& protectedData);
bool unprotectMachineData(const BYTE* data, size_t length, std::vector<BYTE>& clearData);

// The calling thread's last protect or unprotect error; ERROR_SUCCESS after a success.
DWORD getLastProtectError();

// The key file protect would use now.
std::string machineKeyPath();

// Tests: the next `count` protect or unprotect calls, in any thread, fail with code.
void failNextProtectCalls(int count, DWORD code);

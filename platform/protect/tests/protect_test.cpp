/*
 * Exercises machine-scope protection through its public calls, with a real key file in a temporary
 * directory. The fixture points HIVE_PATH_VARIABLE at that directory before each test, and the key
 * path follows the variable on the next call, so a test can play several machines by switching it.
 * The fixture's helpers turn a result into bytes or a string, which lets one comparison check
 * either the clear text or the error code. Forked children take part where separate processes or
 * different access rights matter.
 */
#include "platform/protect/protect.h"

#include "platform/registry/tests/forked_child.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<BYTE> bytesOf(const std::string& text)
{
    return std::vector<BYTE>(text.begin(), text.end());
}

std::string textOf(const std::vector<BYTE>& data)
{
    return std::string(data.begin(), data.end());
}

bool contains(const std::string& haystack, const std::string& needle)
{
    return haystack.find(needle) != std::string::npos;
}

// Sorted because directory iteration has no fixed order. Names starting with a dot are listed too,
// so a temporary key file left behind by createKey would show up.
std::vector<std::string> filesIn(const std::string& directory)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class Protect : public ::testing::Test {
protected:
    void SetUp() override { useHiveIn(dir); }
    void TearDown() override
    {
        unsetenv(HIVE_PATH_VARIABLE);
        // The pending count is shared by the whole process; without this reset, failures a test
        // injected but did not use up would hit the next test.
        failNextProtectCalls(0, ERROR_SUCCESS);
    }

    static void useHiveIn(const TempDir& where) { setenv(HIVE_PATH_VARIABLE, where.file("hive.db").c_str(), 1); }

    // A failure is recorded but does not stop the test; the caller then gets the empty vector that
    // a failed call leaves.
    std::vector<BYTE> protect(const std::string& text)
    {
        std::vector<BYTE> sealed;
        EXPECT_TRUE(protectMachineData(reinterpret_cast<const BYTE*>(text.data()), text.size(), sealed))
            << "error " << getLastProtectError();
        return sealed;
    }

    // The clear text, or a note of the error.
    std::string unprotect(const std::vector<BYTE>& sealed)
    {
        // Starts with a byte in it, so that an empty vector after a failure proves the call
        // cleared its output.
        std::vector<BYTE> clear{'x'};
        if (unprotectMachineData(sealed.data(), sealed.size(), clear))
            return textOf(clear);
        return clear.empty() ? "error " + std::to_string(getLastProtectError()) : "error, output not emptied";
    }

    TempDir dir{"protect"};
};

TEST_F(Protect, DataOfAnyLengthComesBackAndIsNotInTheProtectedForm)
{
    // The empty text still yields 44 bytes: 4 of format, 24 of nonce and 16 of tag. The explicit
    // length of 4 keeps the zero bytes, which a plain C string would end at.
    const std::string cases[] = {
        "",
        "a",
        "S3cret password",
        std::string(31, 'p'),
        std::string("\0\x01\xff\0", 4),
        std::string(100000, 'q'),
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE("length " + std::to_string(text.size()));
        std::vector<BYTE> sealed = protect(text);
        EXPECT_EQ(sealed.size(), text.size() + PROTECTED_OVERHEAD);
        EXPECT_EQ(unprotect(sealed), text);
        EXPECT_EQ(getLastProtectError(), static_cast<DWORD>(ERROR_SUCCESS));
        // A very short text could turn up among random bytes by chance, so the search is made only
        // with a prefix of 8 bytes.
        if (text.size() >= 8) {
            EXPECT_FALSE(contains(textOf(sealed), text.substr(0, 8)));
        }
        EXPECT_NE(protect(text), sealed) << "each protection draws its own nonce";
    }
}

TEST_F(Protect, TheKeyIsMadeOnFirstProtectOnlyWithTheOwnerAllowed)
{
    // The value has to be well formed: unprotect checks length and format before it looks for the
    // key, so garbage would give ERROR_INVALID_DATA instead of ERROR_FILE_NOT_FOUND.
    TempDir elsewhere("protect-elsewhere");
    useHiveIn(elsewhere);
    std::vector<BYTE> sealed = protect("made elsewhere");
    useHiveIn(dir);
    EXPECT_EQ(unprotect(sealed), "error " + std::to_string(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{}) << "unprotect makes no key";

    // Even a process that lets everyone read what it makes keeps the key to itself.
    mode_t previous = umask(0);
    sealed = protect("first");
    umask(previous);
    EXPECT_EQ(machineKeyPath(), dir.file(MACHINE_KEY_FILE));
    struct stat status;
    ASSERT_EQ(stat(machineKeyPath().c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    // The mask 07777 also covers the set-id and sticky bits, so exactly owner read and write may
    // be set.
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_EQ(status.st_size, 32);
    EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{MACHINE_KEY_FILE}) << "no temporary file is left";

    std::string key = readFile(machineKeyPath());
    protect("second");
    EXPECT_EQ(readFile(machineKeyPath()), key) << "later protections keep the key";
    EXPECT_FALSE(contains(textOf(sealed), key));
}

TEST_F(Protect, AnyChangedCutOrLengthenedByteFailsToUnprotect)
{
    const std::vector<BYTE> sealed = protect("password");
    ASSERT_EQ(unprotect(sealed), "password");
    const std::string refused = "error " + std::to_string(ERROR_INVALID_DATA);
    // The 8-byte password makes 52 bytes: 0 to 3 are the format, 4 to 27 the nonce, 28 to 35 the
    // encrypted text and 36 to 51 the tag. A flip in the format fails the comparison before
    // decryption; one further on fails authentication. Both give the same code.
    for (size_t i = 0; i < sealed.size(); ++i) {
        for (BYTE flip : {0x01, 0x80}) {
            std::vector<BYTE> changed = sealed;
            changed[i] ^= flip;
            EXPECT_EQ(unprotect(changed), refused) << "byte " << i << " flipped by " << int(flip);
        }
    }
    // Cuts below 44 bytes are refused by the length check, before the key is read; cuts from 44 to
    // 51 bytes get as far as decryption and fail there.
    for (size_t length = 0; length < sealed.size(); ++length)
        EXPECT_EQ(unprotect(std::vector<BYTE>(sealed.begin(), sealed.begin() + length)), refused) << "cut to " << length;
    std::vector<BYTE> longer = sealed;
    longer.push_back(0);
    EXPECT_EQ(unprotect(longer), refused);
}

TEST_F(Protect, AnotherMachinesKeyCannotUnprotect)
{
    const std::vector<BYTE> sealed = protect("machine A secret");
    TempDir other("protect-other");
    useHiveIn(other);
    EXPECT_EQ(unprotect(sealed), "error " + std::to_string(ERROR_FILE_NOT_FOUND)) << "no key there yet";
    // This makes the second directory's key, so the same value now fails authentication instead of
    // failing for want of a key.
    protect("machine B secret");
    EXPECT_EQ(unprotect(sealed), "error " + std::to_string(ERROR_INVALID_DATA));

    // The key file, and only the key file, carries the ability along.
    TempDir restored("protect-restored");
    writeFile(restored.file(MACHINE_KEY_FILE), readFile(dir.file(MACHINE_KEY_FILE)));
    useHiveIn(restored);
    EXPECT_EQ(unprotect(sealed), "machine A secret");
}

TEST_F(Protect, TheHiveHoldsAProtectedPasswordButNotItsText)
{
    const std::string password = "Hunter2-is-the-password";
    const std::vector<BYTE> sealed = protect(password);
    {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvalle\\Rowcaster\\incoming", 0, nullptr,
                                 REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        const char dsn[] = "visible-dsn-name";
        ASSERT_EQ(RegSetValueEx(key, "DSN", 0, REG_SZ, reinterpret_cast<const BYTE*>(dsn), sizeof dsn), ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueEx(key, "DS Password", 0, REG_BINARY, sealed.data(), static_cast<DWORD>(sealed.size())),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
    std::string hive = readFile(dir.file("hive.db"));
    // The search finds what is there: the plain value and the protected bytes.
    EXPECT_TRUE(contains(hive, "visible-dsn-name"));
    // This holds only while the hive stores the value as one unbroken run of bytes. It also gives
    // the two negative searches below their meaning, since it shows that the value did reach the
    // file.
    EXPECT_TRUE(contains(hive, textOf(sealed)));
    EXPECT_FALSE(contains(hive, password));
    EXPECT_FALSE(contains(hive, password.substr(0, 7)));

    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvalle\\Rowcaster\\incoming", 0, KEY_READ, &key),
              ERROR_SUCCESS);
    std::vector<BYTE> stored(256);
    // Passed in as the room available and returned as the length stored: 23 + 44 = 67 bytes here.
    // The resize below matters, because leftover bytes after the tag would make unprotect fail.
    DWORD size = static_cast<DWORD>(stored.size());
    ASSERT_EQ(RegQueryValueEx(key, "DS Password", nullptr, nullptr, stored.data(), &size), ERROR_SUCCESS);
    RegCloseKey(key);
    stored.resize(size);
    EXPECT_EQ(unprotect(stored), password);
}

TEST_F(Protect, ProcessesStartingTogetherAgreeOnOneKey)
{
    constexpr int PROCESSES = 8;
    StartGate gate;
    std::vector<std::unique_ptr<ForkedChild>> children;
    for (int i = 0; i < PROCESSES; ++i)
        children.push_back(std::make_unique<ForkedChild>(
            [i] {
                std::string text = "secret of process " + std::to_string(i);
                std::vector<BYTE> sealed;
                if (!protectMachineData(reinterpret_cast<const BYTE*>(text.data()), text.size(), sealed))
                    return "error " + std::to_string(getLastProtectError());
                return textOf(sealed);
            },
            &gate));
    // Opened only after all eight children have been created, so that their first protect calls
    // compete to make the key. In createKey a process whose link() finds the file already there
    // reads that key back instead of using its own.
    gate.open();
    // The parent opens each value with the key now in the file, so a child that had encrypted
    // under a key of its own would fail here. A child's error text fails too, being shorter than
    // the overhead.
    for (int i = 0; i < PROCESSES; ++i)
        EXPECT_EQ(unprotect(bytesOf(children[i]->finish())), "secret of process " + std::to_string(i));
    EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{MACHINE_KEY_FILE});
}

TEST_F(Protect, AKeyThatCannotBeReadIsAnErrorAndIsNeverReplaced)
{
    const std::vector<BYTE> sealed = protect("kept");
    const std::string key = readFile(machineKeyPath());

    // Another user may not read the key root made. Run by a user, mode 0000 stands in.
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    // Mode bits do not stop root from reading, so mode 0000 is only of use when an ordinary user
    // runs the test.
    if (geteuid() != 0) {
        ASSERT_EQ(chmod(machineKeyPath().c_str(), 0000), 0);
    }
    std::string sealedText = textOf(sealed);
    std::string report = ForkedChild(
                             [sealedText] {
                                 std::vector<BYTE> out;
                                 std::vector<BYTE> in = bytesOf(sealedText);
                                 std::string r = "unprotect=";
                                 r += unprotectMachineData(in.data(), in.size(), out)
                                          ? "ok"
                                          : std::to_string(getLastProtectError());
                                 r += " protect=";
                                 r += protectMachineData(in.data(), 4, out) ? "ok" : std::to_string(getLastProtectError());
                                 return r;
                             },
                             nullptr, true)
                             .finish();
    // Code 5 is ERROR_ACCESS_DENIED. Protect reports it as well, because loadKey makes a key only
    // after ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(report, "unprotect=5 protect=5");
    chmod(machineKeyPath().c_str(), 0600);
    chmod(dir.path().c_str(), 0700);

    // A key file that is not a key: nothing unprotects, and protect does not
    // make a new key over it, which would lose every value protected so far.
    for (const std::string& bad : {key.substr(0, 31), key + "x", std::string()}) {
        // The three files hold 31, 33 and 0 bytes. readKey asks for up to 33, one more than a key,
        // so the overlong file is noticed instead of being cut to a valid 32.
        writeFile(machineKeyPath(), bad);
        EXPECT_EQ(unprotect(sealed), "error " + std::to_string(ERROR_FILE_CORRUPT)) << bad.size() << " bytes";
        std::vector<BYTE> out;
        EXPECT_FALSE(protectMachineData(sealed.data(), 4, out));
        EXPECT_EQ(getLastProtectError(), static_cast<DWORD>(ERROR_FILE_CORRUPT));
        EXPECT_EQ(readFile(machineKeyPath()), bad);
    }
    writeFile(machineKeyPath(), key);
    EXPECT_EQ(unprotect(sealed), "kept");
}

TEST_F(Protect, TheLastErrorBelongsToEachThread)
{
    // Long enough to pass the length check, but the format bytes do not match, so this thread gets
    // ERROR_INVALID_DATA without needing a key.
    std::vector<BYTE> garbage(PROTECTED_OVERHEAD, 0);
    EXPECT_NE(unprotect(garbage), "");
    // A starting value unlike either expected code, so the check below shows that the thread
    // really stored its own result.
    DWORD otherThread = 99;
    std::thread([&] {
        std::vector<BYTE> out;
        protectMachineData(garbage.data(), 1, out);
        otherThread = getLastProtectError();
    }).join();
    EXPECT_EQ(otherThread, static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(getLastProtectError(), static_cast<DWORD>(ERROR_INVALID_DATA));
}

TEST_F(Protect, InjectedFailuresHitTheNextCalls)
{
    // Sealed before the failures are armed, since this call would otherwise use one up. Protect
    // and unprotect share the count: it goes from 2 to 1 to 0, and the third call succeeds.
    std::vector<BYTE> sealed = protect("x");
    failNextProtectCalls(2, ERROR_ACCESS_DENIED);
    std::vector<BYTE> out;
    EXPECT_FALSE(protectMachineData(sealed.data(), 1, out));
    EXPECT_EQ(unprotect(sealed), "error 5");
    EXPECT_EQ(unprotect(sealed), "x");
}

}

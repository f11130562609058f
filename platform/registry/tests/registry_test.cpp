/*
 * The tests drive the registry calls (create, open, query, set, delete, transactions) against a
 * hive kept in an SQLite file. An environment variable names that file. The fixture points it into
 * a temporary directory, so the parent and its forked children all work on one hive. Small
 * wrappers fix the root key and the usual arguments, and turn values into strings of exact length
 * for comparison. The early tests check results within one process. The later ones fork children
 * that write at once, get killed or lack rights, and then read the hive back in the parent.
 */
#include "platform/registry/registry.h"

#include "platform/registry/tests/forked_child.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// This key and the next are siblings under one parent, and tests rely on that: once one exists,
// creating the other makes just a new leaf, and opening the other must still fail.
constexpr const char* INCOMING_KEY = "SOFTWARE\\Orvalle\\Rowcaster\\incoming";
constexpr const char* OUTGOING_KEY = "SOFTWARE\\Orvalle\\Rowcaster\\outgoing";

// A text with its terminator, as string values are stored.
std::string withNul(const std::string& text)
{
    // The length is given explicitly because appending the literal "\0" would add nothing. An
    // empty text therefore becomes one byte, not zero.
    return text + std::string(1, '\0');
}

LONG createKey(const char* path, HKEY& key, DWORD* disposition = nullptr)
{
    return RegCreateKeyEx(HKEY_LOCAL_MACHINE, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                          &key, disposition);
}

// Full access is the default. Tests that need a handle which must refuse changes pass KEY_READ.
LONG openKey(const char* path, HKEY& key, REGSAM access = KEY_ALL_ACCESS)
{
    return RegOpenKeyEx(HKEY_LOCAL_MACHINE, path, 0, access, &key);
}

// The size passed is the string's own length, so embedded zero bytes are kept and a terminator is
// stored only when the caller added one with withNul.
LONG setValue(HKEY key, const std::string& name, DWORD type, const std::string& data)
{
    return RegSetValueEx(key, name.c_str(), 0, type, reinterpret_cast<const BYTE*>(data.data()),
                         static_cast<DWORD>(data.size()));
}

// Reads a whole value: its size first, then its bytes into a buffer of exactly that size.
LONG readValue(HKEY key, const std::string& name, DWORD& type, std::string& data)
{
    // If the value grows between the two queries, the second one answers ERROR_MORE_DATA and that
    // code is returned.
    DWORD size = 0;
    LONG rc = RegQueryValueEx(key, name.c_str(), nullptr, &type, nullptr, &size);
    if (rc != ERROR_SUCCESS)
        return rc;
    std::string buffer(size, '\0');
    // The query overwrites its size argument with the stored size, so the capacity goes in a
    // variable of its own. For an empty value the capacity is 0, but data() of an empty string is
    // not null, so the second call is still a read and not another size query.
    DWORD capacity = size;
    rc = RegQueryValueEx(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &capacity);
    if (rc == ERROR_SUCCESS) {
        // Shrinks the buffer if the value became shorter after its size was asked for. On failure
        // this branch is skipped and the caller's data stays as it was.
        buffer.resize(capacity);
        data = buffer;
    }
    return rc;
}

bool fileExists(const std::string& path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0;
}

// Closes its key at the end of the scope.
struct ScopedKey {
    // Tests pass this field straight to the open and create calls, which fill it. A failed call
    // leaves it null and the destructor then does nothing. Copies would close the same handle
    // twice, so use it as a plain local.
    HKEY key = nullptr;
    ~ScopedKey()
    {
        if (key)
            RegCloseKey(key);
    }
};

// Gives every test that uses it a hive path of its own. No hive exists at the start; the first
// create makes it.
class Registry : public ::testing::Test {
protected:
    void SetUp() override { setenv(HIVE_PATH_VARIABLE, hive.c_str(), 1); }
    void TearDown() override
    {
        unsetenv(HIVE_PATH_VARIABLE);
        // Resets the injected write failure, so that a test which armed one and stopped early does
        // not pass it on to the next test.
        failNthValueWrite(0, ERROR_SUCCESS);
    }

    // Must stay declared before the hive path, which is built from it during construction.
    TempDir dir{"registry"};
    std::string hive = dir.file("hive.db");
};

TEST(HivePath, TheEnvironmentMovesTheHive)
{
    // A null variable means unset. Unset and empty must both give the machine-wide default, and
    // the directory is the path up to its last slash.
    struct Case {
        const char* variable;
        const char* path;
        const char* directory;
    } cases[] = {
        {nullptr, "/var/lib/rowcaster/hive.db", "/var/lib/rowcaster"},
        {"", "/var/lib/rowcaster/hive.db", "/var/lib/rowcaster"},
        {"/srv/settings/machine.db", "/srv/settings/machine.db", "/srv/settings"},
    };
    for (const Case& c : cases) {
        if (c.variable)
            setenv(HIVE_PATH_VARIABLE, c.variable, 1);
        else
            unsetenv(HIVE_PATH_VARIABLE);
        // The text is chosen by hand because streaming a null char pointer is not allowed.
        EXPECT_EQ(hiveFilePath(), c.path) << (c.variable ? c.variable : "(unset)");
        EXPECT_EQ(hiveDirectory(), c.directory) << (c.variable ? c.variable : "(unset)");
    }
    // This test runs without the fixture, so it has to clear the variable itself.
    unsetenv(HIVE_PATH_VARIABLE);
}

TEST_F(Registry, CreateTellsANewKeyFromAnExistingOneAndMakesItsParents)
{
    // Naming a path in the environment must not create the file; the check after the first create
    // shows that it is that call which does.
    ASSERT_FALSE(fileExists(hive));
    ScopedKey first, second, sibling, parent, otherCase;
    DWORD disposition = 0;
    ASSERT_EQ(createKey(INCOMING_KEY, first.key, &disposition), ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    EXPECT_TRUE(fileExists(hive));

    ASSERT_EQ(createKey(INCOMING_KEY, second.key, &disposition), ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    // Two opens of one key give separate handles, so closing one must leave the other usable.
    EXPECT_NE(first.key, second.key);

    // A new leaf below parents that already exist is still a new key.
    ASSERT_EQ(createKey(OUTGOING_KEY, sibling.key, &disposition), ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);

    // The parent was never created by name. It exists because creating the leaf made the levels
    // above it.
    EXPECT_EQ(openKey("SOFTWARE\\Orvalle", parent.key), ERROR_SUCCESS);
    EXPECT_EQ(openKey("software\\ORVALLE\\rowcaster\\Incoming", otherCase.key), ERROR_SUCCESS);

    // The two handles name one key.
    ASSERT_EQ(setValue(first.key, "DSN", REG_SZ, withNul("orders")), ERROR_SUCCESS);
    DWORD type = 0;
    std::string data;
    // Written through one handle as "DSN" and read through another as "dsn", which shows both that
    // the handles share storage and that value names ignore case.
    ASSERT_EQ(readValue(otherCase.key, "dsn", type, data), ERROR_SUCCESS);
    EXPECT_EQ(data, withNul("orders"));
}

TEST_F(Registry, TheFirstCreateMakesTheHiveAndItsDirectoryReadableByAll)
{
    // As the machine-wide default is made on a fresh machine.
    std::string directory = dir.file("rowcaster");
    std::string path = directory + "/hive.db";
    setenv(HIVE_PATH_VARIABLE, path.c_str(), 1);
    // Fixes the mask so that the expected modes do not depend on the user's shell. With 022, a
    // request for 0777 gives 0755 and one for 0666 gives 0644.
    mode_t previous = umask(022);
    ScopedKey key;
    LONG rc = createKey(INCOMING_KEY, key.key);
    // Restored before the assertion, because a failed ASSERT leaves the test at once and would
    // otherwise leave the mask changed for the whole process.
    umask(previous);
    ASSERT_EQ(rc, ERROR_SUCCESS);
    struct stat status;
    ASSERT_EQ(stat(directory.c_str(), &status), 0);
    // The mask drops the file type bits but keeps the set-id and sticky bits, so an unexpected one
    // of those fails the test too.
    EXPECT_EQ(status.st_mode & 07777, 0755u);
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0644u) << "every user may read the settings; only the owner changes them";
}

TEST_F(Registry, OpeningAMissingKeyFailsAndCreatesNothing)
{
    // Starts as a junk non-null handle, so the null check below proves that a failed open clears
    // the caller's variable.
    HKEY key = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x1234));
    EXPECT_EQ(openKey(INCOMING_KEY, key), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(key, nullptr);
    EXPECT_FALSE(fileExists(hive)) << "opening must not create the hive";

    ScopedKey created;
    ASSERT_EQ(createKey(OUTGOING_KEY, created.key), ERROR_SUCCESS);
    // Three ways to be missing: a sibling of an existing key, a child below an existing key, and a
    // top-level name that was never made.
    for (const char* missing : {INCOMING_KEY, "SOFTWARE\\Orvalle\\Rowcaster\\outgoing\\below", "SYSTEM"}) {
        EXPECT_EQ(openKey(missing, key), ERROR_FILE_NOT_FOUND) << missing;
        EXPECT_EQ(openKey(missing, key, KEY_READ), ERROR_FILE_NOT_FOUND) << missing;
        EXPECT_EQ(key, nullptr);
    }
}

TEST_F(Registry, ValuesKeepTheirTypeAndExactBytes)
{
    // The cases cover what a store might quietly alter: a text without terminator, zero bytes
    // inside binary data (hence the explicit length 5), an empty value, the empty name and a value
    // of 200000 bytes.
    struct Case {
        std::string name;
        DWORD type;
        std::string data;
    } cases[] = {
        {"SMTP Server Name", REG_SZ, withNul("mail.example.org")},
        {"Return Address", REG_SZ, withNul("")},
        {"No Terminator", REG_SZ, "as given"},
        {"DS Password", REG_BINARY, std::string("\x01\x00\xff\x00\x7f", 5)},
        {"Empty Binary", REG_BINARY, ""},
        {"", REG_SZ, withNul("the unnamed value")},
        {"Large", REG_BINARY, std::string(200000, '\xA5')},
    };
    {
        ScopedKey key;
        ASSERT_EQ(createKey(INCOMING_KEY, key.key), ERROR_SUCCESS);
        for (const Case& c : cases)
            ASSERT_EQ(setValue(key.key, c.name, c.type, c.data), ERROR_SUCCESS) << c.name;
    }
    // Read back through a new handle, as the next start of a program does.
    ScopedKey key;
    ASSERT_EQ(openKey(INCOMING_KEY, key.key), ERROR_SUCCESS);
    for (const Case& c : cases) {
        // Starts at a type none of the cases uses, so the comparison fails if the query does not
        // write it.
        DWORD type = 99;
        DWORD size = 0;
        // With a null buffer the query succeeds and reports type and size without reading any
        // data.
        ASSERT_EQ(RegQueryValueEx(key.key, c.name.c_str(), nullptr, &type, nullptr, &size), ERROR_SUCCESS) << c.name;
        EXPECT_EQ(type, c.type) << c.name;
        EXPECT_EQ(size, c.data.size()) << c.name;
        std::string data;
        ASSERT_EQ(readValue(key.key, c.name, type, data), ERROR_SUCCESS) << c.name;
        EXPECT_EQ(data, c.data) << c.name;
    }
    // A null name is the unnamed value.
    DWORD size = 0;
    // The type pointer may be null as well. The size must be 18: 17 characters and the terminator.
    EXPECT_EQ(RegQueryValueEx(key.key, nullptr, nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, withNul("the unnamed value").size());
}

TEST_F(Registry, ACapacityThatFitsReadsAndOneByteShortIsMoreData)
{
    // The stored size is the text length plus one. A text of 47 makes 48 bytes and fits a capacity
    // of 48; a text of 48 makes 49 and does not. In the last refused case the buffer is not null
    // but the capacity is 0, so even the lone terminator is too much.
    struct Case {
        size_t textLength;
        DWORD capacity;
        LONG expected;
    } cases[] = {
        {47, 48, ERROR_SUCCESS},   // fills the field, terminator included
        {48, 48, ERROR_MORE_DATA}, // one byte too long
        {31, 32, ERROR_SUCCESS},
        {32, 32, ERROR_MORE_DATA},
        {0, 1, ERROR_SUCCESS},
        {0, 0, ERROR_MORE_DATA},
        {10, 48, ERROR_SUCCESS},
    };
    ScopedKey key;
    ASSERT_EQ(createKey(OUTGOING_KEY, key.key), ERROR_SUCCESS);
    for (const Case& c : cases) {
        std::string stored = withNul(std::string(c.textLength, 'x'));
        ASSERT_EQ(setValue(key.key, "DSN", REG_SZ, stored), ERROR_SUCCESS);
        // One byte more than the capacity that the call is told about. The fill 0xAB differs from
        // both 'x' and zero, so a write past the end or a partial copy shows up.
        std::vector<BYTE> buffer(c.capacity + 1, 0xAB);
        DWORD size = c.capacity;
        DWORD type = 99;
        LONG rc = RegQueryValueEx(key.key, "DSN", nullptr, &type, buffer.data(), &size);
        SCOPED_TRACE("text of " + std::to_string(c.textLength) + " into " + std::to_string(c.capacity));
        EXPECT_EQ(rc, c.expected);
        EXPECT_EQ(type, REG_SZ);
        EXPECT_EQ(size, stored.size()) << "the size stored, whether or not it fitted";
        if (rc == ERROR_SUCCESS)
            EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + size), stored);
        else
            EXPECT_EQ(buffer, std::vector<BYTE>(c.capacity + 1, 0xAB)) << "a refused read leaves the buffer alone";
        EXPECT_EQ(buffer[c.capacity], 0xAB) << "nothing beyond the capacity is written";
    }
}

TEST_F(Registry, MissingAndDeletedValuesAreNotFound)
{
    ScopedKey key;
    ASSERT_EQ(createKey(INCOMING_KEY, key.key), ERROR_SUCCESS);
    BYTE buffer[48];
    DWORD size = sizeof buffer;
    DWORD type = 0;
    EXPECT_EQ(RegQueryValueEx(key.key, "POP3 Server Name", nullptr, &type, buffer, &size), ERROR_FILE_NOT_FOUND);
    // The size query must report a missing value just as the read does, since callers such as
    // readValue start with it.
    EXPECT_EQ(RegQueryValueEx(key.key, "POP3 Server Name", nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);

    ASSERT_EQ(setValue(key.key, "POP3 Server Name", REG_SZ, withNul("pop.example.org")), ERROR_SUCCESS);
    // Deletes under a different case than the value was stored with. The later query and second
    // delete use the first spelling and must both find nothing.
    EXPECT_EQ(RegDeleteValue(key.key, "pop3 server name"), ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueEx(key.key, "POP3 Server Name", nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteValue(key.key, "POP3 Server Name"), ERROR_FILE_NOT_FOUND);
}

TEST_F(Registry, ReplacingAValueMayChangeItsType)
{
    // A password an earlier installation stored as text becomes binary at the next save.
    ScopedKey key;
    ASSERT_EQ(createKey(INCOMING_KEY, key.key), ERROR_SUCCESS);
    ASSERT_EQ(setValue(key.key, "DS Password", REG_SZ, withNul("plain")), ERROR_SUCCESS);
    std::string protectedForm(60, '\x3C');
    // The name differs in case, yet this must replace the text and not add a second value. The new
    // data is also longer, 60 bytes after 6, so the old length must not survive.
    ASSERT_EQ(setValue(key.key, "ds password", REG_BINARY, protectedForm), ERROR_SUCCESS);
    DWORD type = 0;
    std::string data;
    ASSERT_EQ(readValue(key.key, "DS Password", type, data), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_BINARY);
    EXPECT_EQ(data, protectedForm);
}

TEST_F(Registry, BadHandlesArgumentsAndRightsAreRefused)
{
    ScopedKey key, reader;
    ASSERT_EQ(createKey(INCOMING_KEY, key.key), ERROR_SUCCESS);
    ASSERT_EQ(openKey(INCOMING_KEY, reader.key, KEY_READ), ERROR_SUCCESS);
    DWORD size = 4;
    BYTE buffer[4];

    // Rights: a key opened for reading may not be changed.
    EXPECT_EQ(setValue(reader.key, "DSN", REG_SZ, withNul("x")), ERROR_ACCESS_DENIED);
    // No value "DSN" is stored yet, so the answer shows that rights are checked before the name is
    // looked up; otherwise it would be "not found".
    EXPECT_EQ(RegDeleteValue(reader.key, "DSN"), ERROR_ACCESS_DENIED);
    ASSERT_EQ(setValue(key.key, "DSN", REG_SZ, withNul("x")), ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueEx(reader.key, "DSN", nullptr, nullptr, buffer, &size), ERROR_SUCCESS);

    // Handles: closed, never opened, null.
    HKEY closed = nullptr;
    // A plain handle and not a ScopedKey, because it is closed by hand here and used afterwards as
    // a dead one.
    ASSERT_EQ(openKey(INCOMING_KEY, closed), ERROR_SUCCESS);
    ASSERT_EQ(RegCloseKey(closed), ERROR_SUCCESS);
    // No key is successfully opened between the close above and the end of this loop, so the
    // closed handle's value cannot have been given out again and must still be refused.
    for (HKEY bad : {closed, static_cast<HKEY>(nullptr), reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x7777))}) {
        // Set again on each pass, because a query may overwrite it.
        size = sizeof buffer;
        EXPECT_EQ(RegCloseKey(bad), ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegQueryValueEx(bad, "DSN", nullptr, nullptr, buffer, &size), ERROR_INVALID_HANDLE);
        EXPECT_EQ(setValue(bad, "DSN", REG_SZ, withNul("x")), ERROR_INVALID_HANDLE);
        HKEY child = nullptr;
        EXPECT_EQ(RegOpenKeyEx(bad, "x", 0, KEY_ALL_ACCESS, &child), ERROR_INVALID_HANDLE);
    }
    // A buffer without a size pointer leaves the capacity unknown, so it is refused as a bad
    // argument even though the handle and value are good.
    EXPECT_EQ(RegQueryValueEx(key.key, "DSN", nullptr, nullptr, buffer, nullptr), ERROR_INVALID_PARAMETER);

    // Key paths.
    struct PathCase {
        std::string path;
        LONG expected;
    } paths[] = {
        {"\\SOFTWARE", ERROR_INVALID_PARAMETER},
        {"SOFTWARE\\", ERROR_INVALID_PARAMETER},
        {"SOFTWARE\\\\Orvalle", ERROR_INVALID_PARAMETER},
        {"SOFTWARE\\" + std::string(REGISTRY_MAX_KEY_NAME + 1, 'k'), ERROR_INVALID_PARAMETER},
        {"SOFTWARE\\" + std::string(REGISTRY_MAX_KEY_NAME, 'k'), ERROR_SUCCESS},
    };
    // A leading, trailing or doubled backslash makes an empty name in the path. The length limit
    // holds for a single name, not for the whole path: a name of exactly REGISTRY_MAX_KEY_NAME
    // characters is accepted and one more is refused.
    for (const PathCase& c : paths) {
        ScopedKey made;
        EXPECT_EQ(createKey(c.path.c_str(), made.key), c.expected) << c.path;
    }

    // What the hive cannot honour: a class, volatile keys, security of its own.
    HKEY made = nullptr;
    char keyClass[] = "class";
    // The key already exists, so a create that ignored the class would succeed by opening it. The
    // same holds for the two calls that follow.
    EXPECT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, INCOMING_KEY, 0, keyClass, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                             nullptr, &made, nullptr),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, INCOMING_KEY, 0, nullptr, 1, KEY_ALL_ACCESS, nullptr, &made, nullptr),
              ERROR_INVALID_PARAMETER);
    // The buffer serves just as some non-null pointer; what matters is that the argument is
    // present.
    EXPECT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, INCOMING_KEY, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                             reinterpret_cast<const SECURITY_ATTRIBUTES*>(buffer), &made, nullptr),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(made, nullptr);
}

TEST_F(Registry, AKeyDeletedFromOutsideIsGoneForItsOpenHandles)
{
    ScopedKey key, parent;
    ASSERT_EQ(createKey(INCOMING_KEY, key.key), ERROR_SUCCESS);
    ASSERT_EQ(setValue(key.key, "DSN", REG_SZ, withNul("orders")), ERROR_SUCCESS);

    EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvalle\\Rowcaster"), ERROR_ACCESS_DENIED)
        << "a key with subkeys stays";
    // The leaf has no subkeys, so it can go although a handle to it is still open. Deleting it
    // again finds nothing.
    EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, INCOMING_KEY), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, INCOMING_KEY), ERROR_FILE_NOT_FOUND);

    HKEY reopened = nullptr;
    EXPECT_EQ(openKey(INCOMING_KEY, reopened), ERROR_FILE_NOT_FOUND);
    DWORD size = 0;
    // A handle to a deleted key gets its own error, distinct from the one for a missing value, so
    // a caller can tell that the whole key is gone.
    EXPECT_EQ(RegQueryValueEx(key.key, "DSN", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
    EXPECT_EQ(setValue(key.key, "DSN", REG_SZ, withNul("lost")), ERROR_KEY_DELETED);

    // A key made again under the same name is a new, empty key; the old handle stays dead.
    ScopedKey again;
    DWORD disposition = 0;
    ASSERT_EQ(createKey(INCOMING_KEY, again.key, &disposition), ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    EXPECT_EQ(RegQueryValueEx(again.key, "DSN", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
    // The old handle belongs to the deleted key and not to its path. If it were resolved by path,
    // this write would land in the new key.
    EXPECT_EQ(setValue(key.key, "DSN", REG_SZ, withNul("lost")), ERROR_KEY_DELETED);

    // Subkeys relative to an open key.
    ASSERT_EQ(openKey("SOFTWARE\\Orvalle", parent.key), ERROR_SUCCESS);
    HKEY below = nullptr;
    EXPECT_EQ(RegOpenKeyEx(parent.key, "Rowcaster\\incoming", 0, KEY_READ, &below), ERROR_SUCCESS);
    // Closed right away because the same variable receives the result of the open after the
    // delete.
    RegCloseKey(below);
    EXPECT_EQ(RegDeleteKey(parent.key, "Rowcaster\\incoming"), ERROR_SUCCESS);
    EXPECT_EQ(RegOpenKeyEx(parent.key, "Rowcaster\\incoming", 0, KEY_READ, &below), ERROR_FILE_NOT_FOUND);
}

TEST_F(Registry, AnInjectedWriteFailureHitsOnlyTheNthWrite)
{
    ScopedKey key;
    ASSERT_EQ(createKey(OUTGOING_KEY, key.key), ERROR_SUCCESS);
    // Counting starts here: the writes for i = 0 and 1 pass, the one for i = 2 fails, and those
    // for 3 and 4 pass again, so the failure is spent after one hit.
    failNthValueWrite(3, ERROR_DISK_FULL);
    std::vector<LONG> results;
    for (int i = 0; i < 5; ++i)
        results.push_back(setValue(key.key, "v" + std::to_string(i), REG_SZ, withNul("x")));
    EXPECT_EQ(results, (std::vector<LONG>{0, 0, ERROR_DISK_FULL, 0, 0}));
    DWORD size = 0;
    // The refused write must leave no trace, not even an empty value.
    EXPECT_EQ(RegQueryValueEx(key.key, "v2", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
}

// File modes chosen to refuse the file's owner too, so that the cases hold
// for a non-root user; root runs them as "nobody".
TEST_F(Registry, AHiveThisUserMayNotUseIsRefusedCleanly)
{
    {
        // The hive is made and its handle closed while the modes still allow it; the permissions
        // are taken away afterwards.
        ScopedKey key;
        ASSERT_EQ(createKey(INCOMING_KEY, key.key), ERROR_SUCCESS);
        ASSERT_EQ(setValue(key.key, "DSN", REG_SZ, withNul("orders")), ERROR_SUCCESS);
    }
    // Each line: what the hive and its directory allow, then what the calls answered.
    auto probe = [&]() {
        // A child forked for each probe inherits the environment of that moment, so changing the
        // hive path between probes is enough to redirect it. The temporary child lives until the
        // end of this expression, after finish has returned the report.
        return std::string(ForkedChild(
                               [] {
                                   HKEY key = nullptr;
                                   std::string report;
                                   // Create comes first on purpose: had it made a hive or key in
                                   // spite of the permissions, the opens after it would report 0
                                   // and give it away.
                                   report += "create=" + std::to_string(createKey(INCOMING_KEY, key));
                                   report += " openAll=" + std::to_string(openKey(INCOMING_KEY, key));
                                   LONG rc = openKey(INCOMING_KEY, key, KEY_READ);
                                   report += " openRead=" + std::to_string(rc);
                                   // The query and write parts appear only when the open
                                   // succeeded, so a refused open gives a shorter report, as the
                                   // later expectations show.
                                   if (rc == ERROR_SUCCESS) {
                                       BYTE buffer[48];
                                       DWORD size = sizeof buffer;
                                       report += " query=" + std::to_string(RegQueryValueEx(key, "DSN", nullptr,
                                                                                            nullptr, buffer, &size));
                                       report += " setOnRead=" + std::to_string(setValue(key, "DSN", REG_SZ, "x"));
                                       RegCloseKey(key);
                                   }
                                   return report;
                               },
                               nullptr, true)
                               .finish());
    };
    // Mode 0555 takes write permission from the owner too, yet lets others search the directory,
    // which "nobody" needs to reach the hive. In the reports 5 is ERROR_ACCESS_DENIED and 2 is
    // ERROR_FILE_NOT_FOUND.
    ASSERT_EQ(chmod(dir.path().c_str(), 0555), 0);
    ASSERT_EQ(chmod(hive.c_str(), 0444), 0);
    EXPECT_EQ(probe(), "create=5 openAll=5 openRead=0 query=0 setOnRead=5") << "read-only hive";
    ASSERT_EQ(chmod(hive.c_str(), 0000), 0);
    EXPECT_EQ(probe(), "create=5 openAll=5 openRead=5") << "unreadable hive";
    // A hive that does not exist yet, in a directory this user may not write.
    setenv(HIVE_PATH_VARIABLE, dir.file("new.db").c_str(), 1);
    // The two errors differ because an open finds no hive and so no key, while a create has to
    // make the file and is stopped by the directory.
    EXPECT_EQ(probe(), "create=5 openAll=2 openRead=2") << "no hive, read-only directory";
    setenv(HIVE_PATH_VARIABLE, dir.file("sub/hive.db").c_str(), 1);
    EXPECT_EQ(probe(), "create=5 openAll=2 openRead=2") << "no directory, cannot make it";
    // Gives the owner write permission back, without which the directory's entries could not be
    // removed.
    chmod(dir.path().c_str(), 0700);
    chmod(hive.c_str(), 0644);
}

TEST_F(Registry, AFileThatIsNotAHiveIsRefused)
{
    struct Case {
        const char* what;
        std::string hivePath;
        std::function<void(const std::string&)> prepare;
        LONG expected;
    } cases[] = {
        {"garbage", dir.file("garbage.db"),
         [](const std::string& path) { writeFile(path, std::string(4096, 'g')); }, ERROR_BADDB},
        {"another program's database", dir.file("other.db"),
         [](const std::string& path) {
             // A valid SQLite database, so SQLite itself has no complaint; the refusal must come
             // from finding something other than a hive inside.
             sqlite3* db = nullptr;
             sqlite3_open(path.c_str(), &db);
             sqlite3_exec(db, "CREATE TABLE customers(name TEXT)", nullptr, nullptr, nullptr);
             sqlite3_close(db);
         },
         ERROR_BADDB},
        {"a directory deeper than one missing level", dir.file("a/b/hive.db"), [](const std::string&) {},
         ERROR_PATH_NOT_FOUND},
    };
    // The file is prepared before the variable points to it. For the last case nothing is
    // prepared: both "a" and "b" are missing, while a create makes one missing directory level at
    // most.
    for (const Case& c : cases) {
        c.prepare(c.hivePath);
        setenv(HIVE_PATH_VARIABLE, c.hivePath.c_str(), 1);
        HKEY key = nullptr;
        EXPECT_EQ(createKey(INCOMING_KEY, key), c.expected) << c.what;
        EXPECT_EQ(key, nullptr) << c.what;
    }
    // An empty file is an empty hive.
    writeFile(hive, "");
    // The loop left the variable on its last case, so it is set back to the fixture's hive.
    setenv(HIVE_PATH_VARIABLE, hive.c_str(), 1);
    HKEY key = nullptr;
    // Being empty is not an error in itself: the key is merely missing, and the create below must
    // fill in what a hive needs.
    EXPECT_EQ(openKey(INCOMING_KEY, key), ERROR_FILE_NOT_FOUND);
    DWORD disposition = 0;
    ASSERT_EQ(createKey(INCOMING_KEY, key, &disposition), ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    RegCloseKey(key);
}

// Checks the file through SQLite directly, on a read-only connection of its own and past the
// registry code. Returns "ok" for a sound file, the first problem SQLite reports, or "cannot open"
// if no row could be obtained.
std::string integrityOf(const std::string& path)
{
    sqlite3* db = nullptr;
    std::string result = "cannot open";
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            result = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        // The text was copied into the result before this, since finalizing frees it. It must also
        // precede the close, which refuses while a statement is open; finalizing a null statement
        // does nothing.
        sqlite3_finalize(statement);
    }
    // SQLite normally hands out a connection even when opening fails, so it is closed on both
    // paths.
    sqlite3_close(db);
    return result;
}

TEST_F(Registry, TwoProcessesSavingAtOnceLoseNothing)
{
    constexpr int OWN_VALUES = 150;
    constexpr int SHARED_VALUES = 50;
    // Length and letter both tell what was stored: for i = 10 the value is 2010 bytes of pure 'a'
    // or pure 'b', so pieces of two writes cannot match either.
    auto sharedData = [](char writer, int i) { return std::string(2000 + i, writer); };
    // Each writer creates the key (exactly one may say it made it), then
    // writes its own values and values of the same names as the other.
    auto writer = [&](char letter) {
        // Captures by copy, because the returned function runs after this call has ended and the
        // letter with it.
        return [=]() {
            HKEY key = nullptr;
            DWORD disposition = 0;
            LONG rc = createKey(INCOMING_KEY, key, &disposition);
            if (rc != ERROR_SUCCESS)
                return "create failed " + std::to_string(rc);
            int failures = 0;
            for (int i = 0; i < OWN_VALUES; ++i) {
                std::string name = std::string(1, letter) + std::to_string(i);
                // The comparison counts as 0 or 1, so one refused write, for instance from a
                // locked hive, shows in the report without stopping the loop.
                failures += setValue(key, name, REG_SZ, withNul(name + " value")) != ERROR_SUCCESS;
                if (i < SHARED_VALUES)
                    failures += setValue(key, "s" + std::to_string(i), REG_BINARY, sharedData(letter, i)) !=
                                ERROR_SUCCESS;
            }
            RegCloseKey(key);
            return "disposition=" + std::to_string(disposition) + " failures=" + std::to_string(failures);
        };
    };
    // The gate's pipe ends for the readers once the parent and both children have closed their
    // writing ends. A child closes its own on entering wait, so the first cannot run ahead while
    // the second is still being forked.
    StartGate gate;
    ForkedChild a(writer('a'), &gate), b(writer('b'), &gate);
    gate.open();
    std::string reports[] = {a.finish(), b.finish()};
    // Either process may win the race to create the key. Sorting puts the one that made it (1)
    // before the one that found it (2), whichever it was.
    std::sort(std::begin(reports), std::end(reports));
    EXPECT_EQ(reports[0], "disposition=1 failures=0");
    EXPECT_EQ(reports[1], "disposition=2 failures=0");

    EXPECT_EQ(integrityOf(hive), "ok");
    ScopedKey key;
    ASSERT_EQ(openKey(INCOMING_KEY, key.key, KEY_READ), ERROR_SUCCESS);
    for (char letter : {'a', 'b'}) {
        for (int i = 0; i < OWN_VALUES; ++i) {
            std::string name = std::string(1, letter) + std::to_string(i);
            DWORD type = 0;
            std::string data;
            ASSERT_EQ(readValue(key.key, name, type, data), ERROR_SUCCESS) << name;
            EXPECT_EQ(data, withNul(name + " value"));
        }
    }
    for (int i = 0; i < SHARED_VALUES; ++i) {
        DWORD type = 0;
        std::string data;
        ASSERT_EQ(readValue(key.key, "s" + std::to_string(i), type, data), ERROR_SUCCESS);
        // The last writer of a shared name is not predictable, so either version is accepted, but
        // it must be whole.
        EXPECT_TRUE(data == sharedData('a', i) || data == sharedData('b', i)) << "s" << i << " is a mix";
    }
}

// Values of a generation carry their generation and index and a body whose
// length and bytes follow from both, so that a value made of parts of two
// writes cannot pass for either.
constexpr int KILL_VALUES = 32;

std::string generationValue(uint32_t generation, uint32_t index)
{
    // Neighbouring generations differ in length as well as content. Generation 1, index 0 gives 7
    // % 13 = 7, so 4096 + 3584 = 7680 body bytes; generation 2 gives 14 % 13 = 1, so 4608. The
    // header adds 8 bytes to each.
    size_t length = 4096 + ((generation * 7 + index) % 13) * 512;
    std::string data(8 + length, '\0');
    memcpy(&data[0], &generation, 4);
    memcpy(&data[4], &index, 4);
    for (size_t j = 0; j < length; ++j)
        data[8 + j] = static_cast<char>((generation * 31 + index * 7 + j) & 0xFF);
    return data;
}

// The generation a stored value belongs to, or -1 when it is not a whole value of any.
long generationOf(const std::string& data, uint32_t index)
{
    // Fewer than 8 bytes cannot hold the generation and index, and copying them out would read
    // past the end.
    if (data.size() < 8)
        return -1;
    uint32_t generation, storedIndex;
    memcpy(&generation, &data[0], 4);
    memcpy(&storedIndex, &data[4], 4);
    return storedIndex == index && data == generationValue(generation, index) ? generation : -1;
}

TEST_F(Registry, AWriterKilledMidSaveLeavesEachValueOldOrNew)
{
    {
        // Generation 0 is the complete starting state, so even a kill in the first round has an
        // older value to fall back on.
        ScopedKey key;
        ASSERT_EQ(createKey(OUTGOING_KEY, key.key), ERROR_SUCCESS);
        for (uint32_t i = 0; i < KILL_VALUES; ++i)
            ASSERT_EQ(setValue(key.key, "v" + std::to_string(i), REG_BINARY, generationValue(0, i)), ERROR_SUCCESS);
    }
    uint32_t generation = 0;
    int hotJournals = 0;
    constexpr int ROUNDS = 12;
    for (int round = 0; round < ROUNDS; ++round) {
        int progress[2];
        ASSERT_EQ(pipe(progress), 0);
        uint32_t first = generation + 1;
        // Saves generation after generation until it is killed.
        ForkedChild saver([&, first]() -> std::string {
            // The child inherits both pipe ends and keeps just the writing one.
            close(progress[0]);
            HKEY key = nullptr;
            if (openKey(OUTGOING_KEY, key) != ERROR_SUCCESS)
                return "open failed";
            for (uint32_t g = first;; ++g) {
                for (uint32_t i = 0; i < KILL_VALUES; ++i) {
                    if (setValue(key, "v" + std::to_string(i), REG_BINARY, generationValue(g, i)) != ERROR_SUCCESS)
                        return "write failed";
                    // Signals once, after v0 of the first new generation is stored. The parent
                    // therefore kills a saver that has written something, which is what allows it
                    // to demand below that v0 is at least of that generation.
                    if (g == first && i == 0 && write(progress[1], "s", 1) != 1)
                        return "progress failed";
                }
            }
        });
        // Without this the parent would hold a writing end itself, and the read below would block
        // forever if the child ended before signalling. Now it gets end of file and the assertion
        // fails.
        close(progress[1]);
        char started = 0;
        ASSERT_EQ(read(progress[0], &started, 1), 1);
        close(progress[0]);
        // The delay grows from 3 ms in the first round to 80 ms in the last, so that the kills
        // land at different points of a save.
        std::this_thread::sleep_for(std::chrono::milliseconds(3 + round * 7));
        saver.killNow();
        // The save loop has no normal end. A report with "open failed" or "write failed" in it
        // means that the child stopped by itself before the kill.
        EXPECT_EQ(saver.finish(), "<killed by signal 9>");
        struct stat journal;
        // SQLite's rollback journal, when left behind with content, is the sign of a write cut
        // short. It has to be looked at before the hive is opened again, because recovery may
        // clear it.
        if (stat((hive + "-journal").c_str(), &journal) == 0 && journal.st_size > 0)
            ++hotJournals;

        // A reader comes first: the half-done save must not lock it out
        // until the next writer happens to clean up.
        {
            ScopedKey reader;
            ASSERT_EQ(openKey(OUTGOING_KEY, reader.key, KEY_READ), ERROR_SUCCESS) << "round " << round;
            DWORD type = 0;
            std::string data;
            EXPECT_EQ(readValue(reader.key, "v0", type, data), ERROR_SUCCESS) << "round " << round;
        }

        ScopedKey key;
        ASSERT_EQ(openKey(OUTGOING_KEY, key.key), ERROR_SUCCESS);
        // The saver writes the values in order, so they read as a run of the
        // new generation followed by a run of the one before.
        std::vector<long> generations;
        for (uint32_t i = 0; i < KILL_VALUES; ++i) {
            DWORD type = 0;
            std::string data;
            ASSERT_EQ(readValue(key.key, "v" + std::to_string(i), type, data), ERROR_SUCCESS);
            generations.push_back(generationOf(data, i));
        }
        // The first value is written first in every generation, so it carries the newest one that
        // was reached.
        long newest = generations[0];
        ASSERT_GE(newest, static_cast<long>(first)) << "round " << round;
        size_t boundary = 0;
        // If the saver died after storing v0 to v9 of generation 5, the boundary is 10 and v10
        // onwards must hold generation 4. If the generation was complete, the boundary is 32 and
        // nothing is left to compare.
        while (boundary < generations.size() && generations[boundary] == newest)
            ++boundary;
        for (size_t i = boundary; i < generations.size(); ++i)
            EXPECT_EQ(generations[i], newest - 1) << "round " << round << " value " << i;
        generation = static_cast<uint32_t>(newest);
        // Complete the interrupted generation, so that the next round starts from one.
        for (size_t i = boundary; i < generations.size(); ++i)
            ASSERT_EQ(setValue(key.key, "v" + std::to_string(i), REG_BINARY, generationValue(generation, i)),
                      ERROR_SUCCESS);
        // An ordinary write must work after the recovery. It is needed as a check of its own
        // because the loop above writes nothing when the generation was complete.
        EXPECT_EQ(setValue(key.key, "after", REG_SZ, withNul("written after the kill")), ERROR_SUCCESS);
    }
    EXPECT_EQ(integrityOf(hive), "ok");
    EXPECT_GT(hotJournals, 0) << "no kill landed inside a save, so none tested the recovery";
    RecordProperty("hot_journals", hotJournals);
    printf("%d of %d kills left a save half done\n", hotJournals, ROUNDS);
}


// The generation every value v0.. holds when they all hold the same whole
// one, else -1.
long commonGeneration(HKEY key)
{
    // Means that no value has been read yet. It differs from any generation, so the first value
    // sets the common one and is not compared.
    long common = -2;
    for (uint32_t i = 0; i < KILL_VALUES; ++i) {
        DWORD type = 0;
        std::string data;
        if (readValue(key, "v" + std::to_string(i), type, data) != ERROR_SUCCESS)
            return -1;
        long generation = generationOf(data, i);
        if (generation < 0 || (common != -2 && generation != common))
            return -1;
        common = generation;
    }
    return common;
}

// Writes every value of generation g in one transaction; after `killAfter`
// of them (when >= 0) the process kills itself, and `bodyResult` decides
// whether the transaction commits.
LONG saveGeneration(HKEY key, uint32_t g, int killAfter = -1, LONG bodyResult = ERROR_SUCCESS)
{
    // The outer transaction covers all the values. Its body's result decides the outcome: an error
    // from a single write or from bodyResult discards everything written so far.
    return RegWriteTransaction(key, [&]() -> LONG {
        for (uint32_t i = 0; i < KILL_VALUES; ++i) {
            // Tested before the write, so with killAfter = 16 the values v0 to v15 have been
            // written and v16 has not. The default of -1 matches no index.
            if (static_cast<int>(i) == killAfter)
                raise(SIGKILL);
            // Each write sits in a nested transaction as well. Its success must not commit by
            // itself, or the kills would leave values of the unfinished generation behind.
            LONG rc = RegWriteTransaction(key, [&] {
                return setValue(key, "v" + std::to_string(i), REG_BINARY, generationValue(g, i));
            });
            if (rc != ERROR_SUCCESS)
                return rc;
        }
        return bodyResult;
    });
}

// One save is one transaction: a save killed after any number of its values,
// or whose body fails, leaves the values of the save before; two processes
// saving over and over never leave a mix of both.
TEST_F(Registry, ATransactionIsStoredWholeOrNotAtAll)
{
    ScopedKey key;
    ASSERT_EQ(createKey(OUTGOING_KEY, key.key), ERROR_SUCCESS);
    ASSERT_EQ(saveGeneration(key.key, 1), ERROR_SUCCESS);
    ASSERT_EQ(commonGeneration(key.key), 1);

    // Kills after 1, 16 and 31 of the 32 values: just begun, half way, and one short of complete.
    for (int killAfter : {1, KILL_VALUES / 2, KILL_VALUES - 1}) {
        ForkedChild saver([&]() -> std::string {
            // The child opens a handle of its own after the fork, since an SQLite connection must
            // not be carried from parent to child.
            HKEY own = nullptr;
            if (openKey(OUTGOING_KEY, own) != ERROR_SUCCESS)
                return "open failed";
            return "saved " + std::to_string(saveGeneration(own, 2, killAfter));
        });
        EXPECT_EQ(saver.finish(), "<killed by signal 9>");
        // Read through the handle the parent held all along, so recovery has to work for a handle
        // that was open before the kill.
        EXPECT_EQ(commonGeneration(key.key), 1) << "killed after " << killAfter << " values";
    }
    // All 32 writes succeed here and the body fails afterwards. The caller must get the body's own
    // error back.
    EXPECT_EQ(saveGeneration(key.key, 3, -1, ERROR_DISK_FULL), ERROR_DISK_FULL);
    EXPECT_EQ(commonGeneration(key.key), 1) << "a failed body stores nothing";

    // A write that the transaction goes on without: the others commit.
    failNthValueWrite(2, ERROR_DISK_FULL);
    // The second write fails, but the body ignores that and returns success. So v0 is committed
    // with generation 4 while v1 keeps generation 1.
    EXPECT_EQ(RegWriteTransaction(key.key, [&] {
        setValue(key.key, "v0", REG_BINARY, generationValue(4, 0));
        setValue(key.key, "v1", REG_BINARY, generationValue(4, 1));
        return ERROR_SUCCESS;
    }), ERROR_SUCCESS);
    DWORD type = 0;
    std::string data;
    ASSERT_EQ(readValue(key.key, "v0", type, data), ERROR_SUCCESS);
    EXPECT_EQ(generationOf(data, 0), 4);
    // Makes the values uniform again. With v0 at 4 and the rest at 1, the reader below could count
    // a mix before either saver had committed anything.
    ASSERT_EQ(saveGeneration(key.key, 1), ERROR_SUCCESS);

    // Two savers, each with generations of its own parity, and a reader that
    // checks within a transaction of its own that it never sees a mix.
    constexpr int SAVES = 40;
    auto saver = [&](uint32_t parity) {
        return [=]() -> std::string {
            HKEY own = nullptr;
            if (openKey(OUTGOING_KEY, own) != ERROR_SUCCESS)
                return "open failed";
            int failures = 0;
            // Parity 0 saves generations 10, 12 up to 88 and parity 1 saves 11, 13 up to 89, 40
            // each. No generation is written by both, so a mix cannot look like one whole save.
            for (uint32_t g = 10 + parity; g < 10 + 2 * SAVES; g += 2)
                failures += saveGeneration(own, g) != ERROR_SUCCESS;
            RegCloseKey(own);
            return "failures=" + std::to_string(failures);
        };
    };
    auto reader = [&]() -> std::string {
        HKEY own = nullptr;
        if (openKey(OUTGOING_KEY, own) != ERROR_SUCCESS)
            return "open failed";
        int mixes = 0;
        for (int i = 0; i < SAVES; ++i)
            RegWriteTransaction(own, [&] {
                // The 32 reads must share one transaction. Read one by one, they could have a save
                // committed between them, and the reader would count a mix that was never stored.
                mixes += commonGeneration(own) < 0;
                return ERROR_SUCCESS;
            });
        RegCloseKey(own);
        return "mixes=" + std::to_string(mixes);
    };
    StartGate gate;
    ForkedChild even(saver(0), &gate), odd(saver(1), &gate), looking(reader, &gate);
    gate.open();
    EXPECT_EQ(even.finish(), "failures=0");
    EXPECT_EQ(odd.finish(), "failures=0");
    EXPECT_EQ(looking.finish(), "mixes=0");
    // The savers start at 10, so a lower number would mean that none of their saves lasted. Which
    // of them committed last is left open.
    EXPECT_GE(commonGeneration(key.key), 10);
    EXPECT_EQ(integrityOf(hive), "ok");
}

}

// The settings store on outgoing's table: the shared cases, and what its
// values without a field and its one password show, and the mail server
// security values that came later.
#include "common/mail_security.h"
#include "common/tests/settings_store_fixture.h"
#include "outgoing/outgoing_settings.h"
#include "outgoing/outgoing_window.h"

// Describes outgoing's settings for the shared cases: key, setting table and, in the order they
// are saved, each value's name, capacity with terminator, control and whether it is a password. A
// control of 0 marks a value without a field, which the loops here skip when they type. The static
// object is built at the first call, so the returned reference stays valid.
const ProgramSettings& settingsUnderTest()
{
    static const ProgramSettings outgoing = {
        "outgoing", &outgoingSettingTable, OUTGOING_SETTINGS_KEY,
        {{"SMTP Server Name", 48, IDC_SMTP_SERVER, false},
         {"DSN", 48, IDC_DSN, false},
         {"DS User Id", 32, IDC_DS_USER_ID, false},
         {"DS Password", 32, IDC_DS_PASSWORD, true},
         {"Return Address", 48, 0, false},
         {"Senders Name", 32, 0, false}}};
    return outgoing;
}

namespace {

const ProgramSettings& outgoingProgram() { return settingsUnderTest(); }

// Values of another type than the program writes, strings without their
// terminator and passwords that do not unprotect are refused like a missing
// value; the other values still load, and a refused password shows nowhere.
TEST_F(SettingsStore, ValuesOfTheWrongFormAreRefused)
{
    const std::string secret = "hunter2-secret";
    std::string tampered = protectedData(secret);
    // Flips one bit in the middle of the protected data. The length and the rest stay as they
    // were, so the refusal has to come from the check made when unprotecting.
    tampered[tampered.size() / 2] ^= 0x01;
    struct Case {
        const char* what;
        const char* name;
        DWORD type;
        std::string data;
        LONG code;
    };
    // The number cases give a length of 4, as the zero bytes would otherwise end the string after
    // its first byte. "dsn" is stored as three bare bytes in one case and with its terminator in
    // others, so there the type alone is wrong.
    const Case cases[] = {
        {"a number", "DSN", REG_DWORD, std::string("\x01\x00\x00\x00", 4), ERROR_INVALID_DATA},
        {"binary data", "DSN", REG_BINARY, withTerminator("dsn"), ERROR_INVALID_DATA},
        {"an expandable string", "DSN", REG_EXPAND_SZ, withTerminator("dsn"), ERROR_INVALID_DATA},
        {"a string without terminator", "DSN", REG_SZ, "dsn", ERROR_INVALID_DATA},
        {"a string of no bytes", "DSN", REG_SZ, "", ERROR_INVALID_DATA},
        {"a password that is a number", "DS Password", REG_DWORD, std::string("\x01\x00\x00\x00", 4), ERROR_INVALID_DATA},
        {"a plain password without terminator", "DS Password", REG_SZ, secret, ERROR_INVALID_DATA},
        {"a tampered password", "DS Password", REG_BINARY, tampered, ERROR_INVALID_DATA},
        {"a password that was never protected", "DS Password", REG_BINARY, secret, ERROR_INVALID_DATA},
    };
    const ProgramSettings& program = outgoingProgram();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh hive for each case keeps the bad value of one case out of the next.
        TempDir hive;
        useHive(hive);
        storeAll(program, {"mail.example", "data", "user", "pass", "me@example.com", "Me"});
        // Overwrites one of the six good values just stored, so anything else that fails to load
        // is an effect of this one value.
        storeValue(program.keyPath, c.name, c.type, c.data);
        start(program);
        load();
        // The full trace is compared: one error line for the bad value and none for the other
        // five.
        EXPECT_EQ(traced.text(), "existing key opened.\n" + errorLine("Get: ", c.code));
        EXPECT_EQ(recordField(program, c.name), std::string());
        EXPECT_EQ(smtpServerName, std::string("mail.example"));
        EXPECT_EQ(field(IDC_SMTP_SERVER), "mail.example");
        EXPECT_EQ(returnAddress, std::string("me@example.com"));
        EXPECT_TRUE(sink.events().empty());
        EXPECT_EQ(traced.text().find(secret), std::string::npos);
    }
}

// Fields hold more than the settings: a save keeps the first capacity-less-one
// characters. The values without a field are written as the record holds them.
TEST_F(SettingsStore, SaveCutsEachFieldToItsSetting)
{
    const ProgramSettings& program = outgoingProgram();
    start(program);
    load();
    for (const ExpectedValue& value : program.values)
        if (value.control)
            type(value.control, repeated('x', 60));
    strcpy(returnAddress, "mailings@example.com");
    strcpy(sendersName, "Mailing list");
    sink.clear();
    traced.clear();
    ASSERT_TRUE(save());
    EXPECT_EQ(traced.text(), valueSetLines(6));
    EXPECT_EQ(sink.statuses(), std::vector<std::string>{"Registry entries updated."});
    for (const ExpectedValue& value : program.values) {
        std::optional<StoredValue> stored = storedValue(program.keyPath, value.name);
        ASSERT_TRUE(stored) << value.name;
        // A password is stored protected and has to be unprotected first; if that fails, "?" takes
        // its place and cannot equal the expected text. The other values are stored with a
        // terminator, which is taken off here.
        std::string text = value.password ? unprotectedText(stored->data).value_or("?")
                                          : stored->data.substr(0, stored->data.size() - 1);
        if (value.control) {
            EXPECT_EQ(text, repeated('x', value.capacity - 1)) << value.name;
        }
    }
    EXPECT_EQ(storedValue(program.keyPath, "Return Address")->data, withTerminator("mailings@example.com"));
    EXPECT_EQ(storedValue(program.keyPath, "Senders Name")->data, withTerminator("Mailing list"));
}

TEST_F(SettingsStore, APasswordThatCannotBeProtectedIsNotWritten)
{
    const ProgramSettings& program = outgoingProgram();
    start(program);
    load();
    type(IDC_DS_PASSWORD, "old-secret");
    ASSERT_TRUE(save());
    // Kept as the stored bytes, so the later comparison shows that the old password was left
    // untouched, neither emptied nor protected anew.
    std::string before = storedValue(program.keyPath, "DS Password")->data;
    type(IDC_SMTP_SERVER, "new.example");
    type(IDC_DS_PASSWORD, "new-secret");
    traced.clear();
    // Must come after the first save, which needs its own protect call to succeed.
    failNextProtectCalls(1, ERROR_ACCESS_DENIED);
    ASSERT_TRUE(save());
    // The password is fourth of the six values: three are written before it, its failure gives one
    // error line, and the last two are still written.
    EXPECT_EQ(traced.text(), valueSetLines(3) + errorLine("", ERROR_ACCESS_DENIED) + valueSetLines(2));
    EXPECT_EQ(sink.statuses().back(), "Some registry entries could not be updated.");
    EXPECT_EQ(storedValue(program.keyPath, "DS Password")->data, before);
    EXPECT_EQ(storedValue(program.keyPath, "SMTP Server Name")->data, withTerminator("new.example"));
    EXPECT_EQ(hiveBytes().find("new-secret"), std::string::npos);
}

// A save that stores nothing says so in an error box and on the status
// line, naming the hive file, the reason and the way to a hive of one's own.
TEST_F(SettingsStore, ASaveThatStoresNothingSaysWhereAndWhy)
{
    const ProgramSettings& program = outgoingProgram();
    // A plain file stands where the second case needs a directory, so the directory for its hive
    // cannot be made, whatever rights the test runs with.
    writeFile(dir.file("not-a-directory"), "");
    struct Case {
        const char* name;
        std::string hive;
        LONG code;
        const char* reason;
    };
    const Case cases[] = {
        {"a hive without the key", dir.file("hive.db"), ERROR_FILE_NOT_FOUND,
         "it, or the program's key in it, could not be made (error code 2)"},
        {"a hive whose directory cannot be made", dir.file("not-a-directory/hive.db"), ERROR_PATH_NOT_FOUND,
         "its directory is missing and cannot be made (error code 3)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setenv(HIVE_PATH_VARIABLE, c.hive.c_str(), 1);
        // There is no load between start and save, unlike in the tests where saving works. The key
        // is therefore absent, and the first case gets error code 2.
        start(program);
        type(IDC_SMTP_SERVER, "mail.example");
        EXPECT_FALSE(save());
        EXPECT_EQ(traced.text(), errorLine("", c.code));
        std::vector<ReportEvent> boxes = sink.boxes();
        // A fatal check, because the lines below read boxes[0].
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].title, "Error");
        EXPECT_EQ(boxes[0].style, static_cast<UINT>(MB_OK | MB_ICONERROR));
        EXPECT_EQ(boxes[0].text, "The settings were not saved in " + c.hive + ": " + c.reason +
                                     ".\nROWCASTER_HIVE names a hive file of your own to keep them in, such as "
                                     "$HOME/.rowcaster/hive.db.");
        EXPECT_EQ(sink.statuses(), std::vector<std::string>{"Settings not saved in " + c.hive + ": " + c.reason +
                                                            "; ROWCASTER_HIVE names a file of your own."});
        EXPECT_FALSE(storedValue(program.keyPath, "SMTP Server Name"));
    }
}

TEST_F(SettingsStore, AKeyThatCannotBeCreatedLeavesTheFieldsEmpty)
{
    writeFile(dir.file("not-a-directory"), "");
    setenv(HIVE_PATH_VARIABLE, dir.file("not-a-directory/hive.db").c_str(), 1);
    start(outgoingProgram());
    load();
    std::string text = traced.text();
    // Together the two checks say the trace is a single line: it begins with "Error code " and its
    // first line break is its last character. The code itself is left open.
    EXPECT_EQ(text.rfind("Error code ", 0), 0u) << text;
    EXPECT_EQ(text.find("\n"), text.size() - 1) << text;
    // A load that fails is told in the trace alone, without a box or a status; the save is what
    // reports to the user.
    EXPECT_TRUE(sink.events().empty());
    EXPECT_EQ(field(IDC_SMTP_SERVER), "");
}

}

namespace {

// Ties a stored value's name to the live buffer it is loaded into. The capacity counts the
// terminator, so the longest text that fits is one character shorter.
struct SecurityValue {
    const char* name;
    char* field;
    int capacity;
    bool password;
};

// The mail server security values, longer than any first-release value.
const SecurityValue securityValues[] = {
    {"Server Port", serverPort, SERVER_PORT_CAPACITY, false},
    {"Connection Security", connectionSecurity, CONNECTION_SECURITY_CAPACITY, false},
    {"CA File", caFile, CA_FILE_CAPACITY, false},
    {"Authentication", signOnMethod, SIGN_ON_METHOD_CAPACITY, false},
    {"OAuth Token Command", oauthTokenCommand, TOKEN_COMMAND_CAPACITY, false},
    {"SMTP User Id", signOnUser, SIGN_ON_USER_CAPACITY, false},
    {"SMTP Password", signOnPassword, SIGN_ON_PASSWORD_CAPACITY, true},
};

void clearSecurityRecord()
{
    // Zeroes the whole buffers and not just their first bytes, so nothing of an earlier value can
    // pass for a loaded one.
    for (const SecurityValue& value : securityValues)
        memset(value.field, 0, static_cast<size_t>(value.capacity));
}

// Each value of the capacity less one is saved and loaded back whole, without
// a trace of its own; the password only protected. A value longer than its
// capacity is refused at the load like any other.
TEST_F(SettingsStore, MailSecurityValuesOfEveryLengthRoundTrip)
{
    const ProgramSettings& program = outgoingProgram();
    const std::string secret = repeated('S', SIGN_ON_PASSWORD_CAPACITY - 1);
    start(program);
    load();
    // Fills each buffer to the brim: capacity less one characters and the terminator, so snprintf
    // cuts nothing.
    for (const SecurityValue& value : securityValues)
        snprintf(value.field, static_cast<size_t>(value.capacity), "%s",
                 value.password ? secret.c_str() : repeated('v', value.capacity - 1).c_str());
    traced.clear();
    ASSERT_TRUE(save());
    // Six lines stand for the values of the setting table; the seven security values are saved as
    // well but add none.
    EXPECT_EQ(traced.text(), valueSetLines(6));
    EXPECT_EQ(sink.statuses().back(), "Registry entries updated.");
    EXPECT_EQ(storedValue(program.keyPath, "SMTP Password")->type, static_cast<DWORD>(REG_BINARY));
    // The secret is one letter repeated, so 16 of them in a row anywhere in the hive would give
    // away even a part written in clear.
    EXPECT_EQ(hiveBytes().find(secret.substr(0, 16)), std::string::npos) << "the SMTP password in clear";

    // Without clearing, the buffers would still hold what was put in above, and the comparison
    // would pass even if nothing were loaded.
    clearSecurityRecord();
    start(program);
    load();
    EXPECT_EQ(traced.text(), "existing key opened.\n");
    for (const SecurityValue& value : securityValues)
        EXPECT_EQ(std::string(value.field), value.password ? secret : repeated('v', value.capacity - 1)) << value.name;

    for (const SecurityValue& value : securityValues) {
        SCOPED_TRACE(value.name);
        // As many characters as the capacity, so with the terminator it is one byte too long, the
        // smallest value that has to be refused.
        std::string text = repeated('w', value.capacity);
        storeValue(program.keyPath, value.name, value.password ? REG_BINARY : REG_SZ,
                   value.password ? protectedData(text) : withTerminator(text));
        clearSecurityRecord();
        start(program);
        load();
        EXPECT_EQ(traced.text(), "existing key opened.\n" + errorLine("Get: ", ERROR_MORE_DATA));
        EXPECT_EQ(std::string(value.field), "");
        // Puts an acceptable empty value back. Otherwise the next pass would trace this error as
        // well as its own, and the expected text has just one.
        storeValue(program.keyPath, value.name, value.password ? REG_BINARY : REG_SZ,
                   value.password ? protectedData("") : withTerminator(""));
    }
    // The record is process-wide, so the values are cleared before another test starts.
    clearSecurityRecord();
}

// A failed write of a new value is traced and keeps the status line from
// claiming that everything was stored.
TEST_F(SettingsStore, AFailedMailSecurityValueIsReported)
{
    const ProgramSettings& program = outgoingProgram();
    start(program);
    load();
    strcpy(signOnPassword, "new-secret");
    traced.clear();
    // The six table values take the first six writes, so the eighth falls among the security
    // values. The trace therefore shows six successes and then the one error, and save still
    // returns true because other values were stored.
    failNthValueWrite(8, ERROR_DISK_FULL);
    ASSERT_TRUE(save());
    EXPECT_EQ(traced.text(), valueSetLines(6) + errorLine("", ERROR_DISK_FULL));
    EXPECT_EQ(sink.statuses().back(), "Some registry entries could not be updated.");
    EXPECT_EQ(unprotectedText(storedValue(program.keyPath, "SMTP Password")->data), "") << "written all the same";
    clearSecurityRecord();
}

}

// The settings store on incoming's table: the shared cases, and what only
// a table with two passwords shows (missing values, plain-text passwords of an
// earlier installation, a hive copied to another machine).
#include "common/tests/settings_store_fixture.h"
#include "incoming/incoming_settings.h"
#include "incoming/incoming_window.h"

#include <filesystem>

const ProgramSettings& settingsUnderTest()
{
    static const ProgramSettings incoming = {
        "incoming", &incomingSettingTable, INCOMING_SETTINGS_KEY,
        {{"POP3 Server Name", 48, IDC_POP_SERVER, false},
         {"POP3 Server User Id", 32, IDC_POP_USER_ID, false},
         {"POP3 Server Password", 32, IDC_POP_PASSWORD, true},
         {"DSN", 48, IDC_DSN, false},
         {"DS User Id", 32, IDC_DS_USER_ID, false},
         {"DS Password", 32, IDC_DS_PASSWORD, true}}};
    return incoming;
}

namespace {

const ProgramSettings& incomingProgram() { return settingsUnderTest(); }

TEST_F(SettingsStore, AMissingValueIsTracedAndWrittenAtTheNextSave)
{
    const ProgramSettings& program = incomingProgram();
    createSettingsKey(program.keyPath);
    storeValue(program.keyPath, "DSN", REG_SZ, withTerminator("forms"));
    start(program);
    load();
    EXPECT_EQ(traced.text(), "existing key opened.\n" + errorLine("Get: ", ERROR_FILE_NOT_FOUND) +
                                 errorLine("Get: ", ERROR_FILE_NOT_FOUND) + errorLine("Get: ", ERROR_FILE_NOT_FOUND) +
                                 errorLine("Get: ", ERROR_FILE_NOT_FOUND) + errorLine("Get: ", ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(field(IDC_DSN), "forms");
    ASSERT_TRUE(save());
    for (const ExpectedValue& value : program.values)
        EXPECT_TRUE(storedValue(program.keyPath, value.name)) << value.name;
}

// An earlier installation stored passwords as plain text: they are read, and
// the next save replaces them by the protected form, leaving no trace of the
// plain text in the hive file.
TEST_F(SettingsStore, APlainTextPasswordIsReadAndReplacedAtTheNextSave)
{
    const ProgramSettings& program = incomingProgram();
    storeAll(program, {"pop.example", "mailbox", "", "forms", "reader", ""});
    storeValue(program.keyPath, "POP3 Server Password", REG_SZ, withTerminator("plain-pop-secret"));
    storeValue(program.keyPath, "DS Password", REG_SZ, withTerminator("plain-ds-secret"));
    start(program);
    load();
    EXPECT_EQ(traced.text(), "existing key opened.\n");
    EXPECT_EQ(field(IDC_POP_PASSWORD), "plain-pop-secret");
    EXPECT_EQ(field(IDC_DS_PASSWORD), "plain-ds-secret");
    EXPECT_EQ(popServerPassword, std::string("plain-pop-secret"));

    ASSERT_TRUE(save());
    for (auto [name, text] : {std::pair{"POP3 Server Password", "plain-pop-secret"},
                              std::pair{"DS Password", "plain-ds-secret"}}) {
        std::optional<StoredValue> stored = storedValue(program.keyPath, name);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->type, REG_BINARY) << name;
        EXPECT_EQ(unprotectedText(stored->data), text) << name;
        EXPECT_EQ(hiveBytes().find(text), std::string::npos) << name << " still in the hive file";
    }
}

// Saved passwords are not in the hive file; a copy of the hive on a machine
// without this key, or with another one, shows them nowhere and leaves the
// fields empty, and that machine's next save replaces them.
TEST_F(SettingsStore, AHiveCopyReadsNoPasswordsWithoutItsMachineKey)
{
    const ProgramSettings& program = incomingProgram();
    const std::string popSecret = "Pop-Secret-4711";
    const std::string dsSecret = "Ds-Secret-0815";
    start(program);
    load();
    type(IDC_POP_SERVER, "pop.example");
    type(IDC_POP_PASSWORD, popSecret);
    type(IDC_DSN, "forms");
    type(IDC_DS_PASSWORD, dsSecret);
    ASSERT_TRUE(save());
    std::string bytes = hiveBytes();
    EXPECT_EQ(bytes.find(popSecret), std::string::npos);
    EXPECT_EQ(bytes.find(dsSecret), std::string::npos);
    EXPECT_NE(bytes.find("pop.example"), std::string::npos) << "the test looks at the wrong file";

    for (bool otherKey : {false, true}) {
        SCOPED_TRACE(otherKey ? "another machine key" : "no machine key");
        TempDir elsewhere;
        useHive(elsewhere);
        if (otherKey)
            protectedData("makes this machine's key");
        std::filesystem::copy_file(dir.file("hive.db"), elsewhere.file("hive.db"));
        LONG code = otherKey ? ERROR_INVALID_DATA : ERROR_FILE_NOT_FOUND;
        start(program);
        load();
        EXPECT_EQ(traced.text(), "existing key opened.\n" + errorLine("Get: ", code) + errorLine("Get: ", code));
        EXPECT_EQ(field(IDC_POP_SERVER), "pop.example");
        EXPECT_EQ(field(IDC_POP_PASSWORD), "");
        EXPECT_EQ(field(IDC_DS_PASSWORD), "");
        EXPECT_EQ(popServerPassword, std::string());
        EXPECT_EQ(dsPassword, std::string());

        ASSERT_TRUE(save());
        for (const char* text : {popSecret.c_str(), dsSecret.c_str()}) {
            EXPECT_EQ(traced.text().find(text), std::string::npos);
            for (const std::string& status : sink.statuses())
                EXPECT_EQ(status.find(text), std::string::npos);
        }
        for (const char* name : {"POP3 Server Password", "DS Password"}) {
            std::optional<StoredValue> stored = storedValue(program.keyPath, name);
            ASSERT_TRUE(stored);
            EXPECT_EQ(unprotectedText(stored->data), "") << name << " was not replaced";
        }
    }
}

}

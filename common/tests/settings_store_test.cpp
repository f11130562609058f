// The settings store of both programs: what a first start creates, what a
// later start loads, the capacities, the values refused, and the passwords,
// which must never reach the hive, a trace line or the status line in clear.
#include "common/settings_store.h"
#include "common/tests/settings_test_support.h"
#include "incoming/incoming_settings.h"
#include "outgoing/outgoing_settings.h"
#include "platform/protect/protect.h"
#include "platform/ui/tests/ui_test_support.h"
#include "tests/support/recording_sink.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trace_capture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

struct ExpectedValue {
    const char* name;
    int capacity;
    int control;  // 0: none
    bool password;
};

struct ProgramSettings {
    const char* program;
    const SettingTable* table;
    const char* keyPath;
    std::vector<ExpectedValue> values;  // in the order they are written
};

const std::vector<ProgramSettings>& programs()
{
    static const std::vector<ProgramSettings> all = {
        {"outgoing", &outgoingSettingTable, "SOFTWARE\\Orvalle\\Rowcaster\\outgoing",
         {{"SMTP Server Name", 48, 1001, false},
          {"DSN", 48, 1004, false},
          {"DS User Id", 32, 1002, false},
          {"DS Password", 32, 1003, true},
          {"Return Address", 48, 0, false},
          {"Senders Name", 32, 0, false}}},
        {"incoming", &incomingSettingTable, "SOFTWARE\\Orvalle\\Rowcaster\\incoming",
         {{"POP3 Server Name", 48, 1001, false},
          {"POP3 Server User Id", 32, 1002, false},
          {"POP3 Server Password", 32, 1003, true},
          {"DSN", 48, 1004, false},
          {"DS User Id", 32, 1011, false},
          {"DS Password", 32, 1012, true}}},
    };
    return all;
}

const ProgramSettings& outgoingProgram() { return programs()[0]; }
const ProgramSettings& incomingProgram() { return programs()[1]; }

std::string repeated(char c, int count)
{
    return std::string(static_cast<size_t>(count), c);
}

std::string errorLine(const char* prefix, LONG code)
{
    char line[64];
    snprintf(line, sizeof line, "%sError code %8.8X (%ld)\n", prefix, static_cast<unsigned>(code),
             static_cast<long>(code));
    return line;
}

std::string valueSetLines(int count)
{
    std::string lines;
    for (int i = 0; i < count; ++i)
        lines += "value set.\n";
    return lines;
}

// The field of the record behind a value, found through the program's table.
const char* recordField(const ProgramSettings& program, const char* name)
{
    for (int i = 0; i < program.table->count; ++i)
        if (strcmp(program.table->values[i].valueName, name) == 0)
            return program.table->values[i].field;
    ADD_FAILURE() << program.program << " has no value " << name;
    return "";
}

INT_PTR formProcedure(HWND, UINT message, WPARAM, LPARAM)
{
    return message == WM_INITDIALOG;
}

class SettingsStore : public UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        useHive(dir);
        clearRecords();
        ui = std::make_unique<UiThread>();
        ui->run([&] { form = CreateDialog(nullptr, "SETTINGSFORM", nullptr, formProcedure); });
        ASSERT_NE(form, nullptr);
    }
    void TearDown() override
    {
        ui->run([&] { DestroyWindow(form); });
        ui.reset();
        useSettingTable(nullptr);
        failNthValueWrite(0, ERROR_SUCCESS);
        failNextProtectCalls(0, ERROR_SUCCESS);
        unsetenv(HIVE_PATH_VARIABLE);
        UiTest::TearDown();
    }

    static void useHive(const TempDir& where) { setenv(HIVE_PATH_VARIABLE, where.file("hive.db").c_str(), 1); }

    // The record is empty at every program start.
    static void clearRecords()
    {
        for (const ProgramSettings& program : programs())
            for (int i = 0; i < program.table->count; ++i)
                memset(program.table->values[i].field, 0, static_cast<size_t>(program.table->values[i].capacity));
    }

    // A new start of the program: an empty record and empty fields.
    void start(const ProgramSettings& program)
    {
        clearRecords();
        for (const ExpectedValue& value : program.values)
            if (value.control)
                type(value.control, "");
        useSettingTable(program.table);
        sink.clear();
        traced.clear();
    }

    void load()
    {
        ui->run([&] { loadSettings(form); });
    }
    bool save()
    {
        bool saved = false;
        ui->run([&] { saved = saveSettings(form); });
        return saved;
    }
    std::string field(int id)
    {
        char text[256] = "";
        ui->run([&] { GetDlgItemText(form, id, text, sizeof text); });
        return text;
    }
    void type(int id, const std::string& text)
    {
        ui->run([&] { SetDlgItemText(form, id, text.c_str()); });
    }

    // Stores every value of the program, each with its own text.
    static void storeAll(const ProgramSettings& program, const std::vector<std::string>& texts)
    {
        for (size_t i = 0; i < program.values.size(); ++i) {
            const ExpectedValue& value = program.values[i];
            if (value.password)
                storeValue(program.keyPath, value.name, REG_BINARY, protectedData(texts[i]));
            else
                storeValue(program.keyPath, value.name, REG_SZ, withTerminator(texts[i]));
        }
    }

    std::string hiveBytes() const { return readFile(dir.file("hive.db")); }

    TempDir dir;
    RecordingSink sink;
    TraceCapture traced;
    std::unique_ptr<UiThread> ui;
    HWND form = nullptr;
};

TEST_F(SettingsStore, FirstStartCreatesTheKeyAndEveryValueEmpty)
{
    for (const ProgramSettings& program : programs()) {
        SCOPED_TRACE(program.program);
        start(program);
        load();
        EXPECT_EQ(traced.text(), "new key created; adding value entries...\n" + valueSetLines(6));
        EXPECT_EQ(sink.statuses(), std::vector<std::string>{"Registry entries updated."});
        for (const ExpectedValue& value : program.values) {
            SCOPED_TRACE(value.name);
            std::optional<StoredValue> stored = storedValue(program.keyPath, value.name);
            ASSERT_TRUE(stored);
            if (value.password) {
                EXPECT_EQ(stored->type, REG_BINARY);
                EXPECT_EQ(unprotectedText(stored->data), "");
            } else {
                EXPECT_EQ(stored->type, REG_SZ);
                EXPECT_EQ(stored->data, std::string(1, '\0'));
            }
            if (value.control) {
                EXPECT_EQ(field(value.control), "");
            }
        }
    }
}

// A value that cannot be written shows which one is the n-th, so this also
// pins the order in which they are written; the others are written all the
// same, and the status line does not claim that everything was stored.
TEST_F(SettingsStore, AFailedValueDoesNotStopTheOthers)
{
    for (const ProgramSettings& program : programs()) {
        for (int failing = 1; failing <= 6; ++failing) {
            SCOPED_TRACE(std::string(program.program) + ", write " + std::to_string(failing));
            TempDir hive;
            useHive(hive);
            start(program);
            failNthValueWrite(failing, ERROR_DISK_FULL);
            load();
            std::string expected = "new key created; adding value entries...\n" + valueSetLines(failing - 1) +
                                   errorLine("", ERROR_DISK_FULL) + valueSetLines(6 - failing);
            EXPECT_EQ(traced.text(), expected);
            EXPECT_EQ(sink.statuses(), std::vector<std::string>{"Some registry entries could not be updated."});
            for (int i = 0; i < 6; ++i)
                EXPECT_EQ(storedValue(program.keyPath, program.values[static_cast<size_t>(i)].name).has_value(),
                          i != failing - 1)
                    << program.values[static_cast<size_t>(i)].name;
        }
    }
}

TEST_F(SettingsStore, LaterStartShowsTheStoredTextsWithoutAStatus)
{
    for (const ProgramSettings& program : programs()) {
        SCOPED_TRACE(program.program);
        std::vector<std::string> texts = {"first text", "second", "third-secret", "fourth.example", "fifth", "6th"};
        storeAll(program, texts);
        start(program);
        load();
        EXPECT_EQ(traced.text(), "existing key opened.\n");
        EXPECT_TRUE(sink.events().empty());
        for (size_t i = 0; i < program.values.size(); ++i) {
            const ExpectedValue& value = program.values[i];
            EXPECT_EQ(recordField(program, value.name), texts[i]) << value.name;
            if (value.control) {
                EXPECT_EQ(field(value.control), texts[i]) << value.name;
            }
        }
    }
}

// A stored text of one character less than the field's capacity loads; one
// that fills the capacity does not, and its field stays empty. A protected
// password is read whole: its protected data is longer than the capacity.
TEST_F(SettingsStore, TextsOfTheCapacityLessOneLoadAndLongerOnesDoNot)
{
    for (const ProgramSettings& program : programs()) {
        for (const ExpectedValue& value : program.values) {
            for (int length : {value.capacity - 1, value.capacity}) {
                SCOPED_TRACE(std::string(program.program) + " " + value.name + " of " + std::to_string(length));
                std::string text = repeated('w', length);
                TempDir hive;
                useHive(hive);
                storeAll(program, {"a", "b", "c", "d", "e", "f"});
                storeValue(program.keyPath, value.name, value.password ? REG_BINARY : REG_SZ,
                           value.password ? protectedData(text) : withTerminator(text));
                start(program);
                load();
                bool fits = length < value.capacity;
                EXPECT_EQ(traced.text(), fits ? "existing key opened.\n"
                                              : "existing key opened.\n" + errorLine("Get: ", ERROR_MORE_DATA));
                EXPECT_EQ(recordField(program, value.name), fits ? text : "");
                if (value.control) {
                    EXPECT_EQ(field(value.control), fits ? text : "");
                }
            }
        }
    }
}

// Values of another type than the program writes, strings without their
// terminator and passwords that do not unprotect are refused like a missing
// value; the other values still load, and a refused password shows nowhere.
TEST_F(SettingsStore, ValuesOfTheWrongFormAreRefused)
{
    const std::string secret = "hunter2-secret";
    std::string tampered = protectedData(secret);
    tampered[tampered.size() / 2] ^= 0x01;
    struct Case {
        const char* what;
        const char* name;
        DWORD type;
        std::string data;
        LONG code;
    };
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
        TempDir hive;
        useHive(hive);
        storeAll(program, {"mail.example", "data", "user", "pass", "me@example.com", "Me"});
        storeValue(program.keyPath, c.name, c.type, c.data);
        start(program);
        load();
        EXPECT_EQ(traced.text(), "existing key opened.\n" + errorLine("Get: ", c.code));
        EXPECT_EQ(recordField(program, c.name), std::string());
        EXPECT_EQ(smtpServerName, std::string("mail.example"));
        EXPECT_EQ(field(1001), "mail.example");
        EXPECT_EQ(returnAddress, std::string("me@example.com"));
        EXPECT_TRUE(sink.events().empty());
        EXPECT_EQ(traced.text().find(secret), std::string::npos);
    }
}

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
    EXPECT_EQ(field(1004), "forms");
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
    EXPECT_EQ(field(1003), "plain-pop-secret");
    EXPECT_EQ(field(1012), "plain-ds-secret");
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
    type(1001, "pop.example");
    type(1003, popSecret);
    type(1004, "forms");
    type(1012, dsSecret);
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
        EXPECT_EQ(field(1001), "pop.example");
        EXPECT_EQ(field(1003), "");
        EXPECT_EQ(field(1012), "");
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
    type(1003, "old-secret");
    ASSERT_TRUE(save());
    std::string before = storedValue(program.keyPath, "DS Password")->data;
    type(1001, "new.example");
    type(1003, "new-secret");
    traced.clear();
    failNextProtectCalls(1, ERROR_ACCESS_DENIED);
    ASSERT_TRUE(save());
    EXPECT_EQ(traced.text(), valueSetLines(3) + errorLine("", ERROR_ACCESS_DENIED) + valueSetLines(2));
    EXPECT_EQ(sink.statuses().back(), "Some registry entries could not be updated.");
    EXPECT_EQ(storedValue(program.keyPath, "DS Password")->data, before);
    EXPECT_EQ(storedValue(program.keyPath, "SMTP Server Name")->data, withTerminator("new.example"));
    EXPECT_EQ(hiveBytes().find("new-secret"), std::string::npos);
}

TEST_F(SettingsStore, SavingWithoutTheKeyWritesNothingAndShowsNothing)
{
    const ProgramSettings& program = outgoingProgram();
    start(program);
    type(1001, "mail.example");
    EXPECT_FALSE(save());
    EXPECT_EQ(traced.text(), errorLine("", ERROR_FILE_NOT_FOUND));
    EXPECT_TRUE(sink.events().empty());
    EXPECT_FALSE(storedValue(program.keyPath, "SMTP Server Name"));
}

TEST_F(SettingsStore, AKeyThatCannotBeCreatedLeavesTheFieldsEmpty)
{
    writeFile(dir.file("not-a-directory"), "");
    setenv(HIVE_PATH_VARIABLE, dir.file("not-a-directory/hive.db").c_str(), 1);
    start(outgoingProgram());
    load();
    std::string text = traced.text();
    EXPECT_EQ(text.rfind("Error code ", 0), 0u) << text;
    EXPECT_EQ(text.find("\n"), text.size() - 1) << text;
    EXPECT_TRUE(sink.events().empty());
    EXPECT_EQ(field(1001), "");
}

}

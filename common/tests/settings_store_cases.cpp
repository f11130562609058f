// The cases every program's settings table passes: what a first start
// creates, a value that cannot be written, what a later start loads, and the
// capacities. Compiled into each settings test.
#include "common/tests/settings_store_fixture.h"

TEST_F(SettingsStore, FirstStartCreatesTheKeyAndEveryValueEmpty)
{
    {
        const ProgramSettings& program = settingsUnderTest();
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
    {
        const ProgramSettings& program = settingsUnderTest();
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
    {
        const ProgramSettings& program = settingsUnderTest();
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
    {
        const ProgramSettings& program = settingsUnderTest();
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

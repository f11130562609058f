#pragma once
// The settings store's test fixture, shared by the settings tests of each
// program and of common: a form with the fields, the hive of the test, and
// what each start records. settings_store_cases.cpp holds the cases every
// program's table must pass; each test defines settingsUnderTest().
#include "common/settings_store.h"
#include "common/tests/settings_test_support.h"
#include "platform/protect/protect.h"
#include "platform/ui/tests/ui_test_support.h"
#include "tests/support/recording_sink.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trace_capture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

struct ExpectedValue {
    const char* name;
    int capacity;
    int control;  // 0: none
    bool password;
};

// A program's table and the six values it must hold, in the order they are written.
struct ProgramSettings {
    const char* program;
    const SettingTable* table;
    const char* keyPath;
    std::vector<ExpectedValue> values;
};

const ProgramSettings& settingsUnderTest();

inline std::string repeated(char c, int count)
{
    return std::string(static_cast<size_t>(count), c);
}

inline std::string errorLine(const char* prefix, LONG code)
{
    char line[64];
    snprintf(line, sizeof line, "%sError code %8.8X (%ld)\n", prefix, static_cast<unsigned>(code),
             static_cast<long>(code));
    return line;
}

inline std::string valueSetLines(int count)
{
    std::string lines;
    for (int i = 0; i < count; ++i)
        lines += "value set.\n";
    return lines;
}

// The field of the record behind a value, found through the program's table.
inline const char* recordField(const ProgramSettings& program, const char* name)
{
    for (int i = 0; i < program.table->count; ++i)
        if (strcmp(program.table->values[i].valueName, name) == 0)
            return program.table->values[i].field;
    ADD_FAILURE() << program.program << " has no value " << name;
    return "";
}

inline INT_PTR formProcedure(HWND, UINT message, WPARAM, LPARAM)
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
        const ProgramSettings& program = settingsUnderTest();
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


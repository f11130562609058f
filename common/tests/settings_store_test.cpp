// The settings store on a table of the test's own; each program runs the
// same cases on its own table.
#include "common/tests/settings_store_fixture.h"

namespace {

constexpr int NAME_CAPACITY = 48;
constexpr int SHORT_CAPACITY = 32;

char first[NAME_CAPACITY];
char second[SHORT_CAPACITY];
char secret[SHORT_CAPACITY];
char fourth[NAME_CAPACITY];
char unshown[SHORT_CAPACITY];
char otherSecret[SHORT_CAPACITY];

// The fields of settings_form.rc; one value has none.
const SettingValue testValues[] = {
    {"First", first, NAME_CAPACITY, 1001, false},
    {"Second", second, SHORT_CAPACITY, 1002, false},
    {"Secret", secret, SHORT_CAPACITY, 1003, true},
    {"Fourth", fourth, NAME_CAPACITY, 1004, false},
    {"Unshown", unshown, SHORT_CAPACITY, 0, false},
    {"Other Secret", otherSecret, SHORT_CAPACITY, 1012, true},
};
const SettingTable testTable = {"SOFTWARE\\Orvalle\\Rowcaster\\settings-test", testValues, 6};

}

const ProgramSettings& settingsUnderTest()
{
    static const ProgramSettings test = {
        "test", &testTable, testTable.keyPath,
        {{"First", NAME_CAPACITY, 1001, false},
         {"Second", SHORT_CAPACITY, 1002, false},
         {"Secret", SHORT_CAPACITY, 1003, true},
         {"Fourth", NAME_CAPACITY, 1004, false},
         {"Unshown", SHORT_CAPACITY, 0, false},
         {"Other Secret", SHORT_CAPACITY, 1012, true}}};
    return test;
}

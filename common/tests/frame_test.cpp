// The application frame on a program of the test's own: one field, one
// setting, its own window and menu, none of either real program's code.
#include "common/tests/frame_cases.h"

namespace {

constexpr int TEST_SERVER_FIELD = 1001;
constexpr UINT TEST_SAVE_COMMAND = 40009;
constexpr int TEST_SERVER_CAPACITY = 40;

char testServer[TEST_SERVER_CAPACITY];
const SettingValue testValues[] = {{"Test Server", testServer, TEST_SERVER_CAPACITY, TEST_SERVER_FIELD, false}};
const SettingTable testSettings = {"SOFTWARE\\Orvalle\\Rowcaster\\frame-test", testValues, 1};

const FrameProgram testFrame = {
    .name = "frame-test",
    .minorVersion = 99,
    .saveCommand = TEST_SAVE_COMMAND,
    .runningWarning = "A test process runs.",
    .settings = &testSettings,
    .mailServer = nullptr,
    .tracesOdbcErrors = false,
    .serverField = TEST_SERVER_FIELD,
    .mailUserField = 0,
    .mailPasswordField = 0,
    .mailPasswordVariable = nullptr,
    .dataSourceField = 0,
    .dataSourceUserField = 0,
    .dataSourcePasswordField = 0,
    .prepareSettingFields = nullptr,
    .windowMessage = nullptr,
    .closeDataSource = nullptr,
    .closeMailConnection = nullptr,
};

}

const ProgramUnderTest programUnderTest = {
    testFrame, "Rowcaster: Frame Test", "SOFTWARE\\Orvalle\\Rowcaster\\frame-test", "Test Server", "1.99",
    TEST_SAVE_COMMAND, "A test process runs.", "", {{TEST_SERVER_FIELD, 60}}, {},
};

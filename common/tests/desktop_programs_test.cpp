// Both programs on a desktop, end to end: a private Xvfb on a display number
// of its own, each program opened on it and driven with xdotool as a person
// would (typing, Tab, a click into a field placing the caret, the menu opened
// with the mouse, a dialog opened and closed, the question on leaving
// answered), and what the person typed read back from the hive the answer
// saved it to. Each run also leaves a screenshot of each program's main
// window, fresh as it opens, in ROWCASTER_SCREENSHOTS (default: the build's
// screenshots folder); the README's pictures are those.
//
// Built only with the desktop front-end; there a missing Xvfb or xdotool fails.
#include "common/tests/settings_test_support.h"
#include "tests/fixtures/process.h"
#include "tests/fixtures/xvfb_server.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

using namespace std::chrono;

constexpr int WAIT_MILLISECONDS = 10000;
// The model's unit is 2 pixels; a cell 8 by 16. The area below the caption
// begins with the menu bar (one cell high), then the client area.
constexpr int PIXELS_PER_UNIT = 2;
constexpr int MENU_BAR_PIXELS = 16;
// Where the menus' items are in the window, in pixels: both programs' File
// menu holds Save, a separator, About..., a separator, Exit.
constexpr int FILE_MENU_X = 30, MENU_BAR_Y = 7;
constexpr int ABOUT_ITEM_X = 55, ABOUT_ITEM_Y = 71;
constexpr int EXIT_ITEM_X = 40, EXIT_ITEM_Y = 103;
// Long enough for the program to open a menu before the next click lands.
constexpr int MENU_SETTLE_MILLISECONDS = 400;

struct DesktopProgram {
    const char* name;
    const char* path;
    const char* caption;
    const char* keyPath;
    const char* serverValue;  // the first field's stored value
    const char* secondValue;  // the field Tab moves to from there
    int serverLeft, serverTop;  // the first field's rectangle in the template, in units
};

const DesktopProgram programs[] = {
    {"incoming", INCOMING_PROGRAM, "Rowcaster: Incoming Mail", "SOFTWARE\\Orvalle\\Rowcaster\\incoming",
     "POP3 Server Name", "POP3 Server User Id", 76, 15},
    {"outgoing", OUTGOING_PROGRAM, "Rowcaster - Outgoing Mail", "SOFTWARE\\Orvalle\\Rowcaster\\outgoing",
     "SMTP Server Name", "DSN", 90, 15},
};

class DesktopPrograms : public ::testing::TestWithParam<DesktopProgram> {
protected:
    void SetUp() override
    {
        std::string why;
        ASSERT_TRUE(privateXvfb(&why)) << why;
        ASSERT_TRUE(haveProgram("import")) << "ImageMagick's import is not installed (tools/setup installs it)";
        setenv("ROWCASTER_HIVE", dir.file("hive.db").c_str(), 1);
    }

    void TearDown() override
    {
        if (program.running())
            stopProcess(program, SIGKILL);
        unsetenv("ROWCASTER_HIVE");
    }

    // Clicks at a place in the window, in pixels from its top left.
    static bool clickAt(const std::string& window, int x, int y)
    {
        return xdotool("mousemove --window " + window + " " + std::to_string(x) + " " + std::to_string(y) + " click 1");
    }

    // Starts the program and waits for its main window to have the keyboard.
    void open(const DesktopProgram& p, std::string* window)
    {
        program = spawnProcess({p.path}, dir.file("program.log"));
        ASSERT_TRUE(pollUntil([&] { return !(*window = windowNamed(p.caption)).empty(); })) << p.caption << " never opened";
        // The program gives its window the keyboard itself.
        ASSERT_TRUE(waitForFocus(*window)) << "the main window has no focus";
    }

    // Opens the File menu with the mouse and clicks the item at (x, y); the
    // window it brings up, with this caption, gets the focus.
    static void chooseFromFileMenu(const std::string& window, int x, int y, const std::string& caption, std::string* opened)
    {
        ASSERT_TRUE(clickAt(window, FILE_MENU_X, MENU_BAR_Y));
        std::this_thread::sleep_for(milliseconds(MENU_SETTLE_MILLISECONDS));
        ASSERT_TRUE(clickAt(window, x, y));
        ASSERT_TRUE(pollUntil([&] { return !(*opened = windowNamed(caption)).empty(); })) << "no window " << caption;
        ASSERT_TRUE(waitForFocus(*opened)) << caption << " has no focus";
    }

    // File > Exit asks whether to save; Alt+Y answers Yes. Then the program ends.
    void exitSaving(const std::string& window, int* status)
    {
        std::string box;
        ASSERT_NO_FATAL_FAILURE(chooseFromFileMenu(window, EXIT_ITEM_X, EXIT_ITEM_Y, "Rowcaster", &box));
        ASSERT_TRUE(xdotool("key alt+y"));
        ASSERT_TRUE(pollUntil([&] {
            int raw = 0;
            if (waitpid(program.pid, &raw, WNOHANG) != program.pid)
                return false;
            *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
            program.pid = -1;
            return true;
        })) << "the program did not end";
    }

    static std::string screenshotFolder()
    {
        const char* chosen = getenv("ROWCASTER_SCREENSHOTS");
        return chosen && *chosen ? chosen : SCREENSHOT_FOLDER;
    }

    TempDir dir{"rowcaster-desktop"};
    ChildProcess program;
};

TEST_P(DesktopPrograms, TypeClickUseTheMenuADialogAndAnswerTheBoxOnLeaving)
{
    const DesktopProgram& p = GetParam();
    std::string window;
    ASSERT_NO_FATAL_FAILURE(open(p, &window));

    mkdir(screenshotFolder().c_str(), 0755);
    std::string shot = screenshotFolder() + "/" + p.name + "_main_window.png";
    std::this_thread::sleep_for(milliseconds(MENU_SETTLE_MILLISECONDS));
    EXPECT_EQ(system(("import -window " + window + " " + shot).c_str()), 0);
    struct stat info;
    EXPECT_TRUE(stat(shot.c_str(), &info) == 0 && info.st_size > 1000) << shot;

    // The first field has the focus: type, Tab to the next, type there.
    ASSERT_TRUE(xdotool("type --delay 20 mail.example"));
    ASSERT_TRUE(xdotool("key Tab"));
    ASSERT_TRUE(xdotool("type --delay 20 bob"));
    // A click between the first field's second and third character puts the caret there.
    int column = 2;
    int x = (p.serverLeft + column * 4) * PIXELS_PER_UNIT + 4;
    int y = MENU_BAR_PIXELS + p.serverTop * PIXELS_PER_UNIT + 14;
    std::this_thread::sleep_for(milliseconds(MENU_SETTLE_MILLISECONDS));
    ASSERT_TRUE(clickAt(window, x, y));
    std::this_thread::sleep_for(milliseconds(MENU_SETTLE_MILLISECONDS));
    ASSERT_TRUE(xdotool("type --delay 20 X"));

    // File > About... with the mouse; Enter closes the dialog.
    std::this_thread::sleep_for(milliseconds(MENU_SETTLE_MILLISECONDS));
    std::string about;
    ASSERT_NO_FATAL_FAILURE(chooseFromFileMenu(window, ABOUT_ITEM_X, ABOUT_ITEM_Y, "About Rowcaster", &about));
    ASSERT_TRUE(xdotool("key Return"));
    ASSERT_TRUE(pollUntil([&] { return windowNamed("About Rowcaster").empty(); })) << "the About dialog stayed";
    ASSERT_TRUE(waitForFocus(window)) << "the focus did not come back";

    // File > Exit asks whether to save; Alt+Y answers Yes.
    int status = -1;
    ASSERT_NO_FATAL_FAILURE(exitSaving(window, &status));
    EXPECT_EQ(status, 0);

    std::optional<StoredValue> server = storedValue(p.keyPath, p.serverValue);
    std::optional<StoredValue> second = storedValue(p.keyPath, p.secondValue);
    ASSERT_TRUE(server && second);
    EXPECT_EQ(server->data, withTerminator("maXil.example"));
    EXPECT_EQ(second->data, withTerminator("bob"));
}

// Text beyond ASCII typed on the desktop is stored as UTF-8, whole.
TEST_P(DesktopPrograms, TextBeyondAsciiTypedIntoAFieldIsStoredAsUtf8)
{
    const DesktopProgram& p = GetParam();
    std::string window;
    ASSERT_NO_FATAL_FAILURE(open(p, &window));
    const std::string typed = "m\xC3\xA4il.b\xC3\xBCro-\xE6\x97\xA5\xE6\x9C\xAC.example";
    ASSERT_TRUE(bindCharacters(U"\u00E4\u00FC\u65E5\u672C"));
    ASSERT_TRUE(xdotool("type --delay 30 '" + typed + "'"));
    std::this_thread::sleep_for(milliseconds(MENU_SETTLE_MILLISECONDS));
    int status = -1;
    ASSERT_NO_FATAL_FAILURE(exitSaving(window, &status));
    EXPECT_EQ(status, 0);
    std::optional<StoredValue> server = storedValue(p.keyPath, p.serverValue);
    ASSERT_TRUE(server);
    EXPECT_EQ(server->data, withTerminator(typed));
}

INSTANTIATE_TEST_SUITE_P(Both, DesktopPrograms, ::testing::ValuesIn(programs),
                         [](const auto& info) { return std::string(info.param.name); });

// Choosing the front-end: --desktop without a display, and with one that does not answer.
TEST(DesktopChoice, DesktopWithoutADisplayIsAnErrorThatSaysSo)
{
    TempDir dir("rowcaster-desktop");
    struct Case {
        const char* display;
        const char* says;
    };
    const Case cases[] = {{"", "no display to draw on"}, {":999999", "cannot open the display"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.display);
        std::string log = dir.file("run.log");
        unlink(log.c_str());
        int status = runCommand({INCOMING_PROGRAM, "--desktop"}, log,
                                {{"DISPLAY", c.display}, {"WAYLAND_DISPLAY", ""}, {"ROWCASTER_HIVE", dir.file("hive.db")}});
        EXPECT_EQ(status, 1);
        FILE* f = fopen(log.c_str(), "r");
        ASSERT_TRUE(f);
        std::string text(4096, '\0');
        text.resize(fread(text.data(), 1, text.size(), f));
        fclose(f);
        EXPECT_NE(text.find(c.says), std::string::npos) << text;
    }
}

}

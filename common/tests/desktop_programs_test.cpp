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
#include "tests/fixtures/databases.h"
#include "tests/fixtures/dovecot_server.h"
#include "tests/fixtures/process.h"
#include "tests/fixtures/smtp_capture.h"
#include "tests/fixtures/weston_server.h"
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
#include <algorithm>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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

// Clicks at a place in the window, in pixels from its top left.
bool clickAt(const std::string& window, int x, int y)
{
    return xdotool("mousemove --window " + window + " " + std::to_string(x) + " " + std::to_string(y) + " click 1");
}

// Clicks into the field whose template rectangle starts at (left, top), in
// units, a little way in; `menuBar` for a main window, whose client area
// begins below it.
bool clickIntoField(const std::string& window, int left, int top, bool menuBar)
{
    return clickAt(window, left * PIXELS_PER_UNIT + 20, (menuBar ? MENU_BAR_PIXELS : 0) + top * PIXELS_PER_UNIT + 14);
}

// Clicks into a field and types `text` there.
bool typeIntoField(const std::string& window, int left, int top, bool menuBar, const std::string& text)
{
    std::this_thread::sleep_for(milliseconds(100));
    return clickIntoField(window, left, top, menuBar) && xdotool("type --delay 20 '" + text + "'");
}

// Where the screenshots go, made if need be.
std::string screenshotFolder()
{
    const char* chosen = getenv("ROWCASTER_SCREENSHOTS");
    std::string folder = chosen && *chosen ? chosen : SCREENSHOT_FOLDER;
    mkdir(folder.substr(0, folder.rfind('/')).c_str(), 0755);
    mkdir(folder.c_str(), 0755);
    return folder;
}

// Saves a screenshot of the window as NAME.png in the screenshots folder,
// with the window manager's frame where there is one; a moment first, for
// the program to paint what it was just given.
void screenshot(const std::string& window, const std::string& name)
{
    std::this_thread::sleep_for(milliseconds(MENU_SETTLE_MILLISECONDS));
    std::string shot = screenshotFolder() + "/" + name + ".png";
    std::string why;
    XvfbServer* server = privateXvfb(&why);
    std::string frame = server && server->managed() ? " -frame " : " ";
    EXPECT_EQ(system(("import -window " + window + frame + shot).c_str()), 0);
    struct stat info;
    EXPECT_TRUE(stat(shot.c_str(), &info) == 0 && info.st_size > 1000) << shot;
}

// Waits for the window with this caption to open and have the keyboard.
void awaitWindow(const std::string& caption, std::string* window)
{
    ASSERT_TRUE(pollUntil([&] { return !(*window = windowNamed(caption)).empty(); }, WAIT_MILLISECONDS))
        << "no window " << caption;
    ASSERT_TRUE(waitForFocus(*window)) << caption << " has no focus";
}

// Waits for the window with this caption to close and the keyboard to be back on `owner`.
void awaitClosed(const std::string& caption, const std::string& owner)
{
    ASSERT_TRUE(pollUntil([&] { return windowNamed(caption).empty(); }, WAIT_MILLISECONDS)) << caption << " stayed";
    ASSERT_TRUE(waitForFocus(owner)) << "the focus did not come back from " << caption;
}

// Waits for the program to end; its exit status, -1 for a signal.
bool awaitEnd(ChildProcess& program, int* status)
{
    return pollUntil([&] {
        int raw = 0;
        if (waitpid(program.pid, &raw, WNOHANG) != program.pid)
            return false;
        *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        program.pid = -1;
        return true;
    }, WAIT_MILLISECONDS);
}

// A program started by a test, killed when the test leaves early, so that
// its windows cannot take the keyboard from the tests after it.
struct StartedProgram {
    ChildProcess child;
    explicit StartedProgram(ChildProcess started) : child(started) {}
    ~StartedProgram()
    {
        if (child.running())
            stopProcess(child, SIGKILL);
    }
    StartedProgram(const StartedProgram&) = delete;
    StartedProgram& operator=(const StartedProgram&) = delete;
};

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
        ASSERT_TRUE(awaitEnd(program, status)) << "the program did not end";
    }

    TempDir dir{"rowcaster-desktop"};
    ChildProcess program;
};

TEST_P(DesktopPrograms, TypeClickUseTheMenuADialogAndAnswerTheBoxOnLeaving)
{
    const DesktopProgram& p = GetParam();
    std::string window;
    ASSERT_NO_FATAL_FAILURE(open(p, &window));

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
    screenshot(about, std::string(p.name) + "_about");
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

// The query builder as Connect opens it, on a data source with a few tables
// and a mail server on loopback, filled in as a person puts a mailing
// together; its screenshot is the README's third picture. Escape cancels it
// and gives the main window back.
TEST(DesktopQueryBuilder, ConnectOpensItFilledInWithTheKeyboardAndEscapeCancelsIt)
{
    std::string why;
    ASSERT_TRUE(privateXvfb(&why)) << why;
    DataSource source;
    ROWCASTER_REQUIRE_DATABASE(Database::SQLite, source);
    for (const char* table : {"members", "volunteers", "suppliers"}) {
        dropTable(Database::SQLite, table);
        runSql(Database::SQLite, std::string("CREATE TABLE ") + table + " (email VARCHAR(100), name VARCHAR(60))");
    }
    SmtpCapture capture;
    ASSERT_TRUE(capture.running()) << capture.log();
    TempDir dir("rowcaster-desktop");
    ChildProcess program = spawnProcess(
        {OUTGOING_PROGRAM, "--server", "127.0.0.1", "--port", std::to_string(capture.port()), "--dsn", source.name},
        dir.file("program.log"), {{"ROWCASTER_HIVE", dir.file("hive.db")}});
    std::string window;
    ASSERT_TRUE(pollUntil([&] { return !(window = windowNamed("Rowcaster - Outgoing Mail")).empty(); }));
    ASSERT_TRUE(waitForFocus(window));

    // Enter presses Connect, the default button.
    ASSERT_TRUE(xdotool("key Return"));
    std::string builder;
    ASSERT_TRUE(pollUntil([&] { return !(builder = windowNamed("Build Outgoing E-Mail Query")).empty(); }))
        << readFile(dir.file("program.log"));
    ASSERT_TRUE(waitForFocus(builder));
    // The first table, its first column, the subject, the return address;
    // then a click on "This message" (its Alt+M is also More message
    // fields') and one into the message, and the message typed.
    constexpr int THIS_MESSAGE_X = 46, THIS_MESSAGE_Y = 273, MESSAGE_X = 300, MESSAGE_Y = 400;
    for (const char* keys : {"key alt+t Down", "key alt+e Home", "key alt+s", "type --delay 10 'Club news'",
                             "key alt+r", "type --delay 10 club@example.org"}) {
        ASSERT_TRUE(xdotool(keys)) << keys;
        std::this_thread::sleep_for(milliseconds(100));
    }
    ASSERT_TRUE(clickAt(builder, THIS_MESSAGE_X, THIS_MESSAGE_Y));
    std::this_thread::sleep_for(milliseconds(MENU_SETTLE_MILLISECONDS));
    ASSERT_TRUE(clickAt(builder, MESSAGE_X, MESSAGE_Y));
    std::this_thread::sleep_for(milliseconds(MENU_SETTLE_MILLISECONDS));
    for (const char* keys : {"type --delay 10 'Dear members,'", "key Return Return",
                             "type --delay 10 'the club meets on Friday at eight.'"}) {
        ASSERT_TRUE(xdotool(keys)) << keys;
        std::this_thread::sleep_for(milliseconds(100));
    }
    std::this_thread::sleep_for(milliseconds(MENU_SETTLE_MILLISECONDS));
    std::string shot = screenshotFolder() + "/outgoing_query_builder.png";
    EXPECT_EQ(system(("import -window " + builder + " " + shot).c_str()), 0);
    struct stat info;
    EXPECT_TRUE(stat(shot.c_str(), &info) == 0 && info.st_size > 1000) << shot;

    ASSERT_TRUE(xdotool("key Escape"));
    EXPECT_TRUE(pollUntil([&] { return windowNamed("Build Outgoing E-Mail Query").empty(); })) << "the builder stayed";
    EXPECT_TRUE(waitForFocus(window)) << "the focus did not come back";
    stopProcess(program, SIGKILL);
    for (const char* table : {"members", "volunteers", "suppliers"})
        dropTable(Database::SQLite, table);
}

// Choosing the front-end: --desktop without a display, and with one that does
// not answer. "cannot open the display" also shows that each program loaded
// the desktop module: binding it at once, with every symbol it takes from the
// program.
TEST(DesktopChoice, DesktopWithoutADisplayIsAnErrorThatSaysSo)
{
    TempDir dir("rowcaster-desktop");
    struct Case {
        const char* display;
        const char* says;
    };
    const Case cases[] = {{"", "no display to draw on"}, {":999999", "cannot open the display"}};
    for (const DesktopProgram& p : programs)
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(p.name) + " DISPLAY=" + c.display);
            std::string log = dir.file("run.log");
            unlink(log.c_str());
            int status = runCommand({p.path, "--desktop"}, log,
                                    {{"DISPLAY", c.display}, {"WAYLAND_DISPLAY", ""}, {"ROWCASTER_HIVE", dir.file("hive.db")}});
            EXPECT_EQ(status, 1);
            std::string text = readFile(log);
            EXPECT_NE(text.find(c.says), std::string::npos) << text;
        }
}

// The desktop module is looked for beside the program only (lib/rowcaster/
// next to its bin/): a copy of the program without it, or with a file there
// that is no module or another build's. --desktop then names the file; the automatic choice says
// why in one line and turns to the terminal (which a test has not: status 1).
TEST(DesktopChoice, AMissingOrBrokenModuleIsNamedAndTheAutomaticChoiceFallsBack)
{
    TempDir dir("rowcaster-desktop");
    std::string bin = dir.file("bin"), lib = dir.file("lib"), modules = lib + "/rowcaster";
    ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
    std::string copy = bin + "/incoming";
    ASSERT_EQ(system(("cp " + std::string(INCOMING_PROGRAM) + " " + copy).c_str()), 0);
    std::string module = modules + "/rowcaster-desktop.so";
    mkdir(lib.c_str(), 0755);
    mkdir(modules.c_str(), 0755);
    const std::string notAModule = "not an ELF file\n", otherBuild = readFile(OTHER_BUILD_MODULE);
    struct Case {
        const char* name;
        const std::string* module;  // null: none
        bool chosen;                // --desktop, or the automatic choice
        const char* says;
    };
    const Case cases[] = {
        {"missing, --desktop", nullptr, true, "is missing (No such file or directory): install it with the programs"},
        {"missing, automatic", nullptr, false, "is missing (No such file or directory): install it with the programs"},
        {"not a module, --desktop", &notAModule, true, "cannot be loaded: "},
        {"not a module, automatic", &notAModule, false, "cannot be loaded: "},
        {"another build's, --desktop", &otherBuild, true, "belongs to another build of the programs"},
        {"another build's, automatic", &otherBuild, false, "belongs to another build of the programs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.module) {
            writeFile(module, *c.module);
            chmod(module.c_str(), 0755);
        }
        std::string log = dir.file("run.log");
        unlink(log.c_str());
        // In a session of its own: no terminal for the fallback to take, wherever the test runs.
        std::vector<std::string> argv = {"/bin/sh", "-c", "exec setsid -w \"$0\" \"$@\" </dev/null", copy};
        if (c.chosen)
            argv.push_back("--desktop");
        int status = runCommand(argv, log,
                                {{"DISPLAY", ":999999"}, {"WAYLAND_DISPLAY", ""}, {"ROWCASTER_HIVE", dir.file("hive.db")}});
        EXPECT_EQ(status, 1);
        std::string text = readFile(log);
        EXPECT_NE(text.find("the desktop front-end " + module + " "), std::string::npos) << text;
        EXPECT_NE(text.find(c.says), std::string::npos) << text;
        if (c.chosen) {
            EXPECT_NE(text.find("incoming: cannot open the main window: the desktop front-end"), std::string::npos) << text;
        } else {
            EXPECT_NE(text.find("; the window opens in the terminal instead.\n"), std::string::npos) << text;
            EXPECT_NE(text.find("cannot open the main window: no terminal to draw on"), std::string::npos) << text;
        }
        unlink(module.c_str());
    }
}

// Whether a client's Wayland protocol log (WAYLAND_DEBUG=1) shows a toplevel
// window titled `title` whose surface has had a buffer attached and committed.
bool toplevelShown(const std::string& protocolLog, const std::string& title)
{
    static const std::regex surfaceOf(R"re(-> xdg_wm_base@\d+\.get_xdg_surface\(new id xdg_surface@(\d+), wl_surface@(\d+)\))re");
    static const std::regex toplevelOf(R"re(-> xdg_surface@(\d+)\.get_toplevel\(new id xdg_toplevel@(\d+)\))re");
    static const std::regex titled(R"re(-> xdg_toplevel@(\d+)\.set_title\("(.*)"\))re");
    static const std::regex attached(R"re(-> wl_surface@(\d+)\.attach\(wl_buffer@\d+)re");
    static const std::regex committed(R"re(-> wl_surface@(\d+)\.commit\(\))re");
    std::map<std::string, std::string> surfaceOfXdg, xdgOfToplevel;
    std::map<std::string, bool> withBuffer, shown;
    std::istringstream lines(protocolLog);
    std::string line;
    std::smatch m;
    std::string toplevel;
    while (std::getline(lines, line)) {
        if (std::regex_search(line, m, surfaceOf))
            surfaceOfXdg[m[1]] = m[2];
        else if (std::regex_search(line, m, toplevelOf))
            xdgOfToplevel[m[2]] = m[1];
        else if (std::regex_search(line, m, titled) && m[2] == title)
            toplevel = m[1];
        else if (std::regex_search(line, m, attached))
            withBuffer[m[1]] = true;
        else if (std::regex_search(line, m, committed) && withBuffer[m[1]])
            shown[m[1]] = true;
    }
    return !toplevel.empty() && shown[surfaceOfXdg[xdgOfToplevel[toplevel]]];
}

// A smoke test on Wayland: under a headless weston, with no X display, the
// main window appears as a toplevel with its caption and a painted buffer.
TEST(DesktopOnWayland, TheMainWindowAppearsUnderAHeadlessCompositor)
{
    if (!WestonServer::installed())
        GTEST_SKIP() << "weston is not installed (tools/setup installs it)";
    WestonServer weston;
    std::string why;
    ASSERT_TRUE(weston.start(&why)) << why;
    TempDir dir("rowcaster-wayland");
    std::map<std::string, std::string> environment = weston.environment();
    environment["WAYLAND_DEBUG"] = "1";
    environment["ROWCASTER_HIVE"] = dir.file("hive.db");
    std::string log = dir.file("incoming.log");
    ChildProcess program = spawnProcess({INCOMING_PROGRAM, "--desktop"}, log, environment);
    const std::string caption = programs[0].caption;
    bool shown = pollUntil([&] { return toplevelShown(readFile(log), caption); }, WAIT_MILLISECONDS);
    int status = 0;
    bool ended = waitpid(program.pid, &status, WNOHANG) == program.pid;
    if (ended)
        program.pid = -1;
    else
        stopProcess(program, SIGKILL);
    EXPECT_TRUE(shown) << "no toplevel \"" << caption << "\" with a committed buffer; the log: " << log;
    EXPECT_FALSE(ended) << "the program ended on its own, status " << status;
}


// Where the main windows' Start and Connect buttons, the mail server
// security dialog's port field and incoming's "Delete Messages After
// Processing" box are, in template units.
constexpr int START_LEFT = 242, START_TOP = 138, CONNECT_LEFT = 230, CONNECT_TOP = 80;
constexpr int PORT_LEFT = 84, PORT_TOP = 8, DELETE_PROCESSED_LEFT = 197, DELETE_PROCESSED_TOP = 106;

// Opens a menu with its Alt+letter and chooses an item with its letter.
void chooseWithKeys(const std::string& menu, const std::string& item)
{
    ASSERT_TRUE(xdotool("key alt+" + menu));
    std::this_thread::sleep_for(milliseconds(MENU_SETTLE_MILLISECONDS));
    ASSERT_TRUE(xdotool("key " + item));
}

// In the dialog with this caption, just opened: `text` typed into the field
// at (left, top) with a click into it, a screenshot as NAME, Enter its
// default button; the keyboard goes back to `owner`.
void fillInDialog(const std::string& caption, int left, int top, const std::string& text, const std::string& name,
                  const std::string& owner)
{
    std::string dialog;
    ASSERT_NO_FATAL_FAILURE(awaitWindow(caption, &dialog));
    ASSERT_TRUE(typeIntoField(dialog, left, top, false, text));
    screenshot(dialog, name);
    ASSERT_TRUE(xdotool("key Return"));
    ASSERT_NO_FATAL_FAILURE(awaitClosed(caption, owner));
}

// Options > Mail server security... with the keyboard and the port typed into it.
void setPortInSecurityDialog(const std::string& window, int port, const std::string& name)
{
    ASSERT_NO_FATAL_FAILURE(chooseWithKeys("o", "s"));
    ASSERT_NO_FATAL_FAILURE(fillInDialog("Mail Server Security", PORT_LEFT, PORT_TOP, std::to_string(port), name, window));
}

// File > Exit with the keyboard, the question answered No: the program ends with 0.
void exitWithoutSaving(ChildProcess& program, const std::string& boxShot)
{
    ASSERT_NO_FATAL_FAILURE(chooseWithKeys("f", "x"));
    std::string box;
    ASSERT_NO_FATAL_FAILURE(awaitWindow("Rowcaster", &box));
    if (!boxShot.empty())
        screenshot(box, boxShot);
    ASSERT_TRUE(xdotool("key alt+n"));
    int status = -1;
    ASSERT_TRUE(awaitEnd(program, &status)) << "the program did not end";
    EXPECT_EQ(status, 0);
}

// A check with incoming as a person runs one: every field filled in with a
// click and the keyboard, the port in the security dialog, "Delete Messages
// After Processing" ticked and Start pressed with the mouse, against a real
// dovecot mailbox and a SQLite data source. The rows and what is left in the
// mailbox are the check's outcome; the trace says when it ended.
TEST(DesktopIncoming, ACheckFilledInAndStartedWithTheMouseStoresTheRows)
{
    std::string why;
    ASSERT_TRUE(privateXvfb(&why)) << why;
    DataSource source;
    ROWCASTER_REQUIRE_DATABASE(Database::SQLite, source);
    DovecotServer* mailbox = DovecotServer::shared(&why);
    if (!mailbox)
        ROWCASTER_SKIP_OR_FAIL(why);
    mailbox->emptyMailbox();
    dropTable(Database::SQLite, "desk_guests");
    ASSERT_TRUE(runSql(Database::SQLite, "CREATE TABLE desk_guests (name VARCHAR(20), town VARCHAR(20))"));
    const std::string head = "From: web@example.org\nTo: forms@example.org\nSubject: form submission\n\n";
    mailbox->seedMessage(head + "ROWCASTERFORM=1&TABLENAME=desk_guests&name=Ann&town=Lyon\n");
    std::string letter = mailbox->seedMessage("From: friend@example.org\nSubject: hello\n\njust a letter\n");
    mailbox->seedMessage(head + "ROWCASTERFORM=1&TABLENAME=desk_guests&name=Bea&town=Oslo\n");

    TempDir dir("rowcaster-desktop");
    std::string log = dir.file("program.log");
    StartedProgram program(spawnProcess({INCOMING_PROGRAM}, log, {{"ROWCASTER_HIVE", dir.file("hive.db")}}));
    std::string window;
    ASSERT_NO_FATAL_FAILURE(awaitWindow(programs[0].caption, &window));

    struct Field {
        int left, top;
        std::string text;
    };
    const Field fields[] = {
        {76, 15, mailbox->host()}, {76, 29, mailbox->user()}, {76, 43, mailbox->password()}, {76, 78, source.name},
    };
    for (const Field& f : fields)
        ASSERT_TRUE(typeIntoField(window, f.left, f.top, true, f.text));
    ASSERT_NO_FATAL_FAILURE(setPortInSecurityDialog(window, mailbox->port(), "incoming_mail_server_security"));
    ASSERT_TRUE(clickIntoField(window, DELETE_PROCESSED_LEFT, DELETE_PROCESSED_TOP, true));
    std::this_thread::sleep_for(milliseconds(MENU_SETTLE_MILLISECONDS));
    ASSERT_TRUE(clickIntoField(window, START_LEFT, START_TOP, true));

    // The check ends with the worker's report to the window (then "Process Complete.").
    ASSERT_TRUE(pollUntil([&] { return readFile(log).find("Got WM_USER+2") != std::string::npos; }, 60000))
        << readFile(log);
    EXPECT_NE(readFile(log).find("+OK Logging out, messages deleted."), std::string::npos) << readFile(log);
    EXPECT_EQ(querySql(Database::SQLite, "SELECT name, town FROM desk_guests ORDER BY name"),
              (SqlRows{{"Ann", "Lyon"}, {"Bea", "Oslo"}}));
    EXPECT_EQ(mailbox->remainingMessages(), std::vector<std::string>{letter});
    screenshot(window, "incoming_check_complete");

    ASSERT_NO_FATAL_FAILURE(exitWithoutSaving(program.child, "incoming_save_question"));
    dropTable(Database::SQLite, "desk_guests");
}


// A mailing with outgoing as a person sends one: the server and data source
// typed into the main window, the port in the security dialog, two
// recipients per message in the mailing options, Connect pressed with the
// mouse; in the query builder the table and its address column picked with
// the mouse, a subject beyond ASCII and the return address typed, the
// sender's name in More message fields, the message file chosen in the
// open-file dialog, Ok. The capture server must get the message in two
// transactions, every address of the table a blind copy, the subject in
// UTF-8 as typed.
TEST(DesktopOutgoing, AMailingPutTogetherWithTheMouseReachesEveryAddressAsABlindCopy)
{
    std::string why;
    ASSERT_TRUE(privateXvfb(&why)) << why;
    DataSource source;
    ROWCASTER_REQUIRE_DATABASE(Database::SQLite, source);
    dropTable(Database::SQLite, "desk_members");
    ASSERT_TRUE(runSql(Database::SQLite, "CREATE TABLE desk_members (email VARCHAR(100), name VARCHAR(60))"));
    const std::vector<std::string> addresses = {"ann@example.org", "bea@example.net", "cy@example.com"};
    for (const std::string& a : addresses)
        ASSERT_TRUE(runSql(Database::SQLite, "INSERT INTO desk_members VALUES ('" + a + "', 'member')"));
    SmtpCapture capture;
    ASSERT_TRUE(capture.running()) << capture.log();
    TempDir dir("rowcaster-desktop");
    std::string messageFile = dir.file("club-news.txt");
    writeFile(messageFile, "Dear members,\nthe club meets on Friday at eight.\n");
    std::string log = dir.file("program.log");
    StartedProgram program(spawnProcess({OUTGOING_PROGRAM}, log, {{"ROWCASTER_HIVE", dir.file("hive.db")}}));
    std::string window;
    ASSERT_NO_FATAL_FAILURE(awaitWindow(programs[1].caption, &window));

    ASSERT_TRUE(typeIntoField(window, 90, 15, true, "127.0.0.1"));
    ASSERT_TRUE(typeIntoField(window, 90, 40, true, source.name));
    ASSERT_NO_FATAL_FAILURE(setPortInSecurityDialog(window, capture.port(), "outgoing_mail_server_security"));
    ASSERT_NO_FATAL_FAILURE(chooseWithKeys("o", "m"));
    ASSERT_NO_FATAL_FAILURE(fillInDialog("Mailing Options", 98, 8, "2", "outgoing_mailing_options", window));

    std::this_thread::sleep_for(milliseconds(MENU_SETTLE_MILLISECONDS));
    ASSERT_TRUE(clickIntoField(window, CONNECT_LEFT, CONNECT_TOP, true));
    std::string builder;
    ASSERT_NO_FATAL_FAILURE(awaitWindow("Build Outgoing E-Mail Query", &builder)) << readFile(log);
    // The table list's first line is the one table; the address list drops
    // below its field, and its first line is "email".
    constexpr int TABLES_LEFT = 15, TABLES_TOP = 21, ADDRESS_X = 640, ADDRESS_Y = 114, FIRST_COLUMN_Y = 154;
    std::this_thread::sleep_for(milliseconds(MENU_SETTLE_MILLISECONDS));
    ASSERT_TRUE(clickIntoField(builder, TABLES_LEFT, TABLES_TOP, false));
    std::this_thread::sleep_for(milliseconds(MENU_SETTLE_MILLISECONDS));
    ASSERT_TRUE(clickAt(builder, ADDRESS_X, ADDRESS_Y));
    std::this_thread::sleep_for(milliseconds(MENU_SETTLE_MILLISECONDS));
    ASSERT_TRUE(clickAt(builder, ADDRESS_X, FIRST_COLUMN_Y));
    // The subject beyond ASCII, which must reach the message as UTF-8.
    const std::string subject = "Club news f\xC3\xBCr Gr\xC3\xBC\xC3\x9F" "e";
    ASSERT_TRUE(bindCharacters(U"\u00FC\u00DF"));
    ASSERT_TRUE(typeIntoField(builder, 285, 22, false, subject));
    ASSERT_TRUE(typeIntoField(builder, 286, 37, false, "club@example.org"));

    std::this_thread::sleep_for(milliseconds(MENU_SETTLE_MILLISECONDS));
    ASSERT_TRUE(clickIntoField(builder, 232, 77, false));
    ASSERT_NO_FATAL_FAILURE(fillInDialog("Additional Mail Message Fields", 84, 27, "Club Secretary",
                                         "outgoing_more_message_fields", builder));

    std::this_thread::sleep_for(milliseconds(MENU_SETTLE_MILLISECONDS));
    ASSERT_TRUE(clickIntoField(builder, 303, 120, false));
    std::string open;
    ASSERT_NO_FATAL_FAILURE(awaitWindow("Open", &open));
    ASSERT_TRUE(xdotool("type --delay 10 '" + messageFile + "'"));
    screenshot(open, "outgoing_open_file");
    ASSERT_TRUE(xdotool("key Return"));
    ASSERT_NO_FATAL_FAILURE(awaitClosed("Open", builder));
    screenshot(builder, "outgoing_query_builder_filled_in");

    constexpr int OK_LEFT = 375, OK_TOP = 275;
    ASSERT_TRUE(clickIntoField(builder, OK_LEFT, OK_TOP, false));
    ASSERT_TRUE(pollUntil([&] {
        std::vector<SmtpTransaction> sent = capture.transactions();
        return sent.size() == 2 && sent[0].hasData && sent[1].hasData;
    }, 60000)) << readFile(log) << capture.log();
    std::vector<std::string> reached;
    for (const SmtpTransaction& t : capture.transactions()) {
        EXPECT_EQ(t.mailFrom, "club@example.org");
        EXPECT_TRUE(t.refused.empty());
        reached.insert(reached.end(), t.recipients.begin(), t.recipients.end());
        EXPECT_NE(t.data.find("Subject: " + subject + "\r\n"), std::string::npos) << t.data;
        EXPECT_NE(t.data.find("Club Secretary"), std::string::npos) << t.data;
        EXPECT_NE(t.data.find("the club meets on Friday at eight."), std::string::npos) << t.data;
        for (const std::string& a : addresses)
            EXPECT_EQ(t.data.find(a), std::string::npos) << a << " is not blind in:\n" << t.data;
    }
    std::sort(reached.begin(), reached.end());
    EXPECT_EQ(reached, addresses);
    ASSERT_NO_FATAL_FAILURE(awaitWindow(programs[1].caption, &window));
    screenshot(window, "outgoing_mailing_sent");

    ASSERT_NO_FATAL_FAILURE(exitWithoutSaving(program.child, "outgoing_save_question"));
    dropTable(Database::SQLite, "desk_members");
}


// The number in an xprop line's "window id # 0x..." (0 when there is none).
unsigned long windowIdIn(const std::string& text)
{
    size_t at = text.find("window id # ");
    return at == std::string::npos ? 0 : std::stoul(text.substr(at + 12), nullptr, 16);
}

// Both programs side by side, as on a desktop with a window manager or
// without one. Under one, the manager decorates each window (the front-end
// paints no caption of its own, so the desktop's is the only one), dialogs
// are dialogs transient for their owner and modal boxes are marked modal;
// without one there are no frames at all. Either way the frame is told to
// offer only what the window's style has (no maximize on a window of fixed
// size, no close where there is no close box), a click into the
// other program's window gives it the keyboard, a modal box keeps the
// keyboard from its owner, and closing through the desktop (the manager's
// Alt+F4) is the close box: the About box has none and stays, the main
// window asks whether to save.
TEST(DesktopSideBySide, DecorationsActivationDialogsAndModalBoxes)
{
    std::string why;
    XvfbServer* server = privateXvfb(&why);
    ASSERT_TRUE(server) << why;
    const bool managed = server->managed();
    // What each window lets the desktop's frame offer (the functions of its
    // Motif hints): the main windows are moved, minimized and closed; the
    // About box and the question have no close box and are only moved.
    const std::string MOVE_MINIMIZE_CLOSE = "(_MOTIF_WM_HINTS) = 0x1, 0x2c, 0x0, 0x0, 0x0";
    const std::string MOVE_ONLY = "(_MOTIF_WM_HINTS) = 0x1, 0x4, 0x0, 0x0, 0x0";
    TempDir dir("rowcaster-desktop");
    setenv("ROWCASTER_HIVE", dir.file("hive.db").c_str(), 1);
    StartedProgram incoming(spawnProcess({INCOMING_PROGRAM}, dir.file("incoming.log")));
    std::string first;
    ASSERT_NO_FATAL_FAILURE(awaitWindow(programs[0].caption, &first));
    StartedProgram outgoing(spawnProcess({OUTGOING_PROGRAM}, dir.file("outgoing.log")));
    std::string second;
    ASSERT_NO_FATAL_FAILURE(awaitWindow(programs[1].caption, &second));
    // Both open in the same place; the second moved below the first, as a person would drag it.
    ASSERT_TRUE(xdotool("windowmove --sync " + second + " 40 440"));

    for (const std::string& window : {first, second}) {
        std::string frame = windowProperty(window, "_NET_FRAME_EXTENTS");
        if (managed) {
            int left = 0, right = 0, top = 0, bottom = 0;
            ASSERT_EQ(sscanf(frame.c_str(), "(CARDINAL) = %d, %d, %d, %d", &left, &right, &top, &bottom), 4) << frame;
            EXPECT_GT(top, 0) << "no caption from the window manager";
            EXPECT_EQ(windowProperty(window, "_NET_WM_WINDOW_TYPE"), "(ATOM) = _NET_WM_WINDOW_TYPE_NORMAL");
        } else {
            EXPECT_EQ(frame, "") << "a frame without a window manager";
        }
        EXPECT_EQ(windowIdIn(windowProperty(window, "WM_TRANSIENT_FOR")), 0u);
        EXPECT_EQ(windowProperty(window, "_MOTIF_WM_HINTS"), MOVE_MINIMIZE_CLOSE);
    }

    // A click into the other program's field gives it the keyboard; what is typed lands there.
    ASSERT_TRUE(clickIntoField(first, programs[0].serverLeft, programs[0].serverTop, true));
    ASSERT_TRUE(waitForFocus(first)) << "a click did not activate " << programs[0].name;
    ASSERT_TRUE(xdotool("type --delay 20 in.example"));
    ASSERT_TRUE(clickIntoField(second, programs[1].serverLeft, programs[1].serverTop, true));
    ASSERT_TRUE(waitForFocus(second)) << "a click did not activate " << programs[1].name;
    ASSERT_TRUE(xdotool("type --delay 20 out.example"));
    if (managed) {
        // The manager's Alt+Tab goes back to the other program.
        ASSERT_TRUE(xdotool("key alt+Tab"));
        ASSERT_TRUE(waitForFocus(first)) << "Alt+Tab did not activate " << programs[0].name;
    } else {
        ASSERT_TRUE(clickIntoField(first, programs[0].serverLeft, programs[0].serverTop, true));
        ASSERT_TRUE(waitForFocus(first));
    }

    // The About box: a modal dialog of its owner.
    std::this_thread::sleep_for(milliseconds(MENU_SETTLE_MILLISECONDS));
    ASSERT_NO_FATAL_FAILURE(chooseWithKeys("f", "a"));
    std::string about;
    ASSERT_NO_FATAL_FAILURE(awaitWindow("About Rowcaster", &about));
    EXPECT_EQ(windowIdIn(windowProperty(about, "WM_TRANSIENT_FOR")), std::stoul(first));
    EXPECT_EQ(windowProperty(about, "_NET_WM_STATE"), "(ATOM) = _NET_WM_STATE_MODAL");
    EXPECT_EQ(windowProperty(about, "_NET_WM_WINDOW_TYPE"), "(ATOM) = _NET_WM_WINDOW_TYPE_DIALOG");
    EXPECT_EQ(windowProperty(about, "_MOTIF_WM_HINTS"), MOVE_ONLY);
    // A click into its owner leaves the keyboard with the box.
    ASSERT_TRUE(clickIntoField(first, programs[0].serverLeft, programs[0].serverTop, true));
    std::this_thread::sleep_for(milliseconds(MENU_SETTLE_MILLISECONDS));
    EXPECT_TRUE(waitForFocus(about)) << "the owner of a modal box took the keyboard";
    // Nor does a key reach the field clicked (the stored value below shows it).
    ASSERT_TRUE(xdotool("key x"));
    if (managed) {
        // The box has no close box: the desktop's close leaves it open.
        ASSERT_TRUE(xdotool("key alt+F4"));
        std::this_thread::sleep_for(milliseconds(MENU_SETTLE_MILLISECONDS));
        EXPECT_EQ(windowNamed("About Rowcaster"), about);
    }
    ASSERT_TRUE(xdotool("key Return"));
    ASSERT_NO_FATAL_FAILURE(awaitClosed("About Rowcaster", first));
    if (managed) {
        // A dialog with a close box: the desktop's close is its Cancel, the port typed is not kept.
        ASSERT_NO_FATAL_FAILURE(chooseWithKeys("o", "s"));
        std::string security;
        ASSERT_NO_FATAL_FAILURE(awaitWindow("Mail Server Security", &security));
        EXPECT_EQ(windowIdIn(windowProperty(security, "WM_TRANSIENT_FOR")), std::stoul(first));
        ASSERT_TRUE(typeIntoField(security, PORT_LEFT, PORT_TOP, false, "2525"));
        ASSERT_TRUE(xdotool("key alt+F4"));
        ASSERT_NO_FATAL_FAILURE(awaitClosed("Mail Server Security", first));
    }

    // Closing each main window asks; Yes saves and ends the program. The
    // first closes through the desktop where there is a manager, the moved
    // second with File > Exit and the mouse: its menu must open where it now is.
    // Without a manager, the focus of a window that goes falls back to the
    // root, and the keys go to the window under the pointer, which is told
    // it has them: the desktop's focus is then the root, yet keys typed into
    // the second reach its field.
    for (auto [window, program] : {std::pair{first, &incoming.child}, std::pair{second, &outgoing.child}}) {
        ASSERT_TRUE(clickIntoField(window, 2, 2, true));
        if (window == first || managed) {
            ASSERT_TRUE(waitForFocus(window)) << window << " has no focus";
        }
        if (window == second) {
            std::this_thread::sleep_for(milliseconds(MENU_SETTLE_MILLISECONDS));
            ASSERT_TRUE(xdotool("key End"));
            ASSERT_TRUE(xdotool("type --delay 20 .org"));
            std::this_thread::sleep_for(milliseconds(MENU_SETTLE_MILLISECONDS));
        }
        if (window == first && managed) {
            ASSERT_TRUE(xdotool("key alt+F4"));
        } else if (window == first) {
            ASSERT_NO_FATAL_FAILURE(chooseWithKeys("f", "x"));
        } else {
            ASSERT_TRUE(clickAt(window, FILE_MENU_X, MENU_BAR_Y));
            std::this_thread::sleep_for(milliseconds(MENU_SETTLE_MILLISECONDS));
            ASSERT_TRUE(clickAt(window, EXIT_ITEM_X, EXIT_ITEM_Y));
        }
        std::string box;
        ASSERT_NO_FATAL_FAILURE(awaitWindow("Rowcaster", &box));
        EXPECT_EQ(windowIdIn(windowProperty(box, "WM_TRANSIENT_FOR")), std::stoul(window));
        EXPECT_EQ(windowProperty(box, "_NET_WM_STATE"), "(ATOM) = _NET_WM_STATE_MODAL");
        EXPECT_EQ(windowProperty(box, "_MOTIF_WM_HINTS"), MOVE_ONLY);
        ASSERT_TRUE(xdotool("key alt+y"));
        int status = -1;
        ASSERT_TRUE(awaitEnd(*program, &status));
        EXPECT_EQ(status, 0);
    }
    std::optional<StoredValue> in = storedValue(programs[0].keyPath, programs[0].serverValue);
    std::optional<StoredValue> out = storedValue(programs[1].keyPath, programs[1].serverValue);
    ASSERT_TRUE(in && out);
    EXPECT_EQ(in->data, withTerminator("in.example"));
    std::optional<StoredValue> port = storedValue(programs[0].keyPath, "Server Port");
    ASSERT_TRUE(port);
    EXPECT_EQ(port->data, withTerminator("")) << "the port typed before closing was kept";
    EXPECT_EQ(out->data, withTerminator("out.example.org"));
    unsetenv("ROWCASTER_HIVE");
}

}

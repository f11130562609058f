/*
 * Gives window tests three scopes whose constructors bring something up and whose destructors take
 * it down: the headless front-end, the query builder's dialog and the whole program. The windows
 * run on other threads, while the test's thread finds them by caption, sends keys and clicks, and
 * waits for idle before it goes on. A UiSession has to come first, since its constructor starts
 * the front-end the other two search, and has to outlive them, since its destructor expects no
 * window left on screen.
 */
#include "outgoing/tests/outgoing_ui.h"

#include "common/app_frame.h"
#include "common/worker_state.h"
#include "outgoing/outgoing_window.h"
#include "outgoing/query_builder.h"
#include "platform/registry/registry.h"
#include "tests/support/temp_dir.h"

#include <chrono>
#include <cstdlib>

namespace {

// Function statics make this run once per process: the directory is made first, then the variable
// pointing into it, so later programs in the same process share one hive.
void usePrivateHive()
{
    static TempDir hive("outgoing-hive");
    static bool set = (setenv(HIVE_PATH_VARIABLE, hive.file("hive.db").c_str(), 1), true);
    (void)set;
}

}

UiSession::UiSession(int seconds) : watchdog(std::make_unique<Watchdog>(seconds))
{
    headless::start(headless::BoxPolicy::DefaultButton);
    headless::setEcho(getenv("ROWCASTER_TEST_ECHO") != nullptr);
    headless::scriptAnswers({});
    headless::clearHistory();
}

UiSession::~UiSession()
{
    EXPECT_TRUE(takeSnapshot().windows.empty()) << "windows left on screen";
    watchdog.reset();
}

std::string textOf(HWND control)
{
    int length = GetWindowTextLength(control);
    // The extra character is for the terminating null, which GetWindowText counts in its limit;
    // the last resize drops it again.
    std::string text(static_cast<size_t>(length) + 1, '\0');
    GetWindowText(control, text.data(), length + 1);
    text.resize(static_cast<size_t>(length));
    return text;
}

bool chooseInOpenDialog(const std::string& path)
{
    HWND open = headless::findWindow(OPEN_CAPTION, WAIT_MS);
    if (!open)
        return false;
    headless::waitForIdle();
    headless::replaceText(GetDlgItem(open, edt1), path);
    headless::pressKey(VK_RETURN);
    bool closed = headless::waitFor([open] { return !IsWindow(open); }, WAIT_MS);
    headless::waitForIdle();
    return closed;
}

QueryDialog::QueryDialog()
{
    ui.post([this] {
        INT_PTR result = DialogBox(nullptr, "BUILDQUERY", nullptr, QueryProc);
        std::lock_guard<std::mutex> hold(lock);
        answer = result;
        done = true;
        finished.notify_all();
    });
    dialog = headless::findWindow(QUERY_CAPTION, WAIT_MS);
    EXPECT_NE(dialog, nullptr) << "the query builder did not open";
    headless::waitForIdle();
}

INT_PTR QueryDialog::result(int timeoutMs)
{
    std::unique_lock<std::mutex> hold(lock);
    finished.wait_for(hold, std::chrono::milliseconds(timeoutMs), [this] { return done; });
    return answer;
}

bool QueryDialog::ended() const
{
    std::lock_guard<std::mutex> hold(lock);
    return done;
}

// Inner dialogs go first, because a modal dialog keeps its owner disabled until it closes.
// result() then waits for the posted routine before the UI thread is stopped.
QueryDialog::~QueryDialog()
{
    // Whatever the test left open goes the way a person would close it.
    for (const char* caption : {OPEN_CAPTION, FIELDS_CAPTION, QUERY_CAPTION}) {
        HWND open = headless::findWindow(caption);
        if (open) {
            headless::click(GetDlgItem(open, IDCANCEL));
            headless::waitFor([open] { return !IsWindow(open); }, WAIT_MS);
        }
    }
    result();
    ui.stop();
}

OutgoingProgram::OutgoingProgram()
{
    usePrivateHive();
    thread = std::thread([] { runApplicationFrame(outgoingFrame, SW_SHOWDEFAULT, nullptr); });
    window = headless::findWindow(MAIN_CAPTION, WAIT_MS);
    EXPECT_NE(window, nullptr) << "the main window did not open";
    // The settings are loaded by the first message of the loop.
    headless::waitForIdle();
}

void OutgoingProgram::close()
{
    // Lets the destructor call this again after a test has already closed or joined the program.
    if (!thread.joinable())
        return;
    // A test that failed half-way may leave a process running: end it anyway.
    headless::scriptAnswers(processRunning ? std::vector<int>{IDYES, IDNO} : std::vector<int>{IDNO});
    headless::closeWindow(window);
    thread.join();
}

void OutgoingProgram::join()
{
    if (thread.joinable())
        thread.join();
}

OutgoingProgram::~OutgoingProgram()
{
    close();
}

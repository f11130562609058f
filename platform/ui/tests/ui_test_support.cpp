/*
 * Lets a test drive windows that live on another thread and check what they received. UiThread
 * starts a thread with an unseen runner window and a message loop; work reaches it as a function
 * pointer in a message's lParam, either sent (run) or posted (post). logMessages puts
 * loggingProcedure in front of a window's own procedure, which feeds a MessageLog that the test
 * waits on, takes and compares. Windows should be named before their messages arrive, since the
 * name is stored with each entry. UiTest wraps each test in a Watchdog and fresh headless
 * settings.
 */
#include "platform/ui/tests/ui_test_support.h"
#include "platform/ui/frontend.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

Watchdog::Watchdog(int seconds)
{
    std::string name;
    // The name is read here and copied into the thread, so the report does not depend on the test
    // framework's state when time runs out. Outside a test there is no info and the name stays
    // empty.
    if (const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info())
        name = std::string(info->test_suite_name()) + "." + info->name();
    thread = std::thread([this, seconds, name] {
        std::unique_lock<std::mutex> hold(lock);
        // The predicate covers both false wake-ups and a test that finishes before this thread
        // starts to wait. A timeout aborts the whole process, as a stuck thread cannot be ended
        // from outside.
        if (!done.wait_for(hold, std::chrono::seconds(seconds), [this] { return finished; })) {
            fprintf(stderr, "watchdog: %s did not finish within %d seconds\n", name.c_str(), seconds);
            fflush(stderr);
            std::abort();
        }
    });
}

Watchdog::~Watchdog()
{
    {
        // Setting the flag under the lock keeps it from slipping in between the waiter's check and
        // its sleep. The notification would then be lost and join() would last until the timeout.
        std::lock_guard<std::mutex> hold(lock);
        finished = true;
    }
    done.notify_all();
    thread.join();
}

namespace {

constexpr UINT RUN_NOW = WM_USER + 0x500;
constexpr UINT RUN_LATER = WM_USER + 0x501;

LRESULT runnerProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The function still belongs to the sender, which is blocked until this returns, so it is not
    // deleted here.
    if (message == RUN_NOW) {
        (*reinterpret_cast<const std::function<void()>*>(lParam))();
        return 0;
    }
    if (message == RUN_LATER) {
        // The message owns this heap copy made by post(), so it is deleted once it has run.
        auto* work = reinterpret_cast<std::function<void()>*>(lParam);
        (*work)();
        delete work;
        return 0;
    }
    return DefWindowProc(hwnd, message, wParam, lParam);
}

void registerRunner()
{
    // A static local is initialised once even when several threads get here together, so the class
    // is registered a single time.
    static bool done = [] {
        WNDCLASS windowClass{};
        windowClass.lpfnWndProc = runnerProcedure;
        windowClass.lpszClassName = "TestRunner";
        return RegisterClass(&windowClass) != 0;
    }();
    (void)done;
}

}

// Returns once the runner window and thread id are known, so run(), post() and stop() work
// straight away. `setup` may still be running then.
UiThread::UiThread(std::function<void()> setup)
{
    registerRunner();
    thread = std::thread([this, setup] {
        HWND hwnd = CreateWindow("TestRunner", "", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
        {
            std::lock_guard<std::mutex> hold(lock);
            runner = hwnd;
            threadId = GetCurrentThreadId();
            started = true;
        }
        ready.notify_all();
        if (setup)
            setup();
        MSG message;
        while (GetMessage(&message, nullptr, 0, 0)) {
            // Read anew for each message, because the test's thread may change the dialog while
            // the loop runs. A message the dialog has handled must not be dispatched a second
            // time.
            HWND dialog = modeless.load();
            if (dialog && IsDialogMessage(dialog, &message))
                continue;
            TranslateMessage(&message);
            DispatchMessage(&message);
        }
        // The exit code travels in WM_QUIT's wParam. Read exitCode() only after join() or stop(),
        // which make this write visible to the caller; until the loop ends it is -1.
        code = static_cast<int>(message.wParam);
        DestroyWindow(hwnd);
    });
    std::unique_lock<std::mutex> hold(lock);
    ready.wait(hold, [this] { return started; });
}

UiThread::~UiThread()
{
    // After join() the thread is no longer joinable and stop() returns at once, so both may be
    // used on one object.
    stop();
}

void UiThread::run(const std::function<void()>& work)
{
    SendMessage(runner, RUN_NOW, 0, reinterpret_cast<LPARAM>(&work));
}

void UiThread::post(std::function<void()> work)
{
    // PostMessage returns before the work runs, so the function is moved to the heap to outlive
    // this call; runnerProcedure deletes it.
    PostMessage(runner, RUN_LATER, 0, reinterpret_cast<LPARAM>(new std::function<void()>(std::move(work))));
}

void UiThread::join()
{
    if (thread.joinable())
        thread.join();
}

void UiThread::stop()
{
    if (!thread.joinable())
        return;
    PostThreadMessage(threadId, WM_QUIT, 0, 0);
    thread.join();
}

bool Logged::operator==(const Logged& other) const
{
    if (window != other.window || message != other.message || wParam != other.wParam)
        return false;
    // An entry without lParam equals entries with lParam 1 and 2, though those two differ from
    // each other. Equality is therefore not transitive.
    return !lParam || !other.lParam || *lParam == *other.lParam;
}

std::string describe(const std::vector<Logged>& log)
{
    std::string text;
    // snprintf cuts a long window name to fit and still ends the string.
    char line[160];
    for (const Logged& entry : log) {
        snprintf(line, sizeof line, "  %s 0x%04X w=0x%lX", entry.window.c_str(), entry.message,
                 static_cast<unsigned long>(entry.wParam));
        text += line;
        if (entry.lParam) {
            snprintf(line, sizeof line, " l=0x%lX", static_cast<unsigned long>(*entry.lParam));
            text += line;
        }
        text += "\n";
    }
    return text.empty() ? "  (nothing)\n" : text;
}

void PrintTo(const Logged& entry, std::ostream* out)
{
    // describe() gives two leading spaces and a final newline. For "  a 0x0001 w=0x0" and its
    // newline, 17 characters, substr(2, 14) leaves just the entry.
    std::string line = describe({entry});
    *out << line.substr(2, line.size() - 3);
}

void MessageLog::name(HWND hwnd, const std::string& text)
{
    std::lock_guard<std::mutex> hold(lock);
    names[hwnd] = text;
}

std::string MessageLog::nameOf(HWND hwnd) const
{
    std::lock_guard<std::mutex> hold(lock);
    auto it = names.find(hwnd);
    if (it != names.end())
        return it->second;
    return hwnd ? "?" : "null";
}

void MessageLog::add(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    // nameOf() takes the same non-recursive lock, so it has to finish before this method locks.
    std::string who = nameOf(hwnd);
    std::lock_guard<std::mutex> hold(lock);
    entries.push_back(Logged{who, message, wParam, lParam});
    changed.notify_all();
}

std::vector<Logged> MessageLog::take()
{
    std::lock_guard<std::mutex> hold(lock);
    std::vector<Logged> result;
    // The swap empties the log, so a later take() or waitFor() counts only messages added since.
    result.swap(entries);
    return result;
}

bool MessageLog::waitFor(size_t count, int timeoutMs)
{
    std::unique_lock<std::mutex> hold(lock);
    return changed.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] { return entries.size() >= count; });
}

namespace {

struct Subclass {
    WNDPROC original;
    MessageLog* log;
    std::vector<UINT> messages;
};

std::mutex subclassLock;
std::map<HWND, Subclass>& subclasses()
{
    static auto* table = new std::map<HWND, Subclass>;
    return *table;
}

LRESULT loggingProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    Subclass entry;
    {
        std::lock_guard<std::mutex> hold(subclassLock);
        // The entry is copied so that the lock is free before the original procedure runs. That
        // procedure may send messages that come back here, which would deadlock.
        entry = subclasses()[hwnd];
    }
    // Logging comes before the original procedure, so a message precedes those sent while handling
    // it.
    if (std::find(entry.messages.begin(), entry.messages.end(), message) != entry.messages.end())
        entry.log->add(hwnd, message, wParam, lParam);
    return CallWindowProc(entry.original, hwnd, message, wParam, lParam);
}

}

void logMessages(HWND hwnd, MessageLog* log, std::vector<UINT> messages)
{
    std::lock_guard<std::mutex> hold(subclassLock);
    auto original = reinterpret_cast<WNDPROC>(GetWindowLongPtr(hwnd, GWLP_WNDPROC));
    // The entry and the swap share one lock, so a message reaching the new procedure waits until
    // its entry exists.
    subclasses()[hwnd] = Subclass{original, log, std::move(messages)};
    SetWindowLongPtr(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(loggingProcedure));
}

namespace {

LRESULT formFrameProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CREATE:
        CreateStatusWindow(WS_CHILD | WS_VISIBLE | WS_BORDER, "Ready", hwnd, FORM_STATUS_BAR_ID);
        return 0;
    case WM_SIZE:
        SendMessage(GetDlgItem(hwnd, FORM_STATUS_BAR_ID), WM_SIZE, wParam, lParam);
        return 0;
    default:
        return DefDlgProc(hwnd, message, wParam, lParam);
    }
}

}

void registerFormFrameClass()
{
    WNDCLASS frameClass{};
    frameClass.lpfnWndProc = formFrameProcedure;
    // DefDlgProc keeps the dialog's state in these extra window bytes, so a class that uses it
    // must reserve them.
    frameClass.cbWndExtra = DLGWINDOWEXTRA;
    frameClass.lpszClassName = "FRAME_WINDOW_CLASS";
    // A repeated call is harmless: the taken name is refused and the result ignored.
    RegisterClass(&frameClass);
}

void UiTest::SetUp()
{
    // Started first and reset last, so the headless set-up and the final window check are timed
    // too.
    watchdog = std::make_unique<Watchdog>();
    headless::start(headless::BoxPolicy::DefaultButton);
    headless::setEcho(false);
    headless::scriptAnswers({});
    headless::clearHistory();
}

void UiTest::TearDown()
{
    // Every test's windows are gone with its threads; a leftover would change the next test.
    EXPECT_TRUE(takeSnapshot().windows.empty()) << "windows left on screen";
    watchdog.reset();
}

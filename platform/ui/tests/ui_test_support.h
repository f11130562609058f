#pragma once
// What the window system's tests share: a watchdog so a broken loop fails
// instead of hanging, a thread that owns windows and runs their loop, and a
// log of messages to compare with a table of expected ones.
#include "platform/ui/headless.h"
#include "platform/ui/ui.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Aborts the test program when the test has not finished in time.
class Watchdog {
public:
    explicit Watchdog(int seconds = 30);
    ~Watchdog();

private:
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    std::thread thread;
};

// A thread with windows: runs `setup` there, then a message loop until
// WM_QUIT or stop(). The test's own thread plays the user.
class UiThread {
public:
    explicit UiThread(std::function<void()> setup = nullptr);
    ~UiThread();
    // Runs `work` on the thread and waits for it (it is sent, so it runs even
    // while the thread sits in a modal loop).
    void run(const std::function<void()>& work);
    // Runs `work` on the thread later, without waiting (for work that blocks,
    // such as a modal dialog).
    void post(std::function<void()> work);
    void stop();
    // The loop offers every message to this modeless dialog first, as a program's main loop does.
    void setDialog(HWND dialog) { modeless = dialog; }
    // Waits for the loop to end by itself.
    void join();
    DWORD id() const { return threadId; }
    int exitCode() const { return code; }

private:
    std::thread thread;
    HWND runner = nullptr;
    std::atomic<HWND> modeless{nullptr};
    DWORD threadId = 0;
    int code = -1;
    std::mutex lock;
    std::condition_variable ready;
    bool started = false;
};

struct Logged {
    std::string window;
    UINT message = 0;
    WPARAM wParam = 0;
    std::optional<LPARAM> lParam;  // left out of a comparison when empty

    bool operator==(const Logged& other) const;
};

std::string describe(const std::vector<Logged>& log);
void PrintTo(const Logged& entry, std::ostream* out);

// Records messages from any thread under the names given to windows.
class MessageLog {
public:
    void name(HWND hwnd, const std::string& name);
    std::string nameOf(HWND hwnd) const;
    void add(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    std::vector<Logged> take();
    // Waits until `count` messages are in the log.
    bool waitFor(size_t count, int timeoutMs = 5000);

private:
    mutable std::mutex lock;
    std::condition_variable changed;
    std::map<HWND, std::string> names;
    std::vector<Logged> entries;
};

// Replaces a window's procedure with one that logs `messages` to `log` and then
// calls the original procedure.
void logMessages(HWND hwnd, MessageLog* log, std::vector<UINT> messages);

// Registers, on the calling thread, FRAME_WINDOW_CLASS, the class the
// programs' main forms name: a dialog with a status bar saying "Ready".
constexpr int FORM_STATUS_BAR_ID = 9000;
void registerFormFrameClass();

// The base of every window-system test: a watchdog, the headless front-end
// (quiet, answering boxes with their default button), and no windows left over.
class UiTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

private:
    std::unique_ptr<Watchdog> watchdog;
};

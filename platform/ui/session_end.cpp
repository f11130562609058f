// The end of the session: SIGTERM and SIGHUP ask the top-level windows
// whether the program may end (WM_QUERYENDSESSION), as logging off would.
// The signal handler only writes the signal's number to a pipe; a watcher
// thread reads it and has a helper thread ask the windows, so a second signal
// can still be seen while the first is being answered, and ends the process
// at once.
#include "platform/ui/message_queue.h"
#include "platform/ui/model.h"
#include "platform/ui/ui.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>

namespace {

int signalPipe[2] = {-1, -1};
std::atomic<bool> asking{false};

void onSignal(int number)
{
    auto byte = static_cast<unsigned char>(number);
    [[maybe_unused]] ssize_t written = write(signalPipe[1], &byte, 1);
}

void watch()
{
    for (;;) {
        unsigned char number = 0;
        ssize_t got = read(signalPipe[0], &number, 1);
        if (got < 0)
            continue;  // EINTR
        if (got == 0)
            return;
        if (asking.exchange(true)) {
            fflush(stdout);
            fflush(stderr);
            _exit(128 + number);
        }
        LPARAM reason = number == SIGHUP ? ENDSESSION_LOGOFF : 0;
        std::thread([reason] {
            requestSessionEnd(reason);
            asking = false;
        }).detach();
    }
}

}

void installSessionEndSignals()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (pipe2(signalPipe, O_CLOEXEC) != 0)
            return;
        struct sigaction action {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(SIGTERM, &action, nullptr);
        sigaction(SIGHUP, &action, nullptr);
        std::thread(watch).detach();
    });
}

bool requestSessionEnd(LPARAM reason)
{
    using namespace ui;
    std::vector<HWND> windows;
    {
        ModelLock hold(model().lock);
        for (HWND hwnd : model().zOrder)
            windows.push_back(hwnd);
    }
    // Oldest first: the main window is asked before the windows it owns.
    std::sort(windows.begin(), windows.end(),
              [](HWND a, HWND b) { return reinterpret_cast<uintptr_t>(a) < reinterpret_cast<uintptr_t>(b); });
    std::vector<HWND> asked;
    bool agreed = true;
    for (HWND hwnd : windows) {
        if (!IsWindow(hwnd))
            continue;
        asked.push_back(hwnd);
        if (!SendMessage(hwnd, WM_QUERYENDSESSION, 0, reason)) {
            agreed = false;
            break;
        }
    }
    for (HWND hwnd : asked)
        SendMessage(hwnd, WM_ENDSESSION, agreed ? TRUE : FALSE, reason);
    if (!agreed)
        return false;
    ModelLock hold(model().lock);
    for (HWND hwnd : asked) {
        Window* window = windowLocked(hwnd);
        if (window && !window->owner) {
            window->queue->quit = true;
            window->queue->quitCode = 0;
            wakeLocked(window->queue);
        }
    }
    return true;
}

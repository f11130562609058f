// Measures a cross-thread SendMessage: a window on one thread running its
// message loop, another thread sending to it and waiting for each reply.
//   ui_send_benchmark [COUNT]
#include "platform/ui/ui.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

constexpr UINT PING = WM_USER + 100;

LRESULT pingProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Replying with wParam + 1 lets the sender tell a handled PING from a default reply: sending
    // 41 must return 42.
    if (message == PING)
        return static_cast<LRESULT>(wParam + 1);
    return DefWindowProc(hwnd, message, wParam, lParam);
}

}

int main(int argc, char** argv)
{
    long count = argc > 1 ? atol(argv[1]) : 200000;
    WNDCLASS windowClass{};
    windowClass.lpfnWndProc = pingProcedure;
    windowClass.lpszClassName = "BenchmarkPing";
    RegisterClass(&windowClass);

    HWND target = nullptr;
    DWORD ownerThread = 0;
    std::thread owner([&] {
        // A window belongs to the thread that creates it, so creating it here makes every send
        // from main cross threads.
        target = CreateWindow("BenchmarkPing", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
        ownerThread = GetCurrentThreadId();
        MSG message;
        while (GetMessage(&message, nullptr, 0, 0)) {
            TranslateMessage(&message);
            DispatchMessage(&message);
        }
        // Runs on the creating thread, as DestroyWindow requires, once WM_QUIT has ended the loop.
        DestroyWindow(target);
    });
    while (!ownerThread)
        std::this_thread::yield();

    // A thousand untimed sends first, so that one-time start-up costs stay out of the measured
    // span.
    for (int i = 0; i < 1000; ++i)
        SendMessage(target, PING, static_cast<WPARAM>(i), 0);
    auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < count; ++i) {
        if (SendMessage(target, PING, static_cast<WPARAM>(i), 0) != i + 1) {
            fprintf(stderr, "wrong reply at %ld\n", i);
            return 1;
        }
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Seconds scaled to microseconds per send: 200000 sends in 1 s print as 5.00.
    printf("%ld cross-thread sends in %.3f s: %.2f microseconds each\n", count, seconds, seconds * 1e6 / static_cast<double>(count));

    // Must come before the join: without WM_QUIT the owner's loop keeps waiting and join never
    // returns.
    PostThreadMessage(ownerThread, WM_QUIT, 0, 0);
    owner.join();
    return 0;
}

// A program whose main window, asked whether the session may end, puts up a
// box nobody answers; the session-end test sends it its signals.
#include "platform/ui/headless.h"
#include "platform/ui/ui.h"

#include <cstdio>

namespace {

LRESULT frameProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_QUERYENDSESSION) {
        printf("asked\n");
        fflush(stdout);
        return MessageBox(hwnd, "Are you SURE you really want to exit?", "WARNING!", MB_YESNO | MB_DEFBUTTON2) == IDYES;
    }
    return DefWindowProc(hwnd, message, wParam, lParam);
}

}

int main()
{
    headless::start(headless::BoxPolicy::Scripted);
    headless::setEcho(false);
    WNDCLASS windowClass{};
    windowClass.lpfnWndProc = frameProcedure;
    windowClass.lpszClassName = "SessionChild";
    RegisterClass(&windowClass);
    HWND main = CreateWindow("SessionChild", "Child", WS_CAPTION | WS_VISIBLE, 0, 0, 100, 50, nullptr, nullptr, nullptr, nullptr);
    installSessionEndSignals();
    printf("ready\n");
    fflush(stdout);
    MSG message;
    while (GetMessage(&message, nullptr, 0, 0)) {
        TranslateMessage(&message);
        DispatchMessage(&message);
    }
    DestroyWindow(main);
    return 0;
}

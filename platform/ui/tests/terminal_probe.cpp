// A program for the terminal front-end's end-to-end tests: its main window
// holds a control of every kind, its menu opens a modal dialog and starts a
// worker that counts on the status line, and its buttons answer on the status
// line and in the trace, so a test reading the screen sees what each key did.
//
// Trace lines (standard output): "probe started <pid>", "ok name=<name>
// secret=<length>", "apply <Yes|No>", "session end asked", "session end
// <agreed|refused>", "probe ended".
#include "platform/ui/terminal.h"
#include "platform/ui/ui.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace {

// The dialog item functions below find the main window's controls by these ids.
constexpr int NAME_FIELD = 101;
constexpr int SECRET_FIELD = 102;
constexpr int BODY_FIELD = 103;
constexpr int ITEM_LIST = 104;
constexpr int CHOICE_LIST = 105;
// First of three consecutive radio ids, 107 to 109, that fillLists hands to CheckRadioButton as
// one group.
constexpr int RED_BUTTON = 107;
constexpr int APPLY_BUTTON = 110;
constexpr int STATUS_BAR = 9000;
constexpr UINT FILL_LISTS = WM_USER + 1;
constexpr UINT ABOUT_COMMAND = 40001;
constexpr UINT TICKS_COMMAND = 40002;
constexpr UINT EXIT_COMMAND = 40003;
// The worker's count and pace: long enough to type over, short enough to wait for.
constexpr int TICKS = 60;
// 60 ticks of 50 ms take about 3 s, which must stay under the 5 s that the tmux test waits for
// "Ticks done".
constexpr int TICK_MILLISECONDS = 50;

// Set once in WM_CREATE, then used by status() from the window's thread and from the worker.
HWND statusBar = nullptr;

void status(const char* text)
{
    // SendMessage returns only once the text has been handled, so callers may pass a local buffer,
    // as countTicks does.
    SendMessage(statusBar, SB_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
}

void trace(const char* text)
{
    printf("%s\n", text);
    // Output sent to a file is buffered in blocks; without the flush a test polling the file would
    // not see the line in time.
    fflush(stdout);
}

INT_PTR aboutProc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    if (message == WM_INITDIALOG)
        return TRUE;
    if (message == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
        EndDialog(dialog, LOWORD(wParam));
        return TRUE;
    }
    return FALSE;
}

void countTicks()
{
    for (int i = 1; i <= TICKS; ++i) {
        char text[32];
        snprintf(text, sizeof text, "Tick %d", i);
        status(text);
        std::this_thread::sleep_for(std::chrono::milliseconds(TICK_MILLISECONDS));
    }
    status("Ticks done");
}

void fillLists(HWND window)
{
    // Added from 12 down to 1, yet the tests expect "Item 01" on the top row, so the list has to
    // sort. The two digits make text order match number order: "Item 02" comes before "Item 10".
    for (int i = 12; i >= 1; --i) {
        char item[16];
        snprintf(item, sizeof item, "Item %02d", i);
        SendDlgItemMessage(window, ITEM_LIST, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
    }
    for (const char* choice : {"Gamma", "Alpha", "Delta", "Beta"})
        SendDlgItemMessage(window, CHOICE_LIST, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(choice));
    // The index counts in sorted order (Alpha, Beta, Delta, Gamma), so 1 selects Beta, the choice
    // that the tests wait for.
    SendDlgItemMessage(window, CHOICE_LIST, CB_SETCURSEL, 1, 0);
    CheckRadioButton(window, RED_BUTTON, RED_BUTTON + 2, RED_BUTTON);
    SetDlgItemText(window, BODY_FIELD, "First line\r\nSecond line");
}

void command(HWND window, int id)
{
    switch (id) {
    case IDOK: {
        // Each buffer holds 63 characters and the terminator; longer text is cut. The longest name
        // typed by the tests has 42.
        char name[64] = "", secret[64] = "";
        GetDlgItemText(window, NAME_FIELD, name, sizeof name);
        GetDlgItemText(window, SECRET_FIELD, secret, sizeof secret);
        std::string shown = std::string("OK pressed: ") + name;
        status(shown.c_str());
        // Only the secret's length goes into the trace, never its text.
        printf("ok name=%s secret=%zu\n", name, std::string(secret).size());
        fflush(stdout);
        return;
    }
    case IDCANCEL:
        status("Cancel pressed");
        return;
    case APPLY_BUTTON: {
        // Returns only when the box is answered; any answer but Yes counts as No.
        int answer = MessageBox(window, "Apply the settings?", "Probe", MB_YESNO | MB_ICONQUESTION);
        status(answer == IDYES ? "Apply: Yes" : "Apply: No");
        trace(answer == IDYES ? "apply Yes" : "apply No");
        return;
    }
    case ABOUT_COMMAND:
        DialogBox(GetModuleHandle(nullptr), "PROBEABOUT", window, aboutProc);
        status("About closed");
        return;
    case TICKS_COMMAND:
        // Counting here would hold up the message loop for the whole 3 s, and typing with it.
        std::thread(countTicks).detach();
        return;
    case EXIT_COMMAND:
        DestroyWindow(window);
        return;
    default:
        return;
    }
}

// Returns null for an id without help, on which frameProc leaves the status line as it is.
const char* menuHelp(UINT id)
{
    switch (id) {
    case ABOUT_COMMAND:
        return "About the probe";
    case TICKS_COMMAND:
        return "Count on the status line";
    case EXIT_COMMAND:
        return "Leave the probe";
    default:
        return nullptr;
    }
}

LRESULT frameProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CREATE:
        InitCommonControls();
        statusBar = CreateStatusWindow(WS_CHILD | WS_VISIBLE | WS_BORDER, "Ready", window, STATUS_BAR);
        // Posted, not called: a dialog's controls are created after its own WM_CREATE, so there is
        // nothing to fill yet.
        PostMessage(window, FILL_LISTS, 0, 0);
        return 0;
    case FILL_LISTS:
        fillLists(window);
        return 0;
    case WM_SIZE:
        SendMessage(statusBar, WM_SIZE, wParam, lParam);
        return 0;
    case WM_COMMAND:
        command(window, LOWORD(wParam));
        return 0;
    case WM_MENUSELECT:
        // This pair of values means that the menu has closed, so the last help text is cleared.
        if (HIWORD(wParam) == 0xFFFF && lParam == 0)
            status("");
        else if (const char* help = menuHelp(LOWORD(wParam)))
            status(help);
        return 0;
    case WM_CLOSE:
        DestroyWindow(window);
        return 0;
    case WM_QUERYENDSESSION: {
        trace("session end asked");
        int answer = MessageBox(window, "End the session?", "Probe", MB_YESNO);
        // TRUE agrees to the end of the session; WM_ENDSESSION then brings the outcome in wParam.
        return answer == IDYES ? TRUE : FALSE;
    }
    case WM_ENDSESSION:
        trace(wParam ? "session end agreed" : "session end refused");
        return 0;
    case WM_DESTROY:
        // Makes GetMessage return 0, which ends the loop in main.
        PostQuitMessage(0);
        return 0;
    default:
        return DefDlgProc(window, message, wParam, lParam);
    }
}

}

int main()
{
    std::string why;
    if (!terminal::start(&why)) {
        fprintf(stderr, "terminal_probe: %s\n", why.c_str());
        return 2;
    }
    printf("probe started %d\n", static_cast<int>(getpid()));
    fflush(stdout);

    WNDCLASS frameClass{};
    frameClass.lpfnWndProc = frameProc;
    // DefDlgProc keeps its dialog state in these extra window bytes, so a class that uses it must
    // reserve them.
    frameClass.cbWndExtra = DLGWINDOWEXTRA;
    frameClass.hInstance = GetModuleHandle(nullptr);
    frameClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(LTGRAY_BRUSH));
    frameClass.lpszClassName = "PROBE_FRAME_CLASS";
    if (!RegisterClass(&frameClass)) {
        terminal::stop();
        return 1;
    }
    // Without a dialog procedure, messages go straight to the class's frameProc; the class must be
    // registered by now.
    HWND window = CreateDialog(GetModuleHandle(nullptr), "PROBEMAIN", nullptr, nullptr);
    if (!window) {
        terminal::stop();
        fprintf(stderr, "terminal_probe: cannot create the main window\n");
        return 1;
    }
    ShowWindow(window, SW_SHOW);
    UpdateWindow(window);

    MSG message;
    while (GetMessage(&message, nullptr, 0, 0)) {
        // Tab, Enter and Escape are handled here as dialog keys; a message taken this way must not
        // be dispatched again.
        if (!IsDialogMessage(window, &message)) {
            TranslateMessage(&message);
            DispatchMessage(&message);
        }
    }
    terminal::stop();
    // Written after the stop, so the line tells a waiting test that the front-end has shut down
    // too.
    trace("probe ended");
    return 0;
}

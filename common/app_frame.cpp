#include "common/app_frame.h"

#include "common/mail_security_dialog.h"
#include "common/odbc_access.h"
#include "common/report.h"
#include "common/trace.h"
#include "common/worker_state.h"
#include "platform/net/net.h"
#include "platform/ui/ui.h"

#include <cstdio>

HINSTANCE instanceHandle = nullptr;
HWND mainWindowHandle = nullptr;
HWND statusBarHandle = nullptr;

namespace {

const FrameProgram* frameProgram = nullptr;
void (*afterSettingsLoaded)(HWND) = nullptr;

constexpr const char* WARNING_TITLE = "WARNING!";
// The socket layer's version asked for: 2.0.
constexpr unsigned short SOCKETS_VERSION = 2;
// WM_MENUSELECT's flags when the menu has closed.
constexpr WORD MENU_CLOSED = 0xFFFF;
// While a closing window waits for its background process to stop, it looks
// this often whether it has; the id is apart from the programs' own timers.
constexpr UINT_PTR STOP_WAIT_TIMER_ID = 9001;
constexpr UINT STOP_WAIT_MS = 20;
constexpr const char* GENERIC_STOPPING_STATUS = "Exiting when the running process has stopped...";

// Set once the user has agreed to close while a background process ran: the
// window goes when the process has stopped, or at once on a second request.
bool closingWhenStopped = false;

// The status line is the status bar's first pane; a box is owned by the main
// window and holds only the thread that shows it; posts go to the main window.
class FrameReportSink final : public ReportSink {
public:
    void status(const char* text) override
    {
        if (statusBarHandle)
            SendMessage(statusBarHandle, SB_SETTEXT, 0 | SBT_POPOUT, reinterpret_cast<LPARAM>(text));
    }
    int box(const char* text, const char* title, UINT style) override
    {
        return MessageBox(mainWindowHandle, text, title, style);
    }
    void post(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        PostMessage(mainWindowHandle, message, wParam, lParam);
    }
};

FrameReportSink frameReportSink;

// The first step of both confirmations: false when the user chose to keep a
// running background process.
bool confirmRunningProcess()
{
    if (!processRunning)
        return true;
    return messageBox(frameProgram->runningWarning, WARNING_TITLE, MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) != IDNO;
}

void offerToSave(HWND window)
{
    if (messageBox(SAVE_QUESTION, SAVE_QUESTION_TITLE, MB_YESNO) == IDYES)
        saveSettings(window);
}

// The window stays, with its status line, until the worker has let go of
// the data source and the mail server: freeing ODBC under a worker that still
// stores rows fails, and a session cut short deletes nothing it was asked to.
void closeWhenStopped(HWND window)
{
    closingWhenStopped = true;
    stopBackgroundProcess();
    if (frameProgram->stopWorker)
        frameProgram->stopWorker();
    if (!SetTimer(window, STOP_WAIT_TIMER_ID, STOP_WAIT_MS, nullptr))
        DestroyWindow(window);
}

void closeConfirmation(HWND window)
{
    // A second request ends at once.
    if (closingWhenStopped) {
        DestroyWindow(window);
        return;
    }
    if (!confirmRunningProcess())
        return;
    bool running = processRunning != 0;
    offerToSave(window);
    if (running && processRunning)
        closeWhenStopped(window);
    else
        DestroyWindow(window);
}

void stopWaitTick(HWND window)
{
    // A worker may come to wait for the user only after the stop was asked.
    if (processRunning) {
        if (frameProgram->stopWorker)
            frameProgram->stopWorker();
        return;
    }
    KillTimer(window, STOP_WAIT_TIMER_ID);
    DestroyWindow(window);
}

void menuHelp(WPARAM wParam, LPARAM lParam)
{
    WORD item = LOWORD(wParam);
    WORD flags = HIWORD(wParam);
    if (flags == MENU_CLOSED && lParam == 0) {
        showStatus("");
        return;
    }
    if (flags & MF_SEPARATOR)
        return;
    if (flags & MF_POPUP) {
        if (!(flags & MF_SYSMENU) && item == 0)
            showStatus("Save Configuration, About, and Exit");
        else if (!(flags & MF_SYSMENU) && item == 1)
            showStatus("Mail server port, security and sign-on");
        return;
    }
    if (item == IDM_ABOUT)
        showStatus("About Rowcaster");
    else if (item == IDM_EXIT)
        showStatus("Exit Rowcaster");
    else if (item == frameProgram->saveCommand)
        showStatus("Save current configuration");
    else if (item == IDM_MAIL_SECURITY)
        showStatus("Port, connection security, CA file and sign-on of the mail server");
}

LRESULT command(HWND window, WPARAM wParam, LPARAM lParam)
{
    UINT id = LOWORD(wParam);
    if (id == IDM_ABOUT) {
        DialogBox(instanceHandle, "ABOUTDIALOG", window, AboutProc);
        return 0;
    }
    if (id == IDM_EXIT) {
        SendMessage(window, WM_CLOSE, 0, 0);
        return 0;
    }
    if (id == frameProgram->saveCommand) {
        saveSettings(window);
        return 0;
    }
    if (id == IDM_MAIL_SECURITY && frameProgram->mailSecurity) {
        DialogBoxParam(instanceHandle, MAIL_SECURITY_DIALOG, window, MailSecurityProc,
                       reinterpret_cast<LPARAM>(frameProgram));
        return 0;
    }
    LRESULT result = 0;
    if (frameProgram->windowMessage)
        frameProgram->windowMessage(window, WM_COMMAND, wParam, lParam, &result);
    return result;
}

}

INT_PTR lightGreyColours(UINT message, WPARAM wParam)
{
    if (message == WM_CTLCOLORSTATIC)
        SetBkColor(reinterpret_cast<HDC>(wParam), LIGHT_GREY);
    return reinterpret_cast<INT_PTR>(GetStockObject(LTGRAY_BRUSH));
}

extern "C" LRESULT FrameWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CREATE:
        InitCommonControls();
        mainWindowHandle = window;
        statusBarHandle = CreateStatusWindow(WS_CHILD | WS_VISIBLE | WS_BORDER, "", window, STATUS_BAR_ID);
        showStatus("Ready");
        PostMessage(window, WM_LOAD_SETTINGS, 0, 0);
        return 0;
    case WM_LOAD_SETTINGS:
        if (frameProgram->prepareSettingFields)
            frameProgram->prepareSettingFields(window, wParam);
        loadSettings(window);
        if (afterSettingsLoaded)
            afterSettingsLoaded(window);
        return 0;
    case WM_SIZE:
        if (statusBarHandle)
            SendMessage(statusBarHandle, WM_SIZE, wParam, lParam);
        return 0;
    case WM_CLOSE:
        closeConfirmation(window);
        return 0;
    case WM_QUERYENDSESSION: {
        // A second request ends at once.
        if (closingWhenStopped)
            return DefDlgProc(window, message, wParam, lParam);
        if (!confirmRunningProcess())
            return FALSE;
        bool running = processRunning != 0;
        offerToSave(window);
        // The session ends through the window's closing once the process has
        // stopped, so the answer now is not yet.
        if (running && processRunning) {
            closeWhenStopped(window);
            return FALSE;
        }
        return DefDlgProc(window, message, wParam, lParam);
    }
    case WM_TIMER:
        if (wParam == STOP_WAIT_TIMER_ID) {
            stopWaitTick(window);
            return 0;
        }
        break;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    case WM_COMMAND:
        return command(window, wParam, lParam);
    case WM_MENUSELECT:
        menuHelp(wParam, lParam);
        return 0;
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORDLG:
        return static_cast<LRESULT>(lightGreyColours(message, wParam));
    default:
        break;
    }
    LRESULT result = 0;
    if (frameProgram->windowMessage && frameProgram->windowMessage(window, message, wParam, lParam, &result))
        return result;
    return DefDlgProc(window, message, wParam, lParam);
}

void stopBackgroundProcess()
{
    stopRequested = 1;
    showStatus(frameProgram && frameProgram->stoppingStatus ? frameProgram->stoppingStatus : GENERIC_STOPPING_STATUS);
}

extern "C" INT_PTR AboutProc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    switch (message) {
    case WM_INITDIALOG: {
        char version[16];
        snprintf(version, sizeof version, "%d.%d", VERSION_MAJOR, frameProgram->minorVersion);
        SetDlgItemText(dialog, IDC_ABOUT_VERSION, version);
        SetDlgItemText(dialog, IDC_ABOUT_DATE, __DATE__);
        SetDlgItemText(dialog, IDC_ABOUT_TIME, __TIME__);
        return TRUE;
    }
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK) {
            EndDialog(dialog, 1);
            return TRUE;
        }
        if (LOWORD(wParam) == IDCANCEL) {
            EndDialog(dialog, 0);
            return TRUE;
        }
        return FALSE;
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORDLG:
        return lightGreyColours(message, wParam);
    default:
        return FALSE;
    }
}

namespace {

// What a finished run leaves behind, so that the frame can start again in
// the same process (the tests do); the process usually ends right after.
void clearFrame()
{
    if (mainWindowHandle && IsWindow(mainWindowHandle))
        DestroyWindow(mainWindowHandle);
    UnregisterClass(FRAME_WINDOW_CLASS, instanceHandle);
    setReportSink(nullptr);
    mainWindowHandle = nullptr;
    statusBarHandle = nullptr;
    afterSettingsLoaded = nullptr;
    closingWhenStopped = false;
}

}

int runApplicationFrame(const FrameProgram& program, int showCommand, void (*settingsLoaded)(HWND))
{
    instanceHandle = GetModuleHandle(nullptr);
    processRunning = 0;
    stopRequested = 0;
    closingWhenStopped = false;
    frameProgram = &program;
    afterSettingsLoaded = settingsLoaded;
    useSettingTable(program.settings);
    traceOdbcErrors(program.tracesOdbcErrors);
    setReportSink(&frameReportSink);

    WNDCLASS windowClass{};
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = FrameWndProc;
    windowClass.cbClsExtra = 0;
    windowClass.cbWndExtra = DLGWINDOWEXTRA;
    windowClass.hInstance = instanceHandle;
    windowClass.hIcon = LoadIcon(instanceHandle, "RCICON");
    windowClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(GetStockObject(LTGRAY_BRUSH));
    windowClass.lpszClassName = FRAME_WINDOW_CLASS;
    if (!RegisterClass(&windowClass)) {
        setReportSink(nullptr);
        return 0;
    }

    HWND window = CreateDialog(instanceHandle, "MAINFORM", nullptr, nullptr);
    // Without its window the loop would wait for a quit message nobody can send.
    if (!window) {
        clearFrame();
        return 0;
    }
    mainWindowHandle = window;
    ShowWindow(window, showCommand);
    UpdateWindow(window);

    WSADATA socketsData;
    if (WSAStartup(SOCKETS_VERSION, &socketsData) != 0) {
        showErrorBox("Can't initialize Windows Sockets!");
        clearFrame();
        return 0;
    }
    if (openOdbcEnvironment(&environmentHandle) != 0) {
        showErrorBox("Can't initialize ODBC driver!");
        clearFrame();
        return 0;
    }

    MSG message;
    while (GetMessage(&message, nullptr, 0, 0) > 0) {
        if (!IsDialogMessage(window, &message)) {
            TranslateMessage(&message);
            DispatchMessage(&message);
        }
    }

    // Only a second request to close leaves a worker running here: its
    // connection and the environment stay for the process's end to release,
    // rather than being freed under it.
    if (processRunning) {
        trace("Shut-down with the background process still running; ODBC left to the process's end.\n");
    } else {
        if (program.closeDataSource)
            program.closeDataSource();
        if (closeOdbcEnvironment(environmentHandle) != 0)
            showErrorBox("Error de-initializing ODBC driver.");
        environmentHandle = SQL_NULL_HENV;
    }
    if (program.closeMailConnection)
        program.closeMailConnection();
    WSACleanup();
    traceFlush();
    clearFrame();
    return 0;
}

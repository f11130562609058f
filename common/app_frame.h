#pragma once
// The application frame both programs share: the entry routine with its
// start-up and shut-down order, the main window's class and the messages
// every main window handles alike (status bar, File menu and its help texts,
// close and end-of-session confirmations, About box, light grey colours,
// loading the settings). Each program describes the rest of its main window
// in a FrameProgram.
#include "common/settings_store.h"
#include "platform/ui/ui_types.h"

constexpr const char* FRAME_WINDOW_CLASS = "FRAME_WINDOW_CLASS";
constexpr int STATUS_BAR_ID = 9000;

// Posted by the main window to itself at creation; loads the settings.
constexpr UINT WM_LOAD_SETTINGS = WM_USER + 1;

// The File menu.
constexpr UINT IDM_ABOUT = 40001;
constexpr UINT IDM_EXIT = 40003;
constexpr UINT IDM_SAVE_INCOMING = 40004;
constexpr UINT IDM_SAVE_OUTGOING = 40005;
// The Options menu, beside File: the mail server security dialog.
constexpr UINT IDM_MAIL_SECURITY = 40006;

// The About box's fields filled at run time.
constexpr int IDC_ABOUT_VERSION = 1013;
constexpr int IDC_ABOUT_DATE = 1014;
constexpr int IDC_ABOUT_TIME = 1015;

// Asked on closing and at the end of the session.
constexpr const char* SAVE_QUESTION = "Save current configuration?";
constexpr const char* SAVE_QUESTION_TITLE = "Rowcaster";

constexpr int VERSION_MAJOR = 1;

struct ServerConnectionRules;
struct MailSecurityRules;

struct FrameProgram {
    const char* name;           // the executable's name, for messages
    int minorVersion;           // shown as "1.<minor>"
    UINT saveCommand;           // File > Save configuration
    const char* runningWarning; // asked before closing while a background process runs
    const SettingTable* settings;
    // The mail server the program talks to; its protocol and port also show in --help.
    const ServerConnectionRules* mailServer;
    // Whether every ODBC error report is also traced.
    bool tracesOdbcErrors;
    // The main window's fields the command line may fill (0: the program has none).
    int serverField;
    int mailUserField;
    int mailPasswordField;
    const char* mailPasswordVariable;  // the environment variable that fills mailPasswordField
    int dataSourceField;
    int dataSourceUserField;
    int dataSourcePasswordField;
    // Runs when the main window handles WM_USER+1, before the settings are loaded; may be null.
    void (*prepareSettingFields)(HWND mainWindow, WPARAM wParam);
    // The program's own messages: every message the frame does not handle
    // itself, and the commands other than the File menu's. True when handled,
    // with the answer in *result. May be null.
    bool (*windowMessage)(HWND mainWindow, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
    // Shut-down steps: before the ODBC environment is freed, and after it. May be null.
    void (*closeDataSource)();
    void (*closeMailConnection)();
    // The mail server security settings and their dialog (Options menu); null: none.
    const MailSecurityRules* mailSecurity = nullptr;
    // Closing while a background process runs asks it to stop (stopRequested)
    // and waits for it, showing this status; null: a generic text.
    const char* stoppingStatus = nullptr;
    // Called once when the stop is asked for, on the window's thread, for a
    // worker that waits for the user rather than for the flag. May be null.
    void (*stopWorker)() = nullptr;
};

extern HINSTANCE instanceHandle;
extern HWND mainWindowHandle;
extern HWND statusBarHandle;

// The entry routine: registers the class, opens MAINFORM, starts the socket
// layer and the ODBC environment, runs the message loop and shuts down.
// settingsLoaded, when given, runs on the main window right after its
// settings are loaded. Returns 0 in every case.
int runApplicationFrame(const FrameProgram& program, int showCommand, void (*settingsLoaded)(HWND mainWindow));

// Asks the running background process to stop at its next safe point
// (stopRequested), with the program's stopping status on the status line.
// The window stays; nothing new starts.
void stopBackgroundProcess();

// The light grey of every window of the programs: the answer to
// WM_CTLCOLORSTATIC and WM_CTLCOLORDLG.
INT_PTR lightGreyColours(UINT message, WPARAM wParam);

extern "C" LRESULT FrameWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
extern "C" INT_PTR AboutProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

#pragma once
// One mailbox check, on the worker thread: the data source connection, kept
// open from one check to the next while the data source settings stay the
// same, then one POP3 session whose messages the processor turns into rows.
#include "common/settings_store.h"
#include "platform/ui/ui_types.h"

#include <atomic>

// The connection a check made is open, and the settings it was made with.
// The flag is written by the worker and read by the window's thread at exit.
extern std::atomic<int> dataSourceConnected;
extern char connectedDsn[DSN_CAPACITY];
extern char connectedDsUserId[DS_USER_ID_CAPACITY];
extern char connectedDsPassword[DS_PASSWORD_CAPACITY];

// "Cant connect to dataset \"%s\"" with the longest data source name.
constexpr int CONNECT_FAILURE_TEXT_CAPACITY = 96;

// Binds the message processor once, when the main window is created: its
// database operations to the connection the worker holds, its two
// disposition options to the check boxes IDC_DELETE_OTHER_MESSAGES and
// IDC_DELETE_PROCESSED_MESSAGES of that window, read at each end of a message.
void bindProcessorToWindow(HWND mainWindow);

// Posted by the worker to the main window as its last act.
constexpr UINT WM_CHECK_ENDED = WM_USER + 2;

// The worker. Clears processRunning and posts WM_CHECK_ENDED to the main
// window as its last acts; ends with exit code 0.
unsigned checkMailThread(void* unused);

// Closes the connection kept between checks, if one is open (program end).
void closeCheckConnection();

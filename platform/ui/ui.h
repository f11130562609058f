#pragma once
// The window system as the programs see it: classes and window procedures,
// dialogs from resource templates, the message loop, timers, focus, the
// controls' messages, message boxes, the open-file dialog and a little GDI.
//
// Rules every caller can count on:
// - A window belongs to the thread that created it; its procedure, and the
//   procedures of the layer's own controls, run only on that thread.
// - SendMessage to a window of another thread blocks until that thread has
//   handled it; while it waits, the sender still handles messages sent to it.
//   A few messages that only read or set a built-in control's own state
//   (BM_GETCHECK, SB_SETTEXT and the status bar's text reads) are carried out
//   at once on the sending thread when the control keeps its own procedure:
//   that state lives under the layer's lock, and a worker reading a check box
//   or showing a status text need not wait for the window's thread to wake.
// - GetMessage hands out sent messages first (it handles them itself), then
//   posted ones, then the quit message, then due timers, and otherwise sleeps.
// - Modal dialogs and message boxes run a nested loop on the calling thread
//   and keep their owner disabled until they end; other threads run on.
// - Coordinates are dialog units throughout: a template's numbers are the
//   window's numbers. A character cell of a front-end is CELL_WIDTH by
//   CELL_HEIGHT units (frontend.h).
#include "platform/ui/ui_types.h"

// ---- Instance, classes, windows ----

// The program's own instance handle (resources are looked up process-wide).
HINSTANCE GetModuleHandle(LPCSTR moduleName);

// Class names match regardless of case. Returns 0 when the name is taken or
// the procedure is missing.
ATOM RegisterClass(const WNDCLASS* windowClass);
BOOL UnregisterClass(LPCSTR className, HINSTANCE instance);

// For a child, `menu` is its control id. Returns nullptr when the class is
// unknown or WM_NCCREATE/WM_CREATE refused (FALSE / -1).
HWND CreateWindowEx(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                    int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);
HWND CreateWindow(LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width, int height, HWND parent,
                  HMENU menu, HINSTANCE instance, LPVOID param);
// Only the owning thread may destroy a window; owned windows and children go first.
BOOL DestroyWindow(HWND window);
BOOL IsWindow(HWND window);

// Returns the previous visibility.
BOOL ShowWindow(HWND window, int command);
// Delivers what the window has pending for display (here: asks its procedure
// and its controls' parent for their colours) at once.
BOOL UpdateWindow(HWND window);
BOOL IsWindowVisible(HWND window);

// Returns nonzero when the window was disabled before. A disabled window
// gets no input; disabling the one holding the focus takes the focus away.
BOOL EnableWindow(HWND window, BOOL enable);
BOOL IsWindowEnabled(HWND window);

// The parent of a child, the owner of an owned top-level window, else nullptr.
HWND GetParent(HWND window);
HWND GetWindow(HWND window, UINT relation);
// True when `window` is a descendant of `parent` through child links.
BOOL IsChild(HWND parent, HWND window);

BOOL SetWindowText(HWND window, LPCSTR text);
int GetWindowText(HWND window, LPSTR buffer, int size);
int GetWindowTextLength(HWND window);

LONG_PTR GetWindowLongPtr(HWND window, int index);
LONG_PTR SetWindowLongPtr(HWND window, int index, LONG_PTR value);
LONG GetWindowLong(HWND window, int index);
int GetDlgCtrlID(HWND window);

BOOL GetClientRect(HWND window, RECT* rect);
BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint);

// ---- Procedures ----

LRESULT DefWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT DefDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CallWindowProc(WNDPROC procedure, HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// ---- Messages ----

LRESULT SendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Delivered like a sent message, but never waits for another thread.
BOOL SendNotifyMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// A null window posts to the calling thread's own queue.
BOOL PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL PostThreadMessage(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exitCode);
DWORD GetCurrentThreadId();
DWORD GetWindowThreadProcessId(HWND window, DWORD* processId);

// Returns 0 for WM_QUIT, -1 for an invalid filter window, nonzero otherwise.
BOOL GetMessage(MSG* message, HWND window, UINT firstMessage, UINT lastMessage);
// Sleeps until something arrives for the calling thread.
BOOL WaitMessage();
// Key downs that make a character post WM_CHAR (WM_SYSCHAR with Alt) ahead of
// anything else in the queue.
BOOL TranslateMessage(const MSG* message);
LRESULT DispatchMessage(const MSG* message);
// The modifier keys as they were when the message being handled was made.
short GetKeyState(int virtualKey);
DWORD GetTickCount();

// ---- Timers ----

// A period of 0 is raised to USER_TIMER_MINIMUM; longer than USER_TIMER_MAXIMUM
// is cut to it. A timer's WM_TIMER comes only when nothing else is waiting, at
// most once per period, and a late one is not made up for.
UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT milliseconds, TIMERPROC procedure);
BOOL KillTimer(HWND window, UINT_PTR id);

// ---- Focus ----

// Only windows of the calling thread can take the focus; a disabled window
// cannot. Returns the window that had it (nullptr when that was another
// thread's). WM_KILLFOCUS carries the new focus, WM_SETFOCUS the old.
HWND SetFocus(HWND window);
// The focus when it is on a window of the calling thread, else nullptr.
HWND GetFocus();
HWND SetCapture(HWND window);
BOOL ReleaseCapture();
HWND GetCapture();

// ---- Dialogs ----

// Templates are resources named regardless of case. A template that names a
// class is driven by that class's procedure (WM_CREATE arrives before the
// dialog's controls exist); otherwise the built-in dialog class runs
// `procedure` through DefDlgProc.
HWND CreateDialogParam(HINSTANCE instance, LPCSTR templateName, HWND owner, DLGPROC procedure, LPARAM initParam);
HWND CreateDialog(HINSTANCE instance, LPCSTR templateName, HWND owner, DLGPROC procedure);
// Runs the dialog modally on the calling thread; returns EndDialog's result,
// or -1 when it could not be created.
INT_PTR DialogBoxParam(HINSTANCE instance, LPCSTR templateName, HWND owner, DLGPROC procedure, LPARAM initParam);
INT_PTR DialogBox(HINSTANCE instance, LPCSTR templateName, HWND owner, DLGPROC procedure);
BOOL EndDialog(HWND dialog, INT_PTR result);
// Handles the keyboard for the dialog (Tab, arrows, Enter, Escape, mnemonics)
// and dispatches everything else meant for it; FALSE when the message is not
// for the dialog or its controls.
BOOL IsDialogMessage(HWND dialog, MSG* message);
HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous);
HWND GetNextDlgGroupItem(HWND dialog, HWND control, BOOL previous);

HWND GetDlgItem(HWND dialog, int id);
LRESULT SendDlgItemMessage(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam);
BOOL SetDlgItemText(HWND dialog, int id, LPCSTR text);
UINT GetDlgItemText(HWND dialog, int id, LPSTR buffer, int size);
BOOL CheckDlgButton(HWND dialog, int id, UINT check);
UINT IsDlgButtonChecked(HWND dialog, int id);
BOOL CheckRadioButton(HWND dialog, int firstId, int lastId, int checkId);

// ---- Message boxes, beeps ----

// Modal on the calling thread, owner disabled while it shows. Returns the
// button chosen (IDOK, IDYES, ...), or 0 when no box could be made.
int MessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
// ---- Keys help ----
// F1 shows a box with the window system's keys (menus, mnemonics, Tab, Enter,
// Escape, Space, arrows) and, under them, the program's own, given here as
// lines of text; the text is copied.
void SetKeysHelp(LPCSTR programKeys);
BOOL MessageBeep(UINT type);

// ---- Menus ----

HMENU LoadMenu(HINSTANCE instance, LPCSTR name);
BOOL DestroyMenu(HMENU menu);
HMENU GetMenu(HWND window);
HMENU GetSubMenu(HMENU menu, int position);
int GetMenuItemCount(HMENU menu);
UINT GetMenuItemID(HMENU menu, int position);
BOOL EnableMenuItem(HMENU menu, UINT item, UINT flags);
DWORD CheckMenuItem(HMENU menu, UINT item, UINT flags);

// ---- Resources ----

HICON LoadIcon(HINSTANCE instance, LPCSTR name);
HCURSOR LoadCursor(HINSTANCE instance, LPCSTR name);
HBITMAP LoadBitmap(HINSTANCE instance, LPCSTR name);

// ---- Common controls ----

void InitCommonControls();
HWND CreateStatusWindow(LONG style, LPCSTR text, HWND parent, UINT id);

// ---- GDI: fonts, brushes, colours as plain objects ----

HFONT CreateFont(int height, int width, int escapement, int orientation, int weight, DWORD italic, DWORD underline,
                 DWORD strikeOut, DWORD charSet, DWORD outputPrecision, DWORD clipPrecision, DWORD quality,
                 DWORD pitchAndFamily, LPCSTR face);
HBRUSH CreateSolidBrush(COLORREF colour);
HGDIOBJ GetStockObject(int object);
BOOL DeleteObject(HGDIOBJ object);
HDC GetDC(HWND window);
int ReleaseDC(HWND window, HDC dc);
int GetDeviceCaps(HDC dc, int index);
COLORREF SetBkColor(HDC dc, COLORREF colour);
COLORREF SetTextColor(HDC dc, COLORREF colour);
DWORD GetSysColor(int index);
HBRUSH GetSysColorBrush(int index);
int MulDiv(int number, int numerator, int denominator);

// ---- Common dialogs ----

// The open-file dialog, built from the layer's own controls: a name or path
// field, the folder being listed and its entries, and the file types.
// TRUE with lpstrFile holding the full path and lpstrFileTitle the name;
// FALSE when cancelled (CommDlgExtendedError() 0) or on an error.
BOOL GetOpenFileName(OPENFILENAME* request);
// The same dialog to name a file to write: its folder must exist, lpstrDefExt
// is added to a name without an extension, and with OFN_OVERWRITEPROMPT a
// Yes/No box asks before an existing file is chosen.
BOOL GetSaveFileName(OPENFILENAME* request);
DWORD CommDlgExtendedError();

#pragma once
// Inside the window system: the layer's own control classes and what their
// procedures share.
#include "platform/ui/model.h"

#include <memory>

namespace ui {

// The built-in class names.
constexpr const char* DIALOG_CLASS = "#32770";
constexpr const char* BUTTON_CLASS = "Button";
constexpr const char* STATIC_CLASS = "Static";
constexpr const char* EDIT_CLASS = "Edit";
constexpr const char* LISTBOX_CLASS = "ListBox";
constexpr const char* COMBOBOX_CLASS = "ComboBox";

LRESULT buttonProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT staticProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT editProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT listBoxProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT comboBoxProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT statusBarProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// True when a message to a window with this procedure can be carried out on
// any thread: the built-in procedure's handling of it touches only the
// control's state, under the lock, and calls no other procedure.
bool handledOnAnyThread(WNDPROC procedure, UINT message);

// The control's data of the given type, the lock held; nullptr if it has none.
template <class T>
T* controlDataLocked(HWND hwnd)
{
    Window* window = windowLocked(hwnd);
    return window ? dynamic_cast<T*>(window->control.get()) : nullptr;
}

// The siblings in the same group as `control` (WS_GROUP starts a group), in
// creation order, the lock held.
std::vector<HWND> groupOfLocked(HWND control);

// A pointer message's point.
inline POINT pointOf(LPARAM lParam)
{
    return POINT{static_cast<LONG>(static_cast<short>(LOWORD(static_cast<uintptr_t>(lParam)))),
                 static_cast<LONG>(static_cast<short>(HIWORD(static_cast<uintptr_t>(lParam))))};
}

// Copies a text into a caller's buffer of `size` bytes, cut to fit and
// terminated; returns the bytes copied.
LRESULT copyText(const std::string& text, WPARAM size, LPARAM buffer);

// The inside of a bordered box control (list, multi-line edit) in cells.
struct Interior {
    int left = 0, top = 0;      // offset of the first cell, in units
    int columns = 1, rows = 1;
};
Interior interiorOf(const RECT& rect, DWORD style, bool boxed);

// Where a box control's view stands along one of its bars: the first line,
// item or column in view, how many show, and how many there are.
struct ScrollRange {
    int first = 0, shown = 1, total = 0;
};

// A left press at `p` on the scroll bars of a box control whose interior is
// `in` (WS_VSCROLL and WS_HSCROLL in `style` say which bars it has): an arrow
// scrolls its range a step, the trough beside the thumb a page. The bars lie
// in the column right of the interior and the row below it; presses in the
// border beside a bar's end count as its arrow, where the desktop draws the
// arrow buttons. False when `p` is on no bar.
bool scrollBarPress(const Interior& in, DWORD style, POINT p, ScrollRange& vertical, ScrollRange& horizontal);

// Images (images.cpp): the picture an icon or bitmap handle shows.
bool imagePicture(HANDLE image, std::string* name, std::vector<std::string>* rows);

// An edit's context menu at a screen point (edit_context_menu.cpp): Cut,
// Copy, Paste, Delete and Select All, each sent to the edit as its message.
void showEditContextMenu(HWND edit, POINT at);

// F1: a box with the keys of the window system and the program's own keys
// (SetKeysHelp), owned by `window`'s top-level window. Not again while one shows.
void showKeysHelp(HWND window);

}

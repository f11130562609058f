// The classes the layer brings: the dialog class and the controls.
#include "platform/ui/controls.h"
#include "platform/ui/ui.h"
#include "platform/ui/utf8.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace ui {

namespace {

// Adds nothing of its own: what a dialog does by default comes from DefDlgProc, so this exists to
// give the class a procedure.
LRESULT dialogProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefDlgProc(hwnd, message, wParam, lParam);
}

// The caller holds the model's lock. Nothing here looks for a class of the same name, so a second
// call with one would append a duplicate; the once flag in ensureBuiltinClasses prevents that.
void addLocked(const char* name, WNDPROC procedure, ControlKind kind, int extra)
{
    auto windowClass = std::make_shared<WindowClass>();
    windowClass->name = name;
    windowClass->procedure = procedure;
    windowClass->builtin = true;
    windowClass->kind = kind;
    windowClass->windowExtra = extra;
    model().classes.push_back(windowClass);
}

}

void ensureBuiltinClasses()
{
    // Threads that arrive together wait until the first has registered everything, so each caller
    // returns to a complete list. Later calls do not take the model's lock.
    static std::once_flag once;
    std::call_once(once, [] {
        ModelLock hold(model().lock);
        addLocked(DIALOG_CLASS, dialogProcedure, ControlKind::Window, DLGWINDOWEXTRA);
        addLocked(BUTTON_CLASS, buttonProcedure, ControlKind::PushButton, 0);
        addLocked(STATIC_CLASS, staticProcedure, ControlKind::Static, 0);
        addLocked(EDIT_CLASS, editProcedure, ControlKind::Edit, 0);
        addLocked(LISTBOX_CLASS, listBoxProcedure, ControlKind::ListBox, 0);
        addLocked(COMBOBOX_CLASS, comboBoxProcedure, ControlKind::ComboBox, 0);
        addLocked(STATUSCLASSNAME, statusBarProcedure, ControlKind::StatusBar, 0);
    });
}

// Goes by the procedure's address, so a window whose procedure has been replaced by another gets
// false for these messages too.
bool handledOnAnyThread(WNDPROC procedure, UINT message)
{
    if (procedure == buttonProcedure)
        return message == BM_GETCHECK;
    if (procedure == statusBarProcedure)
        return message == SB_SETTEXT || message == SB_GETTEXT || message == SB_GETTEXTLENGTH;
    return false;
}

LRESULT copyText(const std::string& text, WPARAM size, LPARAM buffer)
{
    // The size counts the terminator. Zero has to leave here, because size - 1 below would wrap
    // round to a huge limit.
    if (!buffer || size == 0)
        return 0;
    // A short buffer gets whole characters only: half of one is no text at all.
    size_t n = utf8::boundaryAtOrBefore(text, std::min(text.size(), static_cast<size_t>(size) - 1));
    // n is at most size - 1, which leaves room for the terminator. With "abé" (four bytes) and
    // size 4 the limit of 3 falls inside the é, so n is 2 and 2 is returned.
    memcpy(reinterpret_cast<char*>(buffer), text.data(), n);
    reinterpret_cast<char*>(buffer)[n] = '\0';
    return static_cast<LRESULT>(n);
}

// Only the size of rect counts; left and top are offsets from the control's own corner. Without
// boxed, the border and the horizontal bar take no room, but a vertical bar still costs a column.
Interior interiorOf(const RECT& rect, DWORD style, bool boxed)
{
    Interior inside;
    int width = rect.right - rect.left;
    int height = rect.bottom - rect.top;
    if (boxed && (style & WS_BORDER)) {
        inside.left = CELL_WIDTH;
        inside.top = CELL_HEIGHT;
        width -= 2 * CELL_WIDTH;
        height -= 2 * CELL_HEIGHT;
    }
    if (style & WS_VSCROLL)
        width -= CELL_WIDTH;
    if (boxed && (style & WS_HSCROLL))
        height -= CELL_HEIGHT;
    // Division drops a partly covered cell, and a control too small for its frame still gets one
    // cell. A boxed control 20 cells wide with a border and a vertical bar has 20 - 2 - 1 = 17
    // columns.
    inside.columns = std::max(1, width / CELL_WIDTH);
    inside.rows = std::max(1, height / CELL_HEIGHT);
    return inside;
}

namespace {

// A press on cell `cell` of a bar `length` cells long: arrows at its ends,
// then the trough, where the thumb is the one cell the terminal draws.
void pressAlong(int cell, int length, ScrollRange& range)
{
    // The highest first line that still fills the view; 0 when everything fits, and then no press
    // can move the range.
    int last = std::max(0, range.total - range.shown);
    int step = 0;
    if (cell <= 0)
        step = -1;
    else if (cell >= length - 1)
        step = 1;
    else if (last > 0) {
        // Reaching this branch means length is at least 3, so the factor is not negative. The
        // thumb runs from cell 1 to length - 2. With length 10, total 50, shown 10 and first 20,
        // last is 40 and the thumb is at 1 + 20 * 7 / 40 = 4; a press on cell 8 pages on to 30.
        int thumb = 1 + std::clamp(range.first, 0, last) * (length - 3) / last;
        if (cell != thumb)
            step = (cell < thumb ? -1 : 1) * std::max(1, range.shown);
    }
    // Clamping also brings back a first that was out of range before the press, even when step is
    // 0.
    range.first = std::clamp(range.first + step, 0, last);
}

}

// True means that the press fell on a bar, even if the range could not move. The vertical bar is
// tested first, so it gets the corner where both bars meet.
bool scrollBarPress(const Interior& in, DWORD style, POINT p, ScrollRange& vertical, ScrollRange& horizontal)
{
    int barLeft = in.left + in.columns * CELL_WIDTH;
    int barTop = in.top + in.rows * CELL_HEIGHT;
    if ((style & WS_VSCROLL) && p.x >= barLeft) {
        pressAlong((p.y - in.top) / CELL_HEIGHT, in.rows, vertical);
        return true;
    }
    if ((style & WS_HSCROLL) && p.y >= barTop) {
        pressAlong((p.x - in.left) / CELL_WIDTH, in.columns, horizontal);
        return true;
    }
    return false;
}

}

using namespace ui;

void InitCommonControls()
{
    ensureBuiltinClasses();
}

HWND CreateStatusWindow(LONG style, LPCSTR text, HWND parent, UINT id)
{
    // The id travels in the menu argument, as CreateWindowEx expects for a child window. The size
    // is given as zero.
    return CreateWindowEx(0, STATUSCLASSNAME, text, static_cast<DWORD>(style) | WS_CHILD, 0, 0, 0, 0, parent,
                          reinterpret_cast<HMENU>(static_cast<uintptr_t>(id)), nullptr, nullptr);
}

const char* controlKindName(ControlKind kind)
{
    switch (kind) {
    case ControlKind::Window:
        return "window";
    case ControlKind::Static:
        return "static";
    case ControlKind::Bitmap:
        return "bitmap";
    case ControlKind::Icon:
        return "icon";
    case ControlKind::GroupBox:
        return "group box";
    case ControlKind::PushButton:
        return "push button";
    case ControlKind::CheckBox:
        return "check box";
    case ControlKind::RadioButton:
        return "radio button";
    case ControlKind::Edit:
        return "edit";
    case ControlKind::ListBox:
        return "list box";
    case ControlKind::ComboBox:
        return "combo box";
    case ControlKind::StatusBar:
        return "status bar";
    }
    // Reached only by a value that matches none of the cases above.
    return "window";
}

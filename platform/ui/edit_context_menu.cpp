// The menu a right click in an edit opens. It only sends the edit the
// messages its items stand for; the edit carries them out (and reaches the
// clipboard) itself. Items that could do nothing show grey: no selection to
// cut, copy or delete, a read-only field to change, a password to reveal,
// nothing on the clipboard to paste.
#include "platform/ui/controls.h"
#include "platform/ui/frontend.h"
#include "platform/ui/menu.h"
#include "platform/ui/ui.h"

namespace ui {

void showEditContextMenu(HWND edit, POINT at)
{
    SetFocus(edit);
    DWORD style = static_cast<DWORD>(GetWindowLong(edit, GWL_STYLE));
    bool writable = !(style & ES_READONLY);
    bool hidden = (style & ES_PASSWORD) != 0;
    DWORD start = 0, end = 0;
    SendMessage(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    bool selected = end > start;
    auto length = static_cast<DWORD>(GetWindowTextLength(edit));
    // Select All shares EM_SETSEL's number: no other item has it.
    const std::vector<ContextMenuItem> items = {
        {"Cu&t", WM_CUT, selected && writable && !hidden},
        {"&Copy", WM_COPY, selected && !hidden},
        {"&Paste", WM_PASTE, writable && !clipboardText().empty()},
        {"&Delete", WM_CLEAR, selected && writable},
        {"", 0, true},
        {"Select &All", EM_SETSEL, length > 0 && (start > 0 || end < length)},
    };
    UINT chosen = runContextMenu(edit, items, at);
    if (chosen == EM_SETSEL)
        SendMessage(edit, EM_SETSEL, 0, -1);
    else if (chosen)
        SendMessage(edit, chosen, 0, 0);
}

}

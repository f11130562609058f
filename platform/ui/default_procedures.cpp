// The default window procedure: window text, closing, the system commands
// (close, the keyboard and pointer menu), the default answers to the colour
// questions and to the end of the session.
#include "platform/ui/controls.h"
#include "platform/ui/menu.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/ui.h"

using namespace ui;

namespace {

// Answers what a window's own procedure passes on, often by sending a further message, so that the
// program can step in at each stage. Alt+F4, for instance, becomes SC_CLOSE for the top-level
// window, then WM_CLOSE, and only then DestroyWindow. Window fields are read and written under the
// model's lock, in scopes that end before any message is sent. Key commands go through
// topLevelOf(), because the key may have arrived at a child control; it gives nullptr when there
// is no such window.
HWND topLevelOf(HWND hwnd)
{
    ModelLock hold(model().lock);
    Window* window = topLevelLocked(windowLocked(hwnd));
    return window ? window->handle : nullptr;
}

// Sets the colours on the device context passed in wParam and returns the matching background
// brush. Edits and list boxes get the window colour, the other kinds the button face; text and
// brush must use the same choice, or the text would stand on patches of another colour.
LRESULT defaultColours(UINT message, WPARAM wParam)
{
    auto dc = reinterpret_cast<HDC>(wParam);
    bool field = message == WM_CTLCOLOREDIT || message == WM_CTLCOLORLISTBOX;
    SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
    SetBkColor(dc, GetSysColor(field ? COLOR_WINDOW : COLOR_BTNFACE));
    return reinterpret_cast<LRESULT>(GetSysColorBrush(field ? COLOR_WINDOW : COLOR_BTNFACE));
}

}

LRESULT DefWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_NCCREATE:
        // FALSE here would make the window's creation fail.
        return TRUE;
    case WM_SETTEXT: {
        ModelLock hold(model().lock);
        Window* window = windowLocked(hwnd);
        if (!window)
            return FALSE;
        window->text = lParam ? reinterpret_cast<const char*>(lParam) : "";
        markChanged();
        return TRUE;
    }
    case WM_GETTEXT: {
        ModelLock hold(model().lock);
        Window* window = windowLocked(hwnd);
        return window ? copyText(window->text, wParam, lParam) : 0;
    }
    case WM_GETTEXTLENGTH: {
        ModelLock hold(model().lock);
        Window* window = windowLocked(hwnd);
        return window ? static_cast<LRESULT>(window->text.size()) : 0;
    }
    case WM_SETFONT: {
        ModelLock hold(model().lock);
        if (Window* window = windowLocked(hwnd)) {
            window->font = reinterpret_cast<HFONT>(wParam);
            markChanged();
        }
        return 0;
    }
    case WM_GETFONT: {
        ModelLock hold(model().lock);
        Window* window = windowLocked(hwnd);
        return window ? reinterpret_cast<LRESULT>(window->font) : 0;
    }
    case WM_CLOSE:
        DestroyWindow(hwnd);
        return 0;
    case WM_CANCELMODE:
        // Only the window that holds the capture gives it up; another window's drag goes on.
        if (GetCapture() == hwnd)
            ReleaseCapture();
        return 0;
    case WM_RBUTTONUP: {
        // The right button's release asks for the context menu, at its point on the screen.
        POINT at = pointOf(lParam);
        {
            ModelLock hold(model().lock);
            Window* window = windowLocked(hwnd);
            if (!window)
                return 0;
            RECT client = clientOnScreenLocked(window);
            // The point arrives relative to the client area, while WM_CONTEXTMENU carries screen
            // coordinates.
            at.x += client.left;
            at.y += client.top;
        }
        // Each coordinate is packed into 16 bits; a negative one survives because pointOf()
        // extends the sign, so -5 travels as 0xFFFB and is read back as -5.
        SendMessage(hwnd, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(hwnd),
                    MAKELPARAM(static_cast<WORD>(at.x), static_cast<WORD>(at.y)));
        return 0;
    }
    case WM_CONTEXTMENU: {
        // A child without a menu of its own passes the request to its parent.
        HWND parent = nullptr;
        {
            ModelLock hold(model().lock);
            Window* window = windowLocked(hwnd);
            if (window && window->isChild())
                parent = window->parent;
        }
        if (parent)
            SendMessage(parent, WM_CONTEXTMENU, wParam, lParam);
        return 0;
    }
    case WM_QUERYENDSESSION:
        return TRUE;
    case WM_ACTIVATE:
        if (LOWORD(wParam) != WA_INACTIVE) {
            bool stillActive = false;
            {
                ModelLock hold(model().lock);
                // The activation may have moved on by the time this message is handled; taking the
                // focus then would pull it away from the window that is active now.
                stillActive = model().active == hwnd;
            }
            if (stillActive)
                SetFocus(hwnd);
        }
        return 0;
    case WM_SYSCOMMAND:
        // The low four bits are not part of the command: 0xF063 still counts as SC_CLOSE, 0xF060.
        switch (wParam & 0xFFF0) {
        case SC_CLOSE:
            SendMessage(hwnd, WM_CLOSE, 0, 0);
            return 0;
        case SC_KEYMENU:
            // lParam holds the character typed with Alt, or 0 when F10 asked for the menu bar
            // without a letter.
            runMenuLoop(hwnd, static_cast<unsigned char>(lParam), false, POINT{0, 0});
            return 0;
        default:
            return 0;
        }
    case WM_NCLBUTTONDOWN:
        if (wParam == HTMENU)
            runMenuLoop(hwnd, 0, true, pointOf(lParam));
        else if (wParam == HTCLOSE)
            SendMessage(hwnd, WM_SYSCOMMAND, SC_CLOSE, lParam);
        return 0;
    case WM_SYSKEYDOWN:
        // Bit 29 of lParam is set while Alt is held, so F4 without it closes nothing.
        if (wParam == VK_F4 && (lParam & (1 << 29)))
            SendMessage(topLevelOf(hwnd), WM_SYSCOMMAND, SC_CLOSE, 0);
        else if (wParam == VK_F10)
            SendMessage(topLevelOf(hwnd), WM_SYSCOMMAND, SC_KEYMENU, 0);
        return 0;
    case WM_SYSCHAR: {
        HWND top = topLevelOf(hwnd);
        // Without a menu there is no mnemonic to match, so the keystroke is answered with a beep.
        if (GetMenu(top))
            SendMessage(top, WM_SYSCOMMAND, SC_KEYMENU, static_cast<LPARAM>(wParam));
        else
            MessageBeep(0);
        return 0;
    }
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
        return defaultColours(message, wParam);
    default:
        return 0;
    }
}

BOOL MessageBeep(UINT type)
{
    notifyBeep(type);
    return TRUE;
}

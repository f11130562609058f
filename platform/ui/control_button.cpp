// Buttons: push and default push buttons, check boxes, radio buttons and
// group boxes. A click is a press and a release inside the button (pointer or
// Space); the automatic kinds change their own check first, and the parent
// then gets BN_CLICKED. Setting a check from the program notifies nobody.
#include "platform/ui/controls.h"
#include "platform/ui/ui.h"

namespace ui {

namespace {

// Keeps a button's state and turns window messages into changes of it, with reads and writes of
// that state made under the model lock. A press runs through three steps: setPressing starts it,
// endPress finishes it and decides whether it counts, and click changes the check and tells the
// parent. BM_CLICK enters at the last step. The type held here is a copy of the window's style
// bits, so creation and BM_SETSTYLE set it together with the window's kind.
struct ButtonData final : ControlData {
    DWORD type = BS_PUSHBUTTON;
    int check = BST_UNCHECKED;
    bool pushed = false;    // drawn pressed in
    bool pressing = false;  // a press began on the button
    // Which input began the press; endPress ignores a release of the other one.
    bool bySpace = false;

    void describe(ControlView& view) const override
    {
        view.check = check;
        view.pushed = pushed;
    }
};

// Any type not listed, BS_DEFPUSHBUTTON among them, counts as a push button.
ControlKind kindOf(DWORD type)
{
    switch (type) {
    case BS_CHECKBOX:
    case BS_AUTOCHECKBOX:
    case BS_3STATE:
    case BS_AUTO3STATE:
        return ControlKind::CheckBox;
    case BS_RADIOBUTTON:
    case BS_AUTORADIOBUTTON:
        return ControlKind::RadioButton;
    case BS_GROUPBOX:
        return ControlKind::GroupBox;
    default:
        return ControlKind::PushButton;
    }
}

DWORD typeOf(HWND hwnd)
{
    ModelLock hold(model().lock);
    ButtonData* data = controlDataLocked<ButtonData>(hwnd);
    return data ? data->type : BS_PUSHBUTTON;
}

// The kinds that are not automatic keep their check here and leave it to the parent. The inner
// block drops the lock before the parent is notified, so its handler does not run under it.
void click(HWND hwnd)
{
    {
        ModelLock hold(model().lock);
        ButtonData* data = controlDataLocked<ButtonData>(hwnd);
        if (!data || data->type == BS_GROUPBOX)
            return;
        switch (data->type) {
        case BS_AUTOCHECKBOX:
            data->check = data->check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
            break;
        case BS_AUTO3STATE:
            // Cycles unchecked, checked, indeterminate: 0, 1, 2, then (2 + 1) % 3 = 0.
            data->check = (data->check + 1) % 3;
            break;
        case BS_AUTORADIOBUTTON:
            data->check = BST_CHECKED;
            for (HWND other : groupOfLocked(hwnd)) {
                ButtonData* sibling = controlDataLocked<ButtonData>(other);
                // Clears only automatic radio buttons; a plain BS_RADIOBUTTON in the same group
                // keeps its check.
                if (other != hwnd && sibling && sibling->type == BS_AUTORADIOBUTTON)
                    sibling->check = BST_UNCHECKED;
            }
            break;
        default:
            break;
        }
        markChanged();
    }
    notifyParent(hwnd, BN_CLICKED);
}

bool insideClient(HWND hwnd, LPARAM lParam)
{
    RECT client{};
    GetClientRect(hwnd, &client);
    POINT p = pointOf(lParam);
    // Right and bottom are exclusive: in a client area 80 wide, x = 79 is inside and x = 80 is
    // not.
    return p.x >= 0 && p.y >= 0 && p.x < client.right && p.y < client.bottom;
}

// Also cancels: with all three flags false, a later release finds no press in endPress and makes
// no click.
void setPressing(HWND hwnd, bool pressing, bool pushed, bool bySpace)
{
    ModelLock hold(model().lock);
    if (ButtonData* data = controlDataLocked<ButtonData>(hwnd)) {
        data->pressing = pressing;
        data->pushed = pushed;
        data->bySpace = bySpace;
        markChanged();
    }
}

// Ends a press; true when it was a click (released while still pushed in).
bool endPress(HWND hwnd, bool bySpace)
{
    ModelLock hold(model().lock);
    ButtonData* data = controlDataLocked<ButtonData>(hwnd);
    if (!data || !data->pressing || data->bySpace != bySpace)
        return false;
    bool clicked = data->pushed;
    data->pressing = false;
    data->pushed = false;
    markChanged();
    return clicked;
}

}

LRESULT buttonProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CREATE: {
        ModelLock hold(model().lock);
        Window* window = windowLocked(hwnd);
        auto data = std::make_unique<ButtonData>();
        data->type = window->style & BS_TYPEMASK;
        // The kind has to be taken before the move below, which leaves data null.
        window->kind = kindOf(data->type);
        window->control = std::move(data);
        return 0;
    }
    case WM_GETDLGCODE: {
        DWORD type = typeOf(hwnd);
        switch (kindOf(type)) {
        case ControlKind::PushButton:
            return DLGC_BUTTON | (type == BS_DEFPUSHBUTTON ? DLGC_DEFPUSHBUTTON : DLGC_UNDEFPUSHBUTTON);
        case ControlKind::RadioButton:
            return DLGC_BUTTON | DLGC_RADIOBUTTON;
        case ControlKind::GroupBox:
            return DLGC_STATIC;
        default:
            return DLGC_BUTTON;
        }
    }
    case WM_KEYDOWN:
        if (wParam == VK_SPACE && typeOf(hwnd) != BS_GROUPBOX)
            setPressing(hwnd, true, true, true);
        return 0;
    case WM_KEYUP:
        if (wParam == VK_SPACE && endPress(hwnd, true))
            click(hwnd);
        return 0;
    case WM_LBUTTONDOWN:
    // The second press of a double click arrives as its own message; treated as a plain press, it
    // gives a second click.
    case WM_LBUTTONDBLCLK:
        if (typeOf(hwnd) == BS_GROUPBOX)
            return 0;
        SetFocus(hwnd);
        // With the capture, moves and the release still arrive here when the pointer has left the
        // button.
        SetCapture(hwnd);
        setPressing(hwnd, true, true, false);
        return 0;
    // Dragging off the button lifts it and dragging back pushes it in again; pressing stays true
    // meanwhile. A press made with Space ignores the pointer.
    case WM_MOUSEMOVE: {
        ModelLock hold(model().lock);
        ButtonData* data = controlDataLocked<ButtonData>(hwnd);
        if (data && data->pressing && !data->bySpace) {
            hold.unlock();
            bool inside = insideClient(hwnd, lParam);
            hold.lock();
            if (data->pushed != inside) {
                data->pushed = inside;
                markChanged();
            }
        }
        return 0;
    }
    case WM_LBUTTONUP:
        if (GetCapture() == hwnd)
            ReleaseCapture();
        // endPress comes first so that the press is over wherever the pointer was released; the
        // position then decides about the click.
        if (endPress(hwnd, false) && insideClient(hwnd, lParam))
            click(hwnd);
        return 0;
    case WM_CANCELMODE:
        // A pointer press that will see no release: the button comes back out, unclicked.
        if (GetCapture() == hwnd)
            ReleaseCapture();
        endPress(hwnd, false);
        return 0;
    case WM_KILLFOCUS:
        // Drops a press of either kind, since the key's release would go to the new focus window.
        setPressing(hwnd, false, false, false);
        if (GetWindowLong(hwnd, GWL_STYLE) & BS_NOTIFY)
            notifyParent(hwnd, BN_KILLFOCUS);
        return 0;
    case WM_SETFOCUS: {
        ModelLock hold(model().lock);
        markChanged();
        hold.unlock();
        if (GetWindowLong(hwnd, GWL_STYLE) & BS_NOTIFY)
            notifyParent(hwnd, BN_SETFOCUS);
        return 0;
    }
    case BM_GETCHECK: {
        ModelLock hold(model().lock);
        ButtonData* data = controlDataLocked<ButtonData>(hwnd);
        return data && kindOf(data->type) != ControlKind::PushButton ? data->check : 0;
    }
    case BM_SETCHECK: {
        ModelLock hold(model().lock);
        ButtonData* data = controlDataLocked<ButtonData>(hwnd);
        if (!data)
            return 0;
        ControlKind kind = kindOf(data->type);
        if (kind == ControlKind::CheckBox || kind == ControlKind::RadioButton) {
            int check = static_cast<int>(wParam);
            bool threeState = data->type == BS_3STATE || data->type == BS_AUTO3STATE;
            // Indeterminate survives only on three-state types: 2 sent to a BS_AUTOCHECKBOX is
            // stored as checked, as is any other nonzero value. Siblings of a radio button are not
            // cleared here.
            data->check = check == BST_INDETERMINATE && threeState ? BST_INDETERMINATE : check ? BST_CHECKED : BST_UNCHECKED;
            markChanged();
        }
        return 0;
    }
    case BM_GETSTATE: {
        ModelLock hold(model().lock);
        ButtonData* data = controlDataLocked<ButtonData>(hwnd);
        if (!data)
            return 0;
        // The check fills the low bits and the flags are added to it: checked (1) with the focus
        // (8) gives 9.
        LRESULT state = kindOf(data->type) == ControlKind::PushButton ? 0 : data->check;
        if (data->pushed)
            state |= BST_PUSHED;
        if (model().focus == hwnd)
            state |= BST_FOCUS;
        return state;
    }
    case BM_SETSTATE: {
        ModelLock hold(model().lock);
        if (ButtonData* data = controlDataLocked<ButtonData>(hwnd)) {
            // Changes the look without starting a press, so a release alone makes no click;
            // clearing it during a press makes endPress report none.
            data->pushed = wParam != 0;
            markChanged();
        }
        return 0;
    }
    case BM_SETSTYLE: {
        ModelLock hold(model().lock);
        Window* window = windowLocked(hwnd);
        ButtonData* data = controlDataLocked<ButtonData>(hwnd);
        if (window && data) {
            // Replaces only the low 16 bits, the button's own styles: 0x50010003 with wParam 1
            // becomes 0x50010001. The check is kept.
            window->style = (window->style & ~0xFFFFu) | (static_cast<DWORD>(wParam) & 0xFFFFu);
            data->type = window->style & BS_TYPEMASK;
            window->kind = kindOf(data->type);
            markChanged();
        }
        return 0;
    }
    case BM_CLICK:
        click(hwnd);
        return 0;
    case WM_ENABLE:
        // Enabling and disabling alike drop a press in progress.
        setPressing(hwnd, false, false, false);
        return 0;
    default:
        return DefWindowProc(hwnd, message, wParam, lParam);
    }
}

}

// The dialog manager: dialogs made from templates, the modal loop, the
// default dialog procedure and the keyboard a dialog gives its controls.
//
// Keys, in IsDialogMessage, after asking the focused control what it wants
// (WM_GETDLGCODE):
//   Tab, Shift+Tab  the next or previous enabled, visible tab stop, in template order
//   arrows          the next or previous control of the group (WS_GROUP starts
//                   one); from a radio button only radio buttons, which get clicked
//   Enter           the focused push button, else the default button (nothing
//                   when that one is disabled); a control that wants Enter keeps it
//   Escape          WM_COMMAND IDCANCEL
//   F1              the box of keys (keys_help.cpp)
//   Alt+letter      the control whose text marks that letter with '&': a static or
//                   group box passes the focus to the control after it, a push
//                   button is pressed, a check box or radio button gets the focus
//                   and is pressed; a letter that several controls mark moves the
//                   focus to the next of them and presses nothing; a plain letter
//                   does the same when the focused control takes no characters
#include "platform/ui/controls.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/resources.h"
#include "platform/ui/ui.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace ui {

namespace {

// Gives the marked letter in lower case, or 0 when the text marks none; mnemonic() never looks for
// 0, so such a text cannot match. The cast to unsigned char is needed because tolower is undefined
// for negative values, which a char above 0x7F can have.
char mnemonicOf(const std::string& text)
{
    int index = -1;
    std::string plain = splitMnemonic(text, &index);
    return index >= 0 ? static_cast<char>(tolower(static_cast<unsigned char>(plain[static_cast<size_t>(index)]))) : 0;
}

// Takes the lock itself, for callers such as arrow() that work without it.
bool isRadio(HWND hwnd)
{
    ModelLock hold(model().lock);
    Window* window = windowLocked(hwnd);
    return window && window->kind == ControlKind::RadioButton;
}

// The child of `dialog` that is or contains `hwnd`.
HWND directChildLocked(HWND dialog, HWND hwnd)
{
    // Climbs from `hwnd` towards the top until a window's parent is `dialog`. The dialog itself, a
    // window outside it and a handle that no longer exists all give null, which callers treat as
    // having no current control.
    Window* window = windowLocked(hwnd);
    while (window && window->isChild() && window->parent != dialog)
        window = windowLocked(window->parent);
    return window && window->isChild() && window->parent == dialog ? window->handle : nullptr;
}

// Decides which control a label can pass the focus to. It asks for no WS_TABSTOP, so a label also
// reaches a control that Tab skips.
bool canTakeFocusLocked(const Window* window)
{
    return window->visible() && window->enabled() && window->kind != ControlKind::Static &&
           window->kind != ControlKind::GroupBox && window->kind != ControlKind::Bitmap &&
           window->kind != ControlKind::Icon && window->kind != ControlKind::StatusBar;
}

// Goes through WM_NEXTDLGCTL instead of SetFocus, so the dialog procedure sees the change and
// DefDlgProc selects the text of a field that gets the focus. TRUE in lParam says that wParam is a
// window and not a direction. A null target leaves the focus where it is.
void moveFocus(HWND dialog, HWND target)
{
    if (target)
        SendMessage(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(target), TRUE);
}

// Only these kinds treat '&' as a mark. In other controls, and in a static with SS_NOPREFIX, it is
// ordinary text, so a letter after it must not count as a mnemonic.
bool hasMnemonicLocked(const Window* child)
{
    switch (child->kind) {
    case ControlKind::Static:
        return !(child->style & SS_NOPREFIX);
    case ControlKind::GroupBox:
    case ControlKind::PushButton:
    case ControlKind::CheckBox:
    case ControlKind::RadioButton:
        return true;
    default:
        return false;
    }
}

// A letter marked on one control acts on it; a letter that several controls
// share only moves the focus, to the next of them after the focus, so that
// each can be reached by pressing the letter again and none is pressed by
// mistake.
bool mnemonic(HWND dialog, HWND focus, unsigned char typed)
{
    auto wanted = static_cast<char>(tolower(typed));
    // A space is never a mnemonic, so it stays free to reach the focused control as a character.
    if (!wanted || wanted == ' ')
        return false;
    HWND match = nullptr;
    HWND after = nullptr;
    ControlKind kind = ControlKind::Window;
    bool shared = false;
    {
        ModelLock hold(model().lock);
        Window* window = windowLocked(dialog);
        if (!window)
            return false;
        const std::vector<HWND>& children = window->children;
        size_t n = children.size();
        if (n == 0)
            return false;
        HWND current = directChildLocked(dialog, focus);
        auto at = std::find(children.begin(), children.end(), current);
        // Without a current child the search starts as if from the last one, so its first step
        // lands on child 0.
        size_t start = at == children.end() ? n - 1 : static_cast<size_t>(at - children.begin());
        // Visits the child after the focus first and the focused one last: with five children and
        // the focus on 3 the order is 4, 0, 1, 2, 3. The first match is thus the next one after
        // the focus, and the search goes on only to learn whether a second exists.
        for (size_t k = 1; k <= n && !shared; ++k) {
            size_t i = (start + k) % n;
            Window* child = windowLocked(children[i]);
            if (!child || !child->visible() || !child->enabled())
                continue;
            if (!hasMnemonicLocked(child) || mnemonicOf(child->text) != wanted)
                continue;
            if (match) {
                shared = true;
                break;
            }
            match = children[i];
            kind = child->kind;
            // Finds the control a label stands for: the first one behind it in template order that
            // can take the focus. It does not wrap round, so a label with nothing suitable behind
            // it leaves `after` null; the letter then counts as handled but the focus stays.
            for (size_t j = i + 1; j < n && !after; ++j) {
                Window* next = windowLocked(children[j]);
                if (next && canTakeFocusLocked(next))
                    after = children[j];
            }
        }
    }
    if (!match)
        return false;
    // The lock is released by now, since these messages run window procedures that take it
    // themselves.
    switch (kind) {
    case ControlKind::Static:
    case ControlKind::GroupBox:
        moveFocus(dialog, after);
        break;
    case ControlKind::PushButton:
        if (shared)
            moveFocus(dialog, match);
        else
            SendMessage(match, BM_CLICK, 0, 0);
        break;
    // Check boxes and radio buttons get the focus before the click, so a handler of the click
    // already finds it there.
    default:
        moveFocus(dialog, match);
        if (!shared)
            SendMessage(match, BM_CLICK, 0, 0);
        break;
    }
    return true;
}

// Both branches send WM_COMMAND straight to the dialog, with the button's identifier and
// BN_CLICKED, as if it had been clicked. `code` is the focused control's answer to WM_GETDLGCODE,
// and its push button bits make that button win over the default one.
void pressEnter(HWND dialog, HWND focus, LRESULT code)
{
    if ((code & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)) && focus != dialog && IsWindowEnabled(focus)) {
        SendMessage(dialog, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(focus)), BN_CLICKED),
                    reinterpret_cast<LPARAM>(focus));
        return;
    }
    LRESULT answer = SendMessage(dialog, DM_GETDEFID, 0, 0);
    // The answer holds the identifier in its low word and DC_HASDEFID in its high word. A default
    // button 7 comes back as MAKELONG(7, DC_HASDEFID) and gives 7; a dialog without a default
    // answers 0, whose high word does not match, and gives IDOK.
    int id = HIWORD(static_cast<uintptr_t>(answer)) == DC_HASDEFID ? LOWORD(static_cast<uintptr_t>(answer)) : IDOK;
    HWND button = GetDlgItem(dialog, id);
    // Only a button that exists and is disabled stops Enter. When no control has the identifier,
    // the command still goes out with a null handle, so a dialog without an OK button can answer
    // IDOK.
    if (button && !IsWindowEnabled(button))
        return;
    SendMessage(dialog, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED), reinterpret_cast<LPARAM>(button));
}

// Moves within the group of the focused control. Nothing happens when the dialog itself has the
// focus or when the walk comes back to where it began.
void arrow(HWND dialog, HWND focus, bool previous)
{
    if (focus == dialog)
        return;
    bool fromRadio = isRadio(focus);
    HWND next = focus;
    // From a radio button the walk steps over other kinds in the group. The cap ends it when it
    // cannot return to `focus`: GetNextDlgGroupItem answers with direct children of the dialog, so
    // a focus nested deeper never comes up again.
    for (int tries = 0; tries < 256; ++tries) {
        next = GetNextDlgGroupItem(dialog, next, previous);
        if (!next || next == focus || !fromRadio || isRadio(next))
            break;
    }
    if (!next || next == focus)
        return;
    moveFocus(dialog, next);
    // Arrows select as they move between radio buttons; another kind of control only gets the
    // focus.
    if (isRadio(next))
        SendMessage(next, BM_CLICK, 0, 0);
}

// Messages whose dialog procedure's return value is the result itself.
bool returnsItself(UINT message)
{
    // For these DefDlgProc hands back what the procedure returned, for example a brush for a
    // WM_CTLCOLOR message. For others a nonzero return only means "handled", and the result is
    // taken from messageResult.
    return (message >= WM_CTLCOLORMSGBOX && message <= WM_CTLCOLORSTATIC) || message == WM_INITDIALOG ||
           message == 0x0039 /* WM_COMPAREITEM */ || message == 0x002E /* WM_VKEYTOITEM */ ||
           message == 0x002F /* WM_CHARTOITEM */ || message == 0x0037 /* WM_QUERYDRAGICON */;
}

// Null both when the window is gone and when it is not a dialog; runModalDialog relies on the
// first to notice a dialog destroyed under its loop.
DialogData* dialogDataLocked(HWND hwnd)
{
    Window* window = windowLocked(hwnd);
    return window ? window->dialog.get() : nullptr;
}

}

// The group runs from the nearest control at or before this one that has WS_GROUP up to, but not
// including, the next that has it. With WS_GROUP on children 0 and 3 of five, child 4 gives 3 and
// 4, and child 1 gives 0, 1 and 2. A window without a usable parent is a group of its own, so the
// result always contains `control`. The caller holds the lock.
std::vector<HWND> groupOfLocked(HWND control)
{
    Window* window = windowLocked(control);
    if (!window || !window->isChild())
        return {control};
    Window* parent = windowLocked(window->parent);
    if (!parent)
        return {control};
    const std::vector<HWND>& children = parent->children;
    auto at = std::find(children.begin(), children.end(), control);
    if (at == children.end())
        return {control};
    size_t i = static_cast<size_t>(at - children.begin());
    auto starts = [&](size_t k) {
        Window* c = windowLocked(children[k]);
        return c && (c->style & WS_GROUP);
    };
    size_t start = i;
    // Stops at child 0 even without the style, so controls before the first WS_GROUP form a group
    // too.
    while (start > 0 && !starts(start))
        --start;
    size_t end = i + 1;
    while (end < children.size() && !starts(end))
        ++end;
    return std::vector<HWND>(children.begin() + static_cast<long>(start), children.begin() + static_cast<long>(end));
}

// Builds the window hidden, then its controls, then sends WM_INITDIALOG, and only then shows it if
// the template says so. Returns null when the window or one of its controls cannot be made, or
// when the procedure destroys the dialog during WM_INITDIALOG. `modal` is only recorded for
// EndDialog; the loop is runModalDialog's.
HWND createDialogFromTemplate(const DialogTemplate& dialog, HWND owner, DLGPROC procedure, LPARAM param, bool modal)
{
    ensureBuiltinClasses();
    HWND ownerTop = nullptr;
    RECT ownerClient{};
    RECT ownerFrame{};
    int screenWidth = DEFAULT_SCREEN_WIDTH;
    int screenHeight = DEFAULT_SCREEN_HEIGHT;
    {
        ModelLock hold(model().lock);
        // Any window may be named as owner; a child is replaced by its top-level window, which is
        // what a dialog can be owned by.
        Window* top = topLevelLocked(windowLocked(owner));
        if (top) {
            ownerTop = top->handle;
            ownerClient = clientOnScreenLocked(top);
            ownerFrame = frameOnScreenLocked(top);
        }
        screenWidth = model().screenWidth;
        screenHeight = model().screenHeight;
    }
    HINSTANCE instance = GetModuleHandle(nullptr);
    HMENU menu = dialog.menu.empty() ? nullptr : LoadMenu(instance, dialog.menu.c_str());
    // Keeps the window hidden while it is filled and initialised. The template's own style is
    // asked again at the end.
    DWORD style = dialog.style & ~WS_VISIBLE;
    // The template's height covers only the area for controls, so the caption and menu bar are
    // added on top. WS_CAPTION is two bits, WS_BORDER and WS_DLGFRAME, so both must be set: a
    // dialog with a mere border has no caption.
    int nonClient = ((style & WS_CAPTION) == WS_CAPTION ? CAPTION_HEIGHT : 0) + (menu ? MENU_BAR_HEIGHT : 0);
    int width = dialog.cx;
    int height = dialog.cy + nonClient;
    int x = dialog.x;
    int y = dialog.y;
    // Centring uses the owner's whole frame, or the screen when there is no owner: between 100 and
    // 500 a dialog 200 wide starts at (100 + 500 - 200) / 2 = 200. Otherwise the template's
    // position counts from the owner's client area.
    if (dialog.style & DS_CENTER) {
        RECT around = ownerTop ? ownerFrame : RECT{0, 0, screenWidth, screenHeight};
        x = (around.left + around.right - width) / 2;
        y = (around.top + around.bottom - height) / 2;
    } else if (ownerTop) {
        x += ownerClient.left;
        y += ownerClient.top;
    }
    // Pulls the dialog back onto the screen. The outer max comes last, so one larger than the
    // screen starts at 0 and keeps its caption in reach instead of its far edge.
    x = std::max(0, std::min(x, screenWidth - width));
    y = std::max(0, std::min(y, screenHeight - height));
    HFONT font = nullptr;
    if (!dialog.fontFace.empty()) {
        // A negative height asks CreateFont for the character height without internal leading,
        // which is how point sizes are meant: 9 points at 96 dots per inch give -12.
        int pixels = -MulDiv(dialog.fontPoints, GetDeviceCaps(nullptr, LOGPIXELSY), 72);
        font = CreateFont(pixels, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, DEFAULT_PITCH | FF_DONTCARE,
                          dialog.fontFace.c_str());
    }
    const char* className = dialog.className.empty() ? DIALOG_CLASS : dialog.className.c_str();
    // The callback attaches the DialogData, without which DefDlgProc would find no procedure to
    // call and EndDialog would refuse the window.
    HWND hwnd = createWindowInternal(dialog.exStyle, className, dialog.caption.c_str(), style, x, y, width, height,
                                     ownerTop, menu, instance, reinterpret_cast<LPVOID>(param), [&](Window& window) {
                                         window.dialog = std::make_unique<DialogData>();
                                         window.dialog->procedure = procedure;
                                         window.dialog->modal = modal;
                                         window.dialog->templateFont = font;
                                     });
    // No window took over the menu and the font, so they are released here.
    if (!hwnd) {
        if (menu)
            DestroyMenu(menu);
        if (font)
            DeleteObject(font);
        return nullptr;
    }
    if (font)
        SendMessage(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    int defaultId = 0;
    for (const ControlTemplate& control : dialog.controls) {
        HWND child = CreateWindowEx(control.exStyle, control.className.c_str(), control.text.c_str(),
                                    control.style | WS_CHILD, control.x, control.y, control.cx, control.cy, hwnd,
                                    reinterpret_cast<HMENU>(static_cast<intptr_t>(control.id)), instance, nullptr);
        if (!child) {
            fprintf(stderr, "dialog %s: cannot create control %d of class %s\n", dialog.name.c_str(), control.id,
                    control.className.c_str());
            // One missing control fails the whole dialog, since its procedure may count on finding
            // each of them.
            DestroyWindow(hwnd);
            return nullptr;
        }
        if (font)
            SendMessage(child, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        // The first default push button in the template wins. The button type is a number in the
        // low style bits, not a flag, hence the mask before comparing. An identifier of 0 cannot
        // be the default, as 0 stands for none.
        if (!defaultId && sameName(control.className, BUTTON_CLASS) && (control.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON)
            defaultId = control.id;
    }
    {
        // Stored before WM_INITDIALOG, so that a DM_SETDEFID sent by the procedure there is not
        // overwritten.
        ModelLock hold(model().lock);
        if (DialogData* data = dialogDataLocked(hwnd))
            data->defaultId = defaultId;
    }
    HWND first = GetNextDlgTabItem(hwnd, nullptr, FALSE);
    LRESULT focusDefault = SendMessage(hwnd, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), param);
    // The procedure may have destroyed the dialog while initialising it; the handle must not be
    // used after that.
    if (!IsWindow(hwnd))
        return nullptr;
    // A zero answer means the procedure placed the focus itself or wants it left alone. While the
    // dialog is still hidden, SetFocus only notes `first` as the saved focus, and the WM_SETFOCUS
    // case of DefDlgProc passes the focus there later.
    if (focusDefault && first)
        SetFocus(first);
    if (dialog.style & WS_VISIBLE)
        ShowWindow(hwnd, SW_SHOW);
    return hwnd;
}

// Runs an existing dialog until EndDialog marks it or it is destroyed, then destroys it and
// returns the result. The order matters: disable the owner, show, loop, read the result while
// DialogData still exists, enable the owner, destroy.
INT_PTR runModalDialog(HWND dialog, HWND owner, const std::function<void()>& shown)
{
    HWND ownerTop = nullptr;
    {
        ModelLock hold(model().lock);
        Window* top = topLevelLocked(windowLocked(owner));
        ownerTop = top ? top->handle : nullptr;
    }
    bool disabledOwner = false;
    // Only an owner this call disabled is enabled again. One that was already disabled, say by an
    // outer modal dialog, stays so when this dialog ends.
    if (ownerTop && IsWindowEnabled(ownerTop)) {
        EnableWindow(ownerTop, FALSE);
        disabledOwner = true;
    }
    ShowWindow(dialog, SW_SHOW);
    if (shown)
        shown();
    auto ended = [&] {
        ModelLock hold(model().lock);
        DialogData* data = dialogDataLocked(dialog);
        // Missing data counts as ended, otherwise the loop would go on for a dialog destroyed
        // without EndDialog. The result is then 0.
        return !data || data->ended;
    };
    runNestedLoop(ended, [&](MSG& message) { return IsDialogMessage(dialog, &message) != FALSE; });
    INT_PTR result = 0;
    {
        ModelLock hold(model().lock);
        if (DialogData* data = dialogDataLocked(dialog))
            result = data->ended ? data->result : 0;
    }
    // The owner comes back before the dialog goes, so it is the one activated.
    if (disabledOwner)
        EnableWindow(ownerTop, TRUE);
    DestroyWindow(dialog);
    return result;
}

}

using namespace ui;

// Creates a modeless dialog; the caller runs the message loop and passes messages to
// IsDialogMessage for the keyboard to work. The instance is not used, as templates are found by
// name alone.
HWND CreateDialogParam(HINSTANCE, LPCSTR templateName, HWND owner, DLGPROC procedure, LPARAM initParam)
{
    const DialogTemplate* dialog = findDialogTemplate(templateName);
    if (!dialog)
        return nullptr;
    return createDialogFromTemplate(*dialog, owner, procedure, initParam, false);
}

HWND CreateDialog(HINSTANCE instance, LPCSTR templateName, HWND owner, DLGPROC procedure)
{
    return CreateDialogParam(instance, templateName, owner, procedure, 0);
}

// Answers -1 when the template is unknown or the dialog cannot be created, to keep failure apart
// from the 0 of a dialog destroyed without EndDialog.
INT_PTR DialogBoxParam(HINSTANCE, LPCSTR templateName, HWND owner, DLGPROC procedure, LPARAM initParam)
{
    const DialogTemplate* dialog = findDialogTemplate(templateName);
    if (!dialog)
        return -1;
    HWND hwnd = createDialogFromTemplate(*dialog, owner, procedure, initParam, true);
    if (!hwnd)
        return -1;
    return runModalDialog(hwnd, owner);
}

INT_PTR DialogBox(HINSTANCE instance, LPCSTR templateName, HWND owner, DLGPROC procedure)
{
    return DialogBoxParam(instance, templateName, owner, procedure, 0);
}

// Only marks the end and stores the result, so a dialog procedure can call it and go on using its
// window until it returns. A modal dialog is destroyed by runModalDialog; a modeless one is merely
// hidden and remains its creator's to destroy. FALSE means the window is no dialog.
BOOL EndDialog(HWND dialog, INT_PTR result)
{
    bool modal = false;
    {
        ModelLock hold(model().lock);
        DialogData* data = dialogDataLocked(dialog);
        if (!data)
            return FALSE;
        data->ended = true;
        data->result = result;
        modal = data->modal;
    }
    if (!modal)
        ShowWindow(dialog, SW_HIDE);
    // Wakes the dialog's loop, which checks for its end after each message.
    PostMessage(dialog, WM_NULL, 0, 0);
    return TRUE;
}

// Offers each message to the dialog procedure first and falls back to the behaviour below when
// that returns 0. The procedure runs without the lock.
LRESULT DefDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    WindowPtr window = findWindow(dialog);
    DLGPROC procedure = nullptr;
    {
        ModelLock hold(model().lock);
        if (window && window->dialog) {
            procedure = window->dialog->procedure;
            // Cleared for each message, so a procedure that handles one without setting a result
            // answers 0 and not the result of an earlier message. A message sent to the same
            // dialog from inside the procedure clears it too, so a result has to be set after such
            // calls.
            window->dialog->messageResult = 0;
        }
    }
    if (procedure) {
        INT_PTR handled = procedure(dialog, message, wParam, lParam);
        if (handled) {
            if (returnsItself(message))
                return handled;
            ModelLock hold(model().lock);
            // The procedure may have destroyed the dialog, so its data is tested again before it
            // is read.
            return window->dialog ? window->dialog->messageResult : 0;
        }
    }
    switch (message) {
    // A dialog that gets the focus passes it on: to the control that had it last, if that is still
    // inside and accepts input, else to the first tab stop. With neither, the dialog keeps the
    // focus and receives the keys itself.
    case WM_SETFOCUS: {
        HWND target = nullptr;
        {
            ModelLock hold(model().lock);
            Window* self = windowLocked(dialog);
            Window* saved = self ? windowLocked(self->savedFocus) : nullptr;
            if (saved && isDescendantLocked(dialog, saved->handle) && acceptsInputLocked(saved))
                target = saved->handle;
        }
        if (!target)
            target = GetNextDlgTabItem(dialog, nullptr, FALSE);
        if (target)
            SetFocus(target);
        return 0;
    }
    // Closing is the same as pressing Cancel: the window is not destroyed here, the procedure
    // decides on IDCANCEL. A disabled Cancel button blocks it; a dialog without one still gets the
    // command, with a null handle.
    case WM_CLOSE: {
        HWND cancel = GetDlgItem(dialog, IDCANCEL);
        if (!cancel || IsWindowEnabled(cancel))
            PostMessage(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(cancel));
        return 0;
    }
    case DM_GETDEFID: {
        ModelLock hold(model().lock);
        DialogData* data = dialogDataLocked(dialog);
        return data && data->defaultId ? MAKELONG(static_cast<WORD>(data->defaultId), DC_HASDEFID) : 0;
    }
    case DM_SETDEFID: {
        ModelLock hold(model().lock);
        if (DialogData* data = dialogDataLocked(dialog)) {
            data->defaultId = static_cast<int>(wParam);
            markChanged();
        }
        return TRUE;
    }
    case WM_NEXTDLGCTL: {
        // wParam has two meanings: a window when lParam is nonzero, otherwise the direction, where
        // nonzero means the previous tab stop.
        HWND target = lParam ? reinterpret_cast<HWND>(wParam) : GetNextDlgTabItem(dialog, GetFocus(), wParam != 0);
        if (!target)
            return 0;
        SetFocus(target);
        // Entering a field by keyboard selects its whole text (0 to -1), so typing replaces it.
        // Only controls that report DLGC_HASSETSEL understand the message.
        if (SendMessage(target, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL)
            SendMessage(target, EM_SETSEL, 0, -1);
        return 0;
    }
    default:
        return DefWindowProc(dialog, message, wParam, lParam);
    }
}

// TRUE means the message is finished, either used as a dialog key or translated and dispatched
// here, so the caller must not dispatch it again. FALSE is for a message that belongs to neither
// the dialog nor a window inside it.
BOOL IsDialogMessage(HWND dialog, MSG* message)
{
    if (!message || !dialog)
        return FALSE;
    HWND target = message->hwnd;
    {
        ModelLock hold(model().lock);
        if (!windowLocked(dialog) || !target || (target != dialog && !isDescendantLocked(dialog, target)))
            return FALSE;
    }
    // The Shift state comes with the message, so it is the state when the key was pressed and not
    // when the message is handled.
    bool shift = (message->lPrivate & MOD_SHIFT) != 0;
    switch (message->message) {
    case WM_KEYDOWN: {
        LRESULT code = SendMessage(target, WM_GETDLGCODE, message->wParam, reinterpret_cast<LPARAM>(message));
        switch (message->wParam) {
        case VK_TAB:
            // A control that asks for Tab, such as one that inserts it as text, gets the key
            // through the dispatch at the end.
            if (!(code & (DLGC_WANTTAB | DLGC_WANTALLKEYS))) {
                SendMessage(dialog, WM_NEXTDLGCTL, shift ? 1 : 0, 0);
                return TRUE;
            }
            break;
        case VK_LEFT:
        case VK_RIGHT:
        case VK_UP:
        case VK_DOWN:
            if (!(code & (DLGC_WANTARROWS | DLGC_WANTALLKEYS))) {
                arrow(dialog, target, message->wParam == VK_LEFT || message->wParam == VK_UP);
                return TRUE;
            }
            break;
        case VK_RETURN:
            if (!(code & DLGC_WANTALLKEYS)) {
                pressEnter(dialog, target, code);
                return TRUE;
            }
            break;
        case VK_F1:
            if (!(code & DLGC_WANTALLKEYS)) {
                showKeysHelp(dialog);
                return TRUE;
            }
            break;
        case VK_ESCAPE:
            if (!(code & DLGC_WANTALLKEYS)) {
                SendMessage(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                            reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDCANCEL)));
                return TRUE;
            }
            break;
        default:
            break;
        }
        break;
    }
    case WM_CHAR: {
        LRESULT code = SendMessage(target, WM_GETDLGCODE, message->wParam, reinterpret_cast<LPARAM>(message));
        // Mnemonics and the dialog's keys are ASCII; other characters are text only.
        if ((code & (DLGC_WANTCHARS | DLGC_WANTALLKEYS)) || message->wParam >= 0x80)
            break;
        auto c = static_cast<unsigned char>(message->wParam);
        // Tab, Enter and Escape are dialog keys, handled as WM_KEYDOWN; their characters are
        // dropped for a control that asked for no characters.
        if (c == '\t' || c == '\r' || c == 27)
            return TRUE;
        if (mnemonic(dialog, target, c))
            return TRUE;
        break;
    }
    // The focused control is not asked here, so Alt with a letter works even from a field that
    // takes all characters.
    case WM_SYSCHAR:
        if (mnemonic(dialog, target, static_cast<unsigned char>(message->wParam)))
            return TRUE;
        break;
    default:
        break;
    }
    TranslateMessage(message);
    DispatchMessage(message);
    return TRUE;
}

// Searches the dialog's direct children in template order and wraps round. A control that is null
// or outside the dialog gives the first tab stop, or the last when going back.
HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous)
{
    ModelLock hold(model().lock);
    Window* window = windowLocked(dialog);
    if (!window)
        return nullptr;
    const std::vector<HWND>& children = window->children;
    auto stop = [](HWND hwnd) {
        Window* c = windowLocked(hwnd);
        return c && c->visible() && c->enabled() && (c->style & WS_TABSTOP);
    };
    int n = static_cast<int>(children.size());
    if (n == 0)
        return nullptr;
    HWND current = directChildLocked(dialog, control);
    auto at = std::find(children.begin(), children.end(), current);
    if (at == children.end()) {
        for (int k = 0; k < n; ++k) {
            HWND candidate = children[static_cast<size_t>(previous ? n - 1 - k : k)];
            if (stop(candidate))
                return candidate;
        }
        return nullptr;
    }
    int i = static_cast<int>(at - children.begin());
    for (int k = 1; k <= n; ++k) {
        // The remainder of a negative number is negative in C++, hence the added n: going back
        // from 0 among 5 gives (-1 + 5) % 5 = 4.
        int j = ((i + (previous ? -k : k)) % n + n) % n;
        if (stop(children[static_cast<size_t>(j)]))
            return children[static_cast<size_t>(j)];
    }
    // The loop also tried the current child itself, as k = n; it is returned here although it is
    // no tab stop, so the focus has somewhere to stay.
    return current;
}

// Like GetNextDlgTabItem, but within one group and without asking for WS_TABSTOP, since usually
// one radio button of a group carries it. When no other member is visible and enabled, the current
// child comes back, which arrow() takes as nowhere to go.
HWND GetNextDlgGroupItem(HWND dialog, HWND control, BOOL previous)
{
    ModelLock hold(model().lock);
    HWND current = directChildLocked(dialog, control);
    if (!current)
        return nullptr;
    std::vector<HWND> group = groupOfLocked(current);
    int n = static_cast<int>(group.size());
    int i = static_cast<int>(std::find(group.begin(), group.end(), current) - group.begin());
    for (int k = 1; k < n; ++k) {
        int j = ((i + (previous ? -k : k)) % n + n) % n;
        Window* candidate = windowLocked(group[static_cast<size_t>(j)]);
        if (candidate && candidate->visible() && candidate->enabled())
            return candidate->handle;
    }
    return current;
}

// Looks at direct children only; when several share an identifier, the first in the list is found.
HWND GetDlgItem(HWND dialog, int id)
{
    ModelLock hold(model().lock);
    Window* window = windowLocked(dialog);
    if (!window)
        return nullptr;
    for (HWND child : window->children) {
        Window* c = windowLocked(child);
        if (c && c->id == id)
            return child;
    }
    return nullptr;
}

LRESULT SendDlgItemMessage(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam)
{
    HWND control = GetDlgItem(dialog, id);
    return control ? SendMessage(control, message, wParam, lParam) : 0;
}

BOOL SetDlgItemText(HWND dialog, int id, LPCSTR text)
{
    HWND control = GetDlgItem(dialog, id);
    return control ? SetWindowText(control, text) : FALSE;
}

UINT GetDlgItemText(HWND dialog, int id, LPSTR buffer, int size)
{
    // Emptied first, so a caller that ignores the return value reads an empty string when the
    // control does not exist.
    if (buffer && size > 0)
        buffer[0] = '\0';
    HWND control = GetDlgItem(dialog, id);
    return control ? static_cast<UINT>(GetWindowText(control, buffer, size)) : 0;
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check)
{
    HWND control = GetDlgItem(dialog, id);
    if (!control)
        return FALSE;
    SendMessage(control, BM_SETCHECK, check, 0);
    return TRUE;
}

// A missing control reads as 0, the same as BST_UNCHECKED.
UINT IsDlgButtonChecked(HWND dialog, int id)
{
    return static_cast<UINT>(SendDlgItemMessage(dialog, id, BM_GETCHECK, 0, 0));
}

// Checks one button and clears the others with identifiers from firstId to lastId, both included:
// for 10 to 12 with 11, buttons 10 and 12 are cleared. A checkId outside the range clears them
// all.
BOOL CheckRadioButton(HWND dialog, int firstId, int lastId, int checkId)
{
    // The handles are collected under the lock and the messages sent after it is released, because
    // window procedures take the lock and may change the list of children.
    std::vector<std::pair<HWND, int>> buttons;
    {
        ModelLock hold(model().lock);
        Window* window = windowLocked(dialog);
        if (!window)
            return FALSE;
        for (HWND child : window->children) {
            Window* c = windowLocked(child);
            if (c && c->id >= firstId && c->id <= lastId)
                buttons.emplace_back(child, c->id);
        }
    }
    for (auto& [button, id] : buttons)
        SendMessage(button, BM_SETCHECK, id == checkId ? BST_CHECKED : BST_UNCHECKED, 0);
    return TRUE;
}

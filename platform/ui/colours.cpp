// Paint-time colours. Where a real window system would paint, this one asks
// the same questions: a dialog's procedure gets WM_CTLCOLORDLG, a control's
// parent WM_CTLCOLORSTATIC, ...EDIT, ...LISTBOX or ...BTN with a device
// context to set colours on, and the answers are kept for the front-end. The
// questions are asked on the window's own thread when its loop is idle, or at
// once by UpdateWindow.
#include "platform/ui/gdi.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/model.h"
#include "platform/ui/ui.h"

namespace ui {

namespace {

// An edit that is disabled or read-only asks the same question as a static. 0 means that there is
// nothing to ask.
UINT questionFor(ControlKind kind, DWORD style, bool enabled)
{
    switch (kind) {
    case ControlKind::Static:
    case ControlKind::Bitmap:
    case ControlKind::Icon:
    case ControlKind::GroupBox:
    case ControlKind::CheckBox:
    case ControlKind::RadioButton:
        return WM_CTLCOLORSTATIC;
    case ControlKind::Edit:
        return enabled && !(style & ES_READONLY) ? WM_CTLCOLOREDIT : WM_CTLCOLORSTATIC;
    case ControlKind::ListBox:
    case ControlKind::ComboBox:
        return WM_CTLCOLORLISTBOX;
    case ControlKind::PushButton:
        return WM_CTLCOLORBTN;
    default:
        return 0;
    }
}

// Works in three steps: read the window's state under the lock, send the question with this
// function's lock released, since the answering procedure may call back into the layer, then take
// the lock again to store the answer.
void ask(HWND hwnd)
{
    HWND parent = nullptr;
    UINT question = 0;
    bool dialog = false;
    bool enabled = true;
    COLORREF classBackground = CLR_INVALID;
    {
        ModelLock hold(model().lock);
        Window* window = windowLocked(hwnd);
        // A window of another thread is left alone with its dirty flag untouched, so its own
        // thread can still ask.
        if (!window || window->queue != currentQueueLocked())
            return;
        // Cleared before the question goes out, so that a change marked while it is being answered
        // is not wiped out afterwards.
        window->coloursDirty = false;
        enabled = window->enabled();
        if (window->isChild()) {
            parent = window->parent;
            question = questionFor(window->kind, window->style, enabled);
        } else {
            dialog = window->dialog != nullptr;
            question = dialog ? WM_CTLCOLORDLG : 0;
        }
        if (window->windowClass && window->windowClass->background)
            brushColour(window->windowClass->background, &classBackground);
    }
    COLORREF text = enabled ? GetSysColor(COLOR_WINDOWTEXT) : GetSysColor(COLOR_GRAYTEXT);
    bool whiteField = question == WM_CTLCOLOREDIT || question == WM_CTLCOLORLISTBOX;
    COLORREF background = whiteField ? GetSysColor(COLOR_WINDOW) : GetSysColor(COLOR_BTNFACE);
    // No procedure is asked here: the class background, if there is one, replaces the default, and
    // the text keeps its system colour.
    if (question == 0) {
        if (classBackground != CLR_INVALID)
            background = classBackground;
        ModelLock hold(model().lock);
        if (Window* window = windowLocked(hwnd)) {
            window->textColour = text;
            window->backColour = background;
            markChanged();
        }
        return;
    }
    // The context starts with the defaults, so a procedure that sets no colours hands the same
    // ones back.
    HDC dc = createColourContext(text, background);
    LRESULT answer = dialog ? SendMessage(hwnd, question, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(hwnd))
                            : SendMessage(parent, question, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(hwnd));
    // The colours must be read before the context is deleted.
    contextColours(dc, &text, &background);
    deleteContext(dc);
    COLORREF fill = CLR_INVALID;
    // A returned brush with a valid colour wins over the background set on the context: a
    // procedure that sets yellow but returns a white brush gets white. Without such a brush, a
    // dialog takes its class background and a control keeps the context's colour.
    if (answer && brushColour(reinterpret_cast<HBRUSH>(answer), &fill) && fill != CLR_INVALID)
        background = fill;
    else if (dialog && classBackground != CLR_INVALID)
        background = classBackground;
    // The window is looked up afresh because it may have been destroyed while the question was
    // answered; then the colours are dropped.
    ModelLock hold(model().lock);
    if (Window* window = windowLocked(hwnd)) {
        window->textColour = text;
        window->backColour = background;
        markChanged();
    }
}

// Needs the model's lock held. A window comes before its children in the list, and hidden ones are
// included.
void collect(HWND hwnd, std::vector<HWND>& out)
{
    Window* window = windowLocked(hwnd);
    if (!window)
        return;
    out.push_back(hwnd);
    for (HWND child : window->children)
        collect(child, out);
}

}

void refreshColours(ThreadQueue* queue)
{
    // Handles are gathered first and asked after the lock is released, because ask takes it itself
    // and the procedures it calls may change the window map. Windows that are not visible stay
    // dirty for a later pass.
    std::vector<HWND> due;
    {
        ModelLock hold(model().lock);
        for (auto& [hwnd, window] : model().windows)
            if (window->queue == queue && window->coloursDirty && reallyVisibleLocked(window.get()))
                due.push_back(hwnd);
    }
    for (HWND hwnd : due)
        ask(hwnd);
}

// Unlike refreshColours, this asks the whole tree whether or not the windows are dirty or visible;
// ask still skips those of other threads.
void refreshColoursOf(HWND hwnd)
{
    std::vector<HWND> tree;
    {
        ModelLock hold(model().lock);
        collect(hwnd, tree);
    }
    for (HWND window : tree)
        ask(window);
}

}

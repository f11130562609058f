// Activation, keyboard focus and pointer capture.
//
// One top-level window is active and receives the keyboard; the focus is a
// window inside it. Each top-level window remembers the control that had the
// focus, so a dialog gets it back when it is active again. Messages to a
// window of another thread go as notifications: activating a window never
// waits for a thread that is busy.
#include "platform/ui/menu.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/model.h"
#include "platform/ui/ui.h"

#include <algorithm>

namespace ui {

namespace {

// Delivers directly within the caller's own thread and as a notification, without waiting, to
// another thread. The lock covers only the look at the window's queue, as handlers take it
// themselves. A window that is gone gets nothing.
void sendOrNotify(HWND hwnd, ThreadQueue* self, UINT message, WPARAM wParam, LPARAM lParam)
{
    bool local = false;
    {
        ModelLock hold(model().lock);
        Window* window = windowLocked(hwnd);
        if (!window)
            return;
        local = window->queue == self;
    }
    if (local)
        SendMessage(hwnd, message, wParam, lParam);
    else
        SendNotifyMessage(hwnd, message, wParam, lParam);
}

// Adds the windows `owner` owns, each followed by what it owns in turn. The test against `out`
// keeps handles single and would also end the recursion if ownership formed a circle.
void collectOwnedLocked(HWND owner, std::vector<HWND>& out)
{
    for (HWND hwnd : model().zOrder) {
        Window* window = windowLocked(hwnd);
        if (window && window->owner == owner && std::find(out.begin(), out.end(), hwnd) == out.end()) {
            out.push_back(hwnd);
            collectOwnedLocked(hwnd, out);
        }
    }
}

}

// Moves `top` and all it owns to the end of zOrder, which is the front, and leaves the order of
// the rest alone. With [A, D, B] and D owned by A, raising A gives [B, A, D], so D stays above its
// owner.
void bringToTopLocked(HWND top)
{
    auto& order = model().zOrder;
    std::vector<HWND> moving{top};
    collectOwnedLocked(top, moving);
    std::vector<HWND> rest;
    for (HWND hwnd : order)
        if (std::find(moving.begin(), moving.end(), hwnd) == moving.end())
            rest.push_back(hwnd);
    rest.insert(rest.end(), moving.begin(), moving.end());
    order = rest;
}

void activateWindow(HWND top, bool clicked)
{
    ThreadQueue* self = currentQueue();
    HWND previous = nullptr;
    {
        ModelLock hold(model().lock);
        Model& m = model();
        Window* window = windowLocked(top);
        if (!window || window->isChild() || !window->visible() || !window->enabled())
            return;
        // Done before the test below, so a window that is already active is still raised, but gets
        // no message.
        bringToTopLocked(top);
        markChanged();
        if (m.active == top)
            return;
        cancelMenuLocked(top);
        previous = m.active;
        m.active = top;
    }
    // The model already names the new window when the messages go out, and the old one hears
    // first. m.focus is left as it is.
    if (previous)
        sendOrNotify(previous, self, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(top));
    sendOrNotify(top, self, WM_ACTIVATE, clicked ? WA_CLICKACTIVE : WA_ACTIVE, reinterpret_cast<LPARAM>(previous));
}

void deactivateWindow(HWND top)
{
    ThreadQueue* self = currentQueue();
    {
        ModelLock hold(model().lock);
        Model& m = model();
        if (!top || m.active != top)
            return;
        cancelMenuLocked(nullptr);
        m.active = nullptr;
        markChanged();
    }
    sendOrNotify(top, self, WM_ACTIVATE, WA_INACTIVE, 0);
}

// Finds a successor for a window that is going away. It does nothing when another window is active
// already.
void activateNextAfter(HWND gone)
{
    ThreadQueue* self = currentQueue();
    HWND next = nullptr;
    HWND lostFocus = nullptr;
    {
        ModelLock hold(model().lock);
        Model& m = model();
        if (m.active && m.active != gone)
            return;
        auto usable = [&](HWND hwnd) {
            Window* w = windowLocked(hwnd);
            return w && hwnd != gone && w->visible() && w->enabled() && !w->destroying;
        };
        // The owner comes first, but only if it is visible and enabled: a still disabled owner is
        // passed over for the frontmost usable window, found by walking zOrder from its end.
        Window* window = windowLocked(gone);
        if (window && window->owner && usable(window->owner))
            next = window->owner;
        for (auto it = m.zOrder.rbegin(); !next && it != m.zOrder.rend(); ++it)
            if (usable(*it))
                next = *it;
        // Nothing can take over, so focus and activation are both cleared; the messages follow
        // once the lock is released.
        if (!next) {
            cancelMenuLocked(nullptr);
            lostFocus = m.focus;
            m.focus = nullptr;
            m.active = nullptr;
            markChanged();
        }
    }
    if (next) {
        activateWindow(next, false);
        return;
    }
    if (lostFocus)
        sendOrNotify(lostFocus, self, WM_KILLFOCUS, 0, 0);
    if (IsWindow(gone))
        sendOrNotify(gone, self, WM_ACTIVATE, WA_INACTIVE, 0);
}

// Takes the focus from `hwnd` or a window inside it, along with a capture held by the focused
// window. The active window does not change.
void dropFocusFrom(HWND hwnd)
{
    ThreadQueue* self = currentQueue();
    HWND old = nullptr;
    {
        ModelLock hold(model().lock);
        Model& m = model();
        if (!m.focus || (m.focus != hwnd && !isDescendantLocked(hwnd, m.focus)))
            return;
        old = m.focus;
        m.focus = nullptr;
        if (m.capture == old)
            m.capture = nullptr;
        markChanged();
    }
    sendOrNotify(old, self, WM_KILLFOCUS, 0, 0);
}

}

using namespace ui;

// Works in steps with the lock released between them, since activation sends messages whose
// handlers may move the focus or destroy windows; each step therefore looks the window up again.
// Returns the previous focus only if it belongs to this thread, so null does not always mean
// failure.
HWND SetFocus(HWND hwnd)
{
    ThreadQueue* self = currentQueue();
    if (!hwnd) {
        HWND old = nullptr;
        {
            ModelLock hold(model().lock);
            Model& m = model();
            Window* focus = windowLocked(m.focus);
            // A thread can clear only its own focus.
            if (!focus || focus->queue != self)
                return nullptr;
            old = m.focus;
            m.focus = nullptr;
            markChanged();
        }
        SendMessage(old, WM_KILLFOCUS, 0, 0);
        return old;
    }

    HWND topHandle = nullptr;
    {
        ModelLock hold(model().lock);
        Model& m = model();
        Window* window = windowLocked(hwnd);
        if (!window || window->queue != self || !window->enabled())
            return nullptr;
        Window* top = topLevelLocked(window);
        topHandle = top->handle;
        if (m.active != topHandle) {
            // A window that cannot be active keeps the wish for later.
            if (!top->visible() || !top->enabled() || top->destroying) {
                // DefDlgProc reads savedFocus when the dialog receives WM_SETFOCUS. A top-level
                // window needs no such note about itself.
                if (top != window)
                    top->savedFocus = hwnd;
                return nullptr;
            }
        }
    }
    bool activated = false;
    {
        ModelLock hold(model().lock);
        activated = model().active == topHandle;
    }
    if (!activated) {
        activateWindow(topHandle, false);
        ModelLock hold(model().lock);
        // Activation may have been refused, or a handler may have activated another window.
        if (model().active != topHandle)
            return nullptr;
    }

    HWND old = nullptr;
    bool oldLocal = false;
    {
        ModelLock hold(model().lock);
        Model& m = model();
        Window* window = windowLocked(hwnd);
        if (!window || !acceptsInputLocked(window))
            return nullptr;
        // Activation can already have brought the focus here; a second pair of messages would be
        // wrong.
        if (m.focus == hwnd)
            return hwnd;
        old = m.focus;
        Window* oldWindow = windowLocked(old);
        oldLocal = oldWindow && oldWindow->queue == self;
        // Changed before the messages, so a handler that calls GetFocus sees the new window.
        m.focus = hwnd;
        Window* top = topLevelLocked(window);
        if (top != window)
            top->savedFocus = hwnd;
        markChanged();
    }
    if (old) {
        if (oldLocal)
            SendMessage(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
        else
            SendNotifyMessage(old, WM_KILLFOCUS, 0, 0);
    }
    // The handler may pass the focus on, as a dialog does, so `hwnd` need not have it on return.
    SendMessage(hwnd, WM_SETFOCUS, oldLocal ? reinterpret_cast<WPARAM>(old) : 0, 0);
    return oldLocal ? old : nullptr;
}

// Null when the focus is in another thread's window.
HWND GetFocus()
{
    ModelLock hold(model().lock);
    Window* focus = windowLocked(model().focus);
    return focus && focus->queue == currentQueueLocked() ? model().focus : nullptr;
}

HWND SetCapture(HWND hwnd)
{
    ModelLock hold(model().lock);
    HWND previous = model().capture;
    // An invalid handle leaves the present capture in place; it does not release it.
    if (windowLocked(hwnd))
        model().capture = hwnd;
    return previous;
}

BOOL ReleaseCapture()
{
    ModelLock hold(model().lock);
    model().capture = nullptr;
    return TRUE;
}

HWND GetCapture()
{
    ModelLock hold(model().lock);
    Window* capture = windowLocked(model().capture);
    return capture && capture->queue == currentQueueLocked() ? model().capture : nullptr;
}

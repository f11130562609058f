// The model: window handles, classes, creation and destruction, the parent
// and owner relations, visibility, enabling, and the data a window carries.
#include "platform/ui/model.h"
#include "platform/ui/menu.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/ui.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace ui {

namespace {

HINSTANCE const programInstance = reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(0x400000));

}

// Made on first use and never destroyed, so threads that end late can still take the lock and drop
// their windows.
Model& model()
{
    static Model* instance = new Model;
    return *instance;
}

// Call with the lock held after any change a snapshot could show. Threads waiting on `changed` are
// woken each time, the descriptor only at the first change.
void markChanged()
{
    Model& m = model();
    ++m.changes;
    m.changed.notify_all();
    // One write is enough until `changeSignalled` is reset: ten changes in a row leave a single
    // signal in the descriptor.
    if (m.changeFd >= 0 && !m.changeSignalled) {
        uint64_t one = 1;
        [[maybe_unused]] ssize_t written = write(m.changeFd, &one, sizeof one);
        m.changeSignalled = true;
    }
}

// The pointer is good only while the lock is held, as any thread may remove the window afterwards.
// Look it up again after each release.
Window* windowLocked(HWND hwnd)
{
    if (!hwnd)
        return nullptr;
    auto& windows = model().windows;
    auto it = windows.find(hwnd);
    return it == windows.end() ? nullptr : it->second.get();
}

// The shared pointer keeps the record's memory valid after the lock is released, though the window
// may by then be gone from the table.
WindowPtr windowPtrLocked(HWND hwnd)
{
    if (!hwnd)
        return nullptr;
    auto& windows = model().windows;
    auto it = windows.find(hwnd);
    return it == windows.end() ? nullptr : it->second;
}

WindowPtr findWindow(HWND hwnd)
{
    ModelLock hold(model().lock);
    return windowPtrLocked(hwnd);
}

// Follows parents, not owners. If a parent is missing, the highest window reached is returned, so
// the result is not null for a non-null argument.
Window* topLevelLocked(Window* window)
{
    while (window && window->isChild()) {
        Window* parent = windowLocked(window->parent);
        if (!parent)
            break;
        window = parent;
    }
    return window;
}

// A window is not its own descendant, so callers that want it included test for equality too. The
// climb ends at the first top-level window; owned windows do not count.
bool isDescendantLocked(HWND ancestor, HWND hwnd)
{
    Window* window = windowLocked(hwnd);
    while (window && window->isChild()) {
        if (window->parent == ancestor)
            return true;
        window = windowLocked(window->parent);
    }
    return false;
}

// One disabled or hidden ancestor is enough to refuse input, whatever the window's own flags say.
// Null, or a child whose chain of parents is broken, is refused as well.
bool acceptsInputLocked(const Window* window)
{
    while (window) {
        if (!window->enabled() || !window->visible())
            return false;
        if (!window->isChild())
            return true;
        window = windowLocked(window->parent);
    }
    return false;
}

// The same climb as `acceptsInputLocked`, but looking at visibility alone.
bool reallyVisibleLocked(const Window* window)
{
    while (window) {
        if (!window->visible())
            return false;
        if (!window->isChild())
            return true;
        window = windowLocked(window->parent);
    }
    return false;
}

int captionHeight(const Window* window)
{
    // WS_CAPTION is made of two bits, and one of them alone is just a border, so the test asks for
    // both.
    return !window->isChild() && (window->style & WS_CAPTION) == WS_CAPTION ? CAPTION_HEIGHT : 0;
}

int menuBarHeight(const Window* window)
{
    return !window->isChild() && window->menu ? MENU_BAR_HEIGHT : 0;
}

// A child's rectangle is relative to its parent's client area, so the offsets add up on the way to
// the top level. With a parent client area starting at (100, 80), a child at (10, 5) to (60, 25)
// lies at (110, 85) to (160, 105).
RECT clientOnScreenLocked(const Window* window)
{
    RECT r = window->rect;
    if (window->isChild()) {
        if (Window* parent = windowLocked(window->parent)) {
            RECT p = clientOnScreenLocked(parent);
            r.left += p.left;
            r.right += p.left;
            r.top += p.top;
            r.bottom += p.top;
        }
    }
    return r;
}

// `rect` holds the client area; the caption and the menu bar lie above it. Only the top edge
// moves, and a child's frame equals its client area.
RECT frameOnScreenLocked(const Window* window)
{
    RECT r = clientOnScreenLocked(window);
    if (!window->isChild())
        r.top -= captionHeight(window) + menuBarHeight(window);
    return r;
}

// Compares without regard to case; a null `b` matches nothing, not even an empty name.
bool sameName(const std::string& a, const char* b)
{
    if (!b)
        return false;
    size_t n = strlen(b);
    if (a.size() != n)
        return false;
    for (size_t i = 0; i < n; ++i) {
        // Goes through unsigned char because `tolower` is undefined for negative values, which
        // bytes above 127 can be in a plain char.
        auto x = static_cast<unsigned char>(a[i]);
        auto y = static_cast<unsigned char>(b[i]);
        if (tolower(x) != tolower(y))
            return false;
    }
    return true;
}

// Returns -1, 0 or 1. When one string begins with the other, the shorter comes first: "ab" against
// "ABC" gives -1.
int compareNoCase(const std::string& a, const std::string& b)
{
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        int x = tolower(static_cast<unsigned char>(a[i]));
        int y = tolower(static_cast<unsigned char>(b[i]));
        if (x != y)
            return x < y ? -1 : 1;
    }
    if (a.size() == b.size())
        return 0;
    return a.size() < b.size() ? -1 : 1;
}

std::shared_ptr<WindowClass> findClassLocked(const char* name)
{
    if (!name)
        return nullptr;
    for (auto& windowClass : model().classes)
        if (sameName(windowClass->name, name))
            return windowClass;
    return nullptr;
}

// Reads the parent and id under the lock but sends without it, since the parent's procedure may
// call back into the window system. Top-level windows have nobody to notify and are skipped.
void notifyParent(HWND control, WORD code)
{
    HWND parent = nullptr;
    int id = 0;
    {
        ModelLock hold(model().lock);
        Window* window = windowLocked(control);
        if (!window || !window->isChild())
            return;
        parent = window->parent;
        id = window->id;
    }
    SendMessage(parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), code), reinterpret_cast<LPARAM>(control));
}

// Removes one record and each reference the model holds to its handle, without sending messages.
// It does not look after children; `eraseTreeLocked` removes those first.
void unlinkWindowLocked(HWND hwnd)
{
    Model& m = model();
    Window* window = windowLocked(hwnd);
    if (!window)
        return;
    if (window->parent)
        if (Window* parent = windowLocked(window->parent))
            parent->children.erase(std::remove(parent->children.begin(), parent->children.end(), hwnd),
                                   parent->children.end());
    m.zOrder.erase(std::remove(m.zOrder.begin(), m.zOrder.end(), hwnd), m.zOrder.end());
    // Its timers would otherwise go on producing WM_TIMER for a handle that no longer exists.
    window->queue->timers.killAllOf(hwnd);
    if (m.focus == hwnd)
        m.focus = nullptr;
    if (m.capture == hwnd)
        m.capture = nullptr;
    if (m.active == hwnd)
        m.active = nullptr;
    if (m.menuOwner == hwnd)
        m.menuOwner = nullptr;
    // Windows it owned may outlive it, for instance those of another thread; they simply become
    // unowned.
    for (auto& [handle, other] : m.windows) {
        if (other->owner == hwnd)
            other->owner = nullptr;
        if (other->savedFocus == hwnd)
            other->savedFocus = nullptr;
    }
    window->queue->windowCount--;
    // Comes last, because dropping the table's reference may free the record `window` points to.
    m.windows.erase(hwnd);
}

namespace {

// Marks the whole subtree and flags the queue of each window in it. It does not wake those
// threads; a caller that needs the refresh soon must do so itself.
void invalidateColoursLocked(Window* window)
{
    window->coloursDirty = true;
    window->queue->coloursPending = true;
    for (HWND child : window->children)
        if (Window* c = windowLocked(child))
            invalidateColoursLocked(c);
}

// Destroys the subtree's records after the messages went out.
void eraseTreeLocked(HWND hwnd)
{
    Window* window = windowLocked(hwnd);
    if (!window)
        return;
    // A copy, because each child erased takes itself out of the parent's own list.
    std::vector<HWND> children = window->children;
    for (HWND child : children)
        eraseTreeLocked(child);
    unlinkWindowLocked(hwnd);
}

// The parent hears WM_DESTROY before its children, so it can still reach them while cleaning up.
void sendDestroy(HWND hwnd)
{
    SendMessage(hwnd, WM_DESTROY, 0, 0);
    std::vector<HWND> children;
    {
        ModelLock hold(model().lock);
        // Read after the message, since the procedure may have removed or added children. The lock
        // is released again before the next send.
        if (Window* window = windowLocked(hwnd))
            children = window->children;
    }
    for (HWND child : children)
        sendDestroy(child);
}

// Works the other way round from `sendDestroy`: children first, so a window's last message comes
// after those of everything inside it.
void sendNcDestroy(HWND hwnd)
{
    std::vector<HWND> children;
    {
        ModelLock hold(model().lock);
        if (Window* window = windowLocked(hwnd))
            children = window->children;
    }
    for (HWND child : children)
        sendNcDestroy(child);
    SendMessage(hwnd, WM_NCDESTROY, 0, 0);
}

}

}

using namespace ui;

HINSTANCE GetModuleHandle(LPCSTR)
{
    return programInstance;
}

// Returns 0 for a missing procedure, a missing or numeric name, or a name already taken in any mix
// of case.
ATOM RegisterClass(const WNDCLASS* wc)
{
    if (!wc || !wc->lpfnWndProc || !wc->lpszClassName || IS_INTRESOURCE(wc->lpszClassName))
        return 0;
    // Comes before the duplicate check, so a program cannot claim the name of a built-in class.
    ensureBuiltinClasses();
    ModelLock hold(model().lock);
    if (findClassLocked(wc->lpszClassName))
        return 0;
    auto windowClass = std::make_shared<WindowClass>();
    windowClass->name = wc->lpszClassName;
    windowClass->style = wc->style;
    windowClass->procedure = wc->lpfnWndProc;
    windowClass->classExtra = wc->cbClsExtra;
    windowClass->windowExtra = wc->cbWndExtra;
    windowClass->instance = wc->hInstance;
    windowClass->icon = wc->hIcon;
    windowClass->cursor = wc->hCursor;
    windowClass->background = wc->hbrBackground;
    // Only a menu given by string name is remembered; `CreateWindowEx` later loads it by that
    // name.
    if (wc->lpszMenuName && !IS_INTRESOURCE(wc->lpszMenuName))
        windowClass->menuName = wc->lpszMenuName;
    model().classes.push_back(windowClass);
    return static_cast<ATOM>(0xC000 + model().classes.size());
}

// Built-in classes are never removed, and a class still used by a window is kept and gives FALSE.
BOOL UnregisterClass(LPCSTR className, HINSTANCE)
{
    ModelLock hold(model().lock);
    auto& classes = model().classes;
    for (auto it = classes.begin(); it != classes.end(); ++it) {
        if ((*it)->builtin || !sameName((*it)->name, className))
            continue;
        for (auto& [handle, window] : model().windows)
            if (window->windowClass == *it)
                return FALSE;
        classes.erase(it);
        return TRUE;
    }
    return FALSE;
}

namespace ui {

// Works in two stages: the record is built and entered under the lock, then the creation messages
// go out without it. The window belongs to the calling thread. Null is returned for an unknown
// class, a child without a parent, or a procedure that refuses.
HWND createWindowInternal(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                          int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param,
                          const std::function<void(Window&)>& prepare)
{
    ensureBuiltinClasses();
    ThreadQueue* queue = currentQueue();
    HWND hwnd = nullptr;
    {
        ModelLock hold(model().lock);
        Model& m = model();
        std::shared_ptr<WindowClass> windowClass = findClassLocked(className);
        if (!windowClass)
            return nullptr;
        Window* parentWindow = windowLocked(parent);
        if ((style & WS_CHILD) && !parentWindow)
            return nullptr;
        auto window = std::make_shared<Window>();
        hwnd = reinterpret_cast<HWND>(m.nextHandle);
        // The counter only moves forward here, so a stale handle does not come to mean a newer
        // window.
        m.nextHandle += 4;
        window->handle = hwnd;
        window->queue = queue;
        window->windowClass = windowClass;
        window->procedure = windowClass->procedure;
        window->instance = instance;
        window->style = style;
        window->exStyle = exStyle;
        window->kind = windowClass->kind;
        window->text = windowName ? windowName : "";
        window->extra.assign(static_cast<size_t>(std::max(0, windowClass->windowExtra)), 0);
        // CW_USEDEFAULT is a negative int, so it has to be replaced before the clamp below, which
        // would turn it into 0.
        if (width == CW_USEDEFAULT)
            width = m.screenWidth / 2;
        if (height == CW_USEDEFAULT)
            height = m.screenHeight / 2;
        width = std::max(0, width);
        height = std::max(0, height);
        if (style & WS_CHILD) {
            window->parent = parent;
            // For a child the `menu` argument carries the control id, not a menu.
            window->id = static_cast<int>(reinterpret_cast<intptr_t>(menu));
            if (x == CW_USEDEFAULT)
                x = 0;
            if (y == CW_USEDEFAULT)
                y = 0;
            window->rect = RECT{x, y, x + width, y + height};
            parentWindow->children.push_back(hwnd);
        } else {
            // Owners are always top-level windows: a control passed as parent is replaced by the
            // window it sits in.
            if (parentWindow)
                window->owner = topLevelLocked(parentWindow)->handle;
            window->menu = menu;
            int top = captionHeight(window.get()) + menuBarHeight(window.get());
            if (x == CW_USEDEFAULT)
                x = std::max(0, (m.screenWidth - width) / 2);
            if (y == CW_USEDEFAULT)
                y = std::max(0, (m.screenHeight - height) / 2);
            // The arguments describe the outer frame, while `rect` keeps the client area. If
            // caption and menu bar take 30, then y = 100 and height = 200 give a client area from
            // 130 to 300; a height of 10 gives an empty one at 130, not a negative one.
            window->rect = RECT{x, y + top, x + width, y + std::max(height, top)};
            m.zOrder.push_back(hwnd);
        }
        // Lets the caller fill in the record before it is in the table and before its first
        // message. It runs with the lock held, so it must not call anything that takes the lock.
        if (prepare)
            prepare(*window);
        m.windows[hwnd] = window;
        queue->windowCount++;
        invalidateColoursLocked(window.get());
        markChanged();
    }

    // Position and size are the resolved ones, so the procedure never sees CW_USEDEFAULT for a
    // size.
    CREATESTRUCT create{};
    create.lpCreateParams = param;
    create.hInstance = instance;
    create.hMenu = menu;
    create.hwndParent = parent;
    create.x = x;
    create.y = y;
    create.cx = width;
    create.cy = height;
    create.style = static_cast<LONG>(style);
    create.lpszName = windowName;
    create.lpszClass = className;
    create.dwExStyle = exStyle;
    // WM_NCCREATE refuses with 0 and WM_CREATE with -1; either way the half-made window is torn
    // down through the normal path.
    if (!SendMessage(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&create)) ||
        SendMessage(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) {
        DestroyWindow(hwnd);
        return nullptr;
    }
    // The procedure may have destroyed the window while handling its creation.
    if (!IsWindow(hwnd))
        return nullptr;
    RECT client{};
    GetClientRect(hwnd, &client);
    SendMessage(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(static_cast<WORD>(client.right), static_cast<WORD>(client.bottom)));
    if ((style & WS_VISIBLE) && !(style & WS_CHILD)) {
        {
            ModelLock hold(model().lock);
            // The visible bit is taken back so that `ShowWindow` sees a real change from hidden to
            // shown; otherwise it would skip WM_SHOWWINDOW. Children keep the bit and go without
            // that message.
            if (Window* window = windowLocked(hwnd))
                window->style &= ~WS_VISIBLE;
        }
        ShowWindow(hwnd, SW_SHOW);
    }
    return hwnd;
}

}

HWND CreateWindowEx(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                    int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param)
{
    // Holding the class by shared pointer keeps its menu name readable after the lock is released.
    std::shared_ptr<WindowClass> windowClass;
    {
        ensureBuiltinClasses();
        ModelLock hold(model().lock);
        windowClass = findClassLocked(className);
    }
    // A top-level window of a class with a menu name gets that menu bar.
    if (windowClass && !(style & WS_CHILD) && !menu && !windowClass->menuName.empty())
        menu = LoadMenu(instance, windowClass->menuName.c_str());
    return createWindowInternal(exStyle, className, windowName, style, x, y, width, height, parent, menu, instance,
                                param, nullptr);
}

HWND CreateWindow(LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width, int height, HWND parent,
                  HMENU menu, HINSTANCE instance, LPVOID param)
{
    return CreateWindowEx(0, className, windowName, style, x, y, width, height, parent, menu, instance, param);
}

// Only the owning thread may destroy a window. Owned windows go first, then WM_DESTROY runs down
// the tree and WM_NCDESTROY up it while the handles are still valid; the records are erased at the
// end.
BOOL DestroyWindow(HWND hwnd)
{
    ThreadQueue* self = currentQueue();
    std::vector<HWND> owned;
    bool wasActive = false;
    bool child = false;
    {
        ModelLock hold(model().lock);
        Window* window = windowLocked(hwnd);
        if (!window || window->queue != self)
            return FALSE;
        // A procedure may call this again for the same window while it is being destroyed; that
        // call succeeds without doing anything.
        if (window->destroying)
            return TRUE;
        window->destroying = true;
        child = window->isChild();
        // Only collected here: destroying them needs the lock free and changes the table. Those of
        // other threads are left and lose their owner when the record is unlinked.
        for (auto& [handle, other] : model().windows)
            if (other->owner == hwnd && other->queue == self)
                owned.push_back(handle);
    }
    for (HWND handle : owned)
        DestroyWindow(handle);
    {
        ModelLock hold(model().lock);
        Model& m = model();
        Window* window = windowLocked(hwnd);
        // The procedures of the owned windows have run since the last look, so the window must be
        // looked up again.
        if (!window)
            return TRUE;
        if (window->visible()) {
            window->style &= ~WS_VISIBLE;
            markChanged();
        }
        // The focus and the capture may sit on a child, which goes down with this window.
        if (m.focus == hwnd || isDescendantLocked(hwnd, m.focus))
            m.focus = nullptr;
        if (m.capture == hwnd || isDescendantLocked(hwnd, m.capture))
            m.capture = nullptr;
        wasActive = !child && m.active == hwnd;
    }
    // Another window is activated before the destroy messages go out, and without the lock.
    if (wasActive)
        activateNextAfter(hwnd);
    sendDestroy(hwnd);
    sendNcDestroy(hwnd);
    // The menu and the dialog's font are noted before the record disappears and freed after the
    // lock is released.
    HMENU menu = nullptr;
    HFONT font = nullptr;
    {
        ModelLock hold(model().lock);
        if (Window* window = windowLocked(hwnd)) {
            if (!window->isChild())
                menu = window->menu;
            if (window->dialog)
                font = window->dialog->templateFont;
        }
        eraseTreeLocked(hwnd);
        markChanged();
    }
    if (menu)
        DestroyMenu(menu);
    if (font)
        DeleteObject(font);
    return TRUE;
}

BOOL IsWindow(HWND hwnd)
{
    ModelLock hold(model().lock);
    return windowLocked(hwnd) ? TRUE : FALSE;
}

// Returns whether the window was visible before, not whether the call succeeded.
BOOL ShowWindow(HWND hwnd, int command)
{
    bool wasVisible = false;
    bool child = false;
    bool enabled = false;
    {
        ModelLock hold(model().lock);
        Window* window = windowLocked(hwnd);
        if (!window)
            return FALSE;
        wasVisible = window->visible();
        child = window->isChild();
        enabled = window->enabled();
        bool show = command != SW_HIDE;
        // Hiding a hidden window or showing a visible child changes nothing. A visible top-level
        // window goes on, because showing it again may still have to activate it.
        if (show == wasVisible && (!show || child))
            return wasVisible;
        if (show) {
            window->style |= WS_VISIBLE;
            invalidateColoursLocked(window);
        } else {
            window->style &= ~WS_VISIBLE;
        }
        markChanged();
    }
    if (command == SW_HIDE) {
        SendMessage(hwnd, WM_SHOWWINDOW, FALSE, 0);
        // The window is already marked hidden here, so the focus and the activation move away from
        // a window that no longer takes input.
        dropFocusFrom(hwnd);
        if (!child)
            activateNextAfter(hwnd);
        return wasVisible;
    }
    if (!wasVisible)
        SendMessage(hwnd, WM_SHOWWINDOW, TRUE, 0);
    // These commands make the window visible but leave the active window as it is.
    bool activate = command != SW_SHOWNOACTIVATE && command != SW_SHOWNA && command != SW_SHOWMINNOACTIVE &&
                    command != SW_MINIMIZE && command != SW_SHOWMINIMIZED;
    if (!child && activate && enabled)
        activateWindow(hwnd, false);
    return wasVisible;
}

BOOL UpdateWindow(HWND hwnd)
{
    if (!IsWindow(hwnd))
        return FALSE;
    refreshColoursOf(hwnd);
    return TRUE;
}

// TRUE only if each window up to the top level is visible too, unlike `IsWindowEnabled`, which
// looks at the window's own flag.
BOOL IsWindowVisible(HWND hwnd)
{
    ModelLock hold(model().lock);
    Window* window = windowLocked(hwnd);
    return window && reallyVisibleLocked(window) ? TRUE : FALSE;
}

// Returns TRUE if the window was disabled before the call, so a caller can restore the earlier
// state.
BOOL EnableWindow(HWND hwnd, BOOL enable)
{
    bool wasDisabled = false;
    bool child = false;
    {
        ModelLock hold(model().lock);
        Window* window = windowLocked(hwnd);
        if (!window)
            return FALSE;
        wasDisabled = !window->enabled();
        child = window->isChild();
        // Nothing to change: already disabled and asked to disable, or enabled and asked to
        // enable. `!enable` turns any non-zero BOOL into a plain truth value first.
        if (wasDisabled == !enable)
            return wasDisabled ? TRUE : FALSE;
        if (enable)
            window->style &= ~WS_DISABLED;
        else
            window->style |= WS_DISABLED;
        invalidateColoursLocked(window);
        // The owning thread may be asleep, and marking the colours does not wake it; this lets its
        // loop refresh them.
        wakeLocked(window->queue);
        markChanged();
    }
    if (!enable) {
        dropFocusFrom(hwnd);
        if (!child)
            activateNextAfter(hwnd);
    }
    // Sent as a notification, so the caller does not wait for a window that belongs to another,
    // perhaps busy, thread.
    SendNotifyMessage(hwnd, WM_ENABLE, enable ? TRUE : FALSE, 0);
    return wasDisabled ? TRUE : FALSE;
}

BOOL IsWindowEnabled(HWND hwnd)
{
    ModelLock hold(model().lock);
    Window* window = windowLocked(hwnd);
    return window && window->enabled() ? TRUE : FALSE;
}

// Gives the parent of a child but the owner of a top-level window; `GetWindow` with GW_OWNER tells
// the two apart by returning null for a child.
HWND GetParent(HWND hwnd)
{
    ModelLock hold(model().lock);
    Window* window = windowLocked(hwnd);
    if (!window)
        return nullptr;
    return window->isChild() ? window->parent : window->owner;
}

HWND GetWindow(HWND hwnd, UINT relation)
{
    ModelLock hold(model().lock);
    Model& m = model();
    Window* window = windowLocked(hwnd);
    if (!window)
        return nullptr;
    if (relation == GW_OWNER)
        return window->isChild() ? nullptr : window->owner;
    if (relation == GW_CHILD)
        return window->children.empty() ? nullptr : window->children.front();
    const std::vector<HWND>* siblings = &m.zOrder;
    std::vector<HWND> topFirst;
    if (window->isChild()) {
        Window* parent = windowLocked(window->parent);
        if (!parent)
            return nullptr;
        siblings = &parent->children;
    } else {
        // `zOrder` runs from bottom to top, so it is reversed to make "first" the topmost window
        // and "next" the one below. Children are used in the order of their parent's list.
        topFirst.assign(m.zOrder.rbegin(), m.zOrder.rend());
        siblings = &topFirst;
    }
    if (siblings->empty())
        return nullptr;
    auto it = std::find(siblings->begin(), siblings->end(), hwnd);
    switch (relation) {
    case GW_HWNDFIRST:
        return siblings->front();
    case GW_HWNDLAST:
        return siblings->back();
    case GW_HWNDNEXT:
        // The end test comes first, as `it` may not be advanced past the end; the last sibling has
        // no next.
        return it == siblings->end() || it + 1 == siblings->end() ? nullptr : *(it + 1);
    case GW_HWNDPREV:
        return it == siblings->end() || it == siblings->begin() ? nullptr : *(it - 1);
    default:
        return nullptr;
    }
}

BOOL IsChild(HWND parent, HWND hwnd)
{
    ModelLock hold(model().lock);
    return parent && isDescendantLocked(parent, hwnd) ? TRUE : FALSE;
}

// Goes through WM_SETTEXT, so the window's own procedure decides what its text is. Null is sent as
// an empty string.
BOOL SetWindowText(HWND hwnd, LPCSTR text)
{
    return SendMessage(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : "")) ? TRUE : FALSE;
}

int GetWindowText(HWND hwnd, LPSTR buffer, int size)
{
    if (!buffer || size <= 0)
        return 0;
    // Leaves an empty string behind when the window does not exist and nobody fills the buffer.
    buffer[0] = '\0';
    return static_cast<int>(SendMessage(hwnd, WM_GETTEXT, static_cast<WPARAM>(size), reinterpret_cast<LPARAM>(buffer)));
}

int GetWindowTextLength(HWND hwnd)
{
    return static_cast<int>(SendMessage(hwnd, WM_GETTEXTLENGTH, 0, 0));
}

namespace {

// The whole value must fit in the extra bytes: with 16 of them and a width of 8, index 8 is
// accepted and 9 is not. Negative indexes are refused before the cast would make them huge.
bool extraSlot(Window* window, int index, size_t width)
{
    return index >= 0 && static_cast<size_t>(index) + width <= window->extra.size();
}

// These offsets are special only in a dialog; in any other window the same numbers address
// ordinary extra bytes.
bool dialogSlot(Window* window, int index)
{
    return window->dialog && (index == DWLP_MSGRESULT || index == DWLP_DLGPROC || index == DWLP_USER);
}

// Call with the lock held. `width` matters only for the extra bytes; an index that fits nowhere
// reads as 0.
LONG_PTR readLong(Window* window, int index, size_t width)
{
    switch (index) {
    case GWLP_WNDPROC:
        return reinterpret_cast<LONG_PTR>(window->procedure);
    case GWLP_HINSTANCE:
        return reinterpret_cast<LONG_PTR>(window->instance);
    case GWLP_HWNDPARENT:
        return reinterpret_cast<LONG_PTR>(window->isChild() ? window->parent : window->owner);
    case GWLP_ID:
        return window->id;
    case GWL_STYLE:
        return static_cast<LONG_PTR>(window->style);
    case GWL_EXSTYLE:
        return static_cast<LONG_PTR>(window->exStyle);
    case GWLP_USERDATA:
        return window->userData;
    default:
        break;
    }
    // Tested before the extra bytes, so in a dialog the dialog's own fields hide whatever lies at
    // the same offsets.
    if (dialogSlot(window, index)) {
        if (index == DWLP_MSGRESULT)
            return window->dialog->messageResult;
        if (index == DWLP_DLGPROC)
            return reinterpret_cast<LONG_PTR>(window->dialog->procedure);
        return window->dialog->user;
    }
    if (!extraSlot(window, index, width))
        return 0;
    if (width == sizeof(LONG_PTR)) {
        LONG_PTR value = 0;
        // Copied bytewise because the index may be any offset, aligned or not.
        memcpy(&value, &window->extra[static_cast<size_t>(index)], width);
        return value;
    }
    LONG value = 0;
    memcpy(&value, &window->extra[static_cast<size_t>(index)], width);
    return value;
}

LONG_PTR writeLong(HWND hwnd, int index, LONG_PTR value)
{
    ModelLock hold(model().lock);
    Window* window = windowLocked(hwnd);
    if (!window)
        return 0;
    // Read before the change, so every path can return the old value, as callers that put it back
    // later expect.
    LONG_PTR previous = readLong(window, index, sizeof(LONG_PTR));
    switch (index) {
    case GWLP_WNDPROC:
        // Takes effect with the next message, since `callProcedure` reads the procedure anew each
        // time. The old one is returned for use with `CallWindowProc`.
        window->procedure = reinterpret_cast<WNDPROC>(value);
        return previous;
    case GWLP_ID:
        window->id = static_cast<int>(value);
        return previous;
    case GWL_STYLE:
        // Replaces the flags and nothing more: no show or enable message is sent, and focus and
        // activation stay where they are.
        window->style = static_cast<DWORD>(value);
        markChanged();
        return previous;
    case GWL_EXSTYLE:
        window->exStyle = static_cast<DWORD>(value);
        return previous;
    case GWLP_USERDATA:
        window->userData = value;
        return previous;
    case GWLP_HINSTANCE:
    case GWLP_HWNDPARENT:
        return previous;
    default:
        break;
    }
    if (dialogSlot(window, index)) {
        if (index == DWLP_MSGRESULT)
            window->dialog->messageResult = value;
        else if (index == DWLP_DLGPROC)
            window->dialog->procedure = reinterpret_cast<DLGPROC>(value);
        else
            window->dialog->user = value;
        return previous;
    }
    if (!extraSlot(window, index, sizeof(LONG_PTR)))
        return 0;
    memcpy(&window->extra[static_cast<size_t>(index)], &value, sizeof(LONG_PTR));
    return previous;
}

}

LONG_PTR GetWindowLongPtr(HWND hwnd, int index)
{
    ModelLock hold(model().lock);
    Window* window = windowLocked(hwnd);
    return window ? readLong(window, index, sizeof(LONG_PTR)) : 0;
}

LONG_PTR SetWindowLongPtr(HWND hwnd, int index, LONG_PTR value)
{
    return writeLong(hwnd, index, value);
}

LONG GetWindowLong(HWND hwnd, int index)
{
    ModelLock hold(model().lock);
    Window* window = windowLocked(hwnd);
    return window ? static_cast<LONG>(readLong(window, index, sizeof(LONG))) : 0;
}

int GetDlgCtrlID(HWND hwnd)
{
    ModelLock hold(model().lock);
    Window* window = windowLocked(hwnd);
    return window && window->isChild() ? window->id : 0;
}

// The client area is reported with its origin at (0, 0), so `right` and `bottom` are its width and
// height.
BOOL GetClientRect(HWND hwnd, RECT* rect)
{
    ModelLock hold(model().lock);
    Window* window = windowLocked(hwnd);
    if (!window || !rect)
        return FALSE;
    *rect = RECT{0, 0, window->rect.right - window->rect.left, window->rect.bottom - window->rect.top};
    return TRUE;
}

// Takes the outer frame of a top-level window, as creation does, and a child's place in its
// parent's client area. Negative sizes become 0.
BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL)
{
    bool resized = false;
    RECT client{};
    {
        ModelLock hold(model().lock);
        Window* window = windowLocked(hwnd);
        if (!window)
            return FALSE;
        width = std::max(0, width);
        height = std::max(0, height);
        RECT before = window->rect;
        if (window->isChild()) {
            window->rect = RECT{x, y, x + width, y + height};
        } else {
            int top = captionHeight(window) + menuBarHeight(window);
            window->rect = RECT{x, y + top, x + width, y + std::max(height, top)};
        }
        // Compares sizes only, so a pure move sends no WM_SIZE. The new size is copied under the
        // lock, because the message goes out after it is released.
        resized = (before.right - before.left) != (window->rect.right - window->rect.left) ||
                  (before.bottom - before.top) != (window->rect.bottom - window->rect.top);
        client = RECT{0, 0, window->rect.right - window->rect.left, window->rect.bottom - window->rect.top};
        markChanged();
    }
    if (resized)
        SendMessage(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(static_cast<WORD>(client.right), static_cast<WORD>(client.bottom)));
    return TRUE;
}

// A direct call with no lookup, queue or change of thread; a replaced procedure uses it to pass
// messages on to the one it got back from `SetWindowLongPtr`.
LRESULT CallWindowProc(WNDPROC procedure, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    return procedure ? procedure(hwnd, message, wParam, lParam) : 0;
}

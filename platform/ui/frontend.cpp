// What front-ends use: the snapshot of the screen, the change counter, the
// input entry points (which become posted messages for the thread owning the
// window concerned) and the events front-ends are told of.
#include "platform/ui/frontend.h"
#include "platform/ui/gdi.h"
#include "platform/ui/menu.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/model.h"
#include "platform/ui/ui.h"
#include "platform/ui/utf8.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>

namespace ui {

namespace {

// Two presses on the same window within this time make a double click.
constexpr DWORD DOUBLE_CLICK_MILLISECONDS = 500;

// What pointerInput keeps between calls, since each call brings one action only and a double
// click, the MK_ button flags and a leave message all depend on earlier ones.
struct PointerState {
    bool buttonDown = false;
    bool rightDown = false, middleDown = false;
    HWND over = nullptr;  // the window the last pointer message went to
    HWND lastPressTarget = nullptr;
    DWORD lastPressTime = 0;
    POINT lastPressPoint{};
    // Stops a double click from starting another: four quick presses at one spot give down,
    // double, down, double.
    bool lastWasDouble = false;
};

// One pointer for the whole process. It is read and written only with the model's lock held, by
// pointerInput and leaveLocked.
PointerState pointer;

// The right and bottom edges are outside, so two rectangles sharing an edge never both claim a
// point: 0 to 4 holds 0, 1, 2 and 3.
bool inside(const RECT& r, POINT p)
{
    return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

// Climbs from a control through its parents and stops at the first window that is no child. That
// top-level window's own flag is not tested here; takeSnapshot reports it in WindowView::enabled.
bool enabledUpToTopLocked(const Window* window)
{
    while (window && window->isChild()) {
        if (!window->enabled())
            return false;
        window = windowLocked(window->parent);
    }
    return true;
}

void describeControlsLocked(const Window* parent, HWND focus, HWND shownDefault, std::vector<ControlView>& out)
{
    for (HWND hwnd : parent->children) {
        Window* child = windowLocked(hwnd);
        if (!child || !child->visible())
            continue;
        ControlView view;
        view.hwnd = hwnd;
        view.parent = parent->handle;
        view.id = child->id;
        view.kind = child->kind;
        view.className = child->windowClass ? child->windowClass->name : "";
        view.style = child->style;
        view.rect = clientOnScreenLocked(child);
        view.text = child->text;
        view.enabled = enabledUpToTopLocked(child);
        view.focused = focus == hwnd;
        view.isDefault = hwnd == shownDefault;
        view.textColour = child->textColour;
        view.backColour = child->backColour;
        FontInfo font;
        if (child->font && fontInfo(child->font, &font)) {
            view.fontFace = font.face;
            view.fontHeight = font.height;
            view.fixedPitch = font.fixedPitch;
        }
        view.verticalScrollBar = (child->style & WS_VSCROLL) != 0;
        view.horizontalScrollBar = (child->style & WS_HSCROLL) != 0;
        // Comes after the general fields, so that a control can replace them with what it really
        // shows, and before the combo box step below, which reads what it left in dropRect.
        if (child->control)
            child->control->describe(view);
        // Until here dropRect.bottom is only the height of the list; now it becomes a screen
        // rectangle right under the box. A box at 10, 20, 60, 32 with a height of 40 gives 10, 32,
        // 60, 72. This is done for a closed list as well, so `dropped` tells whether it shows.
        if (view.kind == ControlKind::ComboBox)
            view.dropRect = RECT{view.rect.left, view.rect.bottom, view.rect.right, view.rect.bottom + view.dropRect.bottom};
        out.push_back(view);
        describeControlsLocked(child, focus, shownDefault, out);
    }
}

// The push button Enter would press: the focused one, else the default one.
HWND shownDefaultLocked(const Window* top, HWND focus)
{
    Window* focused = windowLocked(focus);
    // Focus in another top-level window must not count, as this runs for each window of a snapshot
    // with the same focus.
    if (focused && focused->kind == ControlKind::PushButton && isDescendantLocked(top->handle, focus))
        return focus;
    if (!top->dialog || !top->dialog->defaultId)
        return nullptr;
    // Only direct children are searched, and the id must belong to a push button: another kind of
    // control with the same id is passed over.
    for (HWND hwnd : top->children) {
        Window* child = windowLocked(hwnd);
        if (child && child->id == top->dialog->defaultId && child->kind == ControlKind::PushButton)
            return hwnd;
    }
    return nullptr;
}

// Where keyboard input goes: the open menu, else the focus in the active
// window, else the active window itself.
HWND keyboardTargetLocked()
{
    // A candidate that does not accept input at the moment is not an end but a step to the next
    // one. When none is left the result is null and the callers drop the key.
    Model& m = model();
    Window* menuOwner = windowLocked(m.menuOwner);
    if (menuOwner && acceptsInputLocked(menuOwner))
        return m.menuOwner;
    Window* focus = windowLocked(m.focus);
    // A focus left in a window that is not the active one is ignored, so typing goes to the active
    // window instead.
    if (focus && acceptsInputLocked(focus) && topLevelLocked(focus)->handle == m.active)
        return m.focus;
    Window* active = windowLocked(m.active);
    if (active && acceptsInputLocked(active))
        return m.active;
    return nullptr;
}

// The window under a point inside a top-level window's client area. Statics
// and group boxes let the pointer through; the first control in creation
// order wins where controls overlap.
Window* hitLocked(Window* window, POINT p)
{
    for (HWND hwnd : window->children) {
        Window* child = windowLocked(hwnd);
        if (!child || !child->visible() || !inside(clientOnScreenLocked(child), p))
            continue;
        // SS_NOTIFY is how a static asks for mouse messages, so one with that style is hit like
        // any other control.
        bool transparent = (child->kind == ControlKind::Static || child->kind == ControlKind::Bitmap ||
                            child->kind == ControlKind::Icon) && !(child->style & SS_NOTIFY);
        // Passing through means trying the later siblings, then falling back to the parent. That
        // is how a button placed inside a group box is reached although the box was created first.
        if (transparent || child->kind == ControlKind::GroupBox)
            continue;
        // The first match settles it: if nothing inside the child is hit, the child itself is the
        // answer. Whether it accepts input is left to pointerInput, so a click on one that does
        // not is dropped rather than given to what lies behind.
        return hitLocked(child, p);
    }
    return window;
}

// The caller holds the lock and passes a window that is not null. Keyboard modifiers travel in the
// same word as FROM_INPUT, and the message's own point stays 0, 0 even for pointer actions.
void postInputLocked(Window* target, UINT message, WPARAM wParam, LPARAM lParam, unsigned modifiers)
{
    postLocked(target->queue, MSG{target->handle, message, wParam, lParam, GetTickCount(), {0, 0}, modifiers | FROM_INPUT});
}

void postKey(UINT vk, unsigned char character, unsigned modifiers)
{
    // The target is chosen once for both messages, so the key up follows the key down to the same
    // window even if handling the key down moves the focus.
    ModelLock hold(model().lock);
    Window* target = windowLocked(keyboardTargetLocked());
    if (!target)
        return;
    bool alt = (modifiers & MOD_ALT) != 0;
    // F10 is a system key even without Alt, as in Windows, where it leads to the menu bar.
    bool system = alt || vk == VK_F10;
    // The character rides in bits 16 to 23, where Windows has the scan code; bit 0 is a repeat
    // count of one and bit 29 says Alt is down. Alt with 'a' (0x61) gives 0x20610001.
    LPARAM lParam = 1 | (static_cast<LPARAM>(character) << 16) | (alt ? (1L << 29) : 0);
    // Bits 30 and 31 mark a key that was down and is now going up: the example above becomes
    // 0xE0610001. The unsigned constant keeps the shift into bit 31 from overflowing a signed
    // long.
    LPARAM release = lParam | (1L << 30) | static_cast<LPARAM>(1UL << 31);
    postInputLocked(target, system ? WM_SYSKEYDOWN : WM_KEYDOWN, vk, lParam, modifiers);
    postInputLocked(target, system ? WM_SYSKEYUP : WM_KEYUP, vk, release, modifiers);
}

// A character beyond ASCII, from the well-formed text at `at`.
void postCharacter(const std::string& text, size_t at)
{
    char32_t c = utf8::decode(text, at);
    ModelLock hold(model().lock);
    if (Window* target = windowLocked(keyboardTargetLocked()))
        postInputLocked(target, WM_CHAR, c, 1, 0);
}

}

namespace {

// Tells the front-end, and then counts the event as a change: whoever waits
// for a change to look at what the front-end recorded of it (a status text,
// a box) is woken after the record, not only before it.
template <class Tell>
void tellFrontend(Tell tell)
{
    // The pointer is fetched under the lock but used without it, so the observer may call
    // functions that take the lock, such as takeSnapshot. With no observer attached nothing is
    // counted as a change.
    FrontendObserver* observer = nullptr;
    {
        ModelLock hold(model().lock);
        observer = model().observer;
    }
    if (!observer)
        return;
    tell(*observer);
    ModelLock hold(model().lock);
    markChanged();
}

}

void notifyStatusText(HWND bar, int part, const char* text)
{
    tellFrontend([&](FrontendObserver& observer) { observer.statusText(bar, part, text); });
}

void notifyBoxShown(const BoxInfo& box)
{
    tellFrontend([&](FrontendObserver& observer) { observer.messageBoxShown(box); });
}

void notifyBoxClosed(HWND box, int answer)
{
    tellFrontend([&](FrontendObserver& observer) { observer.messageBoxClosed(box, answer); });
}

void notifyBeep(UINT type)
{
    tellFrontend([&](FrontendObserver& observer) { observer.beep(type); });
}

void notifyClipboardCopied(const std::string& text)
{
    {
        // Stored before the front-end is told, so an observer that asks for clipboardText() gets
        // the new text. It is stored even when no observer is attached.
        ModelLock hold(model().lock);
        model().clipboard = text;
    }
    tellFrontend([&](FrontendObserver& observer) { observer.clipboardCopied(text); });
}

}

using namespace ui;

// The pointer leads into this snapshot and lasts only as long as its vector is left alone. Null
// also means a window that was hidden when the snapshot was taken.
const WindowView* Snapshot::window(HWND hwnd) const
{
    for (const WindowView& view : windows)
        if (view.hwnd == hwnd)
            return &view;
    return nullptr;
}

// Nested controls are found too, because each window's list is already flat. The pointer is bound
// to the snapshot's lifetime as in window().
const ControlView* Snapshot::control(HWND hwnd) const
{
    for (const WindowView& view : windows)
        for (const ControlView& control : view.controls)
            if (control.hwnd == hwnd)
                return &control;
    return nullptr;
}

Snapshot takeSnapshot()
{
    // Held for the whole function: the version, the windows and the open menus then belong to the
    // same moment.
    ModelLock hold(model().lock);
    Model& m = model();
    Snapshot snapshot;
    // Handing this number to waitForChange makes it return at once if anything changed since the
    // snapshot, so no change slips by between drawing and waiting.
    snapshot.version = m.changes;
    snapshot.screenWidth = m.screenWidth;
    snapshot.screenHeight = m.screenHeight;
    snapshot.active = m.active;
    snapshot.focus = m.focus;
    for (HWND hwnd : m.zOrder) {
        Window* window = windowLocked(hwnd);
        if (!window || !window->visible())
            continue;
        WindowView view;
        view.hwnd = hwnd;
        view.owner = window->owner;
        view.caption = window->text;
        view.className = window->windowClass ? window->windowClass->name : "";
        view.style = window->style;
        view.frame = frameOnScreenLocked(window);
        view.client = clientOnScreenLocked(window);
        // A height of 0 means no caption, and then the close box stays empty as well, whatever the
        // style says.
        if (int caption = captionHeight(window)) {
            view.captionRect = RECT{view.frame.left, view.frame.top, view.frame.right, view.frame.top + caption};
            // The close box is the last three cells of the caption: with a right edge of 320 it
            // runs from 308 to 320. pointerInput tests clicks against the same width, so the two
            // must be changed together.
            if (window->style & WS_SYSMENU)
                view.closeBox = RECT{view.frame.right - 3 * CELL_WIDTH, view.frame.top, view.frame.right, view.frame.top + caption};
        }
        // The bar lies directly above the client area, so it is measured up from there and not
        // down from the caption.
        if (int bar = menuBarHeight(window))
            view.menuBarRect = RECT{view.client.left, view.client.top - bar, view.client.right, view.client.top};
        view.enabled = window->enabled();
        view.active = m.active == hwnd;
        view.modal = window->dialog && window->dialog->modal;
        view.messageBox = window->dialog && window->dialog->messageBox;
        view.backColour = window->backColour;
        describeMenuBarLocked(window, view);
        describeControlsLocked(window, m.focus, shownDefaultLocked(window, m.focus), view.controls);
        snapshot.windows.push_back(std::move(view));
    }
    describePopupsLocked(snapshot);
    return snapshot;
}

uint64_t changeCount()
{
    ModelLock hold(model().lock);
    return model().changes;
}

bool waitForChange(uint64_t seen, int timeoutMs)
{
    ModelLock hold(model().lock);
    // The lock is released while waiting. The condition is tested before the first sleep and after
    // each wake, so an earlier change returns at once and a stray wake-up does not count. A
    // time-out of 0 merely asks.
    return model().changed.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] { return model().changes != seen; });
}

bool waitForAllThreadsIdle(int timeoutMs)
{
    return ui::waitForAllIdle(timeoutMs);
}

int changeDescriptor()
{
    ModelLock hold(model().lock);
    Model& m = model();
    // If eventfd fails the field stays negative: the caller gets -1 and the next call tries again.
    // Later calls share the one descriptor, which the model keeps, so callers must not close it.
    if (m.changeFd < 0) {
        // Non-blocking, because clearChangeSignal reads it even when nothing was signalled and
        // does so holding the lock.
        m.changeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        m.changeSignalled = false;
    }
    return m.changeFd;
}

void clearChangeSignal()
{
    ModelLock hold(model().lock);
    Model& m = model();
    // One read takes the whole count of an eventfd.
    uint64_t count = 0;
    // With nothing to read the call fails at once, which is as good as cleared, so its result is
    // ignored. Descriptor and flag are reset under one lock to stay in step.
    if (m.changeFd >= 0) {
        [[maybe_unused]] ssize_t got = read(m.changeFd, &count, sizeof count);
    }
    m.changeSignalled = false;
}

void inputKey(UINT virtualKey, unsigned modifiers)
{
    // Stays 0 for keys that type nothing, such as the arrows, and leaves the character bits of
    // lParam empty.
    unsigned char character = 0;
    switch (virtualKey) {
    case VK_RETURN:
        // Ctrl+Enter types a line feed and plain Enter a carriage return, as in Windows.
        character = (modifiers & MOD_CONTROL) ? '\n' : '\r';
        break;
    case VK_ESCAPE:
        character = 27;
        break;
    case VK_TAB:
        character = '\t';
        break;
    case VK_BACK:
        character = 8;
        break;
    case VK_SPACE:
        character = ' ';
        break;
    default:
        break;
    }
    postKey(virtualKey, character, modifiers);
}

void inputChar(unsigned char character, unsigned modifiers)
{
    // Stands in for punctuation and the rest: the key code need not tell them apart, since the
    // character itself goes along in lParam.
    UINT vk = VK_OEM_1;
    // Letter keys have the codes of the capitals and digit keys those of the digits, so 'a' and
    // 'A' are both key 'A' and differ only in the character sent.
    if (isalpha(character))
        vk = static_cast<UINT>(toupper(character));
    else if (isdigit(character))
        vk = character;
    else if (character == ' ')
        vk = VK_SPACE;
    // Ctrl with a letter types a control character: 'c' becomes 'C', 0x43, and the low five bits
    // leave 3. This must follow the choice of the key, which needs the letter still intact.
    if ((modifiers & MOD_CONTROL) && isalpha(character))
        character = static_cast<unsigned char>(toupper(character) & 0x1F);
    postKey(vk, character, modifiers);
}

void inputText(const std::string& utf8)
{
    // Cleaned first, because the decoding and the stepping below rely on well-formed text.
    std::string text = utf8::valid(utf8);
    // Moves by whole characters, so text[at] is always a lead byte. The target is looked up anew
    // for each character, so a focus change midway sends the rest elsewhere.
    for (size_t at = 0; at < text.size(); at = utf8::nextBoundary(text, at)) {
        auto lead = static_cast<unsigned char>(text[at]);
        if (lead < 0x80) {
            inputChar(lead, 0);
            continue;
        }
        postCharacter(text, at);
    }
}

void inputClipboardText(const std::string& utf8)
{
    // Checked before the lock is taken. Unlike notifyClipboardCopied this tells no observer, so
    // text that came from the front-end is not sent back to it.
    std::string text = utf8::valid(utf8);
    ModelLock hold(model().lock);
    model().clipboard = std::move(text);
}

std::string clipboardText()
{
    ModelLock hold(model().lock);
    return model().clipboard;
}

namespace {

// The message of a button's press or release other than the left press
// (which may be a double click).
UINT buttonMessage(PointerAction action)
{
    switch (action) {
    case PointerAction::RightPress:
        return WM_RBUTTONDOWN;
    case PointerAction::RightRelease:
        return WM_RBUTTONUP;
    case PointerAction::MiddlePress:
        return WM_MBUTTONDOWN;
    case PointerAction::MiddleRelease:
        return WM_MBUTTONUP;
    // Within pointerInput only the left button's release gets here; moves, wheel steps and left
    // presses are handled before.
    default:
        return WM_LBUTTONUP;
    }
}

// The window last under the pointer hears that it left; a left press the
// desktop will not finish is cancelled where it holds the pointer, so that a
// button pressed in does not stay so and no click follows.
void leaveLocked(unsigned modifiers)
{
    // Called with the lock held. The leave message is queued ahead of any cancel message.
    Model& m = model();
    if (Window* over = windowLocked(pointer.over); over && acceptsInputLocked(over))
        postInputLocked(over, WM_MOUSELEAVE, 0, 0, modifiers);
    pointer.over = nullptr;
    // Right and middle buttons are just forgotten, since their release may never arrive; otherwise
    // later messages would go on reporting them as held.
    pointer.rightDown = pointer.middleDown = false;
    if (!pointer.buttonDown)
        return;
    pointer.buttonDown = false;
    // Only a window holding the capture has a press to cancel. While a menu is open none is sent.
    if (Window* held = windowLocked(m.capture); held && !windowLocked(m.menuOwner))
        postInputLocked(held, WM_CANCELMODE, 0, 0, modifiers);
}

// `given`: the top-level window the pointer is over, or null to find it on the model's screen.
void pointerInput(HWND given, PointerAction action, int x, int y, unsigned modifiers)
{
    POINT p{x, y};
    // Both are only noted under the lock and carried out at the end, once it is released.
    HWND activate = nullptr;
    bool refused = false;
    {
        ModelLock hold(model().lock);
        Model& m = model();
        if (action == PointerAction::Leave) {
            leaveLocked(modifiers);
            return;
        }
        // The button states are updated before any routing, so they stay right even when a menu
        // takes the action or no window is hit.
        if (action == PointerAction::Press)
            pointer.buttonDown = true;
        if (action == PointerAction::Release)
            pointer.buttonDown = false;
        if (action == PointerAction::RightPress || action == PointerAction::RightRelease)
            pointer.rightDown = action == PointerAction::RightPress;
        if (action == PointerAction::MiddlePress || action == PointerAction::MiddleRelease)
            pointer.middleDown = action == PointerAction::MiddlePress;
        bool anyPress = action == PointerAction::Press || action == PointerAction::RightPress ||
                        action == PointerAction::MiddlePress;
        // An open menu comes before capture and hit testing and gets every action but Leave, in
        // screen coordinates, wherever the pointer is.
        if (Window* owner = windowLocked(m.menuOwner); owner && acceptsInputLocked(owner)) {
            postInputLocked(owner, MENU_POINTER_MESSAGE, static_cast<WPARAM>(action),
                            MAKELPARAM(static_cast<WORD>(x), static_cast<WORD>(y)), modifiers);
            return;
        }
        // A window holding the capture gets the action wherever it happens, so a button pressed in
        // hears of a release outside it. No window is activated or refused on this path.
        Window* target = windowLocked(m.capture);
        if (!target) {
            Window* top = given ? windowLocked(given) : nullptr;
            // A front-end may name a window that has just been hidden, or a child; the action is
            // then dropped.
            if (top && (top->isChild() || !top->visible()))
                return;
            // The order is bottom first, so searching from the end finds the topmost window. With
            // `given` set the loop does not run, so a handle that no longer exists ends in the
            // return below.
            for (auto it = m.zOrder.rbegin(); !given && it != m.zOrder.rend() && !top; ++it) {
                Window* candidate = windowLocked(*it);
                if (candidate && candidate->visible() && inside(frameOnScreenLocked(candidate), p))
                    top = candidate;
            }
            if (!top)
                return;
            if (!top->enabled()) {
                // A window under a modal one: the modal one stays in front.
                refused = anyPress;
            } else {
                // Any button activates the window, and so does a press on its caption or menu bar.
                if (anyPress && m.active != top->handle)
                    activate = top->handle;
                RECT client = clientOnScreenLocked(top);
                // Above the client area only a left press has an effect, on the close box or a
                // menu item; other actions there reach no window.
                if (p.y < client.top) {
                    if (action == PointerAction::Press) {
                        int caption = captionHeight(top);
                        RECT frame = frameOnScreenLocked(top);
                        // With the frame's top at 40, its right edge at 200 and a caption of 8,
                        // the box is hit from x 188 on and above y 48.
                        bool onClose = caption && (top->style & WS_SYSMENU) && p.y < frame.top + caption &&
                                       p.x >= frame.right - 3 * CELL_WIDTH;
                        bool onMenu = menuBarHeight(top) && p.y >= frame.top + caption;
                        if (onClose)
                            postInputLocked(top, WM_SYSCOMMAND, SC_CLOSE, MAKELPARAM(static_cast<WORD>(x), static_cast<WORD>(y)), modifiers);
                        else if (onMenu && menuBarItemAtLocked(top, p) >= 0)
                            postInputLocked(top, WM_NCLBUTTONDOWN, HTMENU, MAKELPARAM(static_cast<WORD>(x), static_cast<WORD>(y)), modifiers);
                    }
                    target = nullptr;
                } else {
                    // Never null, as the top-level window itself is the last resort.
                    target = hitLocked(top, p);
                    if (!acceptsInputLocked(target))
                        target = nullptr;
                }
            }
        }
        if (target) {
            RECT origin = clientOnScreenLocked(target);
            // Relative to the target's client area. Under capture the result can be negative: 3
            // units left of it is stored as 0xFFFD, which the receiver has to read as a signed
            // 16-bit value.
            LPARAM local = MAKELPARAM(static_cast<WORD>(x - origin.left), static_cast<WORD>(y - origin.top));
            // The state after the action, as in Windows: a left press already has MK_LBUTTON set
            // and its release no longer does.
            WPARAM keys = (pointer.buttonDown ? MK_LBUTTON : 0) | (pointer.rightDown ? MK_RBUTTON : 0) |
                          (pointer.middleDown ? MK_MBUTTON : 0) | ((modifiers & MOD_SHIFT) ? MK_SHIFT : 0) |
                          ((modifiers & MOD_CONTROL) ? MK_CONTROL : 0);
            pointer.over = target->handle;
            switch (action) {
            case PointerAction::Move:
                postInputLocked(target, WM_MOUSEMOVE, keys, local, modifiers);
                break;
            case PointerAction::Press: {
                DWORD now = GetTickCount();
                // The unsigned difference stays right when the tick count wraps: from 0xFFFFFF00
                // to 0x20 is 288 milliseconds. Both presses must be less than a cell apart each
                // way, so x 100 and 103 match but 100 and 104 do not.
                bool twice = !pointer.lastWasDouble && pointer.lastPressTarget == target->handle &&
                             now - pointer.lastPressTime <= DOUBLE_CLICK_MILLISECONDS &&
                             std::abs(pointer.lastPressPoint.x - p.x) < CELL_WIDTH &&
                             std::abs(pointer.lastPressPoint.y - p.y) < CELL_HEIGHT;
                // Recorded for each left press that reaches a window, so the next one is compared
                // with its direct predecessor.
                pointer.lastPressTarget = target->handle;
                pointer.lastPressTime = now;
                pointer.lastPressPoint = p;
                pointer.lastWasDouble = twice;
                postInputLocked(target, twice ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN, keys, local, modifiers);
                break;
            }
            case PointerAction::Release:
            case PointerAction::RightPress:
            case PointerAction::RightRelease:
            case PointerAction::MiddlePress:
            case PointerAction::MiddleRelease:
                postInputLocked(target, buttonMessage(action), keys, local, modifiers);
                break;
            case PointerAction::Leave:
                break;
            case PointerAction::WheelUp:
            case PointerAction::WheelDown: {
                // One notch is 120 in the high word of wParam, negative towards the user: -120 is
                // stored as 0xFF88.
                auto delta = static_cast<WORD>(static_cast<short>(action == PointerAction::WheelUp ? 120 : -120));
                // Wheel messages carry the screen position, not the local one, as in Windows.
                postInputLocked(target, WM_MOUSEWHEEL, MAKEWPARAM(static_cast<WORD>(keys), delta),
                                MAKELPARAM(static_cast<WORD>(x), static_cast<WORD>(y)), modifiers);
                break;
            }
            }
        }
    }
    if (refused)
        MessageBeep(0);
    // By now the press is already queued for its target.
    if (activate)
        activateWindow(activate, true);
}

}

void inputPointer(PointerAction action, int x, int y, unsigned modifiers)
{
    pointerInput(nullptr, action, x, y, modifiers);
}

void inputPointerIn(HWND top, PointerAction action, int x, int y, unsigned modifiers)
{
    // A null handle is dropped here, because pointerInput would take it as a request to search the
    // screen.
    if (top)
        pointerInput(top, action, x, y, modifiers);
}

void inputActivation(HWND top, bool active)
{
    if (active)
        activateWindow(top, false);
    else
        deactivateWindow(top);
}

void inputScreenSize(int width, int height)
{
    ModelLock hold(model().lock);
    Model& m = model();
    // At least one cell each way, so a front-end reporting 0 does not leave an empty screen.
    m.screenWidth = std::max(CELL_WIDTH, width);
    m.screenHeight = std::max(CELL_HEIGHT, height);
    // Windows keep their size; one that would now reach past the right or the
    // bottom edge moves in as far as it can without leaving the top left.
    for (HWND hwnd : m.zOrder) {
        Window* window = windowLocked(hwnd);
        if (!window)
            continue;
        RECT frame = frameOnScreenLocked(window);
        // On a screen 320 wide, a frame from 300 to 380 shifts by -60 to 240 and 320. One from 20
        // to 400 shifts only by -20, to 0 and 380, and still sticks out on the right. A frame
        // starting left of 0 is brought back to 0.
        int dx = std::max(-static_cast<int>(frame.left), std::min(0, m.screenWidth - static_cast<int>(frame.right)));
        int dy = std::max(-static_cast<int>(frame.top), std::min(0, m.screenHeight - static_cast<int>(frame.bottom)));
        // Both edges get the same shift, which is what keeps the size.
        window->rect.left += dx;
        window->rect.right += dx;
        window->rect.top += dy;
        window->rect.bottom += dy;
    }
    markChanged();
}

void setFrontendObserver(FrontendObserver* observer)
{
    ModelLock hold(model().lock);
    // The model does not own the observer. Detaching does not wait for a call already under way on
    // another thread, so the object must outlive such calls.
    model().observer = observer;
}

// "Save && E&xit" gives "Save & Exit" and index 8, the x. The index counts bytes of the result,
// not cells or characters.
std::string splitMnemonic(const std::string& text, int* mnemonicIndex)
{
    std::string plain;
    int marked = -1;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '&') {
            plain += text[i];
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '&') {
            plain += '&';
            ++i;
            continue;
        }
        // Only the first marker counts; later single ones are removed without effect, and so is
        // one at the very end, which has no character to mark. The size of `plain` is where the
        // next character will land.
        if (marked < 0 && i + 1 < text.size())
            marked = static_cast<int>(plain.size());
    }
    // A caller that wants only the plain text may pass null.
    if (mnemonicIndex)
        *mnemonicIndex = marked;
    return plain;
}

std::vector<std::string> wrapText(const std::string& text, int columns)
{
    std::vector<std::string> lines;
    size_t start = 0;
    // Columns are cells; a line broken where no space is breaks between characters.
    auto addWrapped = [&](std::string line) {
        // With `columns` at 0 or below nothing is wrapped, only line ends break.
        while (columns > 0 && utf8::columns(line) > columns) {
            size_t limit = utf8::byteAtColumn(line, columns);
            // The search includes the byte at the limit, so a word filling the width exactly stays
            // whole: "hello world" at 5 columns gives "hello" and "world".
            size_t cut = line.rfind(' ', limit);
            // A space at the very start does not count as a break, or an empty line would come
            // out.
            if (cut == std::string::npos || cut == 0) {
                // Takes at least one whole character even if it is wider than `columns`; cutting
                // at 0 would loop for ever.
                size_t whole = std::max(limit, utf8::nextBoundary(line, 0));
                lines.push_back(line.substr(0, whole));
                line.erase(0, whole);
            } else {
                lines.push_back(line.substr(0, cut));
                // Drops just the space broken at; further spaces begin the next line.
                line.erase(0, cut + 1);
            }
        }
        lines.push_back(line);
    };
    // Runs one step past the end to flush the last line. Empty text therefore gives one empty
    // line, and text ending in a line end gives an empty last line.
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '\r' || text[i] == '\n') {
            addWrapped(text.substr(start, i - start));
            // CR LF is one line end; without the skip each would add an empty line.
            if (i < text.size() && text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            start = i + 1;
        }
    }
    return lines;
}

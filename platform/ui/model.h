#pragma once
// Inside the window system: the model of windows, their classes and the
// screen state (z-order, activation, focus, capture). Not for programs.
//
// One mutex guards the whole model and every message queue, so a snapshot is
// consistent and a wait can check its condition atomically. It is never held
// while a window procedure, an observer or another thread's work runs.
#include "platform/ui/frontend.h"
#include "platform/ui/ui_types.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace ui {

struct ThreadQueue;

using ModelLock = std::unique_lock<std::mutex>;

// A control's own state; its procedure changes it under the model lock, and a
// snapshot reads it under the same lock.
struct ControlData {
    virtual ~ControlData() = default;
    virtual void describe(ControlView& view) const = 0;
};

struct WindowClass {
    std::string name;
    UINT style = 0;
    WNDPROC procedure = nullptr;
    int classExtra = 0;
    int windowExtra = 0;
    HINSTANCE instance = nullptr;
    HICON icon = nullptr;
    HCURSOR cursor = nullptr;
    HBRUSH background = nullptr;
    std::string menuName;
    bool builtin = false;
    ControlKind kind = ControlKind::Window;
};

struct DialogData {
    DLGPROC procedure = nullptr;
    LONG_PTR messageResult = 0;
    LONG_PTR user = 0;
    int defaultId = 0;
    bool modal = false;
    bool ended = false;
    INT_PTR result = 0;
    bool messageBox = false;
    HFONT templateFont = nullptr;  // made from the template, deleted with the dialog
};

struct Window {
    HWND handle = nullptr;
    ThreadQueue* queue = nullptr;
    std::shared_ptr<WindowClass> windowClass;
    WNDPROC procedure = nullptr;
    HINSTANCE instance = nullptr;
    HWND parent = nullptr;
    HWND owner = nullptr;
    std::vector<HWND> children;  // creation order: a dialog's tab order
    DWORD style = 0;
    DWORD exStyle = 0;
    int id = 0;
    // A child: relative to its parent's client area. A top-level window: its
    // client area on the screen (caption and menu bar sit above it).
    RECT rect{};
    std::string text;
    HMENU menu = nullptr;
    HFONT font = nullptr;
    LONG_PTR userData = 0;
    std::vector<unsigned char> extra;
    std::unique_ptr<DialogData> dialog;
    std::unique_ptr<ControlData> control;
    HWND savedFocus = nullptr;  // top-level: the control that gets the focus back
    bool destroying = false;
    bool coloursDirty = true;
    COLORREF textColour = 0;
    COLORREF backColour = 0;
    ControlKind kind = ControlKind::Window;

    bool isChild() const { return (style & WS_CHILD) != 0; }
    bool visible() const { return (style & WS_VISIBLE) != 0; }
    bool enabled() const { return (style & WS_DISABLED) == 0; }
};

using WindowPtr = std::shared_ptr<Window>;

struct Model {
    std::mutex lock;
    std::unordered_map<HWND, WindowPtr> windows;
    std::vector<std::shared_ptr<WindowClass>> classes;
    std::vector<HWND> zOrder;  // top-level windows, bottom first
    HWND active = nullptr;
    HWND focus = nullptr;
    HWND capture = nullptr;
    HWND menuOwner = nullptr;  // the window whose menu is open
    uintptr_t nextHandle = 0x10000;
    int screenWidth = DEFAULT_SCREEN_WIDTH;
    int screenHeight = DEFAULT_SCREEN_HEIGHT;
    uint64_t changes = 1;
    std::condition_variable changed;
    int changeFd = -1;  // an eventfd front-ends may poll, made when one asks
    // Written and not yet read: one write tells of any number of changes.
    bool changeSignalled = false;
    FrontendObserver* observer = nullptr;
    // What a paste inserts: the last copy in the model, or the text a
    // front-end said the system clipboard holds. Always valid UTF-8.
    std::string clipboard;
};

// Lives as long as the process: worker threads may still use it while the
// program's statics are destroyed.
Model& model();

// Records a visible change; the lock must be held.
void markChanged();

// Takes one window out of the model without any message: out of its parent,
// the z-order, its timers, and every reference another window or the screen
// state holds to it. The lock held.
void unlinkWindowLocked(HWND hwnd);

// Lookups, the lock held.
Window* windowLocked(HWND hwnd);
WindowPtr windowPtrLocked(HWND hwnd);
// Lookup that takes the lock itself.
WindowPtr findWindow(HWND hwnd);

// Relations, the lock held.
Window* topLevelLocked(Window* window);
bool isDescendantLocked(HWND ancestor, HWND window);
// Enabled and visible, together with every ancestor.
bool acceptsInputLocked(const Window* window);
bool reallyVisibleLocked(const Window* window);
// The screen rectangle of a window's client area.
RECT clientOnScreenLocked(const Window* window);
// The whole window: for a top-level one, caption and menu bar included.
RECT frameOnScreenLocked(const Window* window);
int captionHeight(const Window* window);
int menuBarHeight(const Window* window);

std::shared_ptr<WindowClass> findClassLocked(const char* name);
// The built-in classes (dialog, controls) exist before any window.
void ensureBuiltinClasses();

// CreateWindowEx with a hook that fills in the window's record before its
// procedure sees WM_NCCREATE (dialog data, for instance).
HWND createWindowInternal(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                          int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param,
                          const std::function<void(Window&)>& prepare);

// Calls the window's procedure on the calling thread, which must own it.
LRESULT callProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// Activation and focus (focus.cpp).
void activateWindow(HWND top, bool clicked);
// The desktop took the activation away from `top`: no window stays active
// (the focus is kept for when it comes back).
void deactivateWindow(HWND top);
// After `gone` stopped being able to be active: the next window takes over.
void activateNextAfter(HWND gone);
// Takes the focus away from `hwnd` and its descendants, if they hold it.
void dropFocusFrom(HWND hwnd);
// Moves the window to the top of the z-order, with the windows it owns above it.
void bringToTopLocked(HWND top);

// Paint-time colours: asks the procedures the WM_CTLCOLOR... questions for the
// calling thread's windows that need it (colours.cpp).
void refreshColours(ThreadQueue* queue);
void refreshColoursOf(HWND hwnd);

// Front-end events, delivered without the lock.
void notifyStatusText(HWND bar, int part, const char* text);
void notifyBoxShown(const BoxInfo& box);
void notifyBoxClosed(HWND box, int answer);
void notifyBeep(UINT type);
// An edit copied `text` (valid UTF-8): it becomes the model's clipboard, and
// the front-end hears of it so the system clipboard can follow.
void notifyClipboardCopied(const std::string& text);

// Case-insensitive comparison of ASCII names.
bool sameName(const std::string& a, const char* b);
int compareNoCase(const std::string& a, const std::string& b);

// Sends a control's notification to its parent as WM_COMMAND.
void notifyParent(HWND control, WORD code);

// Creates a dialog from a template; used by the dialog manager, message boxes
// and the open-file dialog (dialog_manager.cpp).
struct DialogTemplate;
HWND createDialogFromTemplate(const DialogTemplate& dialog, HWND owner, DLGPROC procedure, LPARAM param, bool modal);
// Runs it modally; `shown` is called once it is on screen, before it waits.
INT_PTR runModalDialog(HWND dialog, HWND owner, const std::function<void()>& shown = nullptr);

}

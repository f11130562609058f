#pragma once
// What a front-end (terminal, desktop, headless) sees of the window system and how it
// feeds input in. A front-end never calls a window procedure: it reads
// snapshots of the model and turns the user's keys, characters, pointer
// actions and screen size changes into messages for the thread that owns the
// window concerned.
//
// Units: every rectangle is in dialog units on a screen whose origin is the
// top left. A character cell is CELL_WIDTH by CELL_HEIGHT units, so a
// front-end that draws in cells divides x by 4 and y by 8.
#include "platform/ui/ui_types.h"
// Texts are UTF-8; what a front-end needs to lay them on the cell grid.
#include "platform/ui/utf8.h"

#include <cstdint>
#include <string>
#include <vector>

constexpr int CELL_WIDTH = 4;
constexpr int CELL_HEIGHT = 8;
// The rows a top-level window has above its client area.
constexpr int CAPTION_HEIGHT = CELL_HEIGHT;
constexpr int MENU_BAR_HEIGHT = CELL_HEIGHT;
constexpr int STATUS_BAR_HEIGHT = CELL_HEIGHT;
// The screen until a front-end says otherwise: 80 by 24 cells.
constexpr int DEFAULT_SCREEN_WIDTH = 80 * CELL_WIDTH;
constexpr int DEFAULT_SCREEN_HEIGHT = 24 * CELL_HEIGHT;

enum class ControlKind {
    Window,       // a top-level window or a child of a program's own class
    Static,
    Bitmap,       // a static showing a bitmap resource
    Icon,         // a static showing an icon
    GroupBox,
    PushButton,
    CheckBox,
    RadioButton,
    Edit,
    ListBox,
    ComboBox,
    StatusBar,
};

const char* controlKindName(ControlKind kind);

struct StatusPartView {
    std::string text;
    int right = -1;      // right edge inside the bar; -1 reaches the end
    bool popOut = false;
    bool noBorders = false;
};

struct ControlView {
    HWND hwnd = nullptr;
    HWND parent = nullptr;
    int id = 0;
    ControlKind kind = ControlKind::Window;
    std::string className;
    DWORD style = 0;
    RECT rect{};            // on the screen
    std::string text;       // as shown: '&' marks a mnemonic (see splitMnemonic); a password edit shows its mask
    bool enabled = true;    // false also when an ancestor is disabled
    bool focused = false;
    bool isDefault = false; // the push button Enter would press
    // Buttons
    int check = 0;          // BST_UNCHECKED, BST_CHECKED, BST_INDETERMINATE
    bool pushed = false;
    // Edits: lines of the text (line ends removed), the caret and the selection
    // as line/column pairs, and the first line and column in view. Columns
    // count cells of the grid (utf8.h: a wide character takes two); the
    // selection counts characters (code points) from the start of the text,
    // a CR LF two of them.
    std::vector<std::string> lines;
    int caretLine = 0, caretColumn = 0;
    int selectionStart = 0, selectionEnd = 0;  // character offsets into text
    int firstLine = 0, firstColumn = 0;
    int visibleLines = 1, visibleColumns = 1;
    bool multiLine = false, password = false, readOnly = false;
    // List boxes and combo boxes
    std::vector<std::string> items;
    int selection = -1;
    int topIndex = 0;
    int visibleItems = 0;
    bool dropped = false;   // a combo box with its list open
    RECT dropRect{};        // where that list is
    // Where the items in view are, from topIndex on (a combo box's only while
    // its list is open): where a click picks each.
    std::vector<RECT> itemRects;
    // Status bars
    std::vector<StatusPartView> parts;
    // Bitmaps and icons: the picture as rows of characters
    std::string imageName;
    std::vector<std::string> picture;
    // Colours the owner's WM_CTLCOLOR... answer asked for
    COLORREF textColour = 0;
    COLORREF backColour = 0;
    // Font given with WM_SETFONT, if any
    std::string fontFace;
    int fontHeight = 0;
    bool fixedPitch = false;
    // Scroll bars a front-end draws
    bool verticalScrollBar = false, horizontalScrollBar = false;
};

struct MenuItemView {
    std::string text;       // '&' marks the mnemonic
    UINT id = 0;
    bool separator = false;
    bool popup = false;
    bool grayed = false;
    bool checked = false;
    bool highlighted = false;
    RECT rect{};
};

struct PopupView {
    HWND owner = nullptr;
    int barIndex = -1;
    RECT rect{};
    std::vector<MenuItemView> items;
};

struct WindowView {
    HWND hwnd = nullptr;
    HWND owner = nullptr;
    std::string caption;
    std::string className;
    DWORD style = 0;
    RECT frame{};           // the whole window: caption and menu bar included
    RECT client{};
    RECT captionRect{};     // empty without WS_CAPTION
    RECT closeBox{};        // empty without WS_SYSMENU
    RECT menuBarRect{};     // empty without a menu
    bool enabled = true;
    bool active = false;
    bool modal = false;     // a modal dialog or message box
    bool messageBox = false;
    COLORREF backColour = 0;
    std::vector<MenuItemView> menuBar;
    std::vector<ControlView> controls;  // creation order, which is a dialog's tab order
};

struct Snapshot {
    uint64_t version = 0;
    int screenWidth = DEFAULT_SCREEN_WIDTH;
    int screenHeight = DEFAULT_SCREEN_HEIGHT;
    std::vector<WindowView> windows;  // visible top-level windows, bottom first
    std::vector<PopupView> popups;    // an open menu, outermost first
    HWND active = nullptr;
    HWND focus = nullptr;
    bool menuMode = false;

    const WindowView* window(HWND hwnd) const;
    const ControlView* control(HWND hwnd) const;
};

// A consistent copy of everything on screen, taken under the model's lock.
Snapshot takeSnapshot();

// Grows with every change a front-end may want to draw, and after every event
// a front-end is told of (below), once it has been told.
uint64_t changeCount();
// Waits until changeCount() differs from `seen`; false on time-out.
bool waitForChange(uint64_t seen, int timeoutMs);
// A descriptor that becomes readable on a change, for front-ends that poll;
// clear it with clearChangeSignal() before looking at the screen. Made on
// first use, so a run with no such front-end pays no write per change.
int changeDescriptor();
void clearChangeSignal();
// Waits until every thread that owns a window is asleep in its loop with
// nothing to deliver; false on time-out.
bool waitForAllThreadsIdle(int timeoutMs);

// ---- Input ----

constexpr unsigned MOD_SHIFT = 1;
constexpr unsigned MOD_CONTROL = 2;
constexpr unsigned MOD_ALT = 4;

// A key without a character of its own (arrows, Tab, Enter, Escape, F10,
// Delete...): a key down and a key up, WM_SYSKEYDOWN with Alt.
void inputKey(UINT virtualKey, unsigned modifiers);
// A typed character: the key that makes it, which TranslateMessage turns into
// WM_CHAR, or WM_SYSCHAR with Alt (Alt+letter is a mnemonic or a menu).
void inputChar(unsigned char character, unsigned modifiers);
// Typed text in UTF-8, as an input method or a keyboard layout commits it;
// bytes that are not UTF-8 are dropped. ASCII characters are typed as
// inputChar types them. A character beyond ASCII has no key of its own: it
// arrives as WM_CHAR alone, its code point in wParam, as a Unicode window
// gets it; mnemonics and dialog keys answer only to ASCII.
void inputText(const std::string& utf8);
// The system clipboard now holds `utf8` (another program copied it, or it
// held it when the front-end started): the text the next paste inserts.
// Not UTF-8, it is checked and its stray bytes dropped.
void inputClipboardText(const std::string& utf8);
// What a paste would insert now.
std::string clipboardText();

enum class PointerAction {
    Move, Press, Release, WheelUp, WheelDown,
    RightPress, RightRelease, MiddlePress, MiddleRelease,
    // The pointer left the windows. A left press still held ends without its
    // release (the desktop took the pointer away): whatever the press began
    // is cancelled.
    Leave,
};
// A pointer action at a screen position (Press and Release are the left
// button's). Left presses in quick succession at the same place make a
// double click.
void inputPointer(PointerAction action, int x, int y, unsigned modifiers);
// The same for a front-end that shows each top-level window on its own (a
// desktop): the action happened over `top`, whatever lies above it on the
// model's screen at that place.
void inputPointerIn(HWND top, PointerAction action, int x, int y, unsigned modifiers);
// The desktop made `top` its active window (true) or took the activation
// away from it (false): the model activates the window as a click would, or
// leaves no window active, each with its WM_ACTIVATE.
void inputActivation(HWND top, bool active);
// The screen has a new size (in units). Windows keep their sizes; any that
// would reach past the right or bottom edge move in as far as they can.
void inputScreenSize(int width, int height);

// ---- Events a front-end learns of as they happen ----

struct BoxInfo {
    HWND box = nullptr;
    HWND owner = nullptr;
    std::string text;
    std::string caption;
    UINT style = 0;
    std::vector<int> buttons;  // ids, left to right
    int defaultButton = 0;
};

class FrontendObserver {
public:
    virtual ~FrontendObserver() = default;
    // A status bar's pane received a text (SB_SETTEXT), on the thread that set
    // it (the bar's own, or a worker's).
    virtual void statusText(HWND bar, int part, const char* text) = 0;
    // A message box is on screen and about to wait for its answer, on its thread.
    virtual void messageBoxShown(const BoxInfo& box) = 0;
    virtual void messageBoxClosed(HWND box, int answer) = 0;
    virtual void beep(UINT type) = 0;
    // An edit copied or cut `text` (UTF-8) to the model's clipboard, on the
    // edit's thread: a front-end with a system clipboard puts it there.
    virtual void clipboardCopied(const std::string& text) { (void)text; }
};

// One front-end at a time; nullptr detaches it.
void setFrontendObserver(FrontendObserver* observer);

// ---- Process end ----

// SIGTERM and SIGHUP become WM_QUERYENDSESSION for the top-level windows (lParam
// 0 for SIGTERM, ENDSESSION_LOGOFF for SIGHUP). A window answering FALSE keeps
// the program running; when every window agrees, each gets WM_ENDSESSION and
// the threads owning them get the quit message. A further signal arriving while
// the windows are still being asked ends the process at once.
void installSessionEndSignals();
// What a signal does, for callers that want it without a signal. Returns true
// when the session was allowed to end.
bool requestSessionEnd(LPARAM reason);

// ---- Helpers shared by front-ends and the layer ----

// Removes '&' mnemonic markers ("&&" is a literal '&'); `mnemonicIndex` gets the
// position of the marked character in the result, or -1.
std::string splitMnemonic(const std::string& text, int* mnemonicIndex);
// The text's lines broken at line ends and, beyond `columns`, at spaces.
std::vector<std::string> wrapText(const std::string& text, int columns);

#pragma once
// The headless front-end and its driver. Nothing is drawn: every text shown in
// a status bar's first pane is written to standard error as "status: TEXT",
// every message box as "box "TITLE": TEXT", and boxes are answered by the
// policy in force. The driver acts as a person would, through the same input
// a drawing front-end feeds in: it clicks at a control's place on the screen,
// types characters, presses keys and chooses menu items with the pointer.
//
// Driver calls return as soon as the input is queued; waitForIdle() waits
// until every thread owning a window has handled everything.
#include "platform/ui/frontend.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace headless {

enum class BoxPolicy {
    Ok,             // OK, or Yes where there is no OK
    DefaultButton,  // the box's default button
    Scripted,       // the next scripted answer; without one the box waits for answerBox()
};

// Installs the headless front-end (again: only changes the policy).
void start(BoxPolicy policy = BoxPolicy::DefaultButton);
// Detaches it; boxes shown afterwards wait for answerBox().
void stop();
void setBoxPolicy(BoxPolicy policy);
// Answers for the next boxes, in order, before the policy is asked.
void scriptAnswers(const std::vector<int>& answers);
// Whether status texts and boxes are also written to standard error (the
// default). Status texts go out within a few tens of milliseconds, a box at
// once with everything before it.
void setEcho(bool echo);
// Writes out what is still to be echoed. Whoever writes to standard error
// beside the front-end calls it first, so that the order holds.
void flushEcho();

// ---- What was shown ----

struct BoxRecord {
    BoxInfo info;
    bool open = true;
    int answer = 0;       // once closed
    bool claimed = false; // returned by waitForBox, or answered by the policy
};

// The status texts shown, oldest first: the newest STATUS_HISTORY_LIMIT / 2
// to STATUS_HISTORY_LIMIT of them.
constexpr size_t STATUS_HISTORY_LIMIT = 1000;
std::vector<std::string> statusTexts();
bool waitForStatus(const std::string& text, int timeoutMs);
std::vector<BoxRecord> boxes();
// The oldest open box nobody has answered yet; it stays open until answerBox().
std::optional<BoxInfo> waitForBox(int timeoutMs);
// Ends the waits of waitForBox() at once, without a box.
void wakeBoxWaiters();
// Presses the button `answer` on `box` (or on the oldest open box).
bool answerBox(int answer, HWND box = nullptr);
int beepCount();
// The texts edits copied, oldest first: a headless run's clipboard is the
// model's own, so these are only what the model announced.
std::vector<std::string> clipboardCopies();
void clearHistory();

// ---- Finding things ----

// A visible top-level window with this caption; waits up to the time-out.
HWND findWindow(const std::string& caption, int timeoutMs = 0);
// The control with this id in the window or one of its descendants.
HWND findControl(HWND window, int id);
HWND activeWindow();
HWND focusWindow();
// The text as the screen shows it (a password field's mask).
std::string shownText(HWND control);

// ---- Reading the screen ----
// Each call looks at the screen as it is now, as a person glancing at it.

// The control as the screen shows it; an empty view (hwnd nullptr) when it is
// not on screen.
ControlView viewOf(HWND control);
// The first pane of a status bar: `window` is the bar or a window holding one.
std::string statusLine(HWND window);
// Whether the top-level window or the control is on screen and enabled, as
// the screen shows it: a control inside a disabled control is disabled too
// (a top-level window disabled under a modal dialog leaves its controls be).
bool isEnabled(HWND window);
// Whether the check box or radio button shows a tick.
bool isTicked(HWND control);
// Where the list box's item (or the open combo box list's) is on the screen;
// nothing while it is out of view.
std::optional<RECT> itemRect(HWND control, int index);

// ---- Acting as a person ----

bool click(HWND control);
bool doubleClick(HWND control);
// Clicks the field, selects all it holds and types `text` over it.
bool typeInto(HWND field, const std::string& text);
// The same, with what the field held deleted first (so an empty text empties
// it), then waits for the window to take it; true when the field holds `text`.
bool replaceText(HWND field, const std::string& text);
// Types UTF-8 into whatever has the focus; '\n' presses Enter, '\t' Tab.
void typeText(const std::string& text);
void pressKey(UINT virtualKey, unsigned modifiers = 0);
void pressChar(char character, unsigned modifiers = 0);
// Clicks the list item (scrolling it into view first), twice for a double click.
bool selectListItem(HWND list, int index, bool doubleClick = false);
// Opens the drop-down list and clicks the item.
bool selectComboItem(HWND combo, int index);
// Opens the menu bar's popup holding `id` and clicks the item.
bool chooseMenuItem(HWND window, UINT id);
// Clicks the window's close box.
bool closeWindow(HWND window);

// ---- Waiting ----

bool waitForIdle(int timeoutMs = 5000);
// Waits until `condition` holds. It is looked at once, then again after each
// change on screen and each event the front-end records (a status text, a
// box), and never in between: it must depend on what the screen shows. False
// when the time-out passes first; a negative time-out waits as long as it takes.
bool waitFor(const std::function<bool()>& condition, int timeoutMs);
bool waitUntil(const std::function<bool(const Snapshot&)>& condition, int timeoutMs);

}

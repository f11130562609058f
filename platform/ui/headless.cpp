// The headless front-end: records and echoes what would be on screen, answers
// message boxes by policy, and drives the windows through the input entry
// points for tests and command-line runs.
#include "platform/ui/frontend.h"
#include "platform/ui/headless.h"
#include "platform/ui/ui.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace headless {

namespace {

using namespace std::chrono;

// Records what the window system reports and plays the user's part towards it. Observer's
// callbacks store texts, boxes, beeps and copies in one shared State and wake the threads waiting
// on its condition variables, while echoed lines go through a separate Echo buffer. The driving
// functions work the other way: they take a snapshot, find a rectangle in it and send pointer or
// key input to that place. State's lock may be held while Echo's is taken, so the reverse order
// would risk a deadlock. Call start() first, since nothing is recorded until the observer is set.
struct State {
    std::mutex lock;
    std::condition_variable changed;
    // Status texts come far more often than boxes: one who waits for a box
    // is not woken by each of them.
    std::condition_variable statusesChanged;
    BoxPolicy policy = BoxPolicy::DefaultButton;
    std::deque<int> script;
    bool echo = true;
    std::vector<std::string> statuses;
    // The texts someone waits for: only they wake the waiters, not each of
    // the thousands a long run shows.
    std::vector<std::string> awaitedStatuses;
    std::vector<BoxRecord> boxes;
    int beeps = 0;
    std::vector<std::string> copies;
    uint64_t boxWaitWakeups = 0;  // wakeBoxWaiters() calls
};

State& state()
{
    static auto* instance = new State;
    return *instance;
}

// What the front-end writes to standard error is collected and written by a
// thread of its own within ECHO_INTERVAL_MS. A status text is shown while the
// worker that showed it waits, and a write per text would make each worker
// wait for the terminal or the log file as well. A box's line goes out at
// once, after everything before it.
constexpr int ECHO_INTERVAL_MS = 50;

// Lines gather in `pending` under `lock`. The object is not freed, because the detached writer may
// still use it while the process ends.
struct Echo {
    std::mutex lock;
    std::condition_variable added;
    std::string pending;
    bool writerStarted = false;
};

Echo& echoState()
{
    static auto* instance = new Echo;
    return *instance;
}

// Expects e.lock to be held. Writing under the lock keeps the lines in order when the writer
// thread and a box's immediate line meet.
void writeEchoLocked(Echo& e)
{
    if (e.pending.empty())
        return;
    fwrite(e.pending.data(), 1, e.pending.size(), stderr);
    fflush(stderr);
    e.pending.clear();
}

void echoWriter()
{
    Echo& e = echoState();
    std::unique_lock<std::mutex> hold(e.lock);
    for (;;) {
        // The first wait sleeps until there is something to write; the second lets more lines
        // gather. With lines at 0, 10 and 30 ms, all three go out in one write at about 50 ms. If
        // a box's line has emptied the buffer meanwhile, the write does nothing.
        e.added.wait(hold, [&] { return !e.pending.empty(); });
        e.added.wait_for(hold, milliseconds(ECHO_INTERVAL_MS), [&] { return e.pending.empty(); });
        writeEchoLocked(e);
    }
}

void flushEchoAtExit()
{
    flushEcho();
}

// Ends `line` with exactly one line feed: a status text may bring line ends
// of its own ("Message 1 sent.\n"), which must not leave empty lines.
void echoLine(const std::string& line, bool now)
{
    // For "done.\r\n" the last kept character is at 4, so five characters are copied and one line
    // feed added. A line made only of line ends gives npos and becomes a single line feed.
    size_t end = line.find_last_not_of("\r\n");
    Echo& e = echoState();
    std::lock_guard<std::mutex> hold(e.lock);
    bool wasEmpty = e.pending.empty();
    e.pending.append(line, 0, end == std::string::npos ? 0 : end + 1);
    e.pending += '\n';
    if (now) {
        writeEchoLocked(e);
        return;
    }
    // The writer starts with the first line that may wait. The exit handler is needed because a
    // detached thread is not waited for, and lines still pending at exit would be lost.
    if (!e.writerStarted) {
        e.writerStarted = true;
        atexit(flushEchoAtExit);
        std::thread(echoWriter).detach();
    }
    // The writer sleeps without a time limit only while the buffer is empty, so just the first
    // line added to an empty buffer has to wake it.
    if (wasEmpty)
        e.added.notify_one();
}

// Zero means no answer: the box stays open for waitForBox and answerBox. Under Ok, a Yes/No box
// gets IDYES, and a box with neither OK nor Yes gets its default button.
int policyAnswer(BoxPolicy policy, const BoxInfo& box)
{
    auto has = [&](int id) { return std::find(box.buttons.begin(), box.buttons.end(), id) != box.buttons.end(); };
    switch (policy) {
    case BoxPolicy::Ok:
        return has(IDOK) ? IDOK : has(IDYES) ? IDYES : box.defaultButton;
    case BoxPolicy::DefaultButton:
        return box.defaultButton;
    default:
        return 0;
    }
}

// The click is posted, not sent, so this returns before the box has handled it. The answer is
// recorded later, in messageBoxClosed. Without such a button nothing happens.
void press(HWND box, int answer)
{
    if (HWND button = GetDlgItem(box, answer))
        PostMessage(button, BM_CLICK, 0, 0);
}

class Observer final : public FrontendObserver {
public:
    void statusText(HWND, int part, const char* text) override
    {
        // Only the first part of a status bar is recorded and echoed, the same part that
        // statusLine reads.
        if (part != 0)
            return;
        State& s = state();
        std::lock_guard<std::mutex> hold(s.lock);
        // The newest texts are kept; a long run (a mailing shows one per
        // recipient) does not make the record grow without end.
        if (s.statuses.size() >= STATUS_HISTORY_LIMIT)
            s.statuses.erase(s.statuses.begin(), s.statuses.begin() + STATUS_HISTORY_LIMIT / 2);
        s.statuses.push_back(text);
        if (s.echo)
            echoLine(std::string("status: ") + text, false);
        if (std::find(s.awaitedStatuses.begin(), s.awaitedStatuses.end(), s.statuses.back()) !=
            s.awaitedStatuses.end())
            s.statusesChanged.notify_all();
    }

    void messageBoxShown(const BoxInfo& box) override
    {
        State& s = state();
        int answer = 0;
        {
            std::lock_guard<std::mutex> hold(s.lock);
            if (s.echo)
                echoLine("box \"" + box.caption + "\": " + box.text, true);
            BoxRecord record;
            record.info = box;
            if (!s.script.empty()) {
                // Scripted answers come before the policy, and each box uses up one. An answer the
                // box has no button for is still consumed, and the default takes its place.
                answer = s.script.front();
                s.script.pop_front();
                if (std::find(box.buttons.begin(), box.buttons.end(), answer) == box.buttons.end()) {
                    echoLine("headless: the box has no button " + std::to_string(answer) +
                                 "; answering with its default", true);
                    answer = box.defaultButton;
                }
            } else {
                answer = policyAnswer(s.policy, box);
            }
            // A box answered here is marked as claimed, so waitForBox does not hand it to someone
            // who would answer it a second time.
            record.claimed = answer != 0;
            s.boxes.push_back(record);
            s.changed.notify_all();
        }
        // The button is pressed after the lock is released, so no window call is made while State
        // is locked.
        if (answer)
            press(box.box, answer);
    }

    void messageBoxClosed(HWND box, int answer) override
    {
        State& s = state();
        std::lock_guard<std::mutex> hold(s.lock);
        // The check for `open` keeps the answer of an older, closed record if a later box has the
        // same handle.
        for (BoxRecord& record : s.boxes)
            if (record.info.box == box && record.open) {
                record.open = false;
                record.answer = answer;
            }
        s.changed.notify_all();
    }

    void beep(UINT) override
    {
        State& s = state();
        std::lock_guard<std::mutex> hold(s.lock);
        ++s.beeps;
        s.changed.notify_all();
    }

    void clipboardCopied(const std::string& text) override
    {
        State& s = state();
        std::lock_guard<std::mutex> hold(s.lock);
        s.copies.push_back(text);
    }
};

Observer observer;

POINT centre(const RECT& r)
{
    return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

void clickAt(POINT p, unsigned modifiers = 0)
{
    inputPointer(PointerAction::Press, p.x, p.y, modifiers);
    inputPointer(PointerAction::Release, p.x, p.y, modifiers);
}

}

void start(BoxPolicy policy)
{
    // The policy is set before the observer, so the first box reported already meets the right
    // one.
    setBoxPolicy(policy);
    setFrontendObserver(&observer);
}

void stop()
{
    // The observer is removed before the flush, and the records stay readable afterwards.
    setFrontendObserver(nullptr);
    flushEcho();
}

void flushEcho()
{
    Echo& e = echoState();
    std::lock_guard<std::mutex> hold(e.lock);
    writeEchoLocked(e);
}

void setBoxPolicy(BoxPolicy policy)
{
    std::lock_guard<std::mutex> hold(state().lock);
    state().policy = policy;
}

// Replaces whatever is left of an earlier script. An empty list hands the boxes back to the
// policy.
void scriptAnswers(const std::vector<int>& answers)
{
    std::lock_guard<std::mutex> hold(state().lock);
    state().script.assign(answers.begin(), answers.end());
}

void setEcho(bool echo)
{
    std::lock_guard<std::mutex> hold(state().lock);
    state().echo = echo;
}

std::vector<std::string> statusTexts()
{
    std::lock_guard<std::mutex> hold(state().lock);
    return state().statuses;
}

// A text already in the history counts as shown, so call clearHistory first to wait for a new
// showing.
bool waitForStatus(const std::string& text, int timeoutMs)
{
    State& s = state();
    std::unique_lock<std::mutex> hold(s.lock);
    // Registered under the same lock that statusText takes, so a text cannot slip by between this
    // line and the wait.
    s.awaitedStatuses.push_back(text);
    bool shown = s.statusesChanged.wait_for(hold, milliseconds(timeoutMs), [&] {
        return std::find(s.statuses.begin(), s.statuses.end(), text) != s.statuses.end();
    });
    // Removes one entry only. If two threads wait for the same text, each has added its own, and
    // the other must stay registered.
    s.awaitedStatuses.erase(std::find(s.awaitedStatuses.begin(), s.awaitedStatuses.end(), text));
    return shown;
}

std::vector<BoxRecord> boxes()
{
    std::lock_guard<std::mutex> hold(state().lock);
    return state().boxes;
}

// Claims the first open box nobody has taken, so two waiters do not get the same one. An empty
// result means the time ran out or wakeBoxWaiters was called.
std::optional<BoxInfo> waitForBox(int timeoutMs)
{
    State& s = state();
    std::unique_lock<std::mutex> hold(s.lock);
    BoxRecord* found = nullptr;
    // The count is compared with its value on entry, so a wake-up ends only the waits already
    // under way, not later ones.
    uint64_t wakeups = s.boxWaitWakeups;
    s.changed.wait_for(hold, milliseconds(timeoutMs), [&] {
        if (s.boxWaitWakeups != wakeups)
            return true;
        for (BoxRecord& record : s.boxes)
            if (record.open && !record.claimed) {
                found = &record;
                return true;
            }
        return false;
    });
    // `found` points into the vector, which is sound because the lock is held from the predicate's
    // last run until the copy is returned.
    if (!found)
        return std::nullopt;
    found->claimed = true;
    return found->info;
}

void wakeBoxWaiters()
{
    std::lock_guard<std::mutex> hold(state().lock);
    ++state().boxWaitWakeups;
    state().changed.notify_all();
}

// A null `box` means the oldest open one. A claimed box can be answered too, as its claimer
// normally does. True means the click was passed on, not that the box has closed.
bool answerBox(int answer, HWND box)
{
    {
        std::lock_guard<std::mutex> hold(state().lock);
        const BoxRecord* target = nullptr;
        for (const BoxRecord& record : state().boxes)
            if (record.open && (!box || record.info.box == box)) {
                target = &record;
                break;
            }
        if (!target)
            return false;
        const std::vector<int>& buttons = target->info.buttons;
        if (std::find(buttons.begin(), buttons.end(), answer) == buttons.end())
            return false;
        // The handle is copied out because `target` may not be used once the lock is gone.
        box = target->info.box;
    }
    press(box, answer);
    return true;
}

int beepCount()
{
    std::lock_guard<std::mutex> hold(state().lock);
    return state().beeps;
}

std::vector<std::string> clipboardCopies()
{
    std::lock_guard<std::mutex> hold(state().lock);
    return state().copies;
}

void clearHistory()
{
    std::lock_guard<std::mutex> hold(state().lock);
    state().statuses.clear();
    state().beeps = 0;
    state().copies.clear();
    // Records of open boxes are kept, since answerBox and messageBoxClosed still have to find
    // them.
    auto& records = state().boxes;
    records.erase(std::remove_if(records.begin(), records.end(), [](const BoxRecord& r) { return !r.open; }), records.end());
}

HWND findWindow(const std::string& caption, int timeoutMs)
{
    HWND found = nullptr;
    waitUntil(
        [&](const Snapshot& snapshot) {
            // Searches from the end, so of several windows with the same caption the last in the
            // snapshot's order is returned.
            for (auto it = snapshot.windows.rbegin(); it != snapshot.windows.rend(); ++it)
                if (it->caption == caption) {
                    found = it->hwnd;
                    return true;
                }
            return false;
        },
        timeoutMs);
    return found;
}

HWND findControl(HWND window, int id)
{
    Snapshot snapshot = takeSnapshot();
    const WindowView* view = snapshot.window(window);
    if (view) {
        for (const ControlView& control : view->controls)
            if (control.id == id)
                return control.hwnd;
    }
    // Falls back to the window's own lookup for a control that the snapshot does not list.
    return GetDlgItem(window, id);
}

HWND activeWindow()
{
    return takeSnapshot().active;
}

HWND focusWindow()
{
    return takeSnapshot().focus;
}

std::string shownText(HWND control)
{
    Snapshot snapshot = takeSnapshot();
    const ControlView* view = snapshot.control(control);
    return view ? view->text : "";
}

// An unknown control gives a default view, which clickItem recognises by its empty hwnd.
ControlView viewOf(HWND control)
{
    Snapshot snapshot = takeSnapshot();
    const ControlView* view = snapshot.control(control);
    return view ? *view : ControlView{};
}

// Accepts either a status bar itself or a window that holds one; in a window the first bar found
// is read.
std::string statusLine(HWND window)
{
    Snapshot snapshot = takeSnapshot();
    const ControlView* bar = snapshot.control(window);
    if (!bar || bar->kind != ControlKind::StatusBar) {
        bar = nullptr;
        if (const WindowView* view = snapshot.window(window))
            for (const ControlView& control : view->controls)
                if (control.kind == ControlKind::StatusBar) {
                    bar = &control;
                    break;
                }
    }
    return bar && !bar->parts.empty() ? bar->parts[0].text : std::string();
}

bool isEnabled(HWND window)
{
    // Read without a snapshot: a run waiting for a button to come back looks
    // at it after every change a long job makes.
    if (!IsWindowVisible(window))
        return false;
    // Climbs from the control through its child parents, each of which must be enabled. For a
    // button in a panel in a frame, the button and the panel are tested and the frame ends the
    // climb untested. A top-level window passed in directly is tested itself.
    for (HWND at = window; at; at = GetParent(at)) {
        bool child = (GetWindowLong(at, GWL_STYLE) & WS_CHILD) != 0;
        if (!child && at != window)
            return true;
        if (!IsWindowEnabled(at))
            return false;
        if (!child)
            return true;
    }
    return false;
}

bool isTicked(HWND control)
{
    return viewOf(control).check == BST_CHECKED;
}

std::optional<RECT> itemRect(HWND control, int index)
{
    ControlView view = viewOf(control);
    // The rectangles cover the rows in view, starting at topIndex. With topIndex 10, item 12 is
    // row 2, while item 9 gives -1 and so no rectangle.
    int row = index - view.topIndex;
    if (row < 0 || row >= static_cast<int>(view.itemRects.size()))
        return std::nullopt;
    return view.itemRects[static_cast<size_t>(row)];
}

// The click is sent as a screen position, the centre of the control or of a window's client area.
// False means the snapshot has neither.
bool click(HWND control)
{
    Snapshot snapshot = takeSnapshot();
    if (const ControlView* view = snapshot.control(control)) {
        clickAt(centre(view->rect));
        return true;
    }
    if (const WindowView* view = snapshot.window(control)) {
        clickAt(centre(view->client));
        return true;
    }
    return false;
}

bool doubleClick(HWND control)
{
    Snapshot snapshot = takeSnapshot();
    const ControlView* view = snapshot.control(control);
    if (!view)
        return false;
    // Both clicks use one snapshot, so they land on the same point even if the first changes the
    // screen.
    clickAt(centre(view->rect));
    clickAt(centre(view->rect));
    return true;
}

bool typeInto(HWND field, const std::string& text)
{
    if (!click(field))
        return false;
    // Selects the old text so that typing replaces it.
    pressChar('a', MOD_CONTROL);
    typeText(text);
    return true;
}

bool replaceText(HWND field, const std::string& text)
{
    if (!click(field))
        return false;
    pressChar('a', MOD_CONTROL);
    // Deleting explicitly clears the field even when the new text is empty.
    pressKey(VK_DELETE);
    typeText(text);
    // The input must have been handled before the field is read back, or the comparison would see
    // a half-typed text.
    waitForIdle();
    int length = GetWindowTextLength(field);
    // One character more than the length, for the terminating zero, which the resize below drops
    // again.
    std::string held(static_cast<size_t>(length) + 1, '\0');
    GetWindowText(field, held.data(), length + 1);
    held.resize(static_cast<size_t>(length));
    return held == text;
}

void typeText(const std::string& text)
{
    // Runs of other characters go in whole, as an input method commits them.
    size_t run = 0;
    // Runs one step past the end so the last run is sent too. "ab\tc" sends "ab", the Tab key,
    // then "c".
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != '\n' && text[i] != '\t')
            continue;
        inputText(text.substr(run, i - run));
        if (i < text.size())
            inputKey(text[i] == '\n' ? VK_RETURN : VK_TAB, 0);
        run = i + 1;
    }
}

void pressKey(UINT virtualKey, unsigned modifiers)
{
    inputKey(virtualKey, modifiers);
}

void pressChar(char character, unsigned modifiers)
{
    // The cast keeps characters above 127 from turning into negative values.
    inputChar(static_cast<unsigned char>(character), modifiers);
}

namespace {

// Scrolls the item into view a wheel step at a time and clicks it, twice
// for a double click. `wheelAt` is where the wheel turns; without a place
// the list is gone and nothing is clicked.
bool clickItem(HWND control, int index, bool twice, const std::function<std::optional<RECT>(const ControlView&)>& wheelAt)
{
    // The limit ends the search if the wheel does not bring the item into view.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        // Each round waits for the last wheel step to take effect and then reads the list afresh,
        // as its items and position may have changed.
        waitForIdle();
        ControlView view = viewOf(control);
        if (!view.hwnd || index < 0 || index >= static_cast<int>(view.items.size()))
            return false;
        if (std::optional<RECT> item = itemRect(control, index)) {
            clickAt(centre(*item));
            if (twice)
                clickAt(centre(*item));
            return true;
        }
        std::optional<RECT> wheel = wheelAt(view);
        if (!wheel)
            return false;
        POINT at = centre(*wheel);
        inputPointer(index < view.topIndex ? PointerAction::WheelUp : PointerAction::WheelDown, at.x, at.y, 0);
    }
    return false;
}

}

bool selectListItem(HWND list, int index, bool twice)
{
    return clickItem(list, index, twice, [](const ControlView& view) { return std::optional<RECT>(view.rect); });
}

bool selectComboItem(HWND combo, int index)
{
    if (!click(combo))
        return false;
    // The list opens only after the click is handled, and its items can be clicked only then. The
    // wheel is turned over the dropped list, not over the combo's own field.
    bool open = waitUntil(
        [&](const Snapshot& s) {
            const ControlView* c = s.control(combo);
            return c && c->dropped;
        },
        5000);
    return open && clickItem(combo, index, false, [](const ControlView& view) {
               return view.dropped ? std::optional<RECT>(view.dropRect) : std::nullopt;
           });
}

bool chooseMenuItem(HWND window, UINT id)
{
    HMENU bar = GetMenu(window);
    int barIndex = -1;
    int itemIndex = -1;
    // Looks one level deep, in the popups directly under the bar. Setting barIndex ends the outer
    // loop.
    for (int i = 0; bar && i < GetMenuItemCount(bar) && barIndex < 0; ++i) {
        HMENU popup = GetSubMenu(bar, i);
        for (int j = 0; popup && j < GetMenuItemCount(popup); ++j)
            if (GetMenuItemID(popup, j) == id) {
                barIndex = i;
                itemIndex = j;
                break;
            }
    }
    if (barIndex < 0)
        return false;
    Snapshot snapshot = takeSnapshot();
    const WindowView* view = snapshot.window(window);
    if (!view || barIndex >= static_cast<int>(view->menuBar.size()))
        return false;
    clickAt(centre(view->menuBar[static_cast<size_t>(barIndex)].rect));
    RECT item{};
    bool open = waitUntil(
        [&](const Snapshot& s) {
            for (const PopupView& popup : s.popups)
                if (popup.owner == window && popup.barIndex == barIndex &&
                    itemIndex < static_cast<int>(popup.items.size())) {
                    // The rectangle is copied because the snapshot is gone once the condition
                    // returns.
                    item = popup.items[static_cast<size_t>(itemIndex)].rect;
                    return true;
                }
            return false;
        },
        5000);
    if (!open)
        return false;
    clickAt(centre(item));
    return true;
}

bool closeWindow(HWND window)
{
    Snapshot snapshot = takeSnapshot();
    const WindowView* view = snapshot.window(window);
    // An empty rectangle means the window has no close box to click.
    if (!view || view->closeBox.right <= view->closeBox.left)
        return false;
    clickAt(centre(view->closeBox));
    return true;
}

bool waitForIdle(int timeoutMs)
{
    return waitForAllThreadsIdle(timeoutMs);
}

constexpr auto LOOK_INTERVAL = std::chrono::microseconds(1000);

// The condition is tested at least once, even with a timeout of zero. A negative timeout sets no
// limit.
bool waitFor(const std::function<bool()>& condition, int timeoutMs)
{
    auto deadline = steady_clock::now() + milliseconds(timeoutMs);
    for (;;) {
        // Must come before the condition: a change made during the look then makes the counts
        // differ, and the loop looks again instead of sleeping through it.
        uint64_t seen = changeCount();
        if (condition())
            return true;
        auto looked = steady_clock::now();
        int wait = INT_MAX;
        if (timeoutMs >= 0) {
            auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
            if (left <= 0)
                return false;
            wait = static_cast<int>(left);
        }
        // A busy worker changes the screen thousands of times a second; looking
        // at most once a millisecond keeps the waiter from taking the model's
        // lock and a wake-up on every one of them. Nothing is missed: the count
        // taken before the look tells whether anything changed since.
        auto sinceLook = steady_clock::now() - looked;
        // If 0.2 ms have passed since the look, this sleeps for the other 0.8 ms.
        if (sinceLook < LOOK_INTERVAL)
            std::this_thread::sleep_for(LOOK_INTERVAL - sinceLook);
        if (changeCount() == seen)
            waitForChange(seen, wait);
    }
}

bool waitUntil(const std::function<bool(const Snapshot&)>& condition, int timeoutMs)
{
    // Each look takes a new snapshot that lasts only for that call, so the condition must copy
    // what it wants to keep.
    return waitFor([&] { return condition(takeSnapshot()); }, timeoutMs);
}

}

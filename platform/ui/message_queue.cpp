// Message queues, one per thread: posting, sending across threads, the loop's
// retrieval order (sent, posted, quit, colours, timers) and window timers.
//
// A thread waits on its own condition variable under the model lock, so a
// post or a send from another thread wakes it without any polling, and a
// thread blocked in SendMessage still handles what is sent to it meanwhile:
// two threads sending to each other cannot deadlock.
#include "platform/ui/message_queue.h"
#include "platform/ui/controls.h"
#include "platform/ui/ui.h"

#include <algorithm>

namespace ui {

namespace {

// Every live thread queue, guarded by the model lock. The list is never freed, so a thread that
// ends while the program's statics are being destroyed can still take its queue out.
std::vector<ThreadQueue*>& queues()
{
    static auto* list = new std::vector<ThreadQueue*>;
    return *list;
}

// Watchers of `allIdleLocked` wait here, apart from the threads' own `wake` conditions. It is
// never freed, for the same reason as the list.
std::condition_variable& idleCondition()
{
    static auto* condition = new std::condition_variable;
    return *condition;
}

// Starts at 1, which leaves 0 free to mean "no such window" in `GetWindowThreadProcessId`.
DWORD nextQueueId = 1;

void retireQueue(ThreadQueue* queue);

// A thread's queue dies with the thread: its windows go, and whoever is still
// waiting on a reply from it gets 0.
struct QueueHolder {
    ThreadQueue* queue = nullptr;
    ~QueueHolder()
    {
        if (queue)
            retireQueue(queue);
    }
};

// Stays empty until the thread first needs a queue; its destructor at thread end is what retires
// the queue.
thread_local QueueHolder holder;

void forgetWindowsOfLocked(ThreadQueue* queue);

// The windows go first, because unlinking one still touches its queue's timers and window count.
// The queue itself is deleted last, once it is off the list and no window points at it.
void retireQueue(ThreadQueue* queue)
{
    ModelLock hold(model().lock);
    forgetWindowsOfLocked(queue);
    for (SentMessage* message : queue->sent) {
        // A waiting sender holds the message on its own stack, so it is only marked done. A
        // notification was allocated by `SendNotifyMessage` and belongs to whoever takes it off
        // the queue.
        if (message->sender) {
            message->result = 0;
            message->done = true;
            message->sender->wake.notify_all();
        } else {
            delete message;
        }
    }
    queue->sent.clear();
    queue->alive = false;
    auto& list = queues();
    list.erase(std::remove(list.begin(), list.end(), queue), list.end());
    idleChangedLocked();
    delete queue;
}

// Windows of a thread that ends without destroying them are dropped without
// messages: the thread can no longer run their procedures.
void forgetWindowsOfLocked(ThreadQueue* queue)
{
    Model& m = model();
    // Handles are gathered first because unlinking erases from the table this loop walks.
    std::vector<HWND> gone;
    for (auto& [handle, window] : m.windows)
        if (window->queue == queue)
            gone.push_back(handle);
    for (HWND handle : gone)
        unlinkWindowLocked(handle);
    markChanged();
}

// A window filter also lets through messages for the window's descendants, but not thread
// messages, which have no window. The range 0 to 0 means every message; otherwise both ends are
// included.
bool matchesFilter(const MSG& message, HWND filter, UINT first, UINT last)
{
    if (filter && message.hwnd != filter && !isDescendantLocked(filter, message.hwnd))
        return false;
    if (first == 0 && last == 0)
        return true;
    return message.message >= first && message.message <= last;
}

// Handles one message sent to this thread; the lock is released meanwhile.
void deliverOneSent(ThreadQueue* queue, ModelLock& hold)
{
    SentMessage* message = queue->sent.front();
    // Taken off before the lock is released: the procedure may send or run a loop of its own, and
    // would otherwise deliver the same message again.
    queue->sent.pop_front();
    hold.unlock();
    LRESULT result = callProcedure(message->hwnd, message->message, message->wParam, message->lParam);
    hold.lock();
    // The message is still valid here, as its sender cannot leave `SendMessage` before `done` is
    // set. Once the lock is released after that, it must not be touched.
    if (message->sender) {
        message->result = result;
        message->done = true;
        message->sender->wake.notify_all();
    } else {
        delete message;
    }
}

// The window of this thread a typed key goes to now: the open menu, the
// focus, or the active window; else where it was aimed.
HWND keyTargetLocked(ThreadQueue* queue, HWND aimed)
{
    Model& m = model();
    // Null handles, windows of other threads and windows that are disabled or hidden are passed
    // over, so a key never leaves the queue's own thread by this route.
    for (HWND candidate : {m.menuOwner, m.focus, m.active}) {
        Window* window = windowLocked(candidate);
        if (window && window->queue == queue && acceptsInputLocked(window))
            return candidate;
    }
    return aimed;
}

// Sleeps until the queue is woken or `until` comes (max(): no time-out),
// telling the idle watchers meanwhile.
void sleepLocked(ThreadQueue* queue, ModelLock& hold, Clock::time_point until)
{
    // Set before the watchers are notified. They can look only once the wait releases the lock,
    // and by then the flag tells the truth.
    queue->waiting = true;
    idleChangedLocked();
    if (until == Clock::time_point::max())
        queue->wake.wait(hold);
    else
        queue->wake.wait_until(hold, until);
    queue->waiting = false;
}

// Retrieves the next message in the loop's order, sleeping until there is one.
void fetchMessage(MSG* out, HWND filter, UINT first, UINT last)
{
    ThreadQueue* queue = currentQueue();
    ModelLock hold(model().lock);
    for (;;) {
        // Sent messages are drained before every look at the posted ones, including after each
        // wake-up, so a sender never waits behind posted work.
        while (!queue->sent.empty())
            deliverOneSent(queue, hold);

        for (auto it = queue->posted.begin(); it != queue->posted.end();) {
            // A message that fails the filter stays in its place for a later, wider call.
            if (!matchesFilter(*it, filter, first, last)) {
                ++it;
                continue;
            }
            *out = *it;
            // The two ranges cover key down, key up and character messages, and everything from
            // mouse movement to the wheel.
            bool key = out->message >= WM_KEYDOWN && out->message <= WM_SYSCHAR;
            bool pointer = out->message >= WM_MOUSEMOVE && out->message <= WM_MOUSEWHEEL;
            if ((key || pointer) && (out->lPrivate & FROM_INPUT)) {
                if (key)
                    out->hwnd = keyTargetLocked(queue, out->hwnd);
                // Input for a window that has since been disabled, hidden or
                // destroyed is nobody's.
                Window* target = windowLocked(out->hwnd);
                if (!target || !acceptsInputLocked(target)) {
                    it = queue->posted.erase(it);
                    continue;
                }
            }
            queue->posted.erase(it);
            // Remembered for `GetKeyState`, without the input mark, which would be a stray bit
            // among the modifiers. A key message posted by the program carries none and so clears
            // them.
            if (key || pointer)
                queue->modifiers = out->lPrivate & ~FROM_INPUT;
            return;
        }

        // Looked at only when no posted message matches, so work queued before the quit is handled
        // first. The filter does not apply, and clearing the flag makes WM_QUIT arrive once per
        // request.
        if (queue->quit) {
            *out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(queue->quitCode), 0, GetTickCount(), {0, 0}, 0};
            queue->quit = false;
            return;
        }

        if (queue->coloursPending) {
            // Cleared before the lock is released, so a window that becomes stale during the
            // refresh raises it again. The loop then starts over, because messages may have come
            // in meanwhile.
            queue->coloursPending = false;
            hold.unlock();
            refreshColours(queue);
            hold.lock();
            continue;
        }

        // Timers are tested as the WM_TIMER message they would become, so the same window and
        // range rules hold for them as for posted messages.
        auto accepted = [&](const TimerEntry& timer) {
            return matchesFilter(MSG{timer.hwnd, WM_TIMER, timer.id, 0, 0, {0, 0}, 0}, filter, first, last);
        };
        if (auto due = queue->timers.takeDue(Clock::now(), accepted)) {
            *out = MSG{due->hwnd, WM_TIMER, due->id, reinterpret_cast<LPARAM>(due->procedure), GetTickCount(), {0, 0}, 0};
            return;
        }

        // Only timers the filter accepts set the wake-up time; others would wake the thread with
        // nothing to return.
        sleepLocked(queue, hold, queue->timers.nextDue(accepted));
    }
}

}

// Creates the queue on the thread's first call and registers it for id lookups and the idle check.
// It belongs to `holder`, which frees it when the thread ends.
ThreadQueue* currentQueueLocked()
{
    if (!holder.queue) {
        holder.queue = new ThreadQueue;
        holder.queue->id = nextQueueId++;
        queues().push_back(holder.queue);
    }
    return holder.queue;
}

ThreadQueue* currentQueue()
{
    // No lock is needed for this test because `holder` belongs to the calling thread. Code that
    // already holds the lock must use `currentQueueLocked`, as taking it twice would hang.
    if (holder.queue)
        return holder.queue;
    ModelLock hold(model().lock);
    return currentQueueLocked();
}

// Null for an unknown or ended thread; `postLocked` accepts that and reports failure.
ThreadQueue* queueByIdLocked(DWORD id)
{
    for (ThreadQueue* queue : queues())
        if (queue->id == id)
            return queue;
    return nullptr;
}

void wakeLocked(ThreadQueue* queue)
{
    queue->wake.notify_all();
}

bool postLocked(ThreadQueue* queue, const MSG& message)
{
    if (!queue || !queue->alive)
        return false;
    queue->posted.push_back(message);
    wakeLocked(queue);
    return true;
}

void postFrontLocked(ThreadQueue* queue, const MSG& message)
{
    queue->posted.push_front(message);
    wakeLocked(queue);
}

void idleChangedLocked()
{
    idleCondition().notify_all();
}

bool allIdleLocked()
{
    for (ThreadQueue* queue : queues()) {
        // Threads without windows do not count, or a worker busy in the background would keep the
        // program from ever being idle.
        if (queue->windowCount == 0)
            continue;
        // `waiting` alone is not enough: a thread that has been woken keeps it set until it gets
        // the lock back, while the new message already sits in its queue.
        if (!queue->waiting || !queue->sent.empty() || !queue->posted.empty() || queue->quit)
            return false;
    }
    return true;
}

bool waitForAllIdle(int timeoutMs)
{
    ModelLock hold(model().lock);
    // The condition is tested again after each idle change, and once more at the time-out, whose
    // answer is returned.
    return idleCondition().wait_for(hold, std::chrono::milliseconds(timeoutMs), [] { return allIdleLocked(); });
}

// Runs the window's procedure on the calling thread, which must own the window; otherwise, or when
// the window is gone, the result is 0. The lock must not be held, since procedures call back into
// functions that take it.
LRESULT callProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Keeps the record alive during the call, even if the procedure destroys its own window.
    WindowPtr window;
    WNDPROC procedure = nullptr;
    {
        ModelLock hold(model().lock);
        window = windowPtrLocked(hwnd);
        if (!window || window->queue != currentQueueLocked())
            return 0;
        procedure = window->procedure;
    }
    return procedure ? procedure(hwnd, message, wParam, lParam) : 0;
}

// `done` is tested before the first message too, so a loop whose end has already come fetches
// nothing. A `preprocess` that returns true has used up the message, and it is neither translated
// nor dispatched.
bool runNestedLoop(const std::function<bool()>& done, const std::function<bool(MSG&)>& preprocess)
{
    while (!done()) {
        MSG message;
        if (GetMessage(&message, nullptr, 0, 0) == 0) {
            PostQuitMessage(static_cast<int>(message.wParam));
            return false;
        }
        if (!preprocess || !preprocess(message)) {
            TranslateMessage(&message);
            DispatchMessage(&message);
        }
    }
    return true;
}

}

using namespace ui;

LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    ThreadQueue* self = currentQueue();
    ModelLock hold(model().lock);
    Window* window = windowLocked(hwnd);
    if (!window)
        return 0;
    ThreadQueue* target = window->queue;
    if (target == self) {
        // A send within the thread is a plain call: it skips the queue and overtakes whatever is
        // waiting there.
        hold.unlock();
        return callProcedure(hwnd, message, wParam, lParam);
    }
    if (!target->alive)
        return 0;
    if (handledOnAnyThread(window->procedure, message)) {
        WNDPROC procedure = window->procedure;
        hold.unlock();
        return procedure(hwnd, message, wParam, lParam);
    }
    // The target's queue gets a pointer to this local, so the function may not return before
    // `done` is set, by delivery or by the end of the target thread.
    SentMessage sent;
    sent.hwnd = hwnd;
    sent.message = message;
    sent.wParam = wParam;
    sent.lParam = lParam;
    sent.sender = self;
    target->sent.push_back(&sent);
    wakeLocked(target);
    while (!sent.done) {
        // Serving incoming sends here is what lets the other thread finish if it is itself waiting
        // for this one.
        if (!self->sent.empty()) {
            deliverOneSent(self, hold);
            continue;
        }
        self->replyWaiting = true;
        self->wake.wait(hold);
        self->replyWaiting = false;
    }
    return sent.result;
}

// TRUE means the message was called or queued, not that another thread has handled it. With no
// sender set, the message is deleted by the thread that delivers it.
BOOL SendNotifyMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    ThreadQueue* self = currentQueue();
    ModelLock hold(model().lock);
    Window* window = windowLocked(hwnd);
    if (!window)
        return FALSE;
    ThreadQueue* target = window->queue;
    if (target == self) {
        hold.unlock();
        callProcedure(hwnd, message, wParam, lParam);
        return TRUE;
    }
    if (!target->alive)
        return FALSE;
    auto* sent = new SentMessage;
    sent->hwnd = hwnd;
    sent->message = message;
    sent->wParam = wParam;
    sent->lParam = lParam;
    target->sent.push_back(sent);
    wakeLocked(target);
    return TRUE;
}

BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    ModelLock hold(model().lock);
    ThreadQueue* queue = nullptr;
    if (!hwnd) {
        queue = currentQueueLocked();
    } else {
        Window* window = windowLocked(hwnd);
        if (!window)
            return FALSE;
        queue = window->queue;
    }
    // The last field is 0, so a key message posted this way is not treated as input and keeps the
    // window it was aimed at.
    return postLocked(queue, MSG{hwnd, message, wParam, lParam, GetTickCount(), {0, 0}, 0}) ? TRUE : FALSE;
}

BOOL PostThreadMessage(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam)
{
    ModelLock hold(model().lock);
    return postLocked(queueByIdLocked(threadId), MSG{nullptr, message, wParam, lParam, GetTickCount(), {0, 0}, 0})
               ? TRUE
               : FALSE;
}

void PostQuitMessage(int exitCode)
{
    ModelLock hold(model().lock);
    ThreadQueue* queue = currentQueueLocked();
    // A flag and not a queued message, so it cannot overtake posted messages. A second call before
    // it is read replaces the exit code.
    queue->quit = true;
    queue->quitCode = exitCode;
    wakeLocked(queue);
}

DWORD GetCurrentThreadId()
{
    return currentQueue()->id;
}

DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* processId)
{
    if (processId)
        *processId = 1;
    ModelLock hold(model().lock);
    Window* window = windowLocked(hwnd);
    return window ? window->queue->id : 0;
}

BOOL GetMessage(MSG* message, HWND window, UINT firstMessage, UINT lastMessage)
{
    // A filter window that no longer exists gives -1, which differs from the 0 that means WM_QUIT.
    if (window && !IsWindow(window))
        return -1;
    fetchMessage(message, window, firstMessage, lastMessage);
    return message->message == WM_QUIT ? FALSE : TRUE;
}

// Handles sent messages but leaves posted ones and timers for the next `GetMessage`. It sleeps at
// most once, so a return does not promise that a message is there.
BOOL WaitMessage()
{
    ThreadQueue* queue = currentQueue();
    ModelLock hold(model().lock);
    while (!queue->sent.empty())
        deliverOneSent(queue, hold);
    if (!queue->posted.empty() || queue->quit)
        return TRUE;
    Clock::time_point earliest = queue->timers.nextDue();
    if (earliest <= Clock::now())
        return TRUE;
    sleepLocked(queue, hold, earliest);
    return TRUE;
}

BOOL TranslateMessage(const MSG* message)
{
    if (!message || (message->message != WM_KEYDOWN && message->message != WM_SYSKEYDOWN))
        return FALSE;
    // The key's character travels in the scan-code byte of lParam.
    auto character = static_cast<unsigned char>((message->lParam >> 16) & 0xFF);
    if (!character)
        return FALSE;
    // The copy keeps the input mark and modifiers, so the character follows the focus and reports
    // the same keys as its key press. An lParam of 0x00410001 holds 0x41 in that byte and yields
    // 'A'.
    MSG translated = *message;
    translated.message = message->message == WM_KEYDOWN ? WM_CHAR : WM_SYSCHAR;
    translated.wParam = character;
    ModelLock hold(model().lock);
    // Placed at the front so the character is retrieved before other posted keys; at the back,
    // fast typing would separate it from its key press.
    postFrontLocked(currentQueueLocked(), translated);
    return TRUE;
}

LRESULT DispatchMessage(const MSG* message)
{
    if (!message)
        return 0;
    // A timer with a callback calls it directly and needs no window; one without goes to the
    // window's procedure like any other message.
    if (message->message == WM_TIMER && message->lParam) {
        reinterpret_cast<TIMERPROC>(message->lParam)(message->hwnd, WM_TIMER, message->wParam, GetTickCount());
        return 0;
    }
    if (!message->hwnd)
        return 0;
    return callProcedure(message->hwnd, message->message, message->wParam, message->lParam);
}

// Reports the modifiers of the last key or pointer message taken from the queue, not the keyboard
// at this instant. Down sets the high bit, which makes the result negative.
short GetKeyState(int virtualKey)
{
    DWORD modifiers = currentQueue()->modifiers;
    bool down = (virtualKey == static_cast<int>(VK_SHIFT) && (modifiers & MOD_SHIFT)) ||
                (virtualKey == static_cast<int>(VK_CONTROL) && (modifiers & MOD_CONTROL)) ||
                (virtualKey == static_cast<int>(VK_MENU) && (modifiers & MOD_ALT));
    return down ? static_cast<short>(0x8000) : 0;
}

// Keeps the low 32 bits, so the count wraps about every 49.7 days. Differences should be taken in
// unsigned 32-bit arithmetic.
DWORD GetTickCount()
{
    using namespace std::chrono;
    return static_cast<DWORD>(static_cast<uint32_t>(duration_cast<milliseconds>(Clock::now().time_since_epoch()).count()));
}

// The timer lives in the queue of the thread that owns the window, whichever thread sets it.
// Without a window it belongs to the calling thread.
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT milliseconds, TIMERPROC procedure)
{
    ModelLock hold(model().lock);
    ThreadQueue* queue = nullptr;
    if (hwnd) {
        Window* window = windowLocked(hwnd);
        if (!window)
            return 0;
        queue = window->queue;
    } else {
        queue = currentQueueLocked();
        id = queue->timers.threadTimerId(id);
    }
    UINT period = std::clamp(milliseconds, USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM);
    queue->timers.set(hwnd, id, std::chrono::milliseconds(period), procedure, Clock::now());
    // The owner may be asleep until a later deadline; waking it makes it work out its next due
    // time again.
    wakeLocked(queue);
    // A window timer may have the id 0, but 0 here means failure, so 1 is returned for it.
    return id ? id : 1;
}

// Looks in the same queue `SetTimer` would have used, so a timer without a window can be stopped
// only by the thread that made it.
BOOL KillTimer(HWND hwnd, UINT_PTR id)
{
    ModelLock hold(model().lock);
    ThreadQueue* queue = nullptr;
    if (hwnd) {
        Window* window = windowLocked(hwnd);
        if (!window)
            return FALSE;
        queue = window->queue;
    } else {
        queue = currentQueueLocked();
    }
    return queue->timers.kill(hwnd, id) ? TRUE : FALSE;
}

#pragma once
// Inside the window system: one message queue per thread. Guarded by the
// model's lock (model.h).
#include "platform/ui/model.h"
#include "platform/ui/timer_set.h"

#include <deque>

namespace ui {

// Marks a posted message as a person's input (in MSG::lPrivate, beside the
// modifier keys). Key messages made from input go to the window that has the
// focus when they are taken from the queue, not when they were typed.
constexpr DWORD FROM_INPUT = 0x80000000;

struct SentMessage {
    HWND hwnd = nullptr;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    LRESULT result = 0;
    bool done = false;
    ThreadQueue* sender = nullptr;  // nullptr: a notification nobody waits for
};

struct ThreadQueue {
    DWORD id = 0;
    std::condition_variable wake;
    std::deque<SentMessage*> sent;
    std::deque<MSG> posted;
    TimerSet timers;
    bool quit = false;
    int quitCode = 0;
    bool alive = true;
    bool waiting = false;      // asleep in its loop with nothing to deliver
    bool replyWaiting = false; // asleep in SendMessage, waiting for a reply
    int windowCount = 0;
    DWORD modifiers = 0;       // of the input message being handled
    bool coloursPending = false;  // some window of the thread needs its colours asked
};

// The calling thread's queue, made on first use.
ThreadQueue* currentQueue();
// The lock held.
ThreadQueue* currentQueueLocked();
ThreadQueue* queueByIdLocked(DWORD id);

// Appends a posted message to the window's (or, for nullptr, the calling
// thread's) queue; the lock held. False when there is no such queue.
bool postLocked(ThreadQueue* queue, const MSG& message);
// Puts a message at the front of the calling thread's posted messages.
void postFrontLocked(ThreadQueue* queue, const MSG& message);
void wakeLocked(ThreadQueue* queue);

// Notifies the front-end watchers that some queue went idle or busy.
void idleChangedLocked();
// True when every thread that owns a window is asleep in its loop with nothing
// to deliver, the lock held.
bool allIdleLocked();
// Waits for allIdleLocked(); false on time-out.
bool waitForAllIdle(int timeoutMs);

// Runs the message loop until `done` is true after a message; returns false
// when WM_QUIT arrived (which is put back for the outer loop).
bool runNestedLoop(const std::function<bool()>& done, const std::function<bool(MSG&)>& preprocess);

}

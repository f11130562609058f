#pragma once
// Inside the window system: the timers of one thread's queue. A timer is
// named by its window and id (a thread timer has no window); the queue's
// lock guards the set like the rest of the queue.
#include "platform/ui/ui_types.h"

#include <chrono>
#include <optional>
#include <vector>

namespace ui {

using Clock = std::chrono::steady_clock;

struct TimerEntry {
    HWND hwnd = nullptr;
    UINT_PTR id = 0;
    Clock::duration period{};
    Clock::time_point due{};
    TIMERPROC procedure = nullptr;
};

class TimerSet {
public:
    // Starts the timer, or starts it afresh with the new period and procedure
    // when it runs already; the first tick is one period from `now`.
    void set(HWND hwnd, UINT_PTR id, Clock::duration period, TIMERPROC procedure, Clock::time_point now);
    // False when there is no such timer.
    bool kill(HWND hwnd, UINT_PTR id);
    void killAllOf(HWND hwnd);

    // The id a thread timer gets: `requested` when such a thread timer runs
    // (setting it again restarts it), else a new one.
    UINT_PTR threadTimerId(UINT_PTR requested);

    // The timer due longest ago among those `accept` lets through; its next
    // tick counts from `now`, so a late tick is not made up for and a busy
    // procedure never finds a burst of ticks waiting.
    template <class Accept>
    std::optional<TimerEntry> takeDue(Clock::time_point now, Accept accept)
    {
        TimerEntry* due = nullptr;
        for (TimerEntry& timer : timers)
            if (timer.due <= now && (!due || timer.due < due->due) && accept(timer))
                due = &timer;
        if (!due)
            return std::nullopt;
        TimerEntry taken = *due;
        due->due = now + due->period;
        return taken;
    }

    // When the first of the timers `accept` lets through is due;
    // Clock::time_point::max() when there is none.
    template <class Accept>
    Clock::time_point nextDue(Accept accept) const
    {
        Clock::time_point earliest = Clock::time_point::max();
        for (const TimerEntry& timer : timers)
            if (timer.due < earliest && accept(timer))
                earliest = timer.due;
        return earliest;
    }
    Clock::time_point nextDue() const
    {
        return nextDue([](const TimerEntry&) { return true; });
    }

private:
    std::vector<TimerEntry> timers;
    UINT_PTR lastThreadTimerId = 0x7000;
};

}

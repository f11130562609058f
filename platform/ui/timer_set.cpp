// The timers of one thread's queue (timer_set.h).
#include "platform/ui/timer_set.h"

#include <algorithm>

namespace ui {

void TimerSet::set(HWND hwnd, UINT_PTR id, Clock::duration period, TIMERPROC procedure, Clock::time_point now)
{
    TimerEntry entry{hwnd, id, period, now + period, procedure};
    // Replacing a match keeps each window and id pair unique, which is why kill() can stop at the
    // first one it finds.
    auto existing = std::find_if(timers.begin(), timers.end(),
                                 [&](const TimerEntry& t) { return t.hwnd == hwnd && t.id == id; });
    if (existing != timers.end())
        *existing = entry;
    else
        timers.push_back(entry);
}

bool TimerSet::kill(HWND hwnd, UINT_PTR id)
{
    auto it = std::find_if(timers.begin(), timers.end(), [&](const TimerEntry& t) { return t.hwnd == hwnd && t.id == id; });
    if (it == timers.end())
        return false;
    timers.erase(it);
    return true;
}

void TimerSet::killAllOf(HWND hwnd)
{
    // A null window removes the thread timers, as they are stored under it.
    timers.erase(std::remove_if(timers.begin(), timers.end(), [&](const TimerEntry& t) { return t.hwnd == hwnd; }),
                 timers.end());
}

UINT_PTR TimerSet::threadTimerId(UINT_PTR requested)
{
    for (const TimerEntry& timer : timers)
        if (!timer.hwnd && timer.id == requested)
            return requested;
    // The counter is raised before use, so the first id is 0x7001. A requested id that is not
    // running is ignored rather than adopted.
    return ++lastThreadTimerId;
}

}

// A thread's timers on a clock the test holds still: which timer is due
// first, that a timer the caller does not want neither ticks nor bounds the
// sleep, and thread timer ids. The message loop's own tests cover periods and
// missed ticks in real time.
#include "platform/ui/timer_set.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono;
using ui::Clock;
using ui::TimerEntry;
using ui::TimerSet;

// The set only compares handles and never uses them as windows, so made-up values will do. Both
// are non-null, because a null window marks a thread timer.
HWND const first = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x10000));
HWND const second = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x10004));

auto const any = [](const TimerEntry&) { return true; };

TEST(TimerSet, TheTimerDueLongestAgoComesFirstAndCountsItsNextTickFromNow)
{
    Clock::time_point start = Clock::now();
    TimerSet timers;
    timers.set(first, 1, milliseconds(30), nullptr, start);
    timers.set(second, 2, milliseconds(10), nullptr, start);
    timers.set(first, 3, milliseconds(20), nullptr, start);

    // One millisecond before the earliest due time nothing is taken, and no due time moves.
    EXPECT_FALSE(timers.takeDue(start + milliseconds(9), any));
    EXPECT_EQ(timers.nextDue(), start + milliseconds(10));

    Clock::time_point late = start + milliseconds(50);
    std::vector<UINT_PTR> order;
    // Each timer taken is put off to late plus its own period, so none is still due at 50 ms and
    // the loop ends after three rounds. A period of zero would keep it going forever.
    while (auto due = timers.takeDue(late, any))
        order.push_back(due->id);
    // The due times 10, 20 and 30 ms decide the order, not the order of setting, which was 1, 2,
    // 3.
    EXPECT_EQ(order, (std::vector<UINT_PTR>{2, 3, 1}));
    // Timer 2 now waits until 50 + 10 = 60 ms, with timer 3 at 70 and timer 1 at 80. Counting from
    // its old due time would have given 20.
    EXPECT_EQ(timers.nextDue(), late + milliseconds(10));
}

TEST(TimerSet, ATimerTheCallerDoesNotAcceptNeitherTicksNorBoundsTheSleep)
{
    Clock::time_point start = Clock::now();
    TimerSet timers;
    timers.set(first, 1, milliseconds(10), nullptr, start);
    timers.set(second, 1, milliseconds(100), nullptr, start);
    auto onlySecond = [](const TimerEntry& timer) { return timer.hwnd == second; };

    EXPECT_FALSE(timers.takeDue(start + milliseconds(50), onlySecond));
    EXPECT_EQ(timers.nextDue(onlySecond), start + milliseconds(100));
    EXPECT_EQ(timers.nextDue([](const TimerEntry&) { return false; }), Clock::time_point::max());
    // The refused timer was not put off by the earlier call: it is still due at 10 ms, so a caller
    // that accepts it gets it now.
    auto due = timers.takeDue(start + milliseconds(50), any);
    ASSERT_TRUE(due);
    EXPECT_EQ(due->hwnd, first);
}

TEST(TimerSet, SettingAgainRestartsTheSameTimerAndKillingEndsIt)
{
    Clock::time_point start = Clock::now();
    TimerSet timers;
    timers.set(first, 1, milliseconds(10), nullptr, start);
    timers.set(first, 1, milliseconds(40), nullptr, start + milliseconds(5));
    // The second call replaced the entry, giving 5 + 40 = 45 ms. Had it added another entry, the
    // old one would still be due at 10.
    EXPECT_EQ(timers.nextDue(), start + milliseconds(45));
    EXPECT_TRUE(timers.kill(first, 1));
    EXPECT_FALSE(timers.kill(first, 1));
    EXPECT_EQ(timers.nextDue(), Clock::time_point::max());

    timers.set(first, 1, milliseconds(10), nullptr, start);
    timers.set(first, 2, milliseconds(10), nullptr, start);
    timers.set(second, 1, milliseconds(20), nullptr, start);
    timers.killAllOf(first);
    // Both timers of the first window are gone, while the second window's timer with the same id 1
    // stays.
    EXPECT_EQ(timers.nextDue(), start + milliseconds(20));
}

TEST(TimerSet, AThreadTimerKeepsItsIdWhileItRunsAndANewOneGetsAFreshId)
{
    Clock::time_point start = Clock::now();
    TimerSet timers;
    // This call only chooses an id; the timer counts as running once set() has stored it under a
    // null window. No thread timer has id 0, so a new id comes back.
    UINT_PTR one = timers.threadTimerId(0);
    timers.set(nullptr, one, milliseconds(10), nullptr, start);
    UINT_PTR two = timers.threadTimerId(0);
    EXPECT_NE(one, two);
    EXPECT_EQ(timers.threadTimerId(one), one);
    // A window's timer of the same number is not a thread timer.
    timers.set(first, 77, milliseconds(10), nullptr, start);
    EXPECT_NE(timers.threadTimerId(77), 77u);
    timers.kill(nullptr, one);
    // The killed timer's id no longer matches a running one, and the counter only moves up, so the
    // old number is not handed out again.
    EXPECT_NE(timers.threadTimerId(one), one);
}

}

/*
 * Checks that startThread gives a routine enough stack even when asked for too little, and that an
 * injected failure uses up exactly one start. The workers cannot be joined, so the first test
 * polls the atomic counter that deepRoutine raises by its argument.
 */
#include "platform/thread/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {
std::atomic<int> ran{0};

unsigned deepRoutine(void* argument)
{
    // A stack frame far beyond the 12,000 bytes the programs ask for.
    volatile char frame[200 * 1024];
    // Writing both ends of the volatile array makes the thread really use the 200 KiB; a
    // 12,000-byte stack would overflow here.
    frame[0] = 1;
    frame[sizeof frame - 1] = static_cast<char>(reinterpret_cast<intptr_t>(argument));
    ran += frame[sizeof frame - 1];
    return 0;
}
}

TEST(Thread, SmallRequestedStackIsRaisedAndTheRoutineRuns)
{
    ran = 0;
    ThreadHandle handle = startThread(deepRoutine, reinterpret_cast<void*>(1), 12000);
    ASSERT_NE(handle, nullptr);
    closeThreadHandle(handle);
    // Waits at most 500 times 10 ms, or 5 seconds.
    for (int i = 0; i < 500 && ran == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(ran, 1);
}

TEST(Thread, InjectedFailuresYieldNoThread)
{
    failNextThreadStarts(1);
    EXPECT_EQ(startThread(deepRoutine, nullptr, 12000), nullptr);
    ThreadHandle next = startThread(deepRoutine, nullptr, 12000);
    EXPECT_NE(next, nullptr);
    closeThreadHandle(next);
}

/*
 * Holds test overrides in process-wide atomics that setters store and getters load without a lock,
 * so threads already running see a new value at their next read.
 */
#include "common/test_hooks.h"

#include "platform/net/net.h"

#include <atomic>

namespace {

// Set on a test's thread, read on the program's worker and window threads.
std::atomic<int> replyTimeout{0};
std::atomic<UINT> autoCheckMinute{0};
std::atomic<int> sessionAllowance{0};

}

void setReplyTimeoutForTests(int seconds)
{
    replyTimeout = seconds;
}

int replyTimeoutForTests()
{
    return replyTimeout;
}

void setSessionAllowanceForTests(int seconds)
{
    sessionAllowance = seconds;
}

int sessionAllowanceForTests()
{
    return sessionAllowance;
}

void setAutoCheckMinuteForTests(UINT milliseconds)
{
    autoCheckMinute = milliseconds;
}

UINT autoCheckMinuteForTests()
{
    return autoCheckMinute;
}

void resetTestHooks()
{
    // These stores are atomic singly, not as a group: a thread reading meanwhile can find one hook
    // reset and another still set.
    replyTimeout = 0;
    autoCheckMinute = 0;
    sessionAllowance = 0;
    setServerPortOverride(0);
}

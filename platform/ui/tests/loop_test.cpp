// The message machinery: which thread runs a procedure, what blocks, the
// order the loop hands messages out in, timers, and a loop that sleeps.
#include "platform/ui/model.h"
#include "platform/ui/tests/ui_test_support.h"

#include <time.h>

#include <atomic>
#include <chrono>

namespace {

using namespace std::chrono;
using Clock = steady_clock;

constexpr UINT ASK = WM_USER + 10;
constexpr UINT POSTED_ONE = WM_USER + 11;
constexpr UINT POSTED_TWO = WM_USER + 12;
constexpr UINT SENT = WM_USER + 13;
constexpr UINT RELAY = WM_USER + 14;
constexpr UINT ANSWER = WM_USER + 15;
constexpr UINT WHO = WM_USER + 16;

MessageLog* log = nullptr;
std::atomic<DWORD> lastThread{0};
HWND partner = nullptr;
std::function<void(HWND, UINT, WPARAM)> onMessage;

LRESULT testProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_TIMER || (message >= WM_USER + 10 && message < WM_USER + 100)) {
        if (log)
            log->add(hwnd, message, wParam, lParam);
        if (onMessage)
            onMessage(hwnd, message, wParam);
    }
    switch (message) {
    case WHO:
        lastThread = GetCurrentThreadId();
        return static_cast<LRESULT>(wParam * 2);
    case RELAY:
        // Sent on while the sender of RELAY waits: that sender must still answer.
        return SendMessage(partner, ANSWER, 0, 0) + 1;
    case ANSWER:
        return 42;
    default:
        return DefWindowProc(hwnd, message, wParam, lParam);
    }
}

HWND makeWindow(const char* name)
{
    static bool registered = [] {
        WNDCLASS windowClass{};
        windowClass.lpfnWndProc = testProcedure;
        windowClass.lpszClassName = "LoopTest";
        return RegisterClass(&windowClass) != 0;
    }();
    EXPECT_TRUE(registered);
    HWND hwnd = CreateWindow("LoopTest", name, WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    if (log)
        log->name(hwnd, name);
    return hwnd;
}

class Loop : public UiTest {
protected:
    MessageLog messages;
    void SetUp() override
    {
        UiTest::SetUp();
        log = &messages;
        onMessage = nullptr;
    }
    void TearDown() override
    {
        log = nullptr;
        onMessage = nullptr;
        UiTest::TearDown();
    }
};

}

TEST_F(Loop, ASendRunsOnTheOwningThreadAndBringsItsResultBack)
{
    HWND window = nullptr;
    UiThread owner([&] { window = makeWindow("w"); });
    owner.run([] {});
    EXPECT_EQ(SendMessage(window, WHO, 21, 0), 42);
    EXPECT_EQ(lastThread.load(), owner.id());
    EXPECT_NE(owner.id(), GetCurrentThreadId());
}

TEST_F(Loop, ThreadsSendingToEachOtherDoNotDeadlock)
{
    HWND first = nullptr, second = nullptr;
    UiThread a([&] { first = makeWindow("a"); });
    UiThread b([&] { second = makeWindow("b"); });
    a.run([] {});
    b.run([] {});
    // a asks b to relay; b sends back to a, which is blocked in its own send.
    partner = first;
    a.run([&] { EXPECT_EQ(SendMessage(second, RELAY, 0, 0), 43); });
    partner = nullptr;
}

TEST_F(Loop, SentMessagesComeFirstThenPostedOnesThenTimers)
{
    HWND window = nullptr;
    UiThread owner([&] { window = makeWindow("w"); });
    std::thread sender;
    owner.run([&] {
        SetTimer(window, 5, 0, nullptr);
        PostMessage(window, POSTED_ONE, 1, 0);
        PostMessage(window, POSTED_TWO, 2, 0);
        sender = std::thread([&] { SendMessage(window, SENT, 3, 0); });
        // Stay busy until the timer is due and the send is waiting.
        std::this_thread::sleep_for(milliseconds(50));
    });
    sender.join();
    ASSERT_TRUE(messages.waitFor(4));
    owner.run([&] { KillTimer(window, 5); });
    std::vector<Logged> got = messages.take();
    got.resize(4);
    std::vector<Logged> expected = {
        {"w", SENT, 3, {}},
        {"w", POSTED_ONE, 1, {}},
        {"w", POSTED_TWO, 2, {}},
        {"w", WM_TIMER, 5, {}},
    };
    EXPECT_EQ(got, expected) << "got:\n" << describe(got);
}

TEST_F(Loop, TheQuitMessageComesAfterPostedMessagesAndBeforeTimers)
{
    HWND window = nullptr;
    UiThread owner([&] { window = makeWindow("w"); });
    owner.run([&] {
        SetTimer(window, 5, 0, nullptr);
        PostMessage(window, POSTED_ONE, 1, 0);
        PostQuitMessage(7);
        std::this_thread::sleep_for(milliseconds(30));
    });
    owner.join();
    EXPECT_EQ(owner.exitCode(), 7);
    std::vector<Logged> got = messages.take();
    std::vector<Logged> expected = {{"w", POSTED_ONE, 1, {}}};
    EXPECT_EQ(got, expected) << "got:\n" << describe(got);
}

TEST_F(Loop, AZeroPeriodTimerTicksAtTheShortestPeriodAndCannotStarveTheQueue)
{
    HWND window = nullptr;
    std::vector<Clock::time_point> ticks;
    UiThread owner([&] { window = makeWindow("w"); });
    // Every tick posts a message, as a timer that starts work does; that
    // message must be handled before the next tick.
    onMessage = [&](HWND hwnd, UINT message, WPARAM) {
        if (message == WM_TIMER) {
            ticks.push_back(Clock::now());
            PostMessage(hwnd, POSTED_ONE, 0, 0);
        }
    };
    owner.run([&] { SetTimer(window, 1, 0, nullptr); });
    ASSERT_TRUE(messages.waitFor(12));
    owner.run([&] { KillTimer(window, 1); });
    std::vector<Logged> got = messages.take();
    for (size_t i = 0; i + 1 < 12; i += 2) {
        EXPECT_EQ(got[i].message, WM_TIMER) << describe(got);
        EXPECT_EQ(got[i + 1].message, POSTED_ONE) << describe(got);
    }
    // A single gap may be short after a tick that came late; over several
    // ticks the timer cannot run faster than the shortest period.
    ASSERT_GE(ticks.size(), 6u);
    EXPECT_GE(duration_cast<milliseconds>(ticks[5] - ticks[0]).count(), 5 * (USER_TIMER_MINIMUM - 1));
}

TEST_F(Loop, TicksMissedWhileTheProcedureIsBusyAreNotMadeUpFor)
{
    HWND window = nullptr;
    std::vector<Clock::time_point> ticks;
    std::atomic<bool> posted{false};
    UiThread owner([&] { window = makeWindow("w"); });
    onMessage = [&](HWND hwnd, UINT message, WPARAM) {
        if (message != WM_TIMER)
            return;
        ticks.push_back(Clock::now());
        if (ticks.size() == 1) {
            // Busy for ten periods, during which a message is posted.
            std::thread([hwnd] { PostMessage(hwnd, POSTED_ONE, 0, 0); }).join();
            posted = true;
            std::this_thread::sleep_for(milliseconds(200));
        }
    };
    owner.run([&] { SetTimer(window, 1, 20, nullptr); });
    ASSERT_TRUE(messages.waitFor(5));
    owner.run([&] { KillTimer(window, 1); });
    std::vector<Logged> got = messages.take();
    ASSERT_TRUE(posted);
    EXPECT_EQ(got[0].message, WM_TIMER);
    EXPECT_EQ(got[1].message, POSTED_ONE) << "the message posted meanwhile goes before the late tick\n" << describe(got);
    // After the busy tick at most one tick is due at once; the next one keeps the period.
    ASSERT_GE(ticks.size(), 4u);
    EXPECT_GE(duration_cast<milliseconds>(ticks[3] - ticks[2]).count(), 15);
}

TEST_F(Loop, KillTimerStopsTheTicksAndFailsForATimerThatIsNotSet)
{
    HWND window = nullptr;
    UiThread owner([&] { window = makeWindow("w"); });
    owner.run([&] {
        EXPECT_FALSE(KillTimer(window, 9));
        EXPECT_EQ(SetTimer(window, 9, 10, nullptr), 9u);
        EXPECT_EQ(SetTimer(window, 9, 10, nullptr), 9u);  // the same timer again, not a second one
    });
    ASSERT_TRUE(messages.waitFor(2));
    owner.run([&] { EXPECT_TRUE(KillTimer(window, 9)); });
    messages.take();
    std::this_thread::sleep_for(milliseconds(60));
    EXPECT_TRUE(messages.take().empty());
    owner.run([&] { EXPECT_FALSE(KillTimer(window, 9)); });
}

TEST_F(Loop, AThreadWaitingInItsLoopUsesNoProcessorTime)
{
    HWND window = nullptr;
    UiThread owner([&] { window = makeWindow("w"); });
    timespec before{}, after{};
    owner.run([&] {
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &before);
        SetTimer(window, 1, 100000, nullptr);  // a far timer bounds the sleep without waking it
    });
    std::this_thread::sleep_for(milliseconds(400));
    owner.run([&] {
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &after);
        KillTimer(window, 1);
    });
    double used = static_cast<double>(after.tv_sec - before.tv_sec) * 1000.0 +
                  static_cast<double>(after.tv_nsec - before.tv_nsec) / 1e6;
    EXPECT_LT(used, 5.0) << "milliseconds of processor time while waiting";
}

TEST_F(Loop, ASenderWaitingOnAThreadThatEndsGetsZeroInsteadOfHanging)
{
    HWND window = nullptr;
    std::atomic<bool> made{false};
    std::thread owner([&] {
        window = makeWindow("w");
        made = true;
        std::this_thread::sleep_for(milliseconds(100));
        // Ends without running its loop.
    });
    while (!made)
        std::this_thread::yield();
    EXPECT_EQ(SendMessage(window, WHO, 1, 0), 0);
    owner.join();
    EXPECT_FALSE(IsWindow(window));
}

TEST_F(Loop, ANotificationDoesNotWaitForABusyThread)
{
    HWND window = nullptr;
    UiThread owner([&] { window = makeWindow("w"); });
    owner.run([] {});
    owner.post([] { std::this_thread::sleep_for(milliseconds(300)); });
    std::this_thread::sleep_for(milliseconds(20));
    auto start = Clock::now();
    EXPECT_TRUE(SendNotifyMessage(window, SENT, 1, 0));
    EXPECT_LT(duration_cast<milliseconds>(Clock::now() - start).count(), 100);
    ASSERT_TRUE(messages.waitFor(1));
    EXPECT_EQ(messages.take().front().message, SENT);
}

TEST_F(Loop, MessagesForWindowsThatAreGoneGoNowhere)
{
    HWND window = nullptr;
    UiThread owner([&] { window = makeWindow("w"); });
    owner.run([&] { DestroyWindow(window); });
    EXPECT_FALSE(PostMessage(window, POSTED_ONE, 0, 0));
    EXPECT_EQ(SendMessage(window, WHO, 1, 0), 0);
    EXPECT_FALSE(SetTimer(window, 1, 10, nullptr));
    EXPECT_FALSE(DestroyWindow(window));
}

TEST_F(Loop, OnlyTheOwningThreadDestroysAWindow)
{
    HWND window = nullptr;
    UiThread owner([&] { window = makeWindow("w"); });
    owner.run([] {});
    EXPECT_FALSE(DestroyWindow(window));
    EXPECT_TRUE(IsWindow(window));
}

// A control of one thread inside another thread's hidden window keeps the
// focus it asked for as the window's saved focus. However the control goes,
// by DestroyWindow or with its thread, the window must not keep that handle:
// handles name nothing once their window is gone.
TEST_F(Loop, AControlThatIsGoneLeavesNoSavedFocusBehind)
{
    for (bool destroyed : {true, false}) {
        SCOPED_TRACE(destroyed ? "destroyed by its thread" : "gone with its thread");
        HWND frame = makeWindow("frame");
        HWND control = nullptr;
        HWND saved = nullptr;
        std::thread worker([&] {
            control = CreateWindow("LoopTest", "control", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0, 0, 4, 8, frame,
                                   nullptr, nullptr, nullptr);
            SetFocus(control);
            {
                ui::ModelLock hold(ui::model().lock);
                saved = ui::windowLocked(frame)->savedFocus;
            }
            if (destroyed)
                DestroyWindow(control);
        });
        worker.join();
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(saved, control) << "the hidden window did not keep the wish for the focus";
        EXPECT_FALSE(IsWindow(control));
        EXPECT_EQ(GetWindow(frame, GW_CHILD), nullptr);
        {
            ui::ModelLock hold(ui::model().lock);
            EXPECT_EQ(ui::windowLocked(frame)->savedFocus, nullptr);
        }
        DestroyWindow(frame);
    }
}

// The desktop's activation as a front-end feeds it in (inputActivation): a
// window the desktop takes the activation from gets WM_ACTIVATE WA_INACTIVE
// and no window stays active, so keys go nowhere; given back, it gets
// WA_ACTIVE and its focus where it was.
#include "platform/ui/tests/ui_test_support.h"

namespace {

INT_PTR plainDialog(HWND, UINT message, WPARAM, LPARAM)
{
    return message == WM_INITDIALOG;
}

class Activation : public UiTest {};

TEST_F(Activation, TheDesktopTakingAndGivingBackTheActivationIsWmActivate)
{
    MessageLog log;
    UiThread ui;
    HWND dialog = nullptr;
    ui.run([&] {
        dialog = CreateDialog(nullptr, "EVERYCONTROL", nullptr, plainDialog);
        ShowWindow(dialog, SW_SHOW);
        log.name(dialog, "dialog");
        logMessages(dialog, &log, {WM_ACTIVATE});
    });
    ASSERT_TRUE(dialog);
    ui.setDialog(dialog);
    ASSERT_TRUE(headless::waitForIdle());
    ASSERT_EQ(headless::activeWindow(), dialog);
    HWND focus = headless::focusWindow();
    ASSERT_TRUE(focus);
    std::string before = headless::shownText(focus);

    inputActivation(dialog, false);
    inputActivation(dialog, false);  // no longer active: nothing more happens
    ASSERT_TRUE(headless::waitForIdle());
    std::vector<Logged> got = log.take();
    std::vector<Logged> away = {{"dialog", WM_ACTIVATE, WA_INACTIVE, 0}};
    EXPECT_EQ(got, away) << describe(got);
    EXPECT_EQ(headless::activeWindow(), nullptr);
    headless::pressChar('x');
    ASSERT_TRUE(headless::waitForIdle());
    EXPECT_EQ(headless::shownText(focus), before) << "a key reached a window the desktop had deactivated";

    inputActivation(dialog, true);
    ASSERT_TRUE(headless::waitForIdle());
    got = log.take();
    ASSERT_EQ(got.size(), 1u) << describe(got);
    EXPECT_EQ(got[0].message, static_cast<UINT>(WM_ACTIVATE));
    EXPECT_EQ(LOWORD(got[0].wParam), WA_ACTIVE);
    EXPECT_EQ(headless::activeWindow(), dialog);
    EXPECT_EQ(headless::focusWindow(), focus);
    ui.run([&] { DestroyWindow(dialog); });
}

}

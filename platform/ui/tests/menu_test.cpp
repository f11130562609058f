// The menu bar: walks by keyboard and pointer, written as tables of input and
// the WM_MENUSELECT and WM_COMMAND messages the window must get, ending with
// the closing form (flags 0xFFFF, no menu).
#include "platform/ui/tests/ui_test_support.h"

namespace {

// Ids the tables expect from the window's menu: SAVE, ABOUT and EXIT sit in the first popup,
// CONTENTS and INDEX in the second.
constexpr UINT SAVE = 40005, ABOUT = 40001, EXIT = 40003, CONTENTS = 40010, INDEX = 40011;

// Set before the window is created and cleared only after it is destroyed, because frameProcedure
// uses it without a null check.
MessageLog* log = nullptr;

// Runs on the thread that owns the window and records just the two messages the tables compare.
// The rest goes to DefDlgProc, since the window is a dialog with its own class.
LRESULT frameProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_MENUSELECT:
        log->add(hwnd, message, wParam, lParam);
        return 0;
    case WM_COMMAND:
        if (lParam == 0)  // menu commands, not the controls' notifications
            log->add(hwnd, message, wParam, lParam);
        return 0;
    default:
        return DefDlgProc(hwnd, message, wParam, lParam);
    }
}

// One input of a walk. perform reads only the fields its kind needs: vk or character, each with
// modifiers, for the keyboard, and index for the pointer kinds that aim at an item.
struct Step {
    enum Kind { Key, Char, ClickBar, MoveToItem, ClickItem, ClickClient } kind;
    UINT vk = 0;
    char character = 0;
    unsigned modifiers = 0;
    // Counts from zero and includes separators: in the first popup 1 is a separator and 2 is
    // ABOUT.
    int index = 0;
};

Step key(UINT vk, unsigned modifiers = 0) { return Step{Step::Key, vk, 0, modifiers, 0}; }
Step letter(char c, unsigned modifiers = 0) { return Step{Step::Char, 0, c, modifiers, 0}; }
Step clickBar(int index) { return Step{Step::ClickBar, 0, 0, 0, index}; }
Step moveTo(int item) { return Step{Step::MoveToItem, 0, 0, 0, item}; }
Step clickItem(int item) { return Step{Step::ClickItem, 0, 0, 0, item}; }
Step clickClient() { return Step{Step::ClickClient, 0, 0, 0, 0}; }

// Each test gets a fresh window on its own thread, while the test thread feeds input and reads the
// log.
class Menus : public UiTest {
protected:
    MessageLog messages;
    std::unique_ptr<UiThread> ui;
    HWND main = nullptr;
    HMENU bar = nullptr;

    void SetUp() override
    {
        UiTest::SetUp();
        log = &messages;
        // Static, so the class is registered once per process; registering the same name again for
        // the next test would fail.
        static bool registered = [] {
            WNDCLASS windowClass{};
            windowClass.lpfnWndProc = frameProcedure;
            // DefDlgProc keeps its dialog state in these extra bytes, so a class of its own used
            // for a dialog must reserve them.
            windowClass.cbWndExtra = DLGWINDOWEXTRA;
            windowClass.lpszClassName = "TEST_FRAME_CLASS";
            return RegisterClass(&windowClass) != 0;
        }();
        ASSERT_TRUE(registered);
        // Created on the new thread because a window belongs to the thread that makes it, and its
        // messages are handled there.
        ui = std::make_unique<UiThread>([this] {
            main = CreateDialog(nullptr, "TESTMAIN", nullptr, nullptr);
            ShowWindow(main, SW_SHOW);
        });
        ui->run([this] { ui->setDialog(main); });
        // Lets expected entries say "main" in place of a handle that differs from run to run.
        messages.name(main, "main");
        bar = GetMenu(main);
        ASSERT_NE(bar, nullptr);
        headless::waitForIdle();
    }
    void TearDown() override
    {
        // Only the owning thread may destroy the window, so this goes through run. The thread is
        // ended next and log cleared last, so no late message finds log null.
        ui->run([this] { DestroyWindow(main); });
        ui.reset();
        log = nullptr;
        UiTest::TearDown();
    }

    // Aims at the rectangles on the screen at that moment, not at fixed coordinates, and returns
    // once the input has been handled, so the next step sees its effect.
    void perform(const Step& step)
    {
        Snapshot snapshot = takeSnapshot();
        auto centre = [](const RECT& r) { return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; };
        // Waits for a popup and then takes a new snapshot, because the one taken at the start of
        // the step may predate it.
        auto item = [&](int index) {
            headless::waitUntil([](const Snapshot& s) { return !s.popups.empty(); }, 5000);
            Snapshot open = takeSnapshot();
            return centre(open.popups.at(0).items.at(static_cast<size_t>(index)).rect);
        };
        switch (step.kind) {
        case Step::Key:
            headless::pressKey(step.vk, step.modifiers);
            break;
        case Step::Char:
            headless::pressChar(step.character, step.modifiers);
            break;
        case Step::ClickBar: {
            POINT p = centre(snapshot.window(main)->menuBar.at(static_cast<size_t>(step.index)).rect);
            inputPointer(PointerAction::Press, p.x, p.y, 0);
            inputPointer(PointerAction::Release, p.x, p.y, 0);
            break;
        }
        case Step::MoveToItem: {
            POINT p = item(step.index);
            inputPointer(PointerAction::Move, p.x, p.y, 0);
            break;
        }
        case Step::ClickItem: {
            POINT p = item(step.index);
            inputPointer(PointerAction::Press, p.x, p.y, 0);
            inputPointer(PointerAction::Release, p.x, p.y, 0);
            break;
        }
        case Step::ClickClient: {
            RECT client = snapshot.window(main)->client;
            // Just inside the bottom right corner, away from the bar, which lies along the top of
            // the client area.
            inputPointer(PointerAction::Press, client.right - 4, client.bottom - 4, 0);
            inputPointer(PointerAction::Release, client.right - 4, client.bottom - 4, 0);
            break;
        }
        }
        headless::waitForIdle();
    }
};

}

TEST_F(Menus, WalksGiveTheMenuSelectSequenceOfTheTable)
{
    HMENU file = GetSubMenu(bar, 0);
    HMENU help = GetSubMenu(bar, 1);
    // A bar entry opens a popup and so is reported by its position, not by an id, with the bar as
    // the menu.
    auto onBar = [&](int position, UINT flags) {
        return Logged{"main", WM_MENUSELECT, MAKEWPARAM(static_cast<WORD>(position), static_cast<WORD>(MF_POPUP | MF_HILITE | flags)),
                      reinterpret_cast<LPARAM>(bar)};
    };
    // An item that is a command is reported by its id, with the popup that holds it as the menu.
    auto inPopup = [](HMENU popup, UINT id, UINT flags) {
        return Logged{"main", WM_MENUSELECT, MAKEWPARAM(static_cast<WORD>(id), static_cast<WORD>(MF_HILITE | flags)),
                      reinterpret_cast<LPARAM>(popup)};
    };
    const Logged closed{"main", WM_MENUSELECT, MAKEWPARAM(0, 0xFFFF), 0};
    // The high word is 0 for a choice from a menu. The tables expect this after the closing form,
    // so the menu is already closed when the command arrives.
    auto chosen = [](UINT id) { return Logged{"main", WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), 0), 0}; };
    // Set on selections made by the pointer and absent from those made by keys; the closing form
    // is the same for both.
    const UINT mouse = MF_MOUSESELECT;

    // In the first case seven keys give seven messages: F10 selects the bar, four Downs give SAVE,
    // ABOUT, EXIT and SAVE again by wrapping, the first Escape returns to the bar and the second
    // closes. Opening by key highlights the first item at once, while a click on the bar selects
    // only the bar entry. Enter on the grayed CONTENTS sends nothing and accounts for the one beep
    // in its case.
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<Logged> expected;
        int beeps;
    } cases[] = {
        {"F10 opens the bar; Down opens the popup and walks past separators; Escape twice closes",
         {key(VK_F10), key(VK_DOWN), key(VK_DOWN), key(VK_DOWN), key(VK_DOWN), key(VK_ESCAPE), key(VK_ESCAPE)},
         {onBar(0, 0), inPopup(file, SAVE, 0), inPopup(file, ABOUT, 0), inPopup(file, EXIT, 0), inPopup(file, SAVE, 0),
          onBar(0, 0), closed},
         0},
        {"Alt and a popup's letter open it; an item's letter chooses the item",
         {letter('f', MOD_ALT), letter('x')},
         {onBar(0, 0), inPopup(file, SAVE, 0), inPopup(file, EXIT, 0), closed, chosen(EXIT)}, 0},
        {"Enter chooses the highlighted item", {letter('f', MOD_ALT), key(VK_UP), key(VK_UP), key(VK_RETURN)},
         {onBar(0, 0), inPopup(file, SAVE, 0), inPopup(file, EXIT, 0), inPopup(file, ABOUT, 0), closed, chosen(ABOUT)}, 0},
        {"Right moves to the next popup; a grayed item is not chosen",
         {letter('f', MOD_ALT), key(VK_RIGHT), key(VK_RETURN), key(VK_DOWN), key(VK_RETURN)},
         {onBar(0, 0), inPopup(file, SAVE, 0), onBar(1, 0), inPopup(help, CONTENTS, MF_GRAYED), inPopup(help, INDEX, 0),
          closed, chosen(INDEX)},
         1},
        {"Left from the first popup wraps to the last", {key(VK_F10), key(VK_LEFT), key(VK_ESCAPE)},
         {onBar(0, 0), onBar(1, 0), closed}, 0},
        {"Alt and a letter no popup has beeps and opens nothing", {letter('q', MOD_ALT)}, {}, 1},
        {"The pointer opens a popup, passes a separator and chooses an item",
         {clickBar(0), moveTo(1), moveTo(2), clickItem(2)},
         {onBar(0, mouse), Logged{"main", WM_MENUSELECT, MAKEWPARAM(0, static_cast<WORD>(MF_SEPARATOR | MF_HILITE | mouse)),
                                  reinterpret_cast<LPARAM>(file)},
          inPopup(file, ABOUT, mouse), closed, chosen(ABOUT)},
         0},
        {"A click away from the menu closes it", {clickBar(1), clickClient()}, {onBar(1, mouse), closed}, 0},
        {"A click on the open popup's own bar item closes it", {clickBar(0), clickBar(0)}, {onBar(0, mouse), closed}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one window, so beeps and messages left by the previous case are dropped
        // before this one starts.
        headless::clearHistory();
        messages.take();
        for (const Step& step : c.steps)
            perform(step);
        std::vector<Logged> got = messages.take();
        // Compares the whole sequence, so an extra or repeated selection fails as well as a
        // missing one.
        EXPECT_EQ(got, c.expected) << "got:\n" << describe(got) << "expected:\n" << describe(c.expected);
        EXPECT_EQ(headless::beepCount(), c.beeps);
        // The next case relies on this too, as its first step assumes that no menu is open.
        EXPECT_FALSE(takeSnapshot().menuMode) << "the menu is closed";
    }
}

TEST_F(Menus, TheDriverChoosesAnItemByItsId)
{
    ASSERT_TRUE(headless::chooseMenuItem(main, SAVE));
    ASSERT_TRUE(headless::waitForIdle());
    std::vector<Logged> got = messages.take();
    ASSERT_FALSE(got.empty());
    // Looks only at the last message, so selections logged on the way do not matter. The bare id
    // equals the wParam because its high word is 0.
    EXPECT_EQ(got.back(), (Logged{"main", WM_COMMAND, SAVE, 0}));
    // No item has this id, so the driver must report failure.
    EXPECT_FALSE(headless::chooseMenuItem(main, 12345));
}

TEST_F(Menus, TheScreenShowsTheBarAndTheOpenPopup)
{
    headless::pressChar('f', MOD_ALT);
    ASSERT_TRUE(headless::waitForIdle());
    Snapshot snapshot = takeSnapshot();
    EXPECT_TRUE(snapshot.menuMode);
    const WindowView* view = snapshot.window(main);
    ASSERT_EQ(view->menuBar.size(), 2u);
    EXPECT_EQ(view->menuBar[0].text, "&File");
    EXPECT_TRUE(view->menuBar[0].highlighted);
    // The bar ends exactly where the client area begins, with no gap or overlap.
    EXPECT_EQ(view->menuBar[0].rect.bottom, view->client.top);
    EXPECT_EQ(view->captionRect.top, view->frame.top);
    ASSERT_EQ(snapshot.popups.size(), 1u);
    const PopupView& popup = snapshot.popups[0];
    // Separators count as items here: SAVE is 0, ABOUT is 2 and EXIT is 4.
    ASSERT_EQ(popup.items.size(), 5u);
    EXPECT_TRUE(popup.items[0].highlighted);
    EXPECT_TRUE(popup.items[1].separator);
    EXPECT_EQ(popup.items[4].text, "E&xit");
    EXPECT_GE(popup.rect.top, view->menuBar[0].rect.bottom);
    // While the menu is open, keys go to it, not to the focused field.
    headless::pressChar('z');
    // The first Escape closes the popup and leaves the bar selected; the second leaves the menu.
    headless::pressKey(VK_ESCAPE);
    headless::pressKey(VK_ESCAPE);
    ASSERT_TRUE(headless::waitForIdle());
    // The field would hold "z" if the key had passed through the open menu.
    char text[16];
    GetDlgItemText(main, 1001, text, sizeof text);
    EXPECT_STREQ(text, "");
    EXPECT_FALSE(takeSnapshot().menuMode);

    // Items can be grayed and checked by the program.
    EnableMenuItem(bar, SAVE, MF_GRAYED);
    // Without MF_BYPOSITION the number is a command id, which is also searched for in the popups
    // below the bar, so the popup's own handle is not needed.
    CheckMenuItem(bar, ABOUT, MF_CHECKED);
    headless::pressChar('f', MOD_ALT);
    ASSERT_TRUE(headless::waitForIdle());
    snapshot = takeSnapshot();
    ASSERT_EQ(snapshot.popups.size(), 1u);
    EXPECT_TRUE(snapshot.popups[0].items[0].grayed);
    EXPECT_TRUE(snapshot.popups[0].items[2].checked);
    headless::pressKey(VK_ESCAPE);
    headless::pressKey(VK_ESCAPE);
    ASSERT_TRUE(headless::waitForIdle());
}

TEST_F(Menus, AnOpenMenuClosesWhenABoxTakesTheScreen)
{
    // The box has to stay up while the checks run, until the Enter at the end answers it.
    headless::setBoxPolicy(headless::BoxPolicy::Scripted);
    headless::pressChar('f', MOD_ALT);
    ASSERT_TRUE(headless::waitForIdle());
    ASSERT_TRUE(takeSnapshot().menuMode);
    // Drops the selections from opening the menu, so that only what the box causes is left to
    // compare.
    messages.take();
    // MessageBox blocks its caller until the box is answered, so it runs on another thread. The
    // test thread must press Enter before it joins, or both would wait forever.
    std::thread worker([&] { MessageBox(main, "Worker", "Worker", MB_OK); });
    ASSERT_TRUE(headless::waitForBox(5000));
    ASSERT_TRUE(headless::waitForIdle());
    EXPECT_FALSE(takeSnapshot().menuMode);
    std::vector<Logged> got = messages.take();
    // Exactly one closing form and no WM_COMMAND: the highlighted item is abandoned, not chosen.
    EXPECT_EQ(got, (std::vector<Logged>{{"main", WM_MENUSELECT, MAKEWPARAM(0, 0xFFFF), 0}})) << describe(got);
    headless::pressKey(VK_RETURN);  // to the box, not to the menu
    worker.join();
}

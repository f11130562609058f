// The dialog manager: the keyboard a dialog gives its controls, written as
// tables of keys and the commands they must produce; the focus messages and
// their wParam; a modeless dialog driven by its class's procedure; results.
#include "platform/ui/tests/ui_test_support.h"

#include "platform/ui/resources.h"

namespace {

// Carries the dialog's result in wParam. The tests post it instead of calling EndDialog
// themselves, so that EndDialog runs inside the dialog's procedure, on the thread that owns the
// window.
constexpr UINT CLOSE_DIALOG = WM_USER + 99;
constexpr int NAME = 101, SECRET = 102, BODY = 103, ITEMS = 104, CHOICE = 105;
constexpr int ENABLE = 106, RED = 107, GREEN = 108, BLUE = 109, APPLY = 110;

// A global because the dialog procedure is given no context of its own. It is set only while an
// OpenDialog lives; tests that open a dialog without one leave it null, and their commands go
// unlogged.
MessageLog* log = nullptr;

// Logs the commands a person's keys are meant to cause; the focus notifications
// of the controls are left out here and tested on their own.
INT_PTR recordingProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG:
        return TRUE;
    // IDOK and IDCANCEL are handled but do not end the dialog, so a case that presses Enter or
    // Escape can still look at the focus afterwards.
    case WM_COMMAND: {
        WORD code = HIWORD(wParam);
        // The code is compared without asking what kind of control sent it. BN_CLICKED is 0, so a
        // command that carries no notification code counts as due, while EN_SETFOCUS and its like
        // are dropped.
        bool due = code == BN_CLICKED || code == EN_CHANGE || code == LBN_SELCHANGE;
        // The sender is logged by its control id, since its handle differs from one run to the
        // next and could not stand in a table. A command without a control window logs 0.
        if (log && due)
            log->add(dialog, WM_COMMAND, wParam, lParam ? GetDlgCtrlID(reinterpret_cast<HWND>(lParam)) : 0);
        return TRUE;
    }
    case CLOSE_DIALOG:
        EndDialog(dialog, static_cast<INT_PTR>(wParam));
        return TRUE;
    default:
        return FALSE;
    }
}

// Holds either a virtual key or a character, with the other left at 0. The loop that plays the
// keys tests the character first, so a Key with both set would lose its vk.
struct Key {
    UINT vk = 0;
    char character = 0;
    unsigned modifiers = 0;
};

Key key(UINT vk, unsigned modifiers = 0) { return Key{vk, 0, modifiers}; }
Key typed(char c, unsigned modifiers = 0) { return Key{0, c, modifiers}; }

// Builds the entry recordingProcedure would log: the id in the low word of wParam, the code in the
// high word. command(NAME, EN_CHANGE, NAME) gives 0x03000065, as EN_CHANGE is 0x0300 and 101 is
// 0x65. The name "dialog" must match the one OpenDialog gives the window.
Logged command(int id, WORD code, int fromId)
{
    return Logged{"dialog", WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), code), fromId};
}

// The whole log must equal expected, in order, so an empty list asserts that no command was sent.
// prepare and check may be empty; both run on the dialog's thread, prepare before the focus is set
// and check after the keys are done.
struct KeyCase {
    const char* name;
    int startFocus;
    std::function<void(HWND)> prepare;
    std::vector<Key> keys;
    std::vector<Logged> expected;
    int endFocus;
    std::function<void(HWND)> check;
};

// Opens EVERYCONTROL modally on its own thread, as a program's dialog is.
class OpenDialog {
public:
    // The log is set before the dialog is posted, because its procedure reads the pointer on the
    // other thread. DialogBoxParam does not return until the dialog ends, so the call is posted
    // and the window is then looked up by its caption, for up to 5000 ms.
    explicit OpenDialog(MessageLog& messages) : ui()
    {
        log = &messages;
        ui.post([this] { result = DialogBoxParam(nullptr, "EveryControl", nullptr, recordingProcedure, 0); });
        dialog = headless::findWindow("Every Control", 5000);
        EXPECT_NE(dialog, nullptr);
        messages.name(dialog, "dialog");
        headless::waitForIdle();
    }
    ~OpenDialog()
    {
        // The posted message makes the procedure call EndDialog, which lets DialogBoxParam return
        // and the thread stop. The log pointer is cleared last, as the procedure may read it until
        // then.
        PostMessage(dialog, CLOSE_DIALOG, 0, 0);
        ui.stop();
        log = nullptr;
    }
    HWND item(int id) const { return GetDlgItem(dialog, id); }
    int focusId() const { return GetDlgCtrlID(headless::focusWindow()); }

    UiThread ui;
    HWND dialog = nullptr;
    INT_PTR result = -2;
};

// Each test gets its own fixture and so an empty log. The log is a member so that it outlives an
// OpenDialog made in the test's body.
class Dialog : public UiTest {
protected:
    MessageLog messages;
};

}

TEST_F(Dialog, KeysGiveTheCommandsAndTheFocusOfTheTable)
{
    // These helpers return functions that run long after the helper itself has returned, so they
    // capture their arguments by value; a reference would dangle.
    auto disable = [](int id) { return [id](HWND dialog) { EnableWindow(GetDlgItem(dialog, id), FALSE); }; };
    auto checked = [](int id, UINT state) {
        return [id, state](HWND dialog) { EXPECT_EQ(IsDlgButtonChecked(dialog, id), state) << "button " << id; };
    };
    auto text = [](int id, const char* expected) {
        return [id, expected](HWND dialog) {
            char buffer[64];
            GetDlgItemText(dialog, id, buffer, sizeof buffer);
            EXPECT_STREQ(buffer, expected);
        };
    };
    auto rename = [](int id, const char* name) {
        return [id, name](HWND dialog) { SetDlgItemText(dialog, id, name); };
    };
    // Each row reads: name, starting focus, preparation, keys, expected commands, final focus,
    // check. In the first row three Tabs go from NAME (101) through SECRET and BODY to ITEMS (104)
    // and send no command.
    const KeyCase cases[] = {
        {"Tab walks the tab stops in template order", NAME, nullptr, {key(VK_TAB), key(VK_TAB), key(VK_TAB)}, {}, ITEMS, nullptr},
        {"Shift+Tab from the first tab stop wraps to the last", NAME, nullptr, {key(VK_TAB, MOD_SHIFT)}, {}, IDCANCEL, nullptr},
        {"Tab passes over a disabled control", NAME, disable(SECRET), {key(VK_TAB)}, {}, BODY, nullptr},
        {"Tab passes over controls without a tab stop", RED, nullptr, {key(VK_TAB)}, {}, APPLY, nullptr},
        {"Enter in a one-line field presses the default button", NAME, nullptr, {key(VK_RETURN)},
         {command(IDOK, BN_CLICKED, IDOK)}, NAME, nullptr},
        {"Enter on a push button presses that button", APPLY, nullptr, {key(VK_RETURN)},
         {command(APPLY, BN_CLICKED, APPLY)}, APPLY, nullptr},
        {"Enter with the default button disabled does nothing", NAME, disable(IDOK), {key(VK_RETURN)}, {}, NAME, nullptr},
        {"Enter in a multi-line field that wants it makes a new line", BODY, nullptr,
         {typed('a'), key(VK_RETURN), typed('b')},
         {command(BODY, EN_CHANGE, BODY), command(BODY, EN_CHANGE, BODY), command(BODY, EN_CHANGE, BODY)}, BODY,
         text(BODY, "a\r\nb")},
        {"Escape is command 2", NAME, nullptr, {key(VK_ESCAPE)}, {command(IDCANCEL, BN_CLICKED, IDCANCEL)}, NAME, nullptr},
        {"Alt and a static's letter move the focus to the control after it", NAME, nullptr, {typed('i', MOD_ALT)}, {},
         ITEMS, nullptr},
        {"Alt and a push button's letter press it where the focus is", NAME, nullptr, {typed('a', MOD_ALT)},
         {command(APPLY, BN_CLICKED, APPLY)}, NAME, nullptr},
        {"Alt and a check box's letter focus and toggle it", NAME, nullptr, {typed('e', MOD_ALT)},
         {command(ENABLE, BN_CLICKED, ENABLE)}, ENABLE, checked(ENABLE, BST_CHECKED)},
        {"A letter two controls share moves the focus to each in turn and presses neither", NAME, rename(APPLY, "&Go"),
         {typed('g', MOD_ALT), typed('g', MOD_ALT)}, {}, APPLY, checked(GREEN, BST_UNCHECKED)},
        {"The focus on the last of the controls sharing a letter wraps to the first", APPLY, rename(APPLY, "&Go"),
         {typed('g', MOD_ALT)}, {}, GREEN, checked(GREEN, BST_UNCHECKED)},
        {"A label sharing a button's letter takes its turn and passes the focus on", NAME, rename(APPLY, "&Now"),
         {typed('n', MOD_ALT), typed('n', MOD_ALT)}, {}, NAME, nullptr},
        {"A letter shared with a disabled control only is unique", NAME,
         [](HWND dialog) {
             // APPLY now shares the letter G with GREEN, but GREEN is disabled. Only one enabled
             // control answers to Alt+G, so APPLY is pressed and the focus stays on NAME; with
             // both enabled the focus would just have moved.
             SetDlgItemText(dialog, APPLY, "&Go");
             EnableWindow(GetDlgItem(dialog, GREEN), FALSE);
         },
         {typed('g', MOD_ALT)}, {command(APPLY, BN_CLICKED, APPLY)}, NAME, nullptr},
        {"A mnemonic of a disabled control does nothing", NAME, disable(APPLY), {typed('a', MOD_ALT)}, {}, NAME, nullptr},
        {"A letter is a mnemonic where the focus takes no characters", APPLY, nullptr, {typed('g')},
         {command(GREEN, BN_CLICKED, GREEN)}, GREEN, checked(GREEN, BST_CHECKED)},
        {"A letter in a field is typed", NAME, nullptr, {typed('g')}, {command(NAME, EN_CHANGE, NAME)}, NAME,
         text(NAME, "g")},
        {"Down moves through the radio group and checks each", RED, nullptr, {key(VK_DOWN), key(VK_DOWN)},
         {command(GREEN, BN_CLICKED, GREEN), command(BLUE, BN_CLICKED, BLUE)}, BLUE,
         [](HWND dialog) {
             // Two Downs from RED click GREEN and then BLUE. Only the last may stay checked, so
             // GREEN must have been unchecked again on the way.
             EXPECT_EQ(IsDlgButtonChecked(dialog, RED), BST_UNCHECKED);
             EXPECT_EQ(IsDlgButtonChecked(dialog, GREEN), BST_UNCHECKED);
             EXPECT_EQ(IsDlgButtonChecked(dialog, BLUE), BST_CHECKED);
         }},
        {"Up from the first radio button wraps to the last of its group", RED, nullptr, {key(VK_UP)},
         {command(BLUE, BN_CLICKED, BLUE)}, BLUE, nullptr},
        {"Down from the last radio button wraps to the first of its group", BLUE, nullptr, {key(VK_DOWN)},
         {command(RED, BN_CLICKED, RED)}, RED, checked(RED, BST_CHECKED)},
        {"Space presses the focused check box", ENABLE, nullptr, {key(VK_SPACE), key(VK_SPACE)},
         {command(ENABLE, BN_CLICKED, ENABLE), command(ENABLE, BN_CLICKED, ENABLE)}, ENABLE, checked(ENABLE, BST_UNCHECKED)},
        {"Space presses the focused push button", APPLY, nullptr, {key(VK_SPACE)}, {command(APPLY, BN_CLICKED, APPLY)},
         APPLY, nullptr},
        {"Arrows in a list box stay in it and change its selection", ITEMS,
         [](HWND dialog) {
             // Added out of order on purpose: the list has LBS_SORT, so alpha becomes row 0 and
             // beta row 1. The first Down selects row 0, the second row 1, and the third finds no
             // further row, which is why three keys give two LBN_SELCHANGE and a selection of 1.
             SendDlgItemMessage(dialog, ITEMS, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>("beta"));
             SendDlgItemMessage(dialog, ITEMS, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>("alpha"));
         },
         {key(VK_DOWN), key(VK_DOWN), key(VK_DOWN)},
         {command(ITEMS, LBN_SELCHANGE, ITEMS), command(ITEMS, LBN_SELCHANGE, ITEMS)}, ITEMS,
         [](HWND dialog) { EXPECT_EQ(SendDlgItemMessage(dialog, ITEMS, LB_GETCURSEL, 0, 0), 1); }},
    };
    // A new dialog for every row, so that text, check marks, renamed buttons and disabled controls
    // do not carry over to the next.
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        OpenDialog open(messages);
        // SetFocus works only for windows of the calling thread, so this runs on the dialog's own.
        // The preparation comes first, leaving the starting focus as the last thing set before the
        // keys.
        open.ui.run([&] {
            if (c.prepare)
                c.prepare(open.dialog);
            SetFocus(open.item(c.startFocus));
        });
        headless::waitForIdle();
        // Throws away whatever the opening, the preparation and the focus change logged, so that
        // only the keys' commands are compared.
        messages.take();
        for (const Key& k : c.keys) {
            if (k.character)
                headless::pressChar(k.character, k.modifiers);
            else
                headless::pressKey(k.vk, k.modifiers);
        }
        // The keys are handled on the dialog's thread. Taking the log before that thread is idle
        // could miss commands still on their way.
        ASSERT_TRUE(headless::waitForIdle());
        std::vector<Logged> got = messages.take();
        EXPECT_EQ(got, c.expected) << "got:\n" << describe(got) << "expected:\n" << describe(c.expected);
        EXPECT_EQ(open.focusId(), c.endFocus);
        if (c.check)
            open.ui.run([&] { c.check(open.dialog); });
    }
}

TEST_F(Dialog, F1ShowsTheKeysOfTheWindowSystemAndOfTheProgram)
{
    // The help text is shared by the whole process, so it is set before F1 is pressed and taken
    // back with nullptr at the end of the test.
    SetKeysHelp("Enter        Start: checks the mailbox now");
    OpenDialog open(messages);
    open.ui.run([&] { SetFocus(open.item(NAME)); });
    headless::waitForIdle();
    // The list of boxes may already hold earlier ones, so the test asks that it grow by exactly
    // one and then reads the last.
    size_t before = headless::boxes().size();
    headless::pressKey(VK_F1);
    ASSERT_TRUE(headless::waitForIdle());
    std::vector<headless::BoxRecord> boxes = headless::boxes();
    ASSERT_EQ(boxes.size(), before + 1);
    const BoxInfo& box = boxes.back().info;
    EXPECT_EQ(box.caption, "Keys");
    EXPECT_EQ(box.owner, open.dialog) << "owned by the dialog, which stays the one enabled";
    // The last string comes from the line given to SetKeysHelp. Names such as F10 and Tab are not
    // in that line, so finding them shows that the window system's own keys are listed with it.
    for (const char* key : {"F10", "Alt+letter", "Tab", "Space", "Enter", "Escape", "Arrows",
                            "Start: checks the mailbox now"})
        EXPECT_NE(box.text.find(key), std::string::npos) << key << " in\n" << box.text;
    EXPECT_TRUE(IsWindowEnabled(open.dialog));
    EXPECT_EQ(open.focusId(), NAME);
    SetKeysHelp(nullptr);
}

namespace {

// Separate from log, which stays null in the focus test. The commands that recordingProcedure sees
// are therefore not mixed in with the focus messages.
MessageLog* focusLog = nullptr;

INT_PTR focusLoggingProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    // WM_INITDIALOG comes when the controls exist but the focus has not been given yet, so logging
    // from here catches the whole opening sequence. Returning TRUE leaves it to the dialog manager
    // to focus the first tab stop.
    if (message == WM_INITDIALOG) {
        focusLog->name(dialog, "dialog");
        focusLog->name(GetDlgItem(dialog, NAME), "name");
        focusLog->name(GetDlgItem(dialog, SECRET), "secret");
        for (HWND hwnd : {dialog, GetDlgItem(dialog, NAME), GetDlgItem(dialog, SECRET)})
            logMessages(hwnd, focusLog, {WM_SETFOCUS, WM_KILLFOCUS});
        return TRUE;
    }
    return recordingProcedure(dialog, message, wParam, lParam);
}

LPARAM none() { return 0; }

}

TEST_F(Dialog, FocusMessagesNameTheOtherWindowWhenItIsOnTheSameThread)
{
    // Must be set before the dialog is posted: WM_INITDIALOG uses the pointer without testing it.
    focusLog = &messages;
    // The box has to stay up until answerBox replies, so that the focus and the disabled owner can
    // be looked at in between.
    headless::setBoxPolicy(headless::BoxPolicy::Scripted);
    UiThread ui;
    ui.post([] { DialogBoxParam(nullptr, "EVERYCONTROL", nullptr, focusLoggingProcedure, 0); });
    HWND dialog = headless::findWindow("Every Control", 5000);
    ASSERT_TRUE(headless::waitForIdle());
    HWND name = GetDlgItem(dialog, NAME);
    HWND secret = GetDlgItem(dialog, SECRET);
    // wParam of a focus message is the other window's handle: the one gaining the focus for
    // WM_KILLFOCUS, the one losing it for WM_SETFOCUS. It is 0 when there is no such window on
    // this thread.
    auto w = [](HWND hwnd) { return reinterpret_cast<WPARAM>(hwnd); };
    (void)none;

    // Opening: the dialog takes the focus and hands it to its first tab stop.
    std::vector<Logged> opening = {
        {"dialog", WM_SETFOCUS, 0, {}},
        {"dialog", WM_KILLFOCUS, w(name), {}},
        {"name", WM_SETFOCUS, w(dialog), {}},
    };
    std::vector<Logged> got = messages.take();
    EXPECT_EQ(got, opening) << describe(got);

    headless::pressKey(VK_TAB);
    ASSERT_TRUE(headless::waitForIdle());
    std::vector<Logged> tab = {
        {"name", WM_KILLFOCUS, w(secret), {}},
        {"secret", WM_SETFOCUS, w(name), {}},
    };
    got = messages.take();
    EXPECT_EQ(got, tab) << describe(got);
    EXPECT_TRUE(IsChild(dialog, secret));

    // A box on another thread takes the focus away: no window of this thread gets it.
    std::thread worker([&] { MessageBox(dialog, "Worker says", "Worker", MB_OK); });
    // MessageBox blocks its caller until it is answered, which is why it has a thread of its own
    // while the test goes on here.
    auto box = headless::waitForBox(5000);
    ASSERT_TRUE(box);
    ASSERT_TRUE(headless::waitForIdle());
    got = messages.take();
    std::vector<Logged> lost = {{"secret", WM_KILLFOCUS, 0, {}}};
    EXPECT_EQ(got, lost) << describe(got);
    // The box disables its owner even though the owner belongs to another thread; once the box is
    // answered the dialog must be enabled again.
    EXPECT_FALSE(IsWindowEnabled(dialog));

    // The answer has to come before the join, since the worker cannot finish while its box is
    // open.
    headless::answerBox(IDOK);
    worker.join();
    ASSERT_TRUE(headless::waitForIdle());
    // Back: the dialog again, which gives the focus to the control that had it.
    std::vector<Logged> back = {
        {"dialog", WM_SETFOCUS, 0, {}},
        {"dialog", WM_KILLFOCUS, w(secret), {}},
        {"secret", WM_SETFOCUS, w(dialog), {}},
    };
    got = messages.take();
    EXPECT_EQ(got, back) << describe(got);
    EXPECT_TRUE(IsWindowEnabled(dialog));

    // Disabling the control with the focus takes the focus away; Tab finds the first stop.
    ui.run([&] { EnableWindow(secret, FALSE); });
    ASSERT_TRUE(headless::waitForIdle());
    got = messages.take();
    std::vector<Logged> disabled = {{"secret", WM_KILLFOCUS, 0, {}}};
    EXPECT_EQ(got, disabled) << describe(got);
    EXPECT_EQ(headless::focusWindow(), nullptr);
    // With no focus to start from, Tab does not go on from where SECRET stood, which would lead to
    // BODY, but begins again at NAME.
    headless::pressKey(VK_TAB);
    ASSERT_TRUE(headless::waitForIdle());
    EXPECT_EQ(headless::focusWindow(), name);

    PostMessage(dialog, CLOSE_DIALOG, 0, 0);
    ui.stop();
    focusLog = nullptr;
}

namespace {

// The two flags start as the opposite of what the test expects, so a message that never arrives
// fails the test instead of passing unnoticed.
struct FrameRecord {
    bool controlsAtCreate = true;
    bool controlsAtFirstMessage = false;
    HWND statusBar = nullptr;
    std::vector<int> commands;
};

// Points to a record on the test's stack. It must be set before the window is created, because
// WM_CREATE writes through it, and is cleared only after the thread has been joined.
FrameRecord* frame = nullptr;

LRESULT frameProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CREATE:
        // WM_CREATE is sent while the window itself is being made, before the dialog manager
        // creates the template's controls, so control 1001 cannot be found yet.
        frame->controlsAtCreate = GetDlgItem(hwnd, 1001) != nullptr;
        InitCommonControls();
        frame->statusBar = CreateStatusWindow(WS_CHILD | WS_VISIBLE | WS_BORDER, "", hwnd, 9000);
        // wParam joins the part's index, here 0, with the drawing flag SBT_POPOUT; the snapshot
        // later shows the flag as popOut on parts[0].
        SendMessage(frame->statusBar, SB_SETTEXT, 0 | SBT_POPOUT, reinterpret_cast<LPARAM>("Ready"));
        // Posted, not sent: a sent message would be handled at once, still inside WM_CREATE and
        // before the controls. A posted one waits for the message loop.
        PostMessage(hwnd, WM_USER + 1, 0, 0);
        return 0;
    case WM_USER + 1:
        frame->controlsAtFirstMessage = GetDlgItem(hwnd, 1001) != nullptr;
        return 0;
    case WM_SIZE:
        // A status bar places itself along its parent's bottom edge when it gets WM_SIZE, so the
        // frame only passes the message on and computes no position.
        SendMessage(frame->statusBar, WM_SIZE, wParam, lParam);
        return 0;
    case WM_COMMAND:
        if (HIWORD(wParam) == BN_CLICKED)
            frame->commands.push_back(LOWORD(wParam));
        return 0;
    case WM_CTLCOLORSTATIC:
        // The background colour fills the cells behind the text and the returned brush the rest of
        // the control. Both must be the same grey, or the text would stand in a differently
        // coloured box.
        SetBkColor(reinterpret_cast<HDC>(wParam), RGB(192, 192, 192));
        return reinterpret_cast<LRESULT>(GetStockObject(LTGRAY_BRUSH));
    case WM_CTLCOLORDLG:
        return reinterpret_cast<LRESULT>(GetStockObject(LTGRAY_BRUSH));
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        // DefDlgProc takes the place of DefWindowProc here, as the dialog's focus and default
        // button handling live in it.
        return DefDlgProc(hwnd, message, wParam, lParam);
    }
}

}

TEST_F(Dialog, AModelessDialogDrivenByItsClassGetsWmCreateBeforeItsControls)
{
    FrameRecord record;
    frame = &record;
    HWND main = nullptr;
    // Creation happens on the UI thread because a window's messages go to the thread that created
    // it, and that is the one with the loop.
    UiThread ui([&] {
        WNDCLASS windowClass{};
        windowClass.style = CS_HREDRAW | CS_VREDRAW;
        windowClass.lpfnWndProc = frameProcedure;
        // The dialog manager keeps its own state in these extra bytes, so a class used for a
        // dialog must reserve at least DLGWINDOWEXTRA.
        windowClass.cbWndExtra = DLGWINDOWEXTRA;
        windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(LTGRAY_BRUSH));
        windowClass.lpszClassName = "TEST_FRAME_CLASS";
        RegisterClass(&windowClass);
        // No dialog procedure is passed: frameProcedure, the window procedure of the class, gets
        // all the messages itself.
        main = CreateDialog(GetModuleHandle(nullptr), "TestMain", nullptr, nullptr);
        ShowWindow(main, SW_SHOWDEFAULT);
        UpdateWindow(main);
    });
    // Unlike DialogBox, a modeless dialog has no message loop of its own, so the thread that pumps
    // for it is handed the window before any key is pressed.
    ui.run([&] { ui.setDialog(main); });
    ASSERT_TRUE(headless::waitForIdle());
    EXPECT_FALSE(record.controlsAtCreate);
    EXPECT_TRUE(record.controlsAtFirstMessage);
    EXPECT_NE(GetMenu(main), nullptr) << "the template's menu, named in another case";

    Snapshot snapshot = takeSnapshot();
    const WindowView* view = snapshot.window(main);
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->active);
    EXPECT_EQ(view->backColour, RGB(192, 192, 192));
    const ControlView* bar = snapshot.control(record.statusBar);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->kind, ControlKind::StatusBar);
    EXPECT_EQ(bar->rect.bottom, view->client.bottom);
    ASSERT_EQ(bar->parts.size(), 1u);
    EXPECT_EQ(bar->parts[0].text, "Ready");
    EXPECT_TRUE(bar->parts[0].popOut);
    const ControlView* server = snapshot.control(GetDlgItem(main, 1001));
    ASSERT_NE(server, nullptr);
    EXPECT_TRUE(server->focused) << "the first tab stop";
    EXPECT_EQ(snapshot.control(GetDlgItem(main, 1))->isDefault, true);

    // Enter is the default button, Escape is command 2, which this window ignores.
    headless::pressKey(VK_RETURN);
    headless::pressKey(VK_ESCAPE);
    ASSERT_TRUE(headless::waitForIdle());
    // Both commands arrive once and in the order of the keys. frameProcedure only records them, so
    // the window must still be visible after Escape.
    EXPECT_EQ(record.commands, (std::vector<int>{IDOK, IDCANCEL}));
    EXPECT_TRUE(IsWindowVisible(main));

    // A bigger window: the status bar follows its bottom edge.
    ui.run([&] { MoveWindow(main, 0, 0, 240, 150, TRUE); });
    // The new snapshot replaces the one that view, bar and server were found in, so the checks
    // below look their windows up again.
    snapshot = takeSnapshot();
    EXPECT_EQ(snapshot.control(record.statusBar)->rect.bottom, snapshot.window(main)->client.bottom);
    EXPECT_EQ(snapshot.control(record.statusBar)->rect.right, snapshot.window(main)->client.right);

    // The class procedure's WM_DESTROY ends the loop.
    ui.run([&] { DestroyWindow(main); });
    ui.join();
    frame = nullptr;
}

TEST_F(Dialog, DialogBoxReturnsWhatEndDialogWasGiven)
{
    // Zero is a result like any other and must come back unchanged; failure is told apart by -1,
    // as the missing template at the end of the test shows.
    const INT_PTR results[] = {1, 0, 42};
    for (INT_PTR expected : results) {
        SCOPED_TRACE(expected);
        UiThread ui;
        // Neither an expected result nor the -1 of a failure, so a DialogBoxParam that never
        // returned cannot pass for a right answer.
        INT_PTR result = -2;
        ui.post([&] { result = DialogBoxParam(nullptr, "WORKERQUERY", nullptr, recordingProcedure, 0); });
        HWND dialog = headless::findWindow("Worker Query", 5000);
        ASSERT_NE(dialog, nullptr);
        PostMessage(dialog, CLOSE_DIALOG, static_cast<WPARAM>(expected), 0);
        // An empty trip through the UI thread before it is told to stop. The result is compared
        // only after the stop, when that thread no longer writes it.
        ui.run([] {});
        ui.stop();
        EXPECT_EQ(result, expected);
    }
    UiThread ui;
    ui.run([] { EXPECT_EQ(DialogBoxParam(nullptr, "NOSUCHDIALOG", nullptr, recordingProcedure, 0), -1); });
}

TEST_F(Dialog, TheQuitMessageEndsAModalDialogAndReachesTheOuterLoop)
{
    UiThread ui;
    INT_PTR result = -2;
    ui.post([&] {
        result = DialogBoxParam(nullptr, "WORKERQUERY", nullptr, recordingProcedure, 0);
        // Checked in the same posted function, straight after DialogBoxParam returns and before
        // the outer loop can act on the quit message.
        EXPECT_EQ(headless::findWindow("Worker Query"), nullptr) << "the dialog is gone when DialogBox returns";
    });
    HWND dialog = headless::findWindow("Worker Query", 5000);
    ASSERT_NE(dialog, nullptr);
    // Goes to the thread and not to a window, so the dialog's modal loop is the first to take it.
    // That loop ends the dialog with result 0 and must post the quit again with its code, or the
    // outer loop would not exit with 5.
    PostThreadMessage(ui.id(), WM_QUIT, 5, 0);
    ui.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(ui.exitCode(), 5);
}

TEST_F(Dialog, ResourcesAreFoundByNameRegardlessOfCase)
{
    EXPECT_NE(ui::findDialogTemplate("everycontrol"), nullptr);
    // Comparing the pointers shows that both spellings lead to the same stored template.
    EXPECT_EQ(ui::findDialogTemplate("EveryControl"), ui::findDialogTemplate("EVERYCONTROL"));
    EXPECT_NE(ui::findMenuTemplate("testmenu"), nullptr);
    EXPECT_EQ(ui::findDialogTemplate("absent"), nullptr);
    EXPECT_NE(LoadBitmap(GetModuleHandle(nullptr), "LOGO"), nullptr);
    EXPECT_NE(LoadIcon(GetModuleHandle(nullptr), "testicon"), nullptr);
    // The name exists, as the bitmap loaded above, so this shows that names are looked up
    // separately for each kind of resource.
    EXPECT_EQ(LoadIcon(GetModuleHandle(nullptr), "logo"), nullptr) << "a bitmap is no icon";

    const ui::DialogTemplate* every = ui::findDialogTemplate("EVERYCONTROL");
    ASSERT_NE(every, nullptr);
    EXPECT_EQ(every->caption, "Every Control");
    EXPECT_EQ(every->fontPoints, 8);
    EXPECT_EQ(every->fontFace, "MS Sans Serif");
    // Controls keep the order of the script, and the id checked next confirms that index 7 is the
    // list box.
    const ui::ControlTemplate& list = every->controls[7];
    EXPECT_EQ(list.id, ITEMS);
    EXPECT_EQ(list.style, WS_CHILD | WS_VISIBLE | LBS_SORT | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | WS_VSCROLL | WS_BORDER | WS_TABSTOP);
    EXPECT_EQ((RECT{list.x, list.y, list.cx, list.cy}.left), 150);
    EXPECT_EQ(list.cy, 48);
}

TEST_F(Dialog, ABrokenScriptIsRefusedWithTheLineOfTheFault)
{
    struct Case {
        const char* script;
        const char* error;
    } cases[] = {
        {"DIALOG A 0 0 10\nBEGIN END", "line 2: expected a number for the dialog's height"},
        {"DIALOG A 0 0 10 10\nSTYLE WS_NOSUCH\nBEGIN END", "line 2: unknown style WS_NOSUCH"},
        {"DIALOG A 0 0 10 10 BEGIN\nCONTROL \"x\" 1 BUTTON 0 1 2 3\nEND", "line 3: expected a number for the control's height"},
        {"MENU M BEGIN POPUP \"&File\" BEGIN MENUITEM \"x\" END END", "line 1: expected a number for the item's id"},
        {"MENU M BEGIN END", "line 1: a menu without items"},
        {"DIALOG A 0 0 10 10 CAPTION \"open\nBEGIN END", "line 1: a string does not end on its line"},
        {"WINDOW A", "line 1: expected DIALOG, MENU, ICON or BITMAP"},
        {"DIALOG A 0 0 010 0x10 BEGIN CONTROL \"\" 1 EDIT NOT WS_VISIBLE | WS_TABSTOP 0 0 1 1 END", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        ui::ResourceSet set;
        std::string error;
        bool ok = ui::parseResourceScript(c.script, &set, &error);
        if (!c.error) {
            ASSERT_TRUE(ok) << error;
            // The last script writes its size as 010 and 0x10: the first is read as decimal 10,
            // the second as hexadecimal 16.
            EXPECT_EQ(set.dialogs[0].cx, 10) << "a leading zero is not octal";
            EXPECT_EQ(set.dialogs[0].cy, 16);
            // A control starts out as WS_CHILD | WS_VISIBLE; NOT WS_VISIBLE takes the second away
            // and WS_TABSTOP is added.
            EXPECT_EQ(set.dialogs[0].controls[0].style, WS_CHILD | WS_TABSTOP);
            continue;
        }
        EXPECT_FALSE(ok);
        EXPECT_EQ(error, c.error);
    }
}

// Scripts far beyond any real one: commas are only separators, however many,
// and popups nest no deeper than the named limit, refused with the line.
TEST_F(Dialog, HugeScriptsAreBoundedNotOverflowingTheStack)
{
    ui::ResourceSet set;
    std::string error;
    // A parser that called itself for each separator would run out of stack here. The height of 10
    // before the commas must come through unharmed.
    std::string commas = "DIALOG A 0 0 10 10" + std::string(200000, ',') + "\nBEGIN END";
    ASSERT_TRUE(ui::parseResourceScript(commas, &set, &error)) << error;
    EXPECT_EQ(set.dialogs[0].cy, 10);

    auto nested = [](int depth) {
        std::string script = "MENU M\nBEGIN\n";
        for (int i = 0; i < depth; ++i)
            script += "POPUP \"p\"\nBEGIN\n";
        script += "MENUITEM \"x\" 1\n";
        for (int i = 0; i < depth; ++i)
            script += "END\n";
        return script + "END\n";
    };
    // Emptied so that menus[0] can only come from the script parsed next.
    set = {};
    ASSERT_TRUE(ui::parseResourceScript(nested(ui::MAX_MENU_DEPTH), &set, &error)) << error;
    // Starts at the outermost popup and steps inwards MAX_MENU_DEPTH - 1 times, which ends at the
    // innermost one, whose only item is "x".
    const ui::MenuTemplateItem* item = &set.menus[0].items[0];
    for (int level = 1; level < ui::MAX_MENU_DEPTH; ++level)
        item = &item->items[0];
    EXPECT_EQ(item->items[0].text, "x");

    // One level too many and 50000 levels must give the same message: parsing stops at the first
    // popup beyond the limit, however many follow.
    for (int depth : {ui::MAX_MENU_DEPTH + 1, 50000}) {
        SCOPED_TRACE(depth);
        EXPECT_FALSE(ui::parseResourceScript(nested(depth), &set, &error));
        // The popup one level too deep stands on line 3 + 2 * MAX_MENU_DEPTH.
        EXPECT_EQ(error, "line " + std::to_string(3 + 2 * ui::MAX_MENU_DEPTH) + ": popups nested more than " +
                             std::to_string(ui::MAX_MENU_DEPTH) + " deep");
    }
}

TEST_F(Dialog, ASmallerScreenMovesWindowsInWithoutResizingThem)
{
    UiThread ui;
    ui.post([&] { DialogBoxParam(nullptr, "WORKERQUERY", nullptr, recordingProcedure, 0); });
    HWND dialog = headless::findWindow("Worker Query", 5000);
    ASSERT_NE(dialog, nullptr);
    RECT before = takeSnapshot().window(dialog)->frame;
    EXPECT_EQ(before.left, 20);
    // Only the width gets too small. The right edge is at 20 + 160 = 180; fitting it into 150
    // would need a left of -10, so the move stops at 0, and the top stays where it was.
    inputScreenSize(150, 400);
    RECT after = takeSnapshot().window(dialog)->frame;
    EXPECT_EQ(after.left, 0) << "160 wide on a screen of 150: as far left as it goes";
    EXPECT_EQ(after.top, before.top);
    EXPECT_EQ(after.right - after.left, before.right - before.left);
    EXPECT_EQ(takeSnapshot().screenWidth, 150);
    // The screen size is not tied to this dialog, so the default is put back for the tests that
    // follow.
    inputScreenSize(DEFAULT_SCREEN_WIDTH, DEFAULT_SCREEN_HEIGHT);
    PostMessage(dialog, CLOSE_DIALOG, 0, 0);
    ui.stop();
}

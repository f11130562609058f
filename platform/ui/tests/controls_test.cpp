// The controls: their notifications come only where they are due, lists keep
// their order, edits keep their limits and line ends, and what the screen
// shows of each control.
#include "platform/ui/tests/ui_test_support.h"

#include <algorithm>
#include <cstring>

namespace {

// Drives one EVERYCONTROL dialog, which lives on a UiThread of its own, from the thread of the
// test. A test plays the program through window messages and dialog calls, or the user through
// headless input and inputPointer, then waits for the windows to go idle before it reads anything.
// Results come back by three roads: the text the program would read, the ControlView the screen is
// drawn from, and the messages logged on the way. The dialog procedure reaches the fixture's
// MessageLog through the file-wide pointer log, which SetUp sets before the dialog exists and
// TearDown clears once its thread object is gone.
constexpr int NAME = 101, SECRET = 102, BODY = 103, ITEMS = 104, CHOICE = 105;
// RED, GREEN and BLUE must stay consecutive and in this order: CheckRadioButton takes the first
// and last identifier of a range and clears all but the chosen one between them.
constexpr int ENABLE = 106, RED = 107, GREEN = 108, BLUE = 109;

// The dialog procedure is a plain function with no access to the fixture, so it finds the log
// here. Null outside SetUp to TearDown, which is why the procedure tests it before use.
MessageLog* log = nullptr;

// Looks at the notification code alone, not at the control that sent it. CBN_SELCHANGE has the
// same value as LBN_SELCHANGE, so the combo box's choice passes too, without being named. Codes
// such as EN_UPDATE or the focus notices are dropped, so the expected lists need not mention them.
bool due(WORD code)
{
    return code == BN_CLICKED || code == EN_CHANGE || code == EN_MAXTEXT || code == LBN_SELCHANGE;
}

// Answers WM_COMMAND as handled without acting on it, so neither OK nor Cancel ends the dialog and
// it stays up until TearDown destroys it.
INT_PTR everyControlProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    // TRUE leaves the first focus to the dialog manager; FALSE would mean the procedure had set it
    // itself.
    case WM_INITDIALOG:
        return TRUE;
    case WM_COMMAND:
        if (log && due(HIWORD(wParam)))
            log->add(dialog, WM_COMMAND, wParam, lParam);
        return TRUE;
    case WM_CTLCOLORSTATIC:
        // The colour set here goes behind the text and the brush returned below fills the rest, so
        // both are the same light grey. The picture and colour test reads this value back from the
        // label. The brush is a stock object, so nobody has to free it.
        SetBkColor(reinterpret_cast<HDC>(wParam), RGB(192, 192, 192));
        return reinterpret_cast<INT_PTR>(GetStockObject(LTGRAY_BRUSH));
    default:
        return FALSE;
    }
}

// EVERYCONTROL as a modeless dialog on its own thread.
class Controls : public UiTest {
public:
    // Declared before the thread so that it is destroyed after it: the dialog procedure writes
    // here from that thread.
    MessageLog messages;
    std::unique_ptr<UiThread> ui;
    HWND dialog = nullptr;

    // The base class is set up first and log is pointed at messages before the dialog is created,
    // so notices sent during creation are caught as well. A test that needs an empty log takes and
    // discards them.
    void SetUp() override
    {
        UiTest::SetUp();
        log = &messages;
        ui = std::make_unique<UiThread>();
        // A window belongs to the thread that creates it, so the dialog is made inside run. The
        // line after the lambda already reads dialog, which counts on run coming back only when
        // the lambda is done.
        ui->run([&] {
            dialog = CreateDialogParam(nullptr, "EVERYCONTROL", nullptr, everyControlProcedure, 0);
            ShowWindow(dialog, SW_SHOW);
            ui->setDialog(dialog);
        });
        // The handle is known only now. The name must be the one notice() puts into its expected
        // entries, or no comparison would match.
        messages.name(dialog, "dialog");
        headless::waitForIdle();
    }
    // Undoes SetUp in reverse. The window is destroyed on its own thread, as DestroyWindow
    // requires, and log is cleared only after the thread object is gone, so a command sent during
    // destruction still finds a live log.
    void TearDown() override
    {
        ui->run([&] { DestroyWindow(dialog); });
        ui.reset();
        log = nullptr;
        UiTest::TearDown();
    }

    HWND item(int id) { return GetDlgItem(dialog, id); }
    // Builds the WM_COMMAND a control is expected to send its parent: the identifier in the low
    // word, the code in the high word, the control's handle in lParam. NAME (101, 0x65) with
    // EN_CHANGE (0x0300) gives a wParam of 0x03000065.
    Logged notice(int id, WORD code) { return Logged{"dialog", WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), code), reinterpret_cast<LPARAM>(item(id))}; }
    // Reads what the program would get, so a password comes back in clear, whereas view() gives
    // what the screen shows. The buffer holds 255 bytes and the terminator; a longer text would
    // come back cut.
    std::string text(int id)
    {
        char buffer[256];
        GetDlgItemText(dialog, id, buffer, sizeof buffer);
        return buffer;
    }
    ControlView view(int id) { return headless::viewOf(item(id)); }
    // Serves list box and combo box alike, because LB_ADDSTRING and CB_ADDSTRING both take the
    // string in lParam and ignore wParam. The position each message answers is dropped here.
    void add(int id, UINT message, std::vector<const char*> texts)
    {
        for (const char* t : texts)
            SendDlgItemMessage(dialog, id, message, 0, reinterpret_cast<LPARAM>(t));
    }
};

}

// Runs each row as a small scenario on the same dialog and compares the complete list of notices:
// their number, order, sender and code. An empty expected list therefore proves silence, not just
// the lack of one particular notice.
TEST_F(Controls, NotificationsComeOnlyWhereTheyAreDue)
{
    struct Case {
        const char* name;
        // Either function may be null when a row has no such part. When both are there, the
        // program's part runs first and its notices count towards the expected list as well.
        std::function<void(Controls&)> program;  // on the dialog's thread
        std::function<void(Controls&)> user;     // a person at the keyboard and pointer
        // Identifier and code only; the loop turns them into full entries through notice(), since
        // control handles exist only while the dialog does.
        std::vector<std::pair<int, WORD>> expected;
    };
    const Case cases[] = {
        {"typing into a field tells of every change", nullptr,
         [](Controls& t) { headless::typeInto(t.item(NAME), "ab"); }, {{NAME, EN_CHANGE}, {NAME, EN_CHANGE}}},
        {"the program setting a field's text is a change too",
         [](Controls& t) { SetDlgItemText(t.dialog, NAME, "x"); }, nullptr, {{NAME, EN_CHANGE}}},
        {"a replaced selection is one change",
         [](Controls& t) {
             // Three calls but two notices: setting the text is one change, selecting is none, and
             // replacing "abc" with "z" counts once, not as a deletion followed by an insertion.
             SetDlgItemText(t.dialog, NAME, "abc");
             SendDlgItemMessage(t.dialog, NAME, EM_SETSEL, 0, -1);
             SendDlgItemMessage(t.dialog, NAME, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>("z"));
         },
         nullptr, {{NAME, EN_CHANGE}, {NAME, EN_CHANGE}}},
        {"moving the caret changes nothing", [](Controls& t) { SetDlgItemText(t.dialog, NAME, "abc"); },
         [](Controls& t) {
             // The single EN_CHANGE this row expects comes from the program setting "abc"; the
             // click, Home, End and Shift+Left must add nothing to it.
             headless::click(t.item(NAME));
             headless::pressKey(VK_HOME);
             headless::pressKey(VK_END);
             headless::pressKey(VK_LEFT, MOD_SHIFT);
         },
         {{NAME, EN_CHANGE}}},
        {"typing beyond the limit is refused",
         [](Controls& t) { SendDlgItemMessage(t.dialog, NAME, EM_LIMITTEXT, 2, 0); },
         [](Controls& t) { headless::typeInto(t.item(NAME), "abc"); }, {{NAME, EN_CHANGE}, {NAME, EN_CHANGE}, {NAME, EN_MAXTEXT}}},
        {"Backspace in an empty field changes nothing", nullptr,
         [](Controls& t) {
             // The click gives the field the focus, so that both keys reach an edit with nothing
             // before or after the caret to delete.
             headless::click(t.item(NAME));
             headless::pressKey(VK_BACK);
             headless::pressKey(VK_DELETE);
         },
         {}},
        {"the program selecting a list item tells nobody",
         [](Controls& t) {
             t.add(ITEMS, LB_ADDSTRING, {"one", "two"});
             SendDlgItemMessage(t.dialog, ITEMS, LB_SETCURSEL, 1, 0);
         },
         nullptr, {}},
        {"clicking a list item tells the parent", [](Controls& t) { t.add(ITEMS, LB_ADDSTRING, {"one", "two"}); },
         [](Controls& t) { headless::selectListItem(t.item(ITEMS), 1); }, {{ITEMS, LBN_SELCHANGE}}},
        {"clicking the item already selected changes nothing",
         [](Controls& t) {
             // The program's own selection is silent, so when the user then clicks item 1 it is
             // already chosen, and the empty list demands that neither step sends a notice.
             t.add(ITEMS, LB_ADDSTRING, {"one", "two"});
             SendDlgItemMessage(t.dialog, ITEMS, LB_SETCURSEL, 1, 0);
         },
         [](Controls& t) { headless::selectListItem(t.item(ITEMS), 1); }, {}},
        {"choosing in the drop-down list tells the parent", [](Controls& t) { t.add(CHOICE, CB_ADDSTRING, {"a", "b"}); },
         [](Controls& t) { headless::selectComboItem(t.item(CHOICE), 1); }, {{CHOICE, CBN_SELCHANGE}}},
        {"the keyboard choosing in the combo box tells the parent", [](Controls& t) { t.add(CHOICE, CB_ADDSTRING, {"a", "b"}); },
         [](Controls& t) {
             // The click gives the combo box the focus and drops its list, and Escape closes the
             // list again. Down therefore acts on the closed box and moves from no selection to
             // the first item, which is the one change expected.
             headless::click(t.item(CHOICE));
             headless::pressKey(VK_ESCAPE);
             headless::pressKey(VK_DOWN);
         },
         {{CHOICE, CBN_SELCHANGE}}},
        {"the program choosing in the combo box tells nobody",
         [](Controls& t) {
             t.add(CHOICE, CB_ADDSTRING, {"a", "b"});
             SendDlgItemMessage(t.dialog, CHOICE, CB_SETCURSEL, 1, 0);
         },
         nullptr, {}},
        {"the program checking a box tells nobody", [](Controls& t) { CheckDlgButton(t.dialog, ENABLE, BST_CHECKED); }, nullptr, {}},
        {"clicking a check box tells the parent", nullptr, [](Controls& t) { headless::click(t.item(ENABLE)); }, {{ENABLE, BN_CLICKED}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one dialog, so each starts from the same state. The limit of 0 lifts the
        // limit of 2 that an earlier row sets, and the focus goes to a radio button so that no
        // field or list starts out with it.
        ui->run([&] {
            SetDlgItemText(dialog, NAME, "");
            SendDlgItemMessage(dialog, NAME, EM_LIMITTEXT, 0, 0);
            SendDlgItemMessage(dialog, ITEMS, LB_RESETCONTENT, 0, 0);
            SendDlgItemMessage(dialog, CHOICE, CB_RESETCONTENT, 0, 0);
            CheckDlgButton(dialog, ENABLE, BST_UNCHECKED);
            SetFocus(item(RED));
        });
        ASSERT_TRUE(headless::waitForIdle());
        // Throws away what the reset itself caused, such as the EN_CHANGE from clearing a field.
        // It must come after the wait, or a late notice would be counted against the row.
        messages.take();
        if (c.program)
            ui->run([&] { c.program(*this); });
        // Runs on the test's thread, not the dialog's, since input comes from outside the windows;
        // the wait below lets the dialog's thread work through it before the log is read.
        if (c.user)
            c.user(*this);
        ASSERT_TRUE(headless::waitForIdle());
        std::vector<Logged> expected;
        for (auto [id, code] : c.expected)
            expected.push_back(notice(id, code));
        std::vector<Logged> got = messages.take();
        EXPECT_EQ(got, expected) << "got:\n" << describe(got) << "expected:\n" << describe(expected);
    }
}

// Runs the same five arrivals through the list box and the combo box, which differ only in their
// messages, and compares the positions answered, the items read back and the items shown. A third
// list without the sort style is the counter-example.
TEST_F(Controls, SortedListsKeepCaseInsensitiveOrderWithEqualItemsInArrivalOrder)
{
    HWND unsorted = nullptr;
    ui->run([&] {
        // Made on the dialog's thread so that parent and child share one thread. It lacks
        // LBS_SORT, and for a child window the menu argument carries the control's identifier,
        // here 120.
        unsorted = CreateWindow("ListBox", "", WS_CHILD | WS_VISIBLE | LBS_NOTIFY, 240, 80, 50, 40, dialog,
                                reinterpret_cast<HMENU>(static_cast<intptr_t>(120)), nullptr, nullptr);
    });
    struct Case {
        int id;
        UINT add;
        UINT getText;
    } lists[] = {{ITEMS, LB_ADDSTRING, LB_GETTEXT}, {CHOICE, CB_ADDSTRING, CB_GETLBTEXT}};
    const char* arrivals[] = {"banana", "Apple", "cherry", "apple", "Banana"};
    for (const Case& list : lists) {
        SCOPED_TRACE(list.id);
        std::vector<LRESULT> positions;
        for (const char* t : arrivals)
            positions.push_back(SendDlgItemMessage(dialog, list.id, list.add, 0, reinterpret_cast<LPARAM>(t)));
        // "banana" goes in at 0; "Apple" before it, at 0; "cherry" last, at 2; "apple" equals
        // "Apple" and goes after it, at 1; "Banana" goes after "banana", at 3. Each answer is the
        // place at the time of insertion, not the final one.
        EXPECT_EQ(positions, (std::vector<LRESULT>{0, 0, 2, 1, 3}));
        std::vector<std::string> order;
        for (int i = 0; i < 5; ++i) {
            char buffer[32];
            SendDlgItemMessage(dialog, list.id, list.getText, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(buffer));
            order.emplace_back(buffer);
        }
        EXPECT_EQ(order, (std::vector<std::string>{"Apple", "apple", "banana", "Banana", "cherry"}));
        EXPECT_EQ(view(list.id).items, order) << "the screen shows the same order";
    }
    for (const char* t : arrivals)
        SendMessage(unsorted, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t));
    char first[32];
    SendMessage(unsorted, LB_GETTEXT, 0, reinterpret_cast<LPARAM>(first));
    EXPECT_STREQ(first, "banana") << "an unsorted list keeps arrival order";
    ui->run([&] { DestroyWindow(unsorted); });
}

// Walks one list box and then the combo box through their messages. Each step builds on the state
// left by the one before, so moving a line changes the indices that later lines expect.
TEST_F(Controls, ListMessagesAnswerAsTheProgramsExpect)
{
    add(ITEMS, LB_ADDSTRING, {"delta", "alpha", "charlie"});
    EXPECT_EQ(SendDlgItemMessage(dialog, ITEMS, LB_GETCOUNT, 0, 0), 3);
    EXPECT_EQ(SendDlgItemMessage(dialog, ITEMS, LB_GETCURSEL, 0, 0), LB_ERR) << "nothing selected at first";
    // Sorted, the items are alpha, charlie and delta, so index 1 is "charlie". That is where the
    // length of 7 on the next line comes from, the terminator not counted.
    EXPECT_EQ(SendDlgItemMessage(dialog, ITEMS, LB_SETCURSEL, 1, 0), 1);
    EXPECT_EQ(SendDlgItemMessage(dialog, ITEMS, LB_GETTEXTLEN, 1, 0), 7);
    EXPECT_EQ(SendDlgItemMessage(dialog, ITEMS, LB_GETTEXTLEN, 3, 0), LB_ERR);
    // Filled beforehand so that the check below can show that a request with a bad index leaves
    // the caller's buffer alone.
    char buffer[32] = "untouched";
    EXPECT_EQ(SendDlgItemMessage(dialog, ITEMS, LB_GETTEXT, 9, reinterpret_cast<LPARAM>(buffer)), LB_ERR);
    EXPECT_STREQ(buffer, "untouched");
    // An item added before the selection moves the selection with its item.
    add(ITEMS, LB_ADDSTRING, {"bravo"});
    // "bravo" sorts in at index 1, ahead of the selected "charlie", which moves from 1 to 2.
    EXPECT_EQ(SendDlgItemMessage(dialog, ITEMS, LB_GETCURSEL, 0, 0), 2);
    SendDlgItemMessage(dialog, ITEMS, LB_GETTEXT, 2, reinterpret_cast<LPARAM>(buffer));
    EXPECT_STREQ(buffer, "charlie");
    // A start of -1 searches the whole list from the top. The plain search takes a prefix in
    // either case, so "BR" finds "bravo" at 1; the exact one wants the whole string, so "br" finds
    // nothing.
    EXPECT_EQ(SendDlgItemMessage(dialog, ITEMS, LB_FINDSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>("BR")), 1);
    EXPECT_EQ(SendDlgItemMessage(dialog, ITEMS, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>("br")), LB_ERR);
    // The answer is the number of items left, three of four, and not the index deleted.
    EXPECT_EQ(SendDlgItemMessage(dialog, ITEMS, LB_DELETESTRING, 2, 0), 3);
    EXPECT_EQ(SendDlgItemMessage(dialog, ITEMS, LB_GETCURSEL, 0, 0), LB_ERR) << "the selected item went";
    // Passing -1 clears the selection, and LB_ERR is the regular answer to that, not a sign of
    // failure.
    EXPECT_EQ(SendDlgItemMessage(dialog, ITEMS, LB_SETCURSEL, static_cast<WPARAM>(-1), 0), LB_ERR);
    SendDlgItemMessage(dialog, ITEMS, LB_RESETCONTENT, 0, 0);
    EXPECT_EQ(SendDlgItemMessage(dialog, ITEMS, LB_GETCOUNT, 0, 0), 0);

    // The drop-down list: no typing, a limit it accepts and does not use, the selection as its text.
    add(CHOICE, CB_ADDSTRING, {"EMAIL", "ADDRESS"});
    EXPECT_TRUE(SendDlgItemMessage(dialog, CHOICE, CB_LIMITTEXT, 48, 0));
    EXPECT_EQ(text(CHOICE), "");
    // The combo box sorts too, so index 0 is "ADDRESS" although "EMAIL" was added first.
    EXPECT_EQ(SendDlgItemMessage(dialog, CHOICE, CB_SETCURSEL, 0, 0), 0);
    EXPECT_EQ(text(CHOICE), "ADDRESS");
    EXPECT_EQ(SendDlgItemMessage(dialog, CHOICE, CB_GETLBTEXTLEN, 1, 0), 5);
    EXPECT_EQ(SendDlgItemMessage(dialog, CHOICE, CB_SETCURSEL, 5, 0), CB_ERR);
    // Opens and closes the list just to leave the focus on the closed box, where the letters typed
    // next select by first letter.
    headless::click(item(CHOICE));
    headless::pressKey(VK_ESCAPE);
    headless::pressChar('x');
    ASSERT_TRUE(headless::waitForIdle());
    EXPECT_EQ(text(CHOICE), "ADDRESS") << "a letter no item starts with changes nothing";
    headless::pressChar('e');
    ASSERT_TRUE(headless::waitForIdle());
    EXPECT_EQ(text(CHOICE), "EMAIL") << "a letter selects the item it starts";
    SendDlgItemMessage(dialog, CHOICE, CB_RESETCONTENT, 0, 0);
    EXPECT_EQ(SendDlgItemMessage(dialog, CHOICE, CB_GETCURSEL, 0, 0), CB_ERR);
}

TEST_F(Controls, EditsKeepTheirLimitsLineEndsAndSecrets)
{
    // The limit binds the user, not the program.
    SendDlgItemMessage(dialog, NAME, EM_LIMITTEXT, 3, 0);
    headless::typeInto(item(NAME), "abcdef");
    ASSERT_TRUE(headless::waitForIdle());
    EXPECT_EQ(text(NAME), "abc");
    // Three bytes is still the limit here, yet the longer text goes in whole, and the limit reads
    // back unchanged afterwards.
    SetDlgItemText(dialog, NAME, "longer than three");
    EXPECT_EQ(text(NAME), "longer than three");
    EXPECT_EQ(SendDlgItemMessage(dialog, NAME, EM_GETLIMITTEXT, 0, 0), 3);

    // A password field shows a mask; the program reads the text.
    headless::typeInto(item(SECRET), "s3cret");
    ASSERT_TRUE(headless::waitForIdle());
    EXPECT_EQ(text(SECRET), "s3cret");
    EXPECT_EQ(headless::shownText(item(SECRET)), "******");
    EXPECT_TRUE(view(SECRET).password);

    // A multi-line field: Enter types CR LF; Backspace takes a line end whole.
    headless::typeInto(item(BODY), "one\ntwo\nthree");
    ASSERT_TRUE(headless::waitForIdle());
    EXPECT_EQ(text(BODY), "one\r\ntwo\r\nthree");
    EXPECT_EQ(SendDlgItemMessage(dialog, BODY, EM_GETLINECOUNT, 0, 0), 3);
    EXPECT_EQ(view(BODY).lines, (std::vector<std::string>{"one", "two", "three"}));
    // The caret stands at the end of "three". Home takes it to the start of that line, so
    // Backspace has the line end before it and must remove CR and LF together, joining "two" and
    // "three".
    headless::pressKey(VK_HOME);
    headless::pressKey(VK_BACK);
    ASSERT_TRUE(headless::waitForIdle());
    EXPECT_EQ(text(BODY), "one\r\ntwothree");
    // Left from the start of a line goes to the end of the one above, not between CR and LF.
    headless::pressKey(VK_HOME);
    headless::pressKey(VK_LEFT);
    headless::pressChar('!');
    ASSERT_TRUE(headless::waitForIdle());
    EXPECT_EQ(text(BODY), "one!\r\ntwothree");
    // Tab leaves a multi-line field instead of going into it.
    headless::pressKey(VK_TAB);
    ASSERT_TRUE(headless::waitForIdle());
    EXPECT_EQ(text(BODY), "one!\r\ntwothree");
    // The list is the next stop after the field, so the focus landing there shows that Tab was
    // taken as navigation and not just ignored.
    EXPECT_EQ(headless::focusWindow(), item(ITEMS));

    // A text put in by the program keeps its bytes; a bare LF still breaks the shown line.
    SetDlgItemText(dialog, BODY, "a\nb");
    EXPECT_EQ(text(BODY), "a\nb");
    EXPECT_EQ(view(BODY).lines.size(), 2u);
}

// The expected scroll positions are worked out from the field's own width, read from the view, so
// the test does not depend on how many cells the dialog gives the field.
TEST_F(Controls, AOneLineFieldScrollsSidewaysToKeepTheCaretInView)
{
    ControlView before = view(NAME);
    int columns = before.visibleColumns;
    ASSERT_GT(columns, 5);
    std::string longText(static_cast<size_t>(columns + 10), 'x');
    headless::typeInto(item(NAME), longText);
    ASSERT_TRUE(headless::waitForIdle());
    ControlView after = view(NAME);
    EXPECT_EQ(after.caretColumn, columns + 10);
    // The caret is at columns + 10 and the last visible cell is columns - 1 beyond the first, so
    // the first column is (columns + 10) - (columns - 1) = 11.
    EXPECT_EQ(after.firstColumn, 11) << "the caret sits in the last visible column";
    headless::pressKey(VK_HOME);
    ASSERT_TRUE(headless::waitForIdle());
    EXPECT_EQ(view(NAME).firstColumn, 0);

    // Left with the caret at the end, come back to (the whole text selected)
    // and typed over: what shows is the new text from its start, or as much
    // of its end as the caret needs.
    const struct {
        // The number of characters typed over the old text and the first column then shown. With
        // columns - 1 the caret just fits in the last cell, so nothing scrolls; with columns + 3
        // the view starts at (columns + 3) - (columns - 1) = 4.
        size_t typed;
        int firstColumn;
    } replacements[] = {{9, 0}, {static_cast<size_t>(columns - 1), 0}, {static_cast<size_t>(columns + 3), 4}};
    for (const auto& r : replacements) {
        SCOPED_TRACE(r.typed);
        // End leaves the field scrolled to its far end. Tabbing away and back selects the whole
        // text, as dialogs do for edits, so the typing below replaces it instead of adding to it.
        headless::pressKey(VK_END);
        headless::pressKey(VK_TAB);
        headless::pressKey(VK_TAB, MOD_SHIFT);
        ASSERT_TRUE(headless::waitForIdle());
        ASSERT_EQ(headless::focusWindow(), item(NAME));
        headless::typeText(std::string(r.typed, 'y'));
        ASSERT_TRUE(headless::waitForIdle());
        ControlView shown = view(NAME);
        EXPECT_EQ(shown.caretColumn, static_cast<int>(r.typed));
        EXPECT_EQ(shown.firstColumn, r.firstColumn);
        // Makes the text wider than the field again, so that the next row also starts from a
        // scrolled view.
        headless::typeInto(item(NAME), longText);
    }
}

TEST_F(Controls, ButtonsCheckAsTheirKindSays)
{
    // An automatic radio button clears the others of its group only.
    headless::click(item(GREEN));
    ASSERT_TRUE(headless::waitForIdle());
    EXPECT_EQ(IsDlgButtonChecked(dialog, GREEN), BST_CHECKED);
    headless::click(item(BLUE));
    ASSERT_TRUE(headless::waitForIdle());
    EXPECT_EQ(IsDlgButtonChecked(dialog, GREEN), BST_UNCHECKED);
    EXPECT_EQ(IsDlgButtonChecked(dialog, BLUE), BST_CHECKED);
    EXPECT_EQ(view(BLUE).check, BST_CHECKED);
    // The program's way of choosing: it ticks RED and clears the rest of the range RED to BLUE,
    // with no click involved.
    CheckRadioButton(dialog, RED, BLUE, RED);
    EXPECT_EQ(IsDlgButtonChecked(dialog, RED), BST_CHECKED);
    EXPECT_EQ(IsDlgButtonChecked(dialog, BLUE), BST_UNCHECKED);

    // A press that leaves the button before the release is no click.
    Snapshot snapshot = takeSnapshot();
    RECT box = snapshot.control(item(ENABLE))->rect;
    // The press lands two units inside the box; the move and the release are 40 units beyond its
    // right edge. A check box acts on the release, and only when the pointer is still over it.
    inputPointer(PointerAction::Press, box.left + 2, box.top + 2, 0);
    inputPointer(PointerAction::Move, box.right + 40, box.top + 2, 0);
    inputPointer(PointerAction::Release, box.right + 40, box.top + 2, 0);
    ASSERT_TRUE(headless::waitForIdle());
    EXPECT_EQ(IsDlgButtonChecked(dialog, ENABLE), BST_UNCHECKED);
    EXPECT_EQ(headless::focusWindow(), item(ENABLE)) << "the press still took the focus";
    // Disabled: the pointer does nothing.
    EnableWindow(item(ENABLE), FALSE);
    headless::click(item(ENABLE));
    ASSERT_TRUE(headless::waitForIdle());
    EXPECT_EQ(IsDlgButtonChecked(dialog, ENABLE), BST_UNCHECKED);
    EXPECT_FALSE(view(ENABLE).enabled);
}

// The right and middle buttons reach a window as their own messages and click
// nothing; a leave tells the window last under the pointer, and ends a left
// press the desktop took away with the button out and no click.
TEST_F(Controls, OtherButtonsClickNothingAndALeaveEndsAPressUnclicked)
{
    // A second log, for messages that reach the check box itself; the fixture's log holds just the
    // commands sent to the dialog.
    MessageLog pointerLog;
    pointerLog.name(item(ENABLE), "box");
    ui->run([&] {
        logMessages(item(ENABLE), &pointerLog,
                    {WM_RBUTTONDOWN, WM_RBUTTONUP, WM_MBUTTONDOWN, WM_MBUTTONUP, WM_MOUSELEAVE, WM_CANCELMODE});
    });
    RECT box = takeSnapshot().control(item(ENABLE))->rect;
    POINT at{box.left + 2, box.top + 2};
    // Mouse messages carry positions relative to the window that gets them. The pointer is at the
    // box's corner plus two units each way, hence (2, 2).
    LPARAM local = MAKELPARAM(2, 2);
    for (auto [press, release] : {std::pair{PointerAction::RightPress, PointerAction::RightRelease},
                                  std::pair{PointerAction::MiddlePress, PointerAction::MiddleRelease}}) {
        inputPointer(press, at.x, at.y, 0);
        inputPointer(release, at.x, at.y, 0);
    }
    inputPointer(PointerAction::Leave, at.x, at.y, 0);
    ASSERT_TRUE(headless::waitForIdle());
    // The key flags in wParam describe the buttons held after the event, so a press carries its
    // own MK_ flag and the matching release carries 0.
    EXPECT_EQ(pointerLog.take(), (std::vector<Logged>{
                                     {"box", WM_RBUTTONDOWN, MK_RBUTTON, local},
                                     {"box", WM_RBUTTONUP, 0, local},
                                     {"box", WM_MBUTTONDOWN, MK_MBUTTON, local},
                                     {"box", WM_MBUTTONUP, 0, local},
                                     {"box", WM_MOUSELEAVE, 0, 0},
                                 }));
    EXPECT_EQ(IsDlgButtonChecked(dialog, ENABLE), BST_UNCHECKED);
    EXPECT_EQ(messages.take(), std::vector<Logged>{}) << "a notification came";

    inputPointer(PointerAction::Press, at.x, at.y, 0);
    // The leave must find a press in progress, so the test first waits until the button shows as
    // pushed. Without that, the later check that it is no longer pushed could pass for a press
    // that never took hold.
    ASSERT_TRUE(headless::waitFor([&] { return view(ENABLE).pushed; }, 5000));
    inputPointer(PointerAction::Leave, at.x, at.y, 0);
    ASSERT_TRUE(headless::waitForIdle());
    EXPECT_FALSE(view(ENABLE).pushed) << "the button stayed pushed in";
    // The release the desktop may still deliver is nobody's click.
    inputPointer(PointerAction::Release, at.x, at.y, 0);
    ASSERT_TRUE(headless::waitForIdle());
    EXPECT_EQ(IsDlgButtonChecked(dialog, ENABLE), BST_UNCHECKED);
    EXPECT_EQ(messages.take(), std::vector<Logged>{});
    std::vector<Logged> seen = pointerLog.take();
    // Searches for the one message that matters instead of comparing the whole log, which also
    // collects the WM_MOUSELEAVE and any other message named above.
    EXPECT_NE(std::find(seen.begin(), seen.end(), Logged{"box", WM_CANCELMODE, 0, 0}), seen.end()) << describe(seen);
}

// A right click in an edit opens the classic context menu at the pointer,
// its items grey where they could do nothing; each item sends the edit its
// message, Select All as EM_SETSEL; Escape closes it with nothing sent.
TEST_F(Controls, ARightClickInAnEditOpensItsContextMenu)
{
    // An empty clipboard is what makes Paste grey in the first look at the menu.
    inputClipboardText("");
    ASSERT_TRUE(headless::typeInto(item(NAME), "hello"));
    MessageLog editLog;
    editLog.name(item(NAME), "name");
    ui->run([&] { logMessages(item(NAME), &editLog, {WM_CUT, WM_COPY, WM_PASTE, WM_CLEAR}); });
    RECT field = takeSnapshot().control(item(NAME))->rect;
    POINT at{field.left + 2, field.top + 2};
    // Right-clicks at the fixed point and waits for the menu to show up in a snapshot. An ASSERT
    // inside a lambda returns from the lambda only, so after a failure here the test itself still
    // goes on.
    auto openMenu = [&] {
        inputPointer(PointerAction::RightPress, at.x, at.y, 0);
        inputPointer(PointerAction::RightRelease, at.x, at.y, 0);
        EXPECT_TRUE(headless::waitFor([] { return !takeSnapshot().popups.empty(); }, 5000)) << "no menu";
        ASSERT_TRUE(headless::waitForIdle());
    };
    // Finds an item by its raw text, ampersand included, and clicks the middle of its rectangle.
    // It returns only once the menu is gone and the windows are idle, so the caller can read the
    // log at once; an unknown text fails the test.
    auto choose = [&](const std::string& text) {
        Snapshot snapshot = takeSnapshot();
        ASSERT_FALSE(snapshot.popups.empty());
        for (const MenuItemView& entry : snapshot.popups.front().items)
            if (entry.text == text) {
                int x = static_cast<int>(entry.rect.left + entry.rect.right) / 2;
                int y = static_cast<int>(entry.rect.top + entry.rect.bottom) / 2;
                inputPointer(PointerAction::Press, x, y, 0);
                inputPointer(PointerAction::Release, x, y, 0);
                ASSERT_TRUE(headless::waitFor([] { return takeSnapshot().popups.empty(); }, 5000));
                ASSERT_TRUE(headless::waitForIdle());
                return;
            }
        FAIL() << "no item " << text;
    };

    openMenu();
    Snapshot snapshot = takeSnapshot();
    ASSERT_EQ(snapshot.popups.size(), 1u);
    const PopupView& menu = snapshot.popups.front();
    EXPECT_EQ(menu.owner, dialog);
    EXPECT_EQ(menu.rect.left, at.x);
    EXPECT_EQ(menu.rect.top, at.y);
    struct Shown {
        std::string text;
        bool separator, grayed;
    };
    // The caret after the text, nothing selected, nothing on the clipboard.
    const std::vector<Shown> expected = {{"Cu&t", false, true},     {"&Copy", false, true}, {"&Paste", false, true},
                                         {"&Delete", false, true},  {"", true, false},      {"Select &All", false, false}};
    ASSERT_EQ(menu.items.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].text);
        EXPECT_EQ(menu.items[i].text, expected[i].text);
        EXPECT_EQ(menu.items[i].separator, expected[i].separator);
        EXPECT_EQ(menu.items[i].grayed, expected[i].grayed);
    }
    EXPECT_TRUE(snapshot.windows.back().menuBar.empty() || !snapshot.windows.back().menuBar.front().highlighted);
    choose("Select &All");
    // Start values that the answer has to overwrite: with all of "hello" selected, the message
    // must give 0 and 5.
    DWORD start = 1, end = 0;
    SendMessage(item(NAME), EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    EXPECT_EQ(start, 0u);
    EXPECT_EQ(end, 5u);

    // The order matters: the clipboard starts empty and Paste would be grey, so Copy and Cut come
    // first and put "hello" there.
    for (auto [text, message] : {std::pair{"&Copy", WM_COPY}, std::pair{"Cu&t", WM_CUT}, std::pair{"&Delete", WM_CLEAR},
                                 std::pair{"&Paste", WM_PASTE}}) {
        SCOPED_TRACE(text);
        // Each item acts on the field as it was: a cut or delete empties it.
        ASSERT_TRUE(headless::replaceText(item(NAME), "hello"));
        // Without a selection Cut, Copy and Delete would be grey, as in the first menu, so each
        // round selects everything again.
        SendMessage(item(NAME), EM_SETSEL, 0, -1);
        openMenu();
        choose(text);
        EXPECT_EQ(editLog.take(), (std::vector<Logged>{{"name", message, 0, 0}}));
    }

    openMenu();
    inputKey(VK_ESCAPE, 0);
    EXPECT_TRUE(headless::waitFor([] { return takeSnapshot().popups.empty(); }, 5000));
    ASSERT_TRUE(headless::waitForIdle());
    EXPECT_EQ(editLog.take(), std::vector<Logged>{});
    EXPECT_FALSE(takeSnapshot().menuMode);
}

// Also checks the packing of the status bar's messages, where one parameter or answer carries two
// values, and that splitting the bar into panes keeps the text already shown.
TEST_F(Controls, TheStatusBarCopiesItsTextsAndTellsTheFrontEnd)
{
    HWND bar = item(9000);
    char text[32];
    strcpy(text, "Connecting to database...");
    // wParam holds the pane number in its low byte and the drawing style in the bits above, so
    // this sets pane 0 with the raised look. The buffer is overwritten right after, to prove that
    // the bar kept its own copy.
    SendMessage(bar, SB_SETTEXT, 0 | SBT_POPOUT, reinterpret_cast<LPARAM>(text));
    strcpy(text, "reused");
    char back[64];
    LRESULT answer = SendMessage(bar, SB_GETTEXT, 0, reinterpret_cast<LPARAM>(back));
    EXPECT_STREQ(back, "Connecting to database...");
    // The answer to SB_GETTEXT is packed as well: the text's length in the low word, the style in
    // the high word.
    EXPECT_EQ(LOWORD(static_cast<uintptr_t>(answer)), strlen("Connecting to database..."));
    EXPECT_EQ(HIWORD(static_cast<uintptr_t>(answer)), SBT_POPOUT);
    // The right edge of each pane; -1 stretches the last one to the end of the bar. That makes
    // panes 0 and 1, so setting text in pane 2 has to fail.
    int rights[] = {100, -1};
    EXPECT_TRUE(SendMessage(bar, SB_SETPARTS, 2, reinterpret_cast<LPARAM>(rights)));
    SendMessage(bar, SB_SETTEXT, 1, reinterpret_cast<LPARAM>("second pane"));
    EXPECT_FALSE(SendMessage(bar, SB_SETTEXT, 2, reinterpret_cast<LPARAM>("no such pane")));
    ControlView shown = view(9000);
    ASSERT_EQ(shown.parts.size(), 2u);
    EXPECT_EQ(shown.parts[0].text, "Connecting to database...");
    EXPECT_TRUE(shown.parts[0].popOut);
    EXPECT_EQ(shown.parts[1].text, "second pane");
    EXPECT_FALSE(shown.parts[1].popOut);
    // The headless front-end hears of the first pane only.
    EXPECT_EQ(headless::statusTexts(), (std::vector<std::string>{"Connecting to database..."}));
}

TEST_F(Controls, TheScreenShowsPicturesColoursFontsAndTheDefaultButton)
{
    Snapshot snapshot = takeSnapshot();
    const WindowView* window = snapshot.window(dialog);
    ASSERT_NE(window, nullptr);
    // These point at elements of the window's controls in the snapshot, not at copies, so the
    // snapshot has to outlive their use.
    const ControlView* bitmap = nullptr;
    const ControlView* icon = nullptr;
    const ControlView* label = nullptr;
    for (const ControlView& control : window->controls) {
        if (control.kind == ControlKind::Bitmap)
            bitmap = &control;
        if (control.kind == ControlKind::Icon)
            icon = &control;
        if (control.kind == ControlKind::Static && control.text == "&Name:")
            label = &control;
    }
    ASSERT_TRUE(bitmap && icon && label);
    EXPECT_EQ(bitmap->picture, (std::vector<std::string>{" ____ ", "| RC |", "|____|"}));
    EXPECT_EQ(icon->picture, (std::vector<std::string>{"/\\", "\\/"}));
    // The dialog procedure's answer to WM_CTLCOLORSTATIC; an edit keeps the default white.
    EXPECT_EQ(label->backColour, RGB(192, 192, 192));
    EXPECT_EQ(view(NAME).backColour, RGB(255, 255, 255));
    EXPECT_EQ(view(NAME).fontFace, "MS Sans Serif");
    int mnemonic = -1;
    EXPECT_EQ(splitMnemonic(label->text, &mnemonic), "Name:");
    EXPECT_EQ(mnemonic, 0);
    // A doubled ampersand stands for one literal ampersand and marks nothing; the single one marks
    // the "x". In "Save & Exit" that letter is at index 8, counted after the markers are taken
    // out.
    EXPECT_EQ(splitMnemonic("Save && E&xit", &mnemonic), "Save & Exit");
    EXPECT_EQ(mnemonic, 8);

    // The default button is the one Enter presses: OK, or a push button with the focus.
    EXPECT_TRUE(view(IDOK).isDefault);
    // Focus is set by the thread that owns the window, hence the run.
    ui->run([&] { SetFocus(item(IDCANCEL)); });
    EXPECT_TRUE(view(IDCANCEL).isDefault);
    EXPECT_FALSE(view(IDOK).isDefault);

    // A font made as the programs make theirs: points scaled by the screen's pixels per inch.
    HDC dc = GetDC(dialog);
    // At 96 pixels per inch, 10 points are 10 * 96 / 72 = 13.3, which MulDiv rounds to 13. The
    // minus sign asks for a character height instead of a cell height.
    int height = -MulDiv(10, GetDeviceCaps(dc, LOGPIXELSY), 72);
    ReleaseDC(dialog, dc);
    EXPECT_EQ(height, -13);
    HFONT font = CreateFont(height, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                            CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FIXED_PITCH | FF_MODERN, "Courier New");
    SendDlgItemMessage(dialog, BODY, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    EXPECT_EQ(view(BODY).fontFace, "Courier New");
    EXPECT_TRUE(view(BODY).fixedPitch);
    EXPECT_EQ(reinterpret_cast<HFONT>(SendDlgItemMessage(dialog, BODY, WM_GETFONT, 0, 0)), font);
    EXPECT_TRUE(DeleteObject(font));
    // The handle went with the first delete, so the second must report failure.
    EXPECT_FALSE(DeleteObject(font));
    EXPECT_TRUE(DeleteObject(GetStockObject(LTGRAY_BRUSH))) << "stock objects survive a delete";
    EXPECT_NE(GetStockObject(LTGRAY_BRUSH), nullptr);
}

TEST_F(Controls, TheDriverKitReadsItemsStatusAndStatesAndWakesOnWhatTheFrontEndRecords)
{
    // Items in view report where a click picks them; items out of view and
    // a closed combo box's list report nowhere.
    std::vector<const char*> many;
    // Owns the strings whose c_str() pointers go into many. The pointers are collected in a second
    // loop because names may move its strings while it still grows.
    std::vector<std::string> names;
    for (int i = 0; i < 30; ++i)
        names.push_back("item " + std::string(1, static_cast<char>('a' + i % 26)) + std::to_string(i / 26));
    for (const std::string& name : names)
        many.push_back(name.c_str());
    ui->run([&] {
        add(ITEMS, LB_ADDSTRING, many);
        add(CHOICE, CB_ADDSTRING, {"one", "two", "three"});
    });
    ControlView list = view(ITEMS);
    ASSERT_GT(list.visibleItems, 0);
    // The list has to be longer than its view, or the checks on items out of view and on scrolling
    // would test nothing.
    ASSERT_LT(list.visibleItems, 30);
    EXPECT_EQ(list.itemRects.size(), static_cast<size_t>(list.visibleItems));
    std::optional<RECT> first = headless::itemRect(item(ITEMS), 0);
    std::optional<RECT> second = headless::itemRect(item(ITEMS), 1);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(second->top - first->top, CELL_HEIGHT);
    EXPECT_GE(first->top, list.rect.top);
    EXPECT_FALSE(headless::itemRect(item(ITEMS), 29)) << "out of view";
    EXPECT_TRUE(headless::selectListItem(item(ITEMS), 29)) << "scrolled into view, then clicked";
    headless::waitForIdle();
    EXPECT_EQ(view(ITEMS).selection, 29);
    EXPECT_TRUE(headless::itemRect(item(ITEMS), 29));
    EXPECT_FALSE(headless::itemRect(item(CHOICE), 0)) << "the list is closed";
    // Sorted, the three texts are one, three, two, so index 2 is "two".
    EXPECT_TRUE(headless::selectComboItem(item(CHOICE), 2));
    headless::waitForIdle();
    EXPECT_EQ(view(CHOICE).text, "two") << "the items are sorted";

    // The states a person reads off the screen.
    EXPECT_TRUE(headless::isEnabled(item(ENABLE)));
    EXPECT_TRUE(headless::isEnabled(dialog));
    ui->run([&] { EnableWindow(item(ENABLE), FALSE); });
    EXPECT_FALSE(headless::isEnabled(item(ENABLE)));
    EXPECT_FALSE(headless::isTicked(item(BLUE)));
    headless::click(item(BLUE));
    headless::waitForIdle();
    EXPECT_TRUE(headless::isTicked(item(BLUE)));
    EXPECT_TRUE(headless::replaceText(item(NAME), "typed"));
    EXPECT_TRUE(headless::replaceText(item(NAME), ""));

    // A status text set from a thread without windows is the last change; a
    // wait on the front-end's record of it still wakes, well before its time-out.
    std::thread worker([&] { SendMessage(item(9000), SB_SETTEXT, 0, reinterpret_cast<LPARAM>("from a worker")); });
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(headless::waitFor([] {
        std::vector<std::string> shown = headless::statusTexts();
        return !shown.empty() && shown.back() == "from a worker";
    }, 20000));
    // The bound lies well below the 20-second time-out, so a wait that noticed the text only when
    // its time ran out would fail here even though the condition held.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    worker.join();
    EXPECT_EQ(headless::statusLine(dialog), "from a worker");
    EXPECT_EQ(headless::statusLine(item(9000)), "from a worker");
    EXPECT_FALSE(headless::waitFor([] { return false; }, 50)) << "a condition that never holds ends at the time-out";
}

// ---- UTF-8 text and the clipboard ----

// A step of what a person does in a field: a key, or text typed.
struct Step {
    UINT key = 0;
    unsigned modifiers = 0;
    std::string typed;
};

// Only feeds the input in; it does not wait, so callers let the windows go idle before they look
// at the result.
void perform(const std::vector<Step>& steps)
{
    for (const Step& s : steps) {
        if (s.key)
            headless::pressKey(s.key, s.modifiers);
        else
            headless::typeText(s.typed);
    }
}

Step press(UINT key, unsigned modifiers = 0)
{
    return Step{key, modifiers, ""};
}

Step type(const std::string& text)
{
    return Step{0, 0, text};
}

// Each row types into an emptied field, performs further steps and checks three measures that
// drift apart beyond ASCII: bytes held, cells to the caret and characters selected. In "a😀b" two
// presses of Left take the caret from column 4 to 3 to 1, since the emoji is one character but two
// cells.
TEST_F(Controls, TypedUtf8IsStoredWholeAndEditedByCharacters)
{
    const struct {
        std::string typed;
        std::vector<Step> then;
        std::string held;
        int caretColumn;  // cells: a wide character takes two
        int selectionStart, selectionEnd;  // characters
    } cases[] = {
        {"Zoë", {}, "Zo\xC3\xAB", 3, 3, 3},
        {"Grüße", {press(VK_LEFT), press(VK_BACK)}, "Grüe", 3, 3, 3},
        {"Grüße", {press(VK_HOME), press(VK_RIGHT), press(VK_RIGHT), press(VK_DELETE)}, "Grße", 2, 2, 2},
        {"Grüße", {press(VK_END), press(VK_BACK), press(VK_BACK)}, "Grü", 3, 3, 3},
        {"Grüße", {press(VK_HOME), press(VK_RIGHT, MOD_SHIFT), press(VK_RIGHT, MOD_SHIFT), press(VK_RIGHT, MOD_SHIFT),
                   type("ä")}, "äße", 1, 1, 1},
        {"日本語", {}, "日本語", 6, 3, 3},
        {"日本語", {press(VK_LEFT), press(VK_BACK)}, "日語", 2, 1, 1},
        {"日本語", {press(VK_HOME), press(VK_RIGHT, MOD_SHIFT), press(VK_RIGHT, MOD_SHIFT)}, "日本語", 4, 0, 2},
        {"a😀b", {press(VK_LEFT), press(VK_LEFT)}, "a😀b", 1, 1, 1},
        {"a😀b", {press(VK_LEFT), press(VK_BACK)}, "ab", 1, 1, 1},
        // Words run over letters beyond ASCII.
        {"Grüße Welt", {press(VK_LEFT, MOD_CONTROL), press(VK_LEFT, MOD_CONTROL), press(VK_DELETE)}, "rüße Welt", 0, 0, 0},
        // What is not UTF-8 never reaches the field: a stray byte, a cut
        // sequence, an overlong form, a surrogate.
        {"a\xFF" "b\xC3", {}, "ab", 2, 2, 2},
        {"\xC0\xAFx\xED\xA0\x80y", {}, "xy", 2, 2, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        ASSERT_TRUE(headless::replaceText(item(NAME), ""));
        headless::typeText(c.typed);
        perform(c.then);
        ASSERT_TRUE(headless::waitForIdle());
        EXPECT_EQ(text(NAME), c.held);
        ControlView shown = view(NAME);
        EXPECT_EQ(shown.lines, std::vector<std::string>{c.held});
        EXPECT_EQ(shown.caretColumn, c.caretColumn);
        EXPECT_EQ(shown.selectionStart, c.selectionStart);
        EXPECT_EQ(shown.selectionEnd, c.selectionEnd);
    }

    // A multi-line field: up and down keep the cell column over wide characters.
    headless::click(item(BODY));
    headless::typeText("日本語\nabcdef");
    headless::pressKey(VK_UP);
    headless::typeText("x");
    ASSERT_TRUE(headless::waitForIdle());
    EXPECT_EQ(text(BODY), "日本語x\r\nabcdef") << "column 6 of the first line is its end";
    // Ctrl+End and three Lefts put the caret at column 3 of "abcdef". Up then aims at column 3 of
    // the first line, the right half of 本, and the caret settles before that character, so
    // Backspace takes 日.
    headless::pressKey(VK_END, MOD_CONTROL);
    headless::pressKey(VK_LEFT);
    headless::pressKey(VK_LEFT);
    headless::pressKey(VK_LEFT);
    headless::pressKey(VK_UP);
    headless::pressKey(VK_BACK);
    ASSERT_TRUE(headless::waitForIdle());
    EXPECT_EQ(text(BODY), "本語x\r\nabcdef") << "column 3 lies in the second character; Backspace takes the first";
}

TEST_F(Controls, AClickPlacesTheCaretBeforeTheCharacterItLandsOn)
{
    ASSERT_TRUE(headless::replaceText(item(NAME), "日本x"));
    ControlView shown = view(NAME);
    // The cells: 0-1 日, 2-3 本, 4 x.
    const struct {
        int column;
        int caretColumn;
    } cases[] = {{0, 0}, {1, 0}, {2, 2}, {3, 2}, {4, 4}, {5, 5}, {9, 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.column);
        // One unit past the cell's left edge, so the point is clearly in that cell. Cell 1 is the
        // right half of 日 and still gives column 0; cells 5 and 9 lie beyond the text and give its
        // end, column 5.
        int x = shown.rect.left + c.column * CELL_WIDTH + 1, y = (shown.rect.top + shown.rect.bottom) / 2;
        inputPointer(PointerAction::Press, x, y, 0);
        inputPointer(PointerAction::Release, x, y, 0);
        ASSERT_TRUE(headless::waitForIdle());
        EXPECT_EQ(view(NAME).caretColumn, c.caretColumn);
    }
}

// A press on a scroll bar's arrow scrolls a line or a column, one in its
// trough beside the thumb a page; the caret, the selection and the list's
// choice stay, and the parent hears of no change.
TEST_F(Controls, PressesOnScrollBarsScrollTheViewAndNothingElse)
{
    enum Bar { Down, Across };
    struct Press {
        Bar bar;
        int cell;  // along the bar from the interior's first cell; -1 the border before it
    };
    struct Case {
        const char* name;
        int id;
        std::vector<Press> presses;
        int first;        // the line, item or column then first in view
        bool pageAlong;   // `first` counts pages of the bar's visible cells
    };
    const int LAST = -2;  // the bar's last cell, its down or right arrow
    const Case cases[] = {
        {"the down arrow scrolls a line", BODY, {{Down, LAST}}, 1, false},
        {"the up arrow scrolls back a line", BODY, {{Down, LAST}, {Down, LAST}, {Down, 0}}, 1, false},
        {"the up arrow at the top stays", BODY, {{Down, 0}}, 0, false},
        {"the border above the bar is its up arrow", BODY, {{Down, LAST}, {Down, LAST}, {Down, -1}}, 1, false},
        {"the right arrow scrolls a column", BODY, {{Across, LAST}}, 1, false},
        {"the trough right of the thumb scrolls a page across", BODY, {{Across, 2}}, 1, true},
        {"the trough left of the thumb scrolls back", BODY, {{Across, 2}, {Across, 1}}, 0, false},
        {"a list's down arrow scrolls an item", ITEMS, {{Down, LAST}}, 1, false},
        {"a list's trough below the thumb scrolls a page", ITEMS, {{Down, 2}}, 1, true},
    };
    std::string body;
    // Thirty lines of eighty letters, joined by CR LF with none after the last, give the field
    // something to scroll in both directions.
    for (int i = 0; i < 30; ++i)
        body += (i ? "\r\n" : "") + std::string(80, static_cast<char>('a' + i % 26));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts unscrolled with a selection in the edit and a chosen item in the list,
        // so there is something that could wrongly move. The items run from 100 to 129, all three
        // digits, so sorting them as text keeps their numeric order.
        ui->run([&] {
            SetDlgItemText(dialog, BODY, body.c_str());
            SendDlgItemMessage(dialog, BODY, EM_SETSEL, 2, 5);
            SendDlgItemMessage(dialog, ITEMS, LB_RESETCONTENT, 0, 0);
            for (int i = 0; i < 30; ++i)
                SendDlgItemMessage(dialog, ITEMS, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(std::to_string(100 + i).c_str()));
            SendDlgItemMessage(dialog, ITEMS, LB_SETCURSEL, 2, 0);
            SetFocus(item(c.id));
        });
        ASSERT_TRUE(headless::waitForIdle());
        messages.take();
        const ControlView before = view(c.id);
        bool list = c.id == ITEMS;
        // For the list the width in cells is worked out from an item's rectangle; the edit reports
        // its visible columns directly.
        int columns = list ? static_cast<int>(before.itemRects.front().right - before.itemRects.front().left) / CELL_WIDTH
                           : before.visibleColumns;
        int rows = list ? before.visibleItems : before.visibleLines;
        // The interior starts a cell inside the border; the bars follow it.
        int left = before.rect.left + CELL_WIDTH, top = before.rect.top + CELL_HEIGHT;
        for (const Press& p : c.presses) {
            int cell = p.cell == LAST ? (p.bar == Down ? rows : columns) - 1 : p.cell;
            // The vertical bar is the column just right of the visible text and the horizontal one
            // the row just below it. A press's cell therefore counts rows for the first and
            // columns for the second; with 4 visible rows, LAST on the vertical bar is cell 3.
            int x = p.bar == Down ? left + columns * CELL_WIDTH + 1 : left + cell * CELL_WIDTH + 1;
            int y = p.bar == Down ? top + cell * CELL_HEIGHT + 1 : top + rows * CELL_HEIGHT + 1;
            inputPointer(PointerAction::Press, x, y, 0);
            inputPointer(PointerAction::Release, x, y, 0);
        }
        ASSERT_TRUE(headless::waitForIdle());
        const ControlView after = view(c.id);
        // Paging cases are expected in multiples of what is visible, so a first of 1 means one
        // full view of rows or columns; the other cases count single steps.
        int page = c.pageAlong ? (c.presses.front().bar == Down ? rows : columns) : 1;
        int first = c.id == ITEMS ? after.topIndex : c.presses.front().bar == Down ? after.firstLine : after.firstColumn;
        EXPECT_EQ(first, c.first * page);
        EXPECT_EQ(after.selection, before.selection);
        EXPECT_EQ(after.caretLine, before.caretLine);
        EXPECT_EQ(after.caretColumn, before.caretColumn);
        EXPECT_EQ(after.selectionStart, before.selectionStart);
        EXPECT_EQ(after.selectionEnd, before.selectionEnd);
        std::vector<Logged> got = messages.take();
        EXPECT_TRUE(got.empty()) << describe(got);
    }
}

// Limits, buffer sizes and selections are given in bytes, and each of them can fall inside a
// character. The tables put the boundary before, within and after multi-byte characters to show
// that none is ever split.
TEST_F(Controls, LimitsAndBuffersKeepWholeCharacters)
{
    // A limit in bytes: typing, pasting and EM_REPLACESEL stop before the character that would not fit.
    const struct {
        size_t limit;
        std::string typed;
        std::string held;
    } limits[] = {
        {5, "abcdë", "abcd"}, {6, "abcdë", "abcdë"}, {5, "日本", "日"}, {6, "日本語", "日本"}, {3, "😀", ""}, {4, "😀😀", "😀"},
    };
    for (const auto& l : limits) {
        SCOPED_TRACE(l.typed + " into " + std::to_string(l.limit));
        ASSERT_TRUE(headless::replaceText(item(NAME), ""));
        SendDlgItemMessage(dialog, NAME, EM_LIMITTEXT, l.limit, 0);
        messages.take();
        headless::typeText(l.typed);
        ASSERT_TRUE(headless::waitForIdle());
        EXPECT_EQ(text(NAME), l.held) << "typed";
        // When something was refused, the last notice must be EN_MAXTEXT. "abcdë" is six bytes, so
        // a limit of 5 stops at "abcd": the two-byte ë does not fit into the one byte left.
        if (l.held != l.typed) {
            EXPECT_EQ(messages.take().back(), notice(NAME, EN_MAXTEXT));
        }

        inputClipboardText(l.typed);
        // Select all first, so that the paste replaces the text just typed and has the whole limit
        // to itself.
        headless::pressChar('a', MOD_CONTROL);
        headless::pressChar('v', MOD_CONTROL);
        ASSERT_TRUE(headless::waitForIdle());
        EXPECT_EQ(text(NAME), l.held) << "pasted";

        SetDlgItemText(dialog, NAME, "");
        // Unlike setting the text as a whole, EM_REPLACESEL keeps to the limit, so it must stop at
        // the same character as typing and pasting did.
        SendDlgItemMessage(dialog, NAME, EM_REPLACESEL, 0, reinterpret_cast<LPARAM>(l.typed.c_str()));
        EXPECT_EQ(text(NAME), l.held) << "replaced";
    }
    // Lifts the 4-byte limit left by the last row.
    SendDlgItemMessage(dialog, NAME, EM_LIMITTEXT, 0, 0);

    // A short buffer gets the whole characters that fit, and the count of their bytes.
    SetDlgItemText(dialog, NAME, "Zoë日");
    // The size includes the terminator. "Zoë日" is 1 + 1 + 2 + 3 = 7 bytes and needs 8; a size of 4
    // leaves room for three bytes, but ë would need the third and a fourth, so only "Zo" comes
    // back.
    const struct {
        int size;
        std::string got;
    } buffers[] = {{1, ""}, {3, "Zo"}, {4, "Zo"}, {5, "Zoë"}, {7, "Zoë"}, {8, "Zoë日"}, {20, "Zoë日"}};
    for (const auto& b : buffers) {
        SCOPED_TRACE(b.size);
        char buffer[32];
        // Filled with a letter so that a missing terminator would show up as extra text in the
        // comparison.
        memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(GetWindowText(item(NAME), buffer, b.size), static_cast<int>(b.got.size()));
        EXPECT_EQ(std::string(buffer), b.got);
        memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(GetDlgItemText(dialog, NAME, buffer, b.size), b.got.size());
        EXPECT_EQ(std::string(buffer), b.got);
    }
    EXPECT_EQ(GetWindowTextLength(item(NAME)), 7) << "the program's lengths count bytes";

    SetDlgItemText(dialog, BODY, "äb\r\nc");
    // EM_GETLINE reads the buffer's size from its first word, which has to be written before each
    // call because the text overwrites it. The copied line gets no terminator, so the check
    // further down takes exactly two bytes.
    char line[8] = {};
    *reinterpret_cast<WORD*>(line) = 1;
    EXPECT_EQ(SendDlgItemMessage(dialog, BODY, EM_GETLINE, 0, reinterpret_cast<LPARAM>(line)), 0) << "half of ä is no text";
    *reinterpret_cast<WORD*>(line) = 2;
    EXPECT_EQ(SendDlgItemMessage(dialog, BODY, EM_GETLINE, 0, reinterpret_cast<LPARAM>(line)), 2);
    EXPECT_EQ(std::string(line, 2), "ä");

    // A selection set in bytes inside a character starts before it.
    SetDlgItemText(dialog, NAME, "aäb");
    // In "aäb" the ä occupies bytes 1 and 2. Offset 2 lies inside it and moves back to 1; offset 3
    // is already a boundary and stays.
    SendDlgItemMessage(dialog, NAME, EM_SETSEL, 2, 3);
    DWORD start = 0, end = 0;
    SendDlgItemMessage(dialog, NAME, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    EXPECT_EQ(start, 1u);
    EXPECT_EQ(end, 3u);
}

TEST_F(Controls, TheClipboardCopiesCutsAndPastesWithinTheModel)
{
    inputClipboardText("");
    ASSERT_TRUE(headless::replaceText(item(NAME), "Grüße Welt"));
    // Clears the front-end's records, so that the list of copies checked below holds only what
    // this Ctrl+C adds.
    headless::clearHistory();
    // Ctrl+A, Ctrl+C: the model's clipboard holds the text, and the front-end hears of it.
    headless::pressChar('a', MOD_CONTROL);
    headless::pressChar('c', MOD_CONTROL);
    ASSERT_TRUE(headless::waitForIdle());
    EXPECT_EQ(clipboardText(), "Grüße Welt");
    EXPECT_EQ(headless::clipboardCopies(), std::vector<std::string>{"Grüße Welt"});
    EXPECT_EQ(text(NAME), "Grüße Welt");

    const struct {
        const char* what;
        std::vector<Step> steps;
        std::string held;
        std::string clipboard;
    } cases[] = {
        {"Ctrl+X", {press(VK_HOME), press(VK_RIGHT, MOD_SHIFT), press(VK_RIGHT, MOD_SHIFT), press(VK_RIGHT, MOD_SHIFT), Step{0, 0, "\x18"}},
         "ße Welt", "Grü"},
        {"Shift+Del", {press(VK_END), press(VK_LEFT, MOD_SHIFT | MOD_CONTROL), press(VK_DELETE, MOD_SHIFT)}, "Grüße ", "Welt"},
        {"Ctrl+Ins", {press(VK_HOME), press(VK_END, MOD_SHIFT), press(VK_INSERT, MOD_CONTROL)}, "Grüße Welt", "Grüße Welt"},
        {"Ctrl+V", {press(VK_HOME), Step{0, 0, "\x16"}}, "Grüße WeltGrüße Welt", "Grüße Welt"},
        {"Shift+Ins", {press(VK_END), press(VK_INSERT, MOD_SHIFT)}, "Grüße WeltGrüße Welt", "Grüße Welt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(headless::replaceText(item(NAME), "Grüße Welt"));
        // Set afresh for each row, since the cutting rows leave only part of the text on the
        // clipboard and the pasting rows need all of it.
        inputClipboardText("Grüße Welt");
        perform(c.steps);
        ASSERT_TRUE(headless::waitForIdle());
        EXPECT_EQ(text(NAME), c.held);
        EXPECT_EQ(clipboardText(), c.clipboard);
    }

    // The messages do what the keys do.
    ASSERT_TRUE(headless::replaceText(item(NAME), "日本語"));
    // Offsets are bytes and each of these characters takes three, so 3 to 6 is exactly the middle
    // one.
    SendDlgItemMessage(dialog, NAME, EM_SETSEL, 3, 6);
    SendDlgItemMessage(dialog, NAME, WM_CUT, 0, 0);
    EXPECT_EQ(text(NAME), "日語");
    EXPECT_EQ(clipboardText(), "本");
    SendDlgItemMessage(dialog, NAME, EM_SETSEL, 0, 0);
    SendDlgItemMessage(dialog, NAME, WM_PASTE, 0, 0);
    EXPECT_EQ(text(NAME), "本日語");
    SendDlgItemMessage(dialog, NAME, EM_SETSEL, 0, -1);
    SendDlgItemMessage(dialog, NAME, WM_COPY, 0, 0);
    EXPECT_EQ(clipboardText(), "本日語");
    // The text is now 本日語, so the same offsets select 日, and only that goes.
    SendDlgItemMessage(dialog, NAME, EM_SETSEL, 3, 6);
    SendDlgItemMessage(dialog, NAME, WM_CLEAR, 0, 0);
    EXPECT_EQ(text(NAME), "本語");
    EXPECT_EQ(clipboardText(), "本日語") << "clearing copies nothing";

    // Text from elsewhere: stray bytes dropped; a single-line field takes its
    // first line, a multi-line one every line with CR LF.
    inputClipboardText("one\xFF\ntwo\r\nthree");
    // The clipboard drops the stray byte but keeps the mixed line ends as they came; turning them
    // into CR LF, or stopping at the first line, is left to the field that pastes.
    EXPECT_EQ(clipboardText(), "one\ntwo\r\nthree");
    ASSERT_TRUE(headless::replaceText(item(NAME), ""));
    headless::pressChar('v', MOD_CONTROL);
    headless::click(item(BODY));
    headless::pressChar('v', MOD_CONTROL);
    ASSERT_TRUE(headless::waitForIdle());
    EXPECT_EQ(text(NAME), "one");
    EXPECT_EQ(text(BODY), "one\r\ntwo\r\nthree");
}

TEST_F(Controls, APasswordFieldShowsACharacterPerCharacterAndNeverCopies)
{
    // A marker: if any of the attempts below copied something, the clipboard would no longer hold
    // this text at the end.
    inputClipboardText("before");
    ASSERT_TRUE(headless::replaceText(item(SECRET), "pä日"));
    ControlView shown = view(SECRET);
    EXPECT_EQ(shown.text, "***");
    EXPECT_EQ(shown.caretColumn, 3);
    headless::clearHistory();
    // Each attempt selects everything, from the end back to the start, and then tries Ctrl+C,
    // Ctrl+X or Ctrl+Ins. The text is checked after each one, because a refused cut must not
    // delete either.
    const std::vector<Step> tries[] = {
        {press(VK_END), press(VK_HOME, MOD_SHIFT), Step{0, 0, "\x03"}},
        {press(VK_END), press(VK_HOME, MOD_SHIFT), Step{0, 0, "\x18"}},
        {press(VK_END), press(VK_HOME, MOD_SHIFT), press(VK_INSERT, MOD_CONTROL)},
    };
    for (const auto& steps : tries) {
        perform(steps);
        ASSERT_TRUE(headless::waitForIdle());
        EXPECT_EQ(text(SECRET), "pä日");
    }
    // The messages must refuse as the keys do. The selection made here is still in place for the
    // Shift+Del that follows.
    SendDlgItemMessage(dialog, SECRET, EM_SETSEL, 0, -1);
    SendDlgItemMessage(dialog, SECRET, WM_COPY, 0, 0);
    SendDlgItemMessage(dialog, SECRET, WM_CUT, 0, 0);
    EXPECT_EQ(text(SECRET), "pä日");
    // Shift+Del deletes the selection without copying it.
    headless::pressKey(VK_DELETE, MOD_SHIFT);
    ASSERT_TRUE(headless::waitForIdle());
    EXPECT_EQ(text(SECRET), "");
    EXPECT_EQ(clipboardText(), "before");
    EXPECT_TRUE(headless::clipboardCopies().empty());
}

// A character beyond ASCII whose code's low byte is a letter ('Ł' is U+0141,
// 'A' 0x41) is no mnemonic and no list's type-ahead.
TEST_F(Controls, CharactersBeyondAsciiAreNeverKeysOfTheDialog)
{
    // Puts the focus on a control that takes no text, where a typed letter is tried as a mnemonic.
    // The click also ticks the box and sends its notice, which is taken out of the log before the
    // real check.
    headless::click(item(ENABLE));
    ASSERT_TRUE(headless::waitForIdle());
    messages.take();
    headless::typeText("\xC5\x81\xC5\x82");  // 'Ł' and 'ł': U+0141 and U+0142, like &Apply's 'A' and &Body's 'B'
    ASSERT_TRUE(headless::waitForIdle());
    EXPECT_EQ(headless::focusWindow(), item(ENABLE)) << "&Body took no mnemonic";
    EXPECT_EQ(messages.take(), std::vector<Logged>{}) << "&Apply was not pressed";

    add(ITEMS, LB_ADDSTRING, {"apple", "banana"});
    headless::click(item(ITEMS));
    ASSERT_TRUE(headless::waitForIdle());
    // The click may have selected an item, so the test compares with whatever is chosen now and
    // does not assume that nothing is. Cut to its low byte, U+0142 would be 'B' and jump to
    // "banana".
    int before = view(ITEMS).selection;
    headless::typeText("\xC5\x82");
    ASSERT_TRUE(headless::waitForIdle());
    EXPECT_EQ(view(ITEMS).selection, before) << "the list did not jump to banana";
}

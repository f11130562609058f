// Threads and modal loops as the programs use them: a worker reporting on the
// status line while the main thread sits in a box, a modal dialog on a worker
// while the main window's timer goes on, a worker's box that holds only the
// worker; message boxes and their answers; the open-file dialog; the end of
// the session.
#include "platform/ui/tests/ui_test_support.h"

#include "tests/fixtures/process.h"
#include "tests/support/temp_dir.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

using namespace std::chrono;

// Private messages, numbered from WM_USER so that they stay clear of the system's own. The tests
// post SHOW_BOX and either send or post PING, depending on whether they want the reply.
constexpr UINT SHOW_BOX = WM_USER + 20;
constexpr UINT PING = WM_USER + 21;
constexpr int SUBJECT = 1021;

// Shared between the window's thread, which fills it from frameProcedure, and the test and worker
// threads, which read it. The counters and flags are atomic for that reason, while session is a
// plain vector and must be touched only with lock held. The two handles are plain too: they are
// set while the window is created, before a test body starts.
struct Frame {
    HWND window = nullptr;
    HWND statusBar = nullptr;
    std::atomic<int> ticks{0};
    std::atomic<int> pings{0};
    // Stays 0 until the box started by SHOW_BOX has returned, and 0 is no button's answer, so an
    // early read cannot pass for one.
    std::atomic<int> boxAnswer{0};
    std::atomic<bool> allowEnd{true};
    std::vector<std::pair<UINT, WPARAM>> session;  // WM_QUERYENDSESSION and WM_ENDSESSION, in order
    std::mutex lock;
};

// The window procedure is a plain function with no object of its own, so it reaches the current
// fixture's state through this pointer. It must be set before the window is created and stay set
// until the window is destroyed.
Frame* frame = nullptr;

// Runs on the thread that created the window, whichever thread sent the message. A sender from
// another thread therefore waits until that thread gets round to dispatching, which several tests
// rely on.
LRESULT frameProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CREATE:
        // Created here so that the status bar exists before the first WM_SIZE is forwarded to it.
        // Returning 0 lets the creation go on; -1 would abort it.
        frame->statusBar = CreateStatusWindow(WS_CHILD | WS_VISIBLE | WS_BORDER, "", hwnd, 9000);
        return 0;
    case WM_SIZE:
        // A status bar works out its own place from its parent's size when it receives WM_SIZE, so
        // passing the message on is all the layout needed.
        SendMessage(frame->statusBar, WM_SIZE, wParam, lParam);
        return 0;
    case WM_TIMER:
        ++frame->ticks;
        return 0;
    case PING:
        ++frame->pings;
        // The reply is the count including this ping: the first sender in a test gets 1. A test
        // can thus tell from the answer alone that the procedure ran, and how often.
        return frame->pings;
    case SHOW_BOX:
        // MessageBox runs its own message loop inside this call, so the procedure stays nested
        // here until the box is answered, and the store into boxAnswer happens only after that.
        frame->boxAnswer = MessageBox(hwnd, "Save current configuration?", "Rowcaster", MB_YESNO);
        return 0;
    case WM_QUERYENDSESSION: {
        std::lock_guard<std::mutex> hold(frame->lock);
        // The two messages carry their news in different parameters: the query has its reason in
        // lParam, the outcome has its verdict in wParam. Both go into the second field, so a
        // refused log-off reads as {WM_QUERYENDSESSION, ENDSESSION_LOGOFF} followed by
        // {WM_ENDSESSION, FALSE}.
        frame->session.emplace_back(message, static_cast<WPARAM>(lParam));
        return frame->allowEnd ? TRUE : FALSE;
    }
    case WM_ENDSESSION: {
        std::lock_guard<std::mutex> hold(frame->lock);
        frame->session.emplace_back(message, wParam);
        return 0;
    }
    default:
        // The window is made from a dialog template but has its own class, so the default handling
        // must be the dialog manager's, not DefWindowProc.
        return DefDlgProc(hwnd, message, wParam, lParam);
    }
}

// What the programs' report channels come to in the window system, as the
// application frame plugs them in: the status line is the status bar's first
// pane, boxes belong to the main window.
void showStatus(const char* text)
{
    // The parameter combines the pane number in the low byte, here 0, with the drawing style above
    // it. The text is sent, not posted, so the caller's buffer need only live until the call
    // returns.
    SendMessage(frame->statusBar, SB_SETTEXT, 0 | SBT_POPOUT, reinterpret_cast<LPARAM>(text));
}
int messageBox(const char* text, const char* title, UINT style)
{
    return MessageBox(frame->window, text, title, style);
}
void showErrorBox(const char* text)
{
    messageBox(text, "Error", MB_OK | MB_ICONERROR);
}

// Runs on the thread that called DialogBoxParam, which in these tests is a worker. The value given
// to EndDialog becomes that call's result: 1 for OK, 0 for Cancel.
INT_PTR queryProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    // Room for the 80 characters the edit field is limited to below, plus the terminating null.
    // Changing one number means changing the other.
    static char subject[81];
    switch (message) {
    case WM_INITDIALOG:
        SendDlgItemMessage(dialog, SUBJECT, EM_LIMITTEXT, 80, 0);
        // TRUE leaves it to the dialog manager to set the focus to the first control, so typed
        // keys have somewhere to go without a click.
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK) {
            GetDlgItemText(dialog, SUBJECT, subject, sizeof subject);
            // The status text is sent before the dialog ends, so it is already recorded when
            // DialogBoxParam returns and the worker can be joined.
            showStatus(subject);
            EndDialog(dialog, 1);
        } else if (LOWORD(wParam) == IDCANCEL) {
            EndDialog(dialog, 0);
        }
        return TRUE;
    default:
        return FALSE;
    }
}

// Gives each test a main window living on its own thread, so the test's thread is free to play the
// person or to start workers. The state is declared before the thread object and is therefore
// destroyed after it.
class Threads : public UiTest {
protected:
    Frame state;
    std::unique_ptr<UiThread> ui;

    void SetUp() override
    {
        UiTest::SetUp();
        frame = &state;
        // A window class can be registered once per process under one name; a second attempt
        // fails. The static keeps the first result, so later tests in the same run reuse the
        // class.
        static bool registered = [] {
            WNDCLASS windowClass{};
            windowClass.lpfnWndProc = frameProcedure;
            // DefDlgProc keeps its own data in the window's extra bytes, so a class that falls
            // back on it must reserve DLGWINDOWEXTRA.
            windowClass.cbWndExtra = DLGWINDOWEXTRA;
            windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(LTGRAY_BRUSH));
            windowClass.lpszClassName = "TEST_FRAME_CLASS";
            return RegisterClass(&windowClass) != 0;
        }();
        ASSERT_TRUE(registered);
        ui = std::make_unique<UiThread>([this] {
            // No dialog procedure is passed: the messages are answered by frameProcedure, which
            // belongs to the registered class.
            state.window = CreateDialog(nullptr, "TESTMAIN", nullptr, nullptr);
            ShowWindow(state.window, SW_SHOW);
        });
        // The handle is known only after the start function has run, so it is handed over in a
        // second step, on the window's own thread.
        ui->run([this] { ui->setDialog(state.window); });
        headless::waitForIdle();
    }
    void TearDown() override
    {
        // The test that ends the session has already let go of the thread, so there may be nothing
        // left to destroy. Otherwise the window must be destroyed on the thread that created it,
        // since DestroyWindow fails from another one.
        if (ui) {
            ui->run([this] { DestroyWindow(state.window); });
            ui.reset();
        }
        // Cleared only once the thread is gone, because frameProcedure still uses the pointer
        // while the window is being destroyed.
        frame = nullptr;
        UiTest::TearDown();
    }
};

}

TEST_F(Threads, AWorkersStatusTextGetsThroughWhileTheMainThreadSitsInABox)
{
    headless::setBoxPolicy(headless::BoxPolicy::Scripted);
    // Posted, because a send would not return until the box was answered, and the answer comes
    // from this same thread further down.
    PostMessage(state.window, SHOW_BOX, 0, 0);
    auto box = headless::waitForBox(5000);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->owner, state.window);
    EXPECT_FALSE(IsWindowEnabled(state.window)) << "the box holds its owner";

    std::atomic<bool> returned{false};
    std::thread worker([&] {
        showStatus("Connecting to database...");
        returned = true;
    });
    // The join comes before the box is answered. If the status text had to wait for the box to
    // close, the test would hang here.
    worker.join();
    EXPECT_TRUE(returned);
    EXPECT_EQ(headless::statusTexts(), (std::vector<std::string>{"Connecting to database..."}));
    EXPECT_TRUE(headless::boxes().back().open) << "the box is still up";

    ASSERT_TRUE(headless::answerBox(IDNO));
    // answerBox starts the closing; the window's thread must still return from MessageBox and
    // store the answer before it can be compared.
    ASSERT_TRUE(headless::waitForIdle());
    EXPECT_EQ(state.boxAnswer.load(), IDNO);
    EXPECT_TRUE(IsWindowEnabled(state.window));
}

// A worker reads a check box and sets the status line of a window whose
// thread is busy: both are the built-in controls' own state, so the worker
// does not wait; a message the window's own procedure must answer does.
TEST_F(Threads, AWorkerReadsACheckBoxAndSetsTheStatusLineWhileTheWindowsThreadIsBusy)
{
    HWND box = nullptr;
    ui->run([&] {
        box = CreateWindowEx(0, "Button", "&Delete", WS_CHILD | WS_VISIBLE | BS_AUTOCHECKBOX | WS_TABSTOP, 50, 30, 60,
                             10, state.window, reinterpret_cast<HMENU>(1017), nullptr, nullptr);
        SendMessage(box, BM_SETCHECK, BST_CHECKED, 0);
    });
    ASSERT_TRUE(box);

    std::atomic<bool> release{false};
    std::atomic<bool> busy{false};
    // Posted so that this thread goes on while the work runs; run would wait for it to finish. The
    // loop gives up after 5000 naps of a millisecond, and busy then drops to false, which the
    // check below would notice.
    ui->post([&] {
        busy = true;
        for (int i = 0; i < 5000 && !release; ++i)
            std::this_thread::sleep_for(milliseconds(1));
        busy = false;
    });
    for (int i = 0; i < 5000 && !busy; ++i)
        std::this_thread::sleep_for(milliseconds(1));
    ASSERT_TRUE(busy);

    std::atomic<LRESULT> checked{-1};
    std::atomic<bool> statusShown{false};
    std::atomic<LRESULT> pinged{-1};
    // The order matters: the two calls that should not wait come first and are marked by
    // statusShown, then the ping blocks the worker. The -1 in pinged means that no reply has come
    // yet, as real replies start at 1.
    std::thread worker([&] {
        checked = IsDlgButtonChecked(state.window, 1017);
        showStatus("1 SQL statement processed.");
        statusShown = true;
        pinged = SendMessage(state.window, PING, 0, 0);
    });
    for (int i = 0; i < 5000 && !statusShown; ++i)
        std::this_thread::sleep_for(milliseconds(1));
    EXPECT_TRUE(busy) << "the window's thread was still in its work";
    EXPECT_EQ(checked.load(), BST_CHECKED);
    EXPECT_TRUE(statusShown);
    char text[64] = "";
    SendMessage(state.statusBar, SB_GETTEXT, 0, reinterpret_cast<LPARAM>(text));
    EXPECT_STREQ(text, "1 SQL statement processed.");
    // A short grace period, so that a ping wrongly answered without the window's thread has time
    // to show up before the check.
    std::this_thread::sleep_for(milliseconds(20));
    EXPECT_EQ(pinged.load(), -1) << "the frame's own message waits for its thread";

    // Ends the work; the window's thread returns to its loop and answers the waiting ping, which
    // lets the worker finish.
    release = true;
    worker.join();
    EXPECT_EQ(pinged.load(), 1);
    ui->run([&] { DestroyWindow(box); });
}

TEST_F(Threads, AModalDialogOnAWorkerLeavesTheMainWindowsTimerRunning)
{
    HWND focusBefore = headless::focusWindow();
    // With a period of 10 ms, the 120 ms pause below could bring about 12 ticks. Asking for 4
    // leaves room for a loaded machine while still failing if the timer stands still.
    ui->run([this] { SetTimer(state.window, 1, 10, nullptr); });
    INT_PTR result = -2;
    DWORD dialogThread = 0;
    std::thread worker([&] {
        // The dialog is created on the calling thread and its loop runs there. The main window is
        // only the owner: it is disabled for input, but its own thread goes on dispatching.
        result = DialogBoxParam(nullptr, "WorkerQuery", state.window, queryProcedure, 0);
        dialogThread = GetCurrentThreadId();
    });
    HWND dialog = headless::findWindow("Worker Query", 5000);
    ASSERT_NE(dialog, nullptr);
    EXPECT_NE(GetWindowThreadProcessId(dialog, nullptr), ui->id());
    EXPECT_FALSE(IsWindowEnabled(state.window));
    // For an owned top-level window GetParent returns the owner, so this does not mean that the
    // dialog is a child window.
    EXPECT_EQ(GetParent(dialog), state.window) << "owned by the main window";

    int ticksBefore = state.ticks;
    std::this_thread::sleep_for(milliseconds(120));
    EXPECT_GE(state.ticks - ticksBefore, 4) << "the main window's timer goes on";

    // Keys go to the dialog, the front window.
    ASSERT_TRUE(headless::waitForIdle());
    // The line end acts as Enter and presses the default button, so queryProcedure copies the text
    // to the status line and ends the dialog with 1.
    headless::typeText("Monthly news\n");
    // result is a plain variable written by the worker; joining first is what makes reading it
    // below valid.
    worker.join();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(headless::statusTexts().back(), "Monthly news");
    ASSERT_TRUE(headless::waitForIdle());
    EXPECT_TRUE(IsWindowEnabled(state.window));
    EXPECT_EQ(headless::activeWindow(), state.window);
    EXPECT_EQ(headless::focusWindow(), focusBefore) << "the main window's focus comes back";
    ui->run([this] { KillTimer(state.window, 1); });
    (void)dialogThread;
}

TEST_F(Threads, AWorkersErrorBoxHoldsOnlyTheWorker)
{
    headless::setBoxPolicy(headless::BoxPolicy::Scripted);
    std::atomic<bool> workerDone{false};
    std::thread worker([&] {
        showErrorBox("Cant connect to dataset \"nowhere\"");
        workerDone = true;
    });
    auto box = headless::waitForBox(5000);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->caption, "Error");
    EXPECT_EQ(box->style, MB_OK | MB_ICONERROR);

    // The main thread answers sends and handles posted messages meanwhile.
    EXPECT_EQ(SendMessage(state.window, PING, 0, 0), 1);
    // The ping sent just before was the first, so this posted one brings the count to 2. A post
    // gives no reply, hence the wait for idle before reading pings.
    PostMessage(state.window, PING, 0, 0);
    ASSERT_TRUE(headless::waitForIdle());
    EXPECT_EQ(state.pings.load(), 2);
    EXPECT_FALSE(workerDone);

    Snapshot snapshot = takeSnapshot();
    const WindowView* view = snapshot.window(box->box);
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->messageBox);
    EXPECT_TRUE(view->active);
    // The snapshot lists windows from bottom to top, so the last entry is the front one.
    EXPECT_EQ(snapshot.windows.back().hwnd, box->box) << "the box is on top";
    // Disabled means that the window takes no mouse or keyboard input; messages still reach it, as
    // the two pings showed.
    EXPECT_FALSE(snapshot.window(state.window)->enabled);

    headless::pressKey(VK_RETURN);
    worker.join();
    EXPECT_TRUE(workerDone);
    EXPECT_EQ(headless::boxes().back().answer, IDOK);
}

TEST_F(Threads, MessageBoxesAnswerTheKeysTheirButtonsAndPolicySay)
{
    headless::setBoxPolicy(headless::BoxPolicy::Scripted);
    struct Case {
        const char* name;
        UINT style;
        // Each entry uses one half: a virtual key with character 0, or a character with key 0.
        // {VK_ESCAPE, 0}, {0, 'n'} is Escape followed by the letter n.
        std::vector<std::pair<UINT, char>> keys;
        int answer;
    } cases[] = {
        {"Enter on OK", MB_OK | MB_ICONERROR, {{VK_RETURN, 0}}, IDOK},
        {"Escape in a box with only OK", MB_OK, {{VK_ESCAPE, 0}}, IDOK},
        {"Enter takes the first button by default", MB_YESNO, {{VK_RETURN, 0}}, IDYES},
        {"Enter takes the second button when it is the default", MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2, {{VK_RETURN, 0}}, IDNO},
        {"Escape does nothing without Cancel; a letter answers", MB_YESNO, {{VK_ESCAPE, 0}, {0, 'n'}}, IDNO},
        {"Tab moves to the other button", MB_YESNO | MB_DEFBUTTON2, {{VK_TAB, 0}, {VK_RETURN, 0}}, IDYES},
        {"Escape is Cancel where there is one", MB_OKCANCEL | MB_ICONINFORMATION, {{VK_ESCAPE, 0}}, IDCANCEL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int answer = 0;
        // MessageBox blocks its caller, so it runs on a worker while this thread presses the keys.
        // A case whose keys answer nothing would stop at the join below.
        std::thread worker([&] { answer = MessageBox(state.window, "Question?", "Title", c.style); });
        auto box = headless::waitForBox(5000);
        ASSERT_TRUE(box);
        ASSERT_TRUE(headless::waitForIdle());
        for (auto [vk, character] : c.keys) {
            if (character)
                headless::pressChar(character);
            else
                headless::pressKey(vk);
        }
        worker.join();
        EXPECT_EQ(answer, c.answer);
    }

    // Without a person: the policies.
    struct Policy {
        headless::BoxPolicy policy;
        UINT style;
        int answer;
    } policies[] = {
        {headless::BoxPolicy::DefaultButton, MB_YESNO | MB_DEFBUTTON2, IDNO},
        {headless::BoxPolicy::DefaultButton, MB_YESNO, IDYES},
        {headless::BoxPolicy::Ok, MB_YESNO | MB_DEFBUTTON2, IDYES},
        {headless::BoxPolicy::Ok, MB_OKCANCEL | MB_DEFBUTTON2, IDOK},
    };
    // These policies answer without any key, so the boxes can be called directly on the test's
    // thread.
    for (const Policy& p : policies) {
        headless::setBoxPolicy(p.policy);
        EXPECT_EQ(messageBox("q", "t", p.style), p.answer);
    }
    headless::setBoxPolicy(headless::BoxPolicy::DefaultButton);
    // Scripted answers are used up in order and come before the policy: the second box gets Yes
    // although its default button is No. The third finds the script empty and gets its default,
    // No.
    headless::scriptAnswers({IDNO, IDYES});
    EXPECT_EQ(messageBox("first", "t", MB_YESNO), IDNO);
    EXPECT_EQ(messageBox("second", "t", MB_YESNO | MB_DEFBUTTON2), IDYES);
    EXPECT_EQ(messageBox("third", "t", MB_YESNO | MB_DEFBUTTON2), IDNO) << "the script ran out: the policy answers";
}

TEST_F(Threads, TheHeadlessFrontEndWritesStatusTextsAndBoxesToStandardError)
{
    TempDir dir;
    std::string path = dir.path() + "/stderr";
    // Text buffered so far must leave through the old descriptor, or it would end up in the file
    // and spoil the comparison.
    fflush(stderr);
    int saved = dup(2);
    int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Descriptor 2 now refers to the file on its own, so the extra descriptor can be closed. The
    // copy in saved is what brings the real standard error back afterwards.
    dup2(file, 2);
    close(file);
    headless::setEcho(true);
    showStatus("Mail process started.");
    showErrorBox("Host x not found.");
    // A text that brings its own line end still ends its line once.
    showStatus("Message 1 sent.\n");
    showStatus("Message 2 sent.\r\n");
    showStatus("");
    // The echo has to be written out while descriptor 2 still points at the file; after the switch
    // back it would be missing from the comparison.
    headless::flushEcho();
    headless::setEcho(false);
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "status: Mail process started.\nbox \"Error\": Host x not found.\n"
                          "status: Message 1 sent.\nstatus: Message 2 sent.\nstatus: \n");
}

namespace {

struct FileChoice {
    // Starts with values that no outcome tested here leaves behind: a finished dialog gives TRUE
    // or FALSE, and the errors compared are 0 and FNERR_BUFFERTOOSMALL.
    BOOL result = -1;
    DWORD error = 1;
    std::string file;
    std::string title;
    WORD offset = 0;
    WORD extension = 0;
};

// Runs the file dialog on the window's thread, where the call blocks, and meanwhile calls person
// with the dialog's handle on the test's thread. The filter is a list of name and pattern pairs,
// each ended by a null, with one more null after the last. The size is what the dialog is told
// about the 256-byte buffer, so it must not exceed 256.
FileChoice chooseFile(UiThread& ui, HWND owner, const std::function<void(HWND)>& person, DWORD size = 256,
                      const char* filter = "All Files\0*.*\0\0", const char* folder = nullptr, bool save = false)
{
    FileChoice choice;
    std::atomic<bool> done{false};
    ui.post([&] {
        char file[256] = "";
        char title[256] = "";
        OPENFILENAME request{};
        request.lStructSize = sizeof request;
        request.hwndOwner = owner;
        request.lpstrFilter = filter;
        // Counts from 1, so this picks the first name and pattern pair.
        request.nFilterIndex = 1;
        request.lpstrFile = file;
        request.nMaxFile = size;
        request.lpstrFileTitle = title;
        request.nMaxFileTitle = sizeof title;
        request.lpstrInitialDir = folder;
        if (save) {
            // Added when the typed name has no extension: "refused" comes back as "refused.txt".
            request.lpstrDefExt = "txt";
            request.Flags = OFN_LONGNAMES | OFN_PATHMUSTEXIST | OFN_OVERWRITEPROMPT;
            choice.result = GetSaveFileName(&request);
        } else {
            request.Flags = OFN_LONGNAMES | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST;
            choice.result = GetOpenFileName(&request);
        }
        // Tells a cancelled dialog from a failed one, since both return FALSE: 0 means cancelled.
        // The value belongs to the thread that ran the dialog, so it is read here and not by the
        // test.
        choice.error = CommDlgExtendedError();
        choice.file = file;
        choice.title = title;
        choice.offset = request.nFileOffset;
        choice.extension = request.nFileExtension;
        // Set last, so that once the waiting thread sees it, the plain fields of choice are
        // complete.
        done = true;
    });
    HWND dialog = headless::findWindow(save ? "Save As" : "Open", 5000);
    EXPECT_NE(dialog, nullptr);
    headless::waitForIdle();
    person(dialog);
    for (int i = 0; i < 500 && !done; ++i)
        std::this_thread::sleep_for(milliseconds(10));
    EXPECT_TRUE(done);
    return choice;
}

// Returns what the dialog's list shows at this moment, or an empty list if the control is not in
// the snapshot. After a change of folder or file type, callers poll it until the expected number
// of entries appears.
std::vector<std::string> listed(HWND dialog)
{
    Snapshot snapshot = takeSnapshot();
    const ControlView* list = snapshot.control(GetDlgItem(dialog, lst1));
    return list ? list->items : std::vector<std::string>{};
}

}

TEST_F(Threads, TheOpenFileDialogReturnsTheFullPathAndTheName)
{
    TempDir dir;
    writeFile(dir.path() + "/letter.txt", "Dear all");
    writeFile(dir.path() + "/notes.log", "x");
    mkdir((dir.path() + "/sub").c_str(), 0700);
    writeFile(dir.path() + "/sub/inner.txt", "y");

    // Typed: a name in the folder it opened on.
    FileChoice typed = chooseFile(*ui, state.window, [&](HWND dialog) {
        EXPECT_EQ(listed(dialog), (std::vector<std::string>{"[..]", "[sub]", "letter.txt", "notes.log"}));
        headless::typeInto(GetDlgItem(dialog, edt1), "letter.txt\n");
    }, 256, "All Files\0*.*\0\0", dir.path().c_str());
    EXPECT_EQ(typed.result, TRUE);
    EXPECT_EQ(typed.file, dir.path() + "/letter.txt");
    EXPECT_EQ(typed.title, "letter.txt");
    // Both offsets count from the start of the full path. For a folder "/tmp/a", 6 characters
    // long, the name in "/tmp/a/letter.txt" starts at 7 and the extension, after its dot, at 14.
    EXPECT_EQ(typed.offset, dir.path().size() + 1);
    EXPECT_EQ(typed.extension, dir.path().size() + 1 + strlen("letter."));

    // Chosen: into a folder by double click, then a file from the list.
    FileChoice listedChoice = chooseFile(*ui, state.window, [&](HWND dialog) {
        // Entry 1 is "[sub]", after "[..]". Once the folder has been opened, the same index stands
        // for "inner.txt", so the list must have changed before the next selection.
        headless::selectListItem(GetDlgItem(dialog, lst1), 1, true);
        headless::waitUntil([&](const Snapshot&) { return listed(dialog).size() == 2; }, 5000);
        EXPECT_EQ(listed(dialog), (std::vector<std::string>{"[..]", "inner.txt"}));
        headless::selectListItem(GetDlgItem(dialog, lst1), 1);
        headless::waitForIdle();
        headless::click(GetDlgItem(dialog, IDOK));
    }, 256, "All Files\0*.*\0\0", dir.path().c_str());
    EXPECT_EQ(listedChoice.result, TRUE);
    EXPECT_EQ(listedChoice.file, dir.path() + "/sub/inner.txt");

    // The file type's pattern decides what is listed.
    chooseFile(*ui, state.window, [&](HWND dialog) {
        EXPECT_EQ(listed(dialog), (std::vector<std::string>{"[..]", "[sub]", "letter.txt"}));
        headless::selectComboItem(GetDlgItem(dialog, cmb1), 1);
        // The second file type adds "notes.log" to the three entries, which makes four.
        headless::waitUntil([&](const Snapshot&) { return listed(dialog).size() == 4; }, 5000);
        headless::pressKey(VK_ESCAPE);
    }, 256, "Text\0*.txt\0All Files\0*.*\0\0", dir.path().c_str());

    // A file that must exist and does not: a warning, and the dialog stays.
    FileChoice missing = chooseFile(*ui, state.window, [&](HWND dialog) {
        headless::typeInto(GetDlgItem(dialog, edt1), "absent.txt\n");
        // The warning is answered by the policy, not by a key. Waiting until it is recorded and
        // closed keeps the next typing from arriving while the dialog is still held by it.
        headless::waitUntil([](const Snapshot&) { return headless::boxes().size() == 1 && !headless::boxes()[0].open; }, 5000);
        headless::typeInto(GetDlgItem(dialog, edt1), "nowhere/absent.txt\n");
        headless::waitUntil([](const Snapshot&) { return headless::boxes().size() == 2 && !headless::boxes()[1].open; }, 5000);
        headless::waitForIdle();
        EXPECT_NE(headless::findWindow("Open"), nullptr);
        headless::click(GetDlgItem(dialog, IDCANCEL));
    }, 256, "All Files\0*.*\0\0", dir.path().c_str());
    EXPECT_EQ(missing.result, FALSE);
    EXPECT_EQ(missing.error, 0u);
    std::vector<headless::BoxRecord> boxes = headless::boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].info.text, "absent.txt\nFile not found.\nCheck the file name and try again.");
    EXPECT_EQ(boxes[1].info.text, "nowhere/absent.txt\nThe folder does not exist.\nCheck the path and try again.");
    EXPECT_EQ(boxes[0].info.caption, "Open");

    // A buffer too small for the path.
    FileChoice small = chooseFile(*ui, state.window, [&](HWND dialog) {
        // The name alone has 10 characters, so no full path can fit into the 8 that the request
        // allows.
        headless::typeInto(GetDlgItem(dialog, edt1), "letter.txt\n");
    }, 8, "All Files\0*.*\0\0", dir.path().c_str());
    EXPECT_EQ(small.result, FALSE);
    EXPECT_EQ(small.error, FNERR_BUFFERTOOSMALL);
}

TEST_F(Threads, TheSaveFileDialogAsksBeforeReplacingAFile)
{
    TempDir dir;
    writeFile(dir.path() + "/kept.txt", "old");
    const char* filter = "Text\0*.txt\0\0";

    // A new name: the default extension added, no question.
    FileChoice fresh = chooseFile(*ui, state.window, [&](HWND dialog) {
        EXPECT_EQ(headless::viewOf(GetDlgItem(dialog, IDOK)).text, "&Save");
        headless::typeInto(GetDlgItem(dialog, edt1), "refused\n");
    }, 256, filter, dir.path().c_str(), true);
    EXPECT_EQ(fresh.result, TRUE);
    EXPECT_EQ(fresh.file, dir.path() + "/refused.txt");
    EXPECT_TRUE(headless::boxes().empty());

    // An existing file: No keeps the dialog open, Yes chooses it.
    headless::scriptAnswers({IDNO, IDYES});
    FileChoice replaced = chooseFile(*ui, state.window, [&](HWND dialog) {
        headless::typeInto(GetDlgItem(dialog, edt1), "kept.txt\n");
        headless::waitUntil([](const Snapshot&) { return headless::boxes().size() == 1 && !headless::boxes()[0].open; }, 5000);
        headless::waitForIdle();
        EXPECT_NE(headless::findWindow("Save As"), nullptr);
        // The Yes to this second question ends the dialog, so no wait is needed here; chooseFile
        // itself waits for the result.
        headless::typeInto(GetDlgItem(dialog, edt1), "kept.txt\n");
    }, 256, filter, dir.path().c_str(), true);
    EXPECT_EQ(replaced.result, TRUE);
    EXPECT_EQ(replaced.file, dir.path() + "/kept.txt");
    std::vector<headless::BoxRecord> boxes = headless::boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].info.text, dir.path() + "/kept.txt already exists.\nDo you want to replace it?");
    EXPECT_EQ(boxes[0].info.caption, "Save As");
    EXPECT_EQ(boxes[0].answer, IDNO);
    EXPECT_EQ(boxes[1].answer, IDYES);

    // A folder that is not there is refused; Cancel chooses nothing.
    FileChoice cancelled = chooseFile(*ui, state.window, [&](HWND dialog) {
        headless::typeInto(GetDlgItem(dialog, edt1), "nowhere/new.txt\n");
        // The records go on counting through the test: the two overwrite questions came first, so
        // this warning is the third, at index 2.
        headless::waitUntil([](const Snapshot&) { return headless::boxes().size() == 3 && !headless::boxes()[2].open; }, 5000);
        headless::waitForIdle();
        headless::click(GetDlgItem(dialog, IDCANCEL));
    }, 256, filter, dir.path().c_str(), true);
    EXPECT_EQ(cancelled.result, FALSE);
    EXPECT_EQ(cancelled.error, 0u);
    EXPECT_EQ(headless::boxes().back().info.text, "nowhere/new.txt\nThe folder does not exist.\nCheck the path and try again.");
    // The dialog only chooses a name. Even after Yes the file keeps its contents until the program
    // writes to it.
    EXPECT_EQ(readFile(dir.path() + "/kept.txt"), "old");
}

TEST_F(Threads, AnEndOfSessionRefusedKeepsTheProgramRunning)
{
    state.allowEnd = false;
    EXPECT_FALSE(requestSessionEnd(0));
    EXPECT_TRUE(IsWindow(state.window));
    EXPECT_EQ(SendMessage(state.window, PING, 0, 0), 1) << "the loop still runs";

    // The signals do the same, SIGHUP as a log-off.
    installSessionEndSignals();
    // The signal is dealt with asynchronously, so the loop below polls. The request above already
    // logged a query and a refusal, and this one adds two more, hence the 4.
    kill(getpid(), SIGHUP);
    for (int i = 0; i < 500; ++i) {
        {
            // The lock is held just for the look at the size and released before the sleep, so
            // that the window's thread can add its entries.
            std::lock_guard<std::mutex> hold(state.lock);
            if (state.session.size() >= 4)
                break;
        }
        std::this_thread::sleep_for(milliseconds(10));
    }
    {
        std::lock_guard<std::mutex> hold(state.lock);
        std::vector<std::pair<UINT, WPARAM>> expected = {
            {WM_QUERYENDSESSION, 0}, {WM_ENDSESSION, FALSE},
            {WM_QUERYENDSESSION, static_cast<WPARAM>(ENDSESSION_LOGOFF)}, {WM_ENDSESSION, FALSE},
        };
        EXPECT_EQ(state.session, expected);
    }
    EXPECT_TRUE(IsWindow(state.window));

    // Agreed: the main window's thread leaves its loop.
    state.allowEnd = true;
    kill(getpid(), SIGTERM);
    // Returns only when the window's thread has left its loop. The agreed request adds a query and
    // an outcome to the four entries before, so the WM_ENDSESSION with TRUE is the sixth, at index
    // 5.
    ui->join();
    EXPECT_EQ(ui->exitCode(), 0);
    {
        std::lock_guard<std::mutex> hold(state.lock);
        ASSERT_EQ(state.session.size(), 6u);
        EXPECT_EQ(state.session[5], (std::pair<UINT, WPARAM>{WM_ENDSESSION, TRUE}));
    }
    // The thread has ended and can run nothing more; letting go of it here makes TearDown skip
    // destroying the window on it.
    ui.reset();
}

TEST_F(Threads, NestedModalWindowsEachHoldOnlyTheirOwnOwner)
{
    headless::setBoxPolicy(headless::BoxPolicy::Scripted);
    INT_PTR result = -2;
    // The template is named in capitals here and in mixed case in the earlier test; resource names
    // are compared without regard to case.
    std::thread worker([&] { result = DialogBoxParam(nullptr, "WORKERQUERY", state.window, queryProcedure, 0); });
    HWND dialog = headless::findWindow("Worker Query", 5000);
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(headless::waitForIdle());

    // The dialog opens a box of its own, as the query builder opens its file dialog.
    std::atomic<int> answer{0};
    // A third thread opens the box, with the dialog as its owner. That makes a chain of main
    // window, dialog and box, in which each modal window disables just the one it belongs to.
    std::thread inner([&] { answer = MessageBox(dialog, "Inner", "Inner", MB_OKCANCEL); });
    auto box = headless::waitForBox(5000);
    ASSERT_TRUE(box);
    EXPECT_FALSE(IsWindowEnabled(dialog));
    EXPECT_FALSE(IsWindowEnabled(state.window));
    headless::answerBox(IDCANCEL);
    inner.join();
    EXPECT_EQ(answer.load(), IDCANCEL);
    ASSERT_TRUE(headless::waitForIdle());
    EXPECT_TRUE(IsWindowEnabled(dialog));
    EXPECT_FALSE(IsWindowEnabled(state.window)) << "still held by the dialog";
    EXPECT_EQ(headless::activeWindow(), dialog);

    // Escape reaches queryProcedure as IDCANCEL, which ends the dialog with 0; the starting value
    // of -2 would show a call that stored no result.
    headless::pressKey(VK_ESCAPE);
    worker.join();
    EXPECT_EQ(result, 0);
    ASSERT_TRUE(headless::waitForIdle());
    EXPECT_TRUE(IsWindowEnabled(state.window));
    EXPECT_EQ(headless::activeWindow(), state.window);
}

// Runs in a child process, since the behaviour under test ends the whole process. The child's
// output file is the only sign of how far it has got.
TEST(SessionEnd, ASecondSignalWhileTheWindowsAreAskedEndsTheProcessAtOnce)
{
    Watchdog watchdog;
    TempDir dir;
    std::string output = dir.file("child.log");
    ChildProcess child = spawnProcess({SESSION_CHILD}, output);
    ASSERT_TRUE(child.running());
    auto waitForText = [&](const std::string& text) {
        for (int i = 0; i < 1000; ++i) {
            if (readFile(output).find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(milliseconds(10));
        }
        return false;
    };
    // A signal sent before the child is ready could meet the default action and kill it outright,
    // so the test waits for its word first.
    ASSERT_TRUE(waitForText("ready"));
    kill(child.pid, SIGTERM);
    ASSERT_TRUE(waitForText("asked")) << "the first signal asks the main window";
    kill(child.pid, SIGTERM);
    int status = 0;
    pid_t ended = 0;
    for (int i = 0; i < 500 && ended == 0; ++i) {
        // With WNOHANG, waitpid returns 0 while the child still runs. Polling for about 5 seconds
        // makes a child that does not end fail the test instead of blocking it.
        ended = waitpid(child.pid, &status, WNOHANG);
        if (ended == 0)
            std::this_thread::sleep_for(milliseconds(10));
    }
    ASSERT_EQ(ended, child.pid);
    // The child must have exited by itself with a status, not been killed by the signal. The
    // status follows the shell's convention of 128 plus the signal number: SIGTERM is 15, giving
    // 143.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
}

// The application frame of one program, driven in process through the
// headless front-end as a person would drive it: the first and later starts,
// closing, the end of the session, the File menu's help texts, the About
// box, the keyboard and the colours. Compiled into each program's frame
// test, which describes its program in programUnderTest.
#include "common/tests/frame_cases.h"

#include "common/tests/settings_test_support.h"
#include "common/worker_state.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trace_capture.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

const ProgramUnderTest& program = programUnderTest;

// Upper bound for a single wait, not a delay: waitForEnd, for one, returns as soon as its
// condition holds, so only a failing run spends the full five seconds.
constexpr int WAIT_MS = 5000;

// Gives "<missing>" for an absent value, so a test can tell it from a value that exists but is
// empty, as after the first start.
std::string storedServer()
{
    std::optional<StoredValue> stored = storedValue(program.keyPath, program.serverValue);
    // c_str() cuts the data at its first NUL, so a terminator stored with the string takes no part
    // in the comparisons.
    return stored ? std::string(stored->data.c_str()) : "<missing>";
}

// Runs the program on its own thread, runner, while the test body acts as the user on the test
// thread. The two sides share ended and uiThread, both atomic, and the global processRunning and
// stopRequested flags. A test calls start() first, and may call it again only after waitForEnd()
// has succeeded.
class FrameCases : public UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        // Has to come before start(), so that the program finds its settings in this test's own
        // temporary directory and begins with no stored key.
        setenv(HIVE_PATH_VARIABLE, dir.file("hive.db").c_str(), 1);
        // Without a handler, the SIGTERM that some tests raise would kill the whole test process.
        installSessionEndSignals();
        processRunning = 0;
    }
    // Ends a program that is still running, either because the test leaves its window open or
    // because an assertion stopped it early. Destroying a std::thread that is still joinable would
    // call std::terminate.
    void TearDown() override
    {
        if (runner.joinable()) {
            // WM_QUIT ends the message loop directly, without the questions that closing the
            // window would ask and nobody would answer here.
            if (!ended)
                PostThreadMessage(uiThread, WM_QUIT, 0, 0);
            runner.join();
        }
        processRunning = 0;
        // Follows the join, so the program cannot lose its settings path while it is still
        // running.
        unsetenv(HIVE_PATH_VARIABLE);
        UiTest::TearDown();
    }

    // Starts the program and waits until it has loaded its settings.
    void start()
    {
        // Lets a test that starts the program twice compare the complete status list and trace of
        // the second run alone.
        headless::clearHistory();
        traced.clear();
        // Reset before the thread exists: a second start() finds it true from the previous run,
        // and a later reset could wipe out the new run's own result.
        ended = false;
        runner = std::thread([this] {
            // Recorded before the frame runs, because TearDown needs the id to post WM_QUIT to
            // this thread.
            uiThread = GetCurrentThreadId();
            runApplicationFrame(program.frame, SW_SHOW, nullptr);
            // Set after the frame has returned, so true means the program has finished, not merely
            // that its window has gone.
            ended = true;
        });
        mainWindow = headless::findWindow(program.caption, WAIT_MS);
        ASSERT_NE(mainWindow, nullptr);
        ASSERT_TRUE(headless::waitForIdle(WAIT_MS));
    }

    // Polls ended and joins the thread on success, which leaves runner free for another start().
    // On a timeout it returns false without joining, and TearDown then stops the program.
    bool waitForEnd()
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WAIT_MS);
        while (!ended && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!ended)
            return false;
        runner.join();
        return true;
    }

    // Waits for the next box, checks what it asks and answers it.
    void answer(const std::string& caption, const std::string& text, UINT style, int button)
    {
        // Each caller switches to BoxPolicy::Scripted before it causes the question. The function
        // returns void because ASSERT_TRUE leaves it with a plain return.
        std::optional<BoxInfo> box = headless::waitForBox(WAIT_MS);
        ASSERT_TRUE(box) << "no box asking " << text;
        EXPECT_EQ(box->caption, caption);
        EXPECT_EQ(box->text, text);
        EXPECT_EQ(box->style, style);
        // Passing the handle ties the answer to the box just checked, not to another that may have
        // opened since.
        EXPECT_TRUE(headless::answerBox(button, box->box));
    }
    void answerSaveQuestion(int button) { answer(SAVE_QUESTION_TITLE, SAVE_QUESTION, MB_YESNO, button); }
    void answerWarning(int button)
    {
        // MB_DEFBUTTON2 makes No the default, so a stray Enter does not agree to stop the process.
        // The style is compared as a whole, so a missing flag fails the test.
        answer("WARNING!", program.warning, MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2, button);
    }

    std::string field(int id)
    {
        char text[128] = "";
        GetDlgItemText(mainWindow, id, text, sizeof text);
        return text;
    }
    void typeServer(const std::string& text)
    {
        ASSERT_TRUE(headless::typeInto(headless::findControl(mainWindow, program.frame.serverField), text));
        // The typing is handled on the program's thread, so the helper waits until it has been
        // processed before the test saves or closes.
        ASSERT_TRUE(headless::waitForIdle(WAIT_MS));
    }

    TempDir dir;
    TraceCapture traced;
    std::thread runner;
    std::atomic<bool> ended{false};
    std::atomic<DWORD> uiThread{0};
    HWND mainWindow = nullptr;
};

TEST_F(FrameCases, FirstStartCreatesTheSettingsAndALaterStartShowsThem)
{
    start();
    EXPECT_EQ(headless::statusTexts(), (std::vector<std::string>{"Ready", "Registry entries updated."}));
    // rfind with position 0 is a prefix test: the trace must begin with these lines, while
    // whatever follows about the added entries is left open.
    EXPECT_EQ(traced.text().rfind(std::string(program.traceBeforeLoad) + "new key created; adding value entries...\n", 0), 0u)
        << traced.text();
    EXPECT_EQ(storedServer(), "");
    typeServer("mail.example.net");
    ASSERT_TRUE(headless::chooseMenuItem(mainWindow, program.saveCommand));
    ASSERT_TRUE(headless::waitForIdle(WAIT_MS));
    EXPECT_EQ(storedServer(), "mail.example.net");
    headless::setBoxPolicy(headless::BoxPolicy::Scripted);
    ASSERT_TRUE(headless::closeWindow(mainWindow));
    // Answering No proves that the value found by the second start came from the menu's save and
    // not from closing.
    answerSaveQuestion(IDNO);
    ASSERT_TRUE(waitForEnd());

    start();
    EXPECT_EQ(headless::statusTexts(), std::vector<std::string>{"Ready"});
    // Here the whole trace is compared, so the second start must not report a new key or added
    // entries.
    EXPECT_EQ(traced.text(), std::string(program.traceBeforeLoad) + "existing key opened.\n");
    EXPECT_EQ(field(program.frame.serverField), "mail.example.net");
}

// The close box and File > Exit ask the same question; only Yes writes, and
// its status text is the last one shown before the window goes.
TEST_F(FrameCases, ClosingAsksWhetherToSave)
{
    struct Case {
        const char* how;
        bool byMenu;
        int button;
    };
    for (const Case& c : {Case{"close box, Yes", false, IDYES}, Case{"close box, No", false, IDNO},
                          Case{"File > Exit, Yes", true, IDYES}, Case{"File > Exit, No", true, IDNO}}) {
        SCOPED_TRACE(c.how);
        // Written anew for each case, since a case answered with Yes leaves "typed.example"
        // behind. As the stored and typed names differ, the final value shows whether closing
        // wrote anything.
        storeValue(program.keyPath, program.serverValue, REG_SZ, withTerminator("stored.example"));
        start();
        headless::setBoxPolicy(headless::BoxPolicy::Scripted);
        typeServer("typed.example");
        // Drops the start-up messages, which can include "Registry entries updated." and would
        // upset the count of zero expected after No.
        headless::clearHistory();
        if (c.byMenu)
            ASSERT_TRUE(headless::chooseMenuItem(mainWindow, IDM_EXIT));
        else
            ASSERT_TRUE(headless::closeWindow(mainWindow));
        answerSaveQuestion(c.button);
        ASSERT_TRUE(waitForEnd());
        EXPECT_EQ(storedServer(), c.button == IDYES ? "typed.example" : "stored.example");
        std::vector<std::string> statuses = headless::statusTexts();
        if (c.button == IDYES) {
            ASSERT_FALSE(statuses.empty());
            EXPECT_EQ(statuses.back(), "Registry entries updated.");
        } else {
            EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "Registry entries updated."), 0);
        }
        EXPECT_EQ(headless::boxes().size(), 1u);
    }
}

// What the status line says while a closing window waits for its process.
std::string stoppingStatus()
{
    // A null stoppingStatus means that the program uses the common wording.
    const char* own = programUnderTest.frame.stoppingStatus;
    return own ? own : "Exiting when the running process has stopped...";
}

TEST_F(FrameCases, ClosingDuringABackgroundProcessWarnsFirst)
{
    start();
    headless::setBoxPolicy(headless::BoxPolicy::Scripted);
    // The test sets the flag itself and no real process runs, so the test decides exactly when the
    // process counts as stopped.
    processRunning = 1;
    ASSERT_TRUE(headless::closeWindow(mainWindow));
    // No ends the matter at the warning: the save question does not follow, and the flag must
    // still be 1 afterwards.
    answerWarning(IDNO);
    ASSERT_TRUE(headless::waitForIdle(WAIT_MS));
    EXPECT_TRUE(IsWindow(mainWindow));
    EXPECT_FALSE(ended);
    EXPECT_EQ(processRunning, 1);

    // Yes: the process is asked to stop, and the window stays, saying so,
    // until it has.
    ASSERT_TRUE(headless::chooseMenuItem(mainWindow, IDM_EXIT));
    answerWarning(IDYES);
    answerSaveQuestion(IDNO);
    ASSERT_TRUE(headless::waitForStatus(stoppingStatus(), WAIT_MS));
    // Something that must not happen cannot be waited for, so the pause gives the program time to
    // end too early before the checks below.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(stopRequested, 1);
    EXPECT_TRUE(IsWindow(mainWindow));
    EXPECT_FALSE(ended);
    // Clearing the flag is what lets the waiting window close; no further input is given.
    processRunning = 0;
    ASSERT_TRUE(waitForEnd());
    // Three boxes: the warning answered No, the warning answered Yes, and the save question. The
    // later end adds none.
    EXPECT_EQ(headless::boxes().size(), 3u);
}

// While the window waits for the process to stop (asked here by SIGTERM), a
// second request to close ends the program at once, without a question. (A
// second signal while the first is being answered ends the process itself.)
TEST_F(FrameCases, ASecondRequestWhileStoppingEndsAtOnce)
{
    start();
    headless::setBoxPolicy(headless::BoxPolicy::Scripted);
    processRunning = 1;
    raise(SIGTERM);
    answerWarning(IDYES);
    answerSaveQuestion(IDNO);
    ASSERT_TRUE(headless::waitForStatus(stoppingStatus(), WAIT_MS));
    EXPECT_TRUE(IsWindow(mainWindow));

    // processRunning is still 1 here, so the program ends because of this second request and not
    // because the process stopped.
    ASSERT_TRUE(headless::closeWindow(mainWindow));
    ASSERT_TRUE(waitForEnd());
    // Both boxes, the warning and the save question, belong to the first request.
    EXPECT_EQ(headless::boxes().size(), 2u);
    processRunning = 0;
    processRunning = 0;
}

// SIGTERM asks the main window whether the session may end, as logging off would.
TEST_F(FrameCases, EndOfSessionByASignal)
{
    // Zero can mark a box that is not expected because IDYES and IDNO are both nonzero.
    struct Case {
        const char* what;
        bool running;
        int warningAnswer;  // 0: no warning expected
        int saveAnswer;     // 0: no question expected
        bool ends;
    };
    const Case cases[] = {
        {"nothing running, Yes to saving", false, 0, IDYES, true},
        {"nothing running, No to saving", false, 0, IDNO, true},
        {"a process running, No to the warning", true, IDNO, 0, false},
        {"a process running, Yes to the warning", true, IDYES, IDNO, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        storeValue(program.keyPath, program.serverValue, REG_SZ, withTerminator("stored.example"));
        start();
        headless::setBoxPolicy(headless::BoxPolicy::Scripted);
        typeServer("typed.example");
        // Set before the signal, because the flag decides whether the warning comes ahead of the
        // save question.
        processRunning = c.running ? 1 : 0;
        raise(SIGTERM);
        if (c.warningAnswer)
            answerWarning(c.warningAnswer);
        if (c.saveAnswer)
            answerSaveQuestion(c.saveAnswer);
        if (c.ends && c.running) {
            // The session ends once the process has stopped.
            ASSERT_TRUE(headless::waitForStatus(stoppingStatus(), WAIT_MS));
            EXPECT_EQ(stopRequested, 1);
            EXPECT_TRUE(IsWindow(mainWindow));
            processRunning = 0;
            ASSERT_TRUE(waitForEnd());
        } else if (c.ends) {
            ASSERT_TRUE(waitForEnd());
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            ASSERT_TRUE(headless::waitForIdle(WAIT_MS));
            EXPECT_FALSE(ended);
            EXPECT_TRUE(IsWindow(mainWindow));
            // With the flag cleared, closing asks only the save question. The run must end here,
            // or the next case could not start the program again.
            processRunning = 0;
            ASSERT_TRUE(headless::closeWindow(mainWindow));
            answerSaveQuestion(IDNO);
            ASSERT_TRUE(waitForEnd());
        }
        // After No to the warning, saveAnswer is 0, so the stored name is expected unchanged, just
        // as after No to saving.
        EXPECT_EQ(storedServer(), c.saveAnswer == IDYES ? "typed.example" : "stored.example");
    }
}

TEST_F(FrameCases, TheFileMenuExplainsItsItems)
{
    start();
    headless::clearHistory();
    // Alt+F shows the menu's own text and then that of its first item; each Down moves on one
    // item, to About and then Exit. The first Escape closes the list and returns to the menu's
    // text, and the second leaves the menu, which empties the status line.
    headless::pressChar('f', MOD_ALT);
    headless::pressKey(VK_DOWN);
    headless::pressKey(VK_DOWN);
    headless::pressKey(VK_ESCAPE);
    headless::pressKey(VK_ESCAPE);
    ASSERT_TRUE(headless::waitForIdle(WAIT_MS));
    EXPECT_EQ(headless::statusTexts(),
              (std::vector<std::string>{"Save Configuration, About, and Exit", "Save current configuration",
                                        "About Rowcaster", "Exit Rowcaster", "Save Configuration, About, and Exit",
                                        ""}));
    EXPECT_TRUE(headless::boxes().empty());
    EXPECT_FALSE(ended);
}

TEST_F(FrameCases, TheAboutBoxShowsVersionAndBuild)
{
    start();
    for (UINT key : {VK_RETURN, VK_ESCAPE}) {
        SCOPED_TRACE(key == VK_RETURN ? "closed with Enter" : "closed with Escape");
        ASSERT_TRUE(headless::chooseMenuItem(mainWindow, IDM_ABOUT));
        HWND about = headless::findWindow("About Rowcaster", WAIT_MS);
        ASSERT_NE(about, nullptr);
        ASSERT_TRUE(headless::waitForIdle(WAIT_MS));
        char text[64] = "";
        GetDlgItemText(about, IDC_ABOUT_VERSION, text, sizeof text);
        EXPECT_STREQ(text, program.version);
        GetDlgItemText(about, IDC_ABOUT_DATE, text, sizeof text);
        // The build date is not known in advance, so only its shape is checked. A single-digit day
        // is padded with a space, as in "Mar  7 2024".
        EXPECT_TRUE(std::regex_match(text, std::regex("(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 123][0-9] 20[0-9][0-9]")))
            << text;
        GetDlgItemText(about, IDC_ABOUT_TIME, text, sizeof text);
        EXPECT_TRUE(std::regex_match(text, std::regex("[0-2][0-9]:[0-5][0-9]:[0-5][0-9]"))) << text;
        Snapshot screen = takeSnapshot();
        // view points into screen, so the snapshot has to stay alive while view is used.
        const WindowView* view = screen.window(about);
        ASSERT_NE(view, nullptr);
        EXPECT_FALSE(IsWindowEnabled(mainWindow)) << "the About box is modal";
        EXPECT_EQ(view->backColour, LIGHT_GREY);
        for (const ControlView& control : view->controls) {
            if (control.kind == ControlKind::Static) {
                EXPECT_EQ(control.backColour, LIGHT_GREY) << control.text;
            }
        }
        headless::pressKey(key);
        // The key is handled on the program's thread, so the test waits for the box to vanish. The
        // main window must then be enabled again for the next pass to use its menu.
        ASSERT_TRUE(headless::waitUntil([&](const Snapshot& s) { return !s.window(about); }, WAIT_MS));
        EXPECT_TRUE(IsWindowEnabled(mainWindow));
    }
}

// Escape is command 2 and Enter the default button's command: neither closes
// the main window or asks anything.
TEST_F(FrameCases, TheKeyboardNeitherClosesNorAsks)
{
    start();
    // Removes the start-up messages, so the empty status list below shows that neither key caused
    // one.
    headless::clearHistory();
    headless::pressKey(VK_ESCAPE);
    headless::pressKey(VK_RETURN);
    ASSERT_TRUE(headless::waitForIdle(WAIT_MS));
    EXPECT_TRUE(headless::boxes().empty());
    EXPECT_TRUE(headless::statusTexts().empty());
    EXPECT_TRUE(IsWindow(mainWindow));
}

TEST_F(FrameCases, TheMainWindowIsLightGreyWithItsStatusBar)
{
    start();
    Snapshot screen = takeSnapshot();
    const WindowView* view = screen.window(mainWindow);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->className, "FRAME_WINDOW_CLASS");
    EXPECT_EQ(view->backColour, LIGHT_GREY);
    int statics = 0;
    const ControlView* statusBar = nullptr;
    for (const ControlView& control : view->controls) {
        if (control.kind == ControlKind::Static) {
            ++statics;
            EXPECT_EQ(control.backColour, LIGHT_GREY) << control.text;
        }
        if (control.kind == ControlKind::StatusBar)
            statusBar = &control;
    }
    // Guards the loop above, whose colour check would pass unnoticed if the window had no static
    // controls.
    EXPECT_GT(statics, 0);
    ASSERT_NE(statusBar, nullptr);
    EXPECT_EQ(statusBar->id, STATUS_BAR_ID);
    ASSERT_FALSE(statusBar->parts.empty());
    // The settings are new in this test, so start-up ends with the message about writing them.
    EXPECT_EQ(statusBar->parts[0].text, "Registry entries updated.");
    EXPECT_TRUE(statusBar->parts[0].popOut);
    EXPECT_EQ(statusBar->rect.bottom, view->client.bottom) << "the status bar sits along the bottom edge";
}

TEST_F(FrameCases, TheSettingFieldsTakeAsManyCharactersAsTheirSettingsHold)
{
    start();
    // Longer than a limit it is meant to reach: with a limit of 32, typing 60 characters must
    // leave the first 32.
    const std::string typed(60, 'k');
    for (auto [id, limit] : program.limits) {
        ASSERT_TRUE(headless::typeInto(headless::findControl(mainWindow, id), typed));
        ASSERT_TRUE(headless::waitForIdle(WAIT_MS));
        EXPECT_EQ(field(id), typed.substr(0, static_cast<size_t>(limit))) << "field " << id;
    }
    // Disabled fields accept no typing, so their limit is read from the control instead.
    for (auto [id, limit] : program.disabledLimits)
        EXPECT_EQ(SendDlgItemMessage(mainWindow, id, EM_GETLIMITTEXT, 0, 0), limit) << "field " << id;
}

}

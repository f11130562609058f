// The incoming main window driven through the headless front-end as a person
// would drive it, against a real dovecot mailbox and real databases: Start and
// its refusals, the window states of a single check and of AutoCheck mode,
// the auto-check timer, and the data source connection kept between checks.
#include "common/app_frame.h"
#include "common/odbc_access.h"
#include "common/test_hooks.h"
#include "common/worker_state.h"
#include "incoming/check_mail_thread.h"
#include "incoming/incoming_settings.h"
#include "incoming/incoming_window.h"
#include "incoming/main_window.h"
#include "platform/net/net.h"
#include "platform/thread/thread.h"
#include "platform/ui/headless.h"
#include "platform/ui/tests/ui_test_support.h"
#include "platform/ui/ui.h"
#include "tests/fixtures/databases.h"
#include "tests/fixtures/dovecot_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trace_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr const char* CAPTION = "Rowcaster: Incoming Mail";
constexpr int CHECK_TIMEOUT_MS = 20000;
// A short minute for the auto-check timer, so a test sees several ticks.
constexpr UINT TEST_MINUTE_MS = 50;
// Enough submissions for one check to span many such periods.
constexpr int LONG_CHECK_MESSAGES = 400;

const int CHECK_INPUTS[] = {IDC_POP_SERVER, IDC_POP_USER_ID, IDC_POP_PASSWORD, IDC_DSN,
                            IDC_DS_USER_ID, IDC_DS_PASSWORD, IDC_DELETE_OTHER_MESSAGES,
                            IDC_DELETE_PROCESSED_MESSAGES};

// Which controls are enabled; `inputs` covers the setting fields and both
// disposition boxes together: 1 all enabled, 0 all disabled, -1 mixed.
struct WindowState {
    bool start;
    bool autoCheck;
    bool intervalLabel;
    bool intervalField;
    int inputs;
    bool operator==(const WindowState&) const = default;
};

void PrintTo(const WindowState& s, std::ostream* out)
{
    *out << "{start " << s.start << ", autoCheck " << s.autoCheck << ", label " << s.intervalLabel << ", interval "
         << s.intervalField << ", inputs " << s.inputs << "}";
}

constexpr WindowState IDLE{true, true, false, false, 1};
constexpr WindowState IDLE_TICKED{true, true, true, true, 1};
constexpr WindowState SINGLE_CHECK{false, false, false, false, 0};
constexpr WindowState AUTO_CHECK_MODE{false, true, true, false, 0};

std::string plainSubmission(const std::string& formData)
{
    return "From: web@example.org\nTo: forms@example.org\nSubject: form submission\n\n" + formData + "\n";
}

int countOf(const std::vector<std::string>& texts, const std::string& text)
{
    return static_cast<int>(std::count(texts.begin(), texts.end(), text));
}

int countOf(const std::string& text, const std::string& piece)
{
    int count = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size()))
        ++count;
    return count;
}

class IncomingWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The settings store writes to a hive of the test program's own.
        hiveDirectory = new TempDir("rowcaster-window-hive");
        setenv("ROWCASTER_HIVE", hiveDirectory->file("hive.db").c_str(), 1);
    }
    static void TearDownTestSuite()
    {
        delete hiveDirectory;
        hiveDirectory = nullptr;
    }

    void SetUp() override
    {
        watchdog = std::make_unique<Watchdog>(90);
        ROWCASTER_REQUIRE_DATABASE(Database::SQLite, source);
        std::string why;
        mailbox = DovecotServer::shared(&why);
        if (!mailbox)
            ROWCASTER_SKIP_OR_FAIL(why);
        mailbox->emptyMailbox();

        setServerPortOverride(mailbox->port());
        headless::start(headless::BoxPolicy::Scripted);
        headless::setEcho(false);
        headless::clearHistory();
        frame = std::thread([] { runApplicationFrame(incomingFrame, SW_SHOWDEFAULT, nullptr); });
        window = headless::findWindow(CAPTION, 5000);
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(headless::waitForIdle());
        // The classic checks, which store every submission at every check;
        // a test of passing over what was stored turns it on.
        setSkipStoredMessages(false);
    }

    void TearDown() override
    {
        if (frame.joinable()) {
            // A check still running would be abandoned, and AutoCheck would
            // start more: let the window come back to idle first.
            headless::waitFor([&] {
                if (auto box = headless::waitForBox(10))
                    headless::answerBox(IDOK, box->box);
                if (processRunning == 0 && ticked(IDC_AUTO_CHECK))
                    click(IDC_AUTO_CHECK);
                return processRunning == 0 && !ticked(IDC_AUTO_CHECK);
            }, CHECK_TIMEOUT_MS);
            headless::waitForIdle();
            headless::closeWindow(window);
            if (auto box = headless::waitForBox(5000))
                headless::answerBox(IDNO, box->box);
            frame.join();
        }
        resetTestHooks();
        headless::scriptAnswers({});
        watchdog.reset();
    }

    HWND control(int id) const { return headless::findControl(window, id); }

    void type(int id, const std::string& text)
    {
        headless::typeInto(control(id), text);
        headless::waitForIdle();
    }

    void clearField(int id) { headless::replaceText(control(id), ""); }

    void click(int id)
    {
        headless::click(control(id));
        headless::waitForIdle();
    }

    bool ticked(int id) const { return headless::isTicked(control(id)); }

    void setTicked(int id, bool on)
    {
        if (ticked(id) != on)
            click(id);
    }

    void fillFields(const std::string& dataSourceName)
    {
        type(IDC_POP_SERVER, mailbox->host());
        type(IDC_POP_USER_ID, mailbox->user());
        type(IDC_POP_PASSWORD, mailbox->password());
        type(IDC_DSN, dataSourceName);
    }

    void pressStart() { click(IDOK); }

    bool waitForChecks(int count, int timeoutMs = CHECK_TIMEOUT_MS)
    {
        return headless::waitFor([&] { return countOf(headless::statusTexts(), "Process Complete.") >= count; }, timeoutMs);
    }

    WindowState state() const
    {
        int enabledInputs = 0;
        for (int id : CHECK_INPUTS)
            enabledInputs += headless::isEnabled(control(id)) ? 1 : 0;
        int total = static_cast<int>(sizeof CHECK_INPUTS / sizeof CHECK_INPUTS[0]);
        return {headless::isEnabled(control(IDOK)), headless::isEnabled(control(IDC_AUTO_CHECK)),
                headless::isEnabled(control(IDC_INTERVAL_LABEL)), headless::isEnabled(control(IDC_INTERVAL)),
                enabledInputs == total ? 1 : enabledInputs == 0 ? 0 : -1};
    }

    // Waits for the next box and answers it with OK; its text, or "" when none came.
    std::string answerNextBox(int timeoutMs = CHECK_TIMEOUT_MS)
    {
        auto box = headless::waitForBox(timeoutMs);
        if (!box)
            return "";
        headless::answerBox(IDOK, box->box);
        return box->text;
    }

    static TempDir* hiveDirectory;
    std::unique_ptr<Watchdog> watchdog;
    DataSource source;
    DovecotServer* mailbox = nullptr;
    std::thread frame;
    HWND window = nullptr;
};

TempDir* IncomingWindow::hiveDirectory = nullptr;

TEST_F(IncomingWindow, StartRefusesAMissingFieldWithABeepAndTheFocusOnIt)
{
    struct Case {
        const char* what;
        int emptyField;  // 0: none
        bool autoCheck;
        const char* interval;
        int focus;
    };
    const Case cases[] = {
        {"no POP3 server", IDC_POP_SERVER, false, "", IDC_POP_SERVER},
        {"no POP3 user id", IDC_POP_USER_ID, false, "", IDC_POP_USER_ID},
        {"no POP3 password", IDC_POP_PASSWORD, false, "", IDC_POP_PASSWORD},
        {"no data source name", IDC_DSN, false, "", IDC_DSN},
        {"AutoCheck without an interval", 0, true, "", IDC_INTERVAL},
        {"the first empty field wins", IDC_POP_USER_ID, true, "", IDC_POP_USER_ID},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fillFields(source.name);
        if (c.emptyField)
            clearField(c.emptyField);
        setTicked(IDC_AUTO_CHECK, c.autoCheck);
        if (c.autoCheck) {
            if (*c.interval)
                type(IDC_INTERVAL, c.interval);
            else
                clearField(IDC_INTERVAL);
        }
        headless::clearHistory();

        pressStart();

        EXPECT_EQ(headless::beepCount(), 1);
        EXPECT_EQ(headless::focusWindow(), control(c.focus));
        EXPECT_EQ(state(), c.autoCheck ? IDLE_TICKED : IDLE);
        EXPECT_EQ(processRunning, 0);
        EXPECT_EQ(timerSet, 0);
        EXPECT_TRUE(headless::statusTexts().empty());
    }
}

// An interval that is not a whole number from 1 to 999 would arm the
// shortest timer; it is refused like a missing one, and the status line says
// what is allowed.
TEST_F(IncomingWindow, StartRefusesAnIntervalOutOfRange)
{
    for (const char* interval : {"ab", "0", "7x", "-5", "00", " 5"}) {
        SCOPED_TRACE(interval);
        fillFields(source.name);
        setTicked(IDC_AUTO_CHECK, true);
        type(IDC_INTERVAL, interval);
        headless::clearHistory();

        pressStart();

        EXPECT_EQ(headless::beepCount(), 1);
        EXPECT_EQ(headless::focusWindow(), control(IDC_INTERVAL));
        EXPECT_EQ(state(), IDLE_TICKED);
        EXPECT_EQ(processRunning, 0);
        EXPECT_EQ(timerSet, 0);
        EXPECT_EQ(headless::statusTexts(), std::vector<std::string>{INTERVAL_REFUSED_STATUS});
    }
}

TEST_F(IncomingWindow, ACheckStoresTheRowsAndTheNextReusesTheConnection)
{
    dropTable(Database::SQLite, "w_guests");
    ASSERT_TRUE(runSql(Database::SQLite, "CREATE TABLE w_guests (name VARCHAR(20))"));
    mailbox->seedMessage(plainSubmission("ROWCASTERFORM=1&TABLENAME=w_guests&name=Ann"));
    mailbox->seedMessage("From: friend@example.org\nSubject: hello\n\njust a letter\n");
    mailbox->seedMessage(plainSubmission("ROWCASTERFORM=1&TABLENAME=w_guests&name=Bea"));
    fillFields(source.name);  // no data source user id or password: accepted
    headless::clearHistory();

    pressStart();
    ASSERT_TRUE(waitForChecks(1));
    headless::waitForIdle();

    std::vector<std::string> shown = headless::statusTexts();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front(), "Connecting to dataset...");
    EXPECT_EQ(shown.back(), "Process Complete.");
    EXPECT_EQ(countOf(shown, "1 SQL statement processed."), 2);
    EXPECT_EQ(querySql(Database::SQLite, "SELECT name FROM w_guests ORDER BY name"), (SqlRows{{"Ann"}, {"Bea"}}));
    EXPECT_EQ(state(), IDLE);
    // Start lost the focus when it was disabled; the end of the check gives
    // it to the first field.
    EXPECT_EQ(headless::focusWindow(), control(IDC_POP_SERVER));
    EXPECT_EQ(dataSourceConnected, 1);
    EXPECT_EQ(mailbox->remainingMessages().size(), 3u) << "neither disposition box is ticked";

    // Nothing deleted: the same submissions are stored again, over the same connection.
    headless::clearHistory();
    pressStart();
    ASSERT_TRUE(waitForChecks(1));
    EXPECT_EQ(countOf(headless::statusTexts(), "Connecting to dataset..."), 0);
    EXPECT_EQ(querySql(Database::SQLite, "SELECT COUNT(*) FROM w_guests"), (SqlRows{{"4"}}));
    EXPECT_TRUE(headless::boxes().empty());
    dropTable(Database::SQLite, "w_guests");
}

TEST_F(IncomingWindow, DispositionBoxesAreReadAtTheEndOfEachMessage)
{
    dropTable(Database::SQLite, "w_kept");
    ASSERT_TRUE(runSql(Database::SQLite, "CREATE TABLE w_kept (name VARCHAR(20))"));
    std::string stored = mailbox->seedMessage(plainSubmission("ROWCASTERFORM=1&TABLENAME=w_kept&name=Ann"));
    std::string letter = mailbox->seedMessage("From: friend@example.org\nSubject: hello\n\njust a letter\n");
    std::string failing = mailbox->seedMessage(plainSubmission("ROWCASTERFORM=1&TABLENAME=w_kept&colour=red"));
    fillFields(source.name);
    setTicked(IDC_DELETE_OTHER_MESSAGES, true);
    setTicked(IDC_DELETE_PROCESSED_MESSAGES, true);
    headless::scriptAnswers({IDOK});  // the failing statement's box

    pressStart();
    ASSERT_TRUE(waitForChecks(1));

    EXPECT_EQ(mailbox->remainingMessages(), std::vector<std::string>{failing});
    EXPECT_EQ(querySql(Database::SQLite, "SELECT name FROM w_kept"), (SqlRows{{"Ann"}}));
    dropTable(Database::SQLite, "w_kept");
}

TEST_F(IncomingWindow, AFailedConnectionHoldsASingleCheckUntilItsBoxesAreAnswered)
{
    fillFields("rc_no_such_source");
    setTicked(IDC_DELETE_PROCESSED_MESSAGES, true);
    headless::clearHistory();

    pressStart();

    // The driver manager's report comes first; the worker waits on it, and
    // the window stays in the single-check state meanwhile.
    auto odbcBox = headless::waitForBox(CHECK_TIMEOUT_MS);
    ASSERT_TRUE(odbcBox);
    EXPECT_EQ(odbcBox->caption, "Error (ODBC)");
    EXPECT_EQ(state(), SINGLE_CHECK);
    EXPECT_EQ(processRunning, 1);
    headless::answerBox(IDOK, odbcBox->box);

    auto connectBox = headless::waitForBox(CHECK_TIMEOUT_MS);
    ASSERT_TRUE(connectBox);
    EXPECT_EQ(connectBox->text, "Cant connect to dataset \"rc_no_such_source\"");
    EXPECT_EQ(connectBox->caption, "Error");
    EXPECT_EQ(state(), SINGLE_CHECK);
    headless::answerBox(IDOK, connectBox->box);

    ASSERT_TRUE(waitForChecks(1));
    std::vector<std::string> shown = headless::statusTexts();
    EXPECT_EQ(shown.back(), "Process Complete.");
    EXPECT_EQ(countOf(shown, "Cant connect to dataset \"rc_no_such_source\""), 1);
    EXPECT_EQ(countOf(shown, "Trying to contact host..."), 0) << "no POP3 session without a data source";
    EXPECT_EQ(dataSourceConnected, 0);
    EXPECT_EQ(state(), IDLE);
    EXPECT_TRUE(ticked(IDC_DELETE_PROCESSED_MESSAGES));

    // The next check tries again, and connects.
    type(IDC_DSN, source.name);
    headless::clearHistory();
    pressStart();
    ASSERT_TRUE(waitForChecks(1));
    EXPECT_EQ(headless::statusTexts().front(), "Connecting to dataset...");
    EXPECT_EQ(dataSourceConnected, 1);
}

TEST_F(IncomingWindow, AutoCheckRunsOneCheckPerTickAndNoneWhileOneRuns)
{
    setAutoCheckMinuteForTests(TEST_MINUTE_MS);
    dropTable(Database::SQLite, "w_ticks");
    ASSERT_TRUE(runSql(Database::SQLite, "CREATE TABLE w_ticks (n VARCHAR(20))"));
    fillFields(source.name);
    setTicked(IDC_DELETE_PROCESSED_MESSAGES, true);
    setTicked(IDC_AUTO_CHECK, true);
    EXPECT_EQ(state(), IDLE_TICKED);
    type(IDC_INTERVAL, "1");
    TraceCapture trace;
    headless::clearHistory();

    pressStart();

    // The first check runs at once, after "Timer set.".
    ASSERT_TRUE(waitForChecks(1));
    std::vector<std::string> shown = headless::statusTexts();
    ASSERT_GE(shown.size(), 2u);
    EXPECT_EQ(shown[0], "Timer set.");
    EXPECT_EQ(shown[1], "Connecting to dataset...");
    EXPECT_EQ(timerSet, 1);
    ASSERT_TRUE(waitForChecks(3)) << "later checks come with the ticks";
    EXPECT_EQ(state(), AUTO_CHECK_MODE);

    // Back to idle, then a mailbox that takes many periods to check, filled
    // before AutoCheck starts again so that one check sees all of it.
    click(IDC_AUTO_CHECK);
    ASSERT_TRUE(headless::waitFor([&] { return state() == IDLE; }, CHECK_TIMEOUT_MS));
    headless::waitForIdle();
    std::string ticking = trace.text();
    EXPECT_EQ(countOf(ticking, "Posting a WM_COMMAND...\n") + 1, countOf(ticking, "Got WM_USER+2 with WPARAM of 0\n"))
        << "every tick that was not dropped started exactly one check";
    for (int i = 1; i <= LONG_CHECK_MESSAGES; ++i)
        mailbox->seedMessage(plainSubmission("ROWCASTERFORM=1&TABLENAME=w_ticks&n=" + std::to_string(i)));
    click(IDC_AUTO_CHECK);
    headless::clearHistory();
    trace.clear();
    pressStart();

    // The ticks meanwhile start nothing.
    ASSERT_TRUE(headless::waitForStatus("Message 20 processed.", CHECK_TIMEOUT_MS));
    std::string before = trace.text();
    ASSERT_TRUE(headless::waitForStatus("Message 250 processed.", CHECK_TIMEOUT_MS));
    std::string during = trace.text().substr(before.size());
    EXPECT_GE(countOf(during, "Got a WM_TIMER...\n"), 2);
    EXPECT_EQ(countOf(during, "Posting a WM_COMMAND...\n"), 0);
    EXPECT_EQ(state(), AUTO_CHECK_MODE);
    click(IDC_DELETE_OTHER_MESSAGES);
    EXPECT_FALSE(ticked(IDC_DELETE_OTHER_MESSAGES)) << "a disposition box changed during a check";

    // Clearing AutoCheck during the check changes nothing until it has ended;
    // then the timer goes and the window is idle.
    click(IDC_AUTO_CHECK);
    ASSERT_EQ(processRunning, 1) << "the check ended too soon to be interrupted";
    EXPECT_FALSE(ticked(IDC_AUTO_CHECK));
    EXPECT_EQ(state(), AUTO_CHECK_MODE);
    EXPECT_EQ(timerSet, 1);
    ASSERT_TRUE(headless::waitFor([&] { return trace.contains("0:Killed timer\n"); }, CHECK_TIMEOUT_MS));
    headless::waitForIdle();
    EXPECT_EQ(timerSet, 0);
    EXPECT_EQ(state(), IDLE);
    EXPECT_EQ(countOf(trace.text(), "0:Killed timer\n"), 1);
    EXPECT_EQ(countOf(trace.text(), "Got WM_USER+2 with WPARAM of 0\n"), 1) << "one check, started by Start";
    EXPECT_EQ(querySql(Database::SQLite, "SELECT COUNT(*), COUNT(DISTINCT n) FROM w_ticks"),
              (SqlRows{{std::to_string(LONG_CHECK_MESSAGES), std::to_string(LONG_CHECK_MESSAGES)}}));
    EXPECT_TRUE(mailbox->remainingMessages().empty());

    // No more ticks, no more checks.
    std::string atEnd = trace.text();
    std::this_thread::sleep_for(std::chrono::milliseconds(4 * TEST_MINUTE_MS));
    EXPECT_EQ(countOf(trace.text().substr(atEnd.size()), "Got a WM_TIMER...\n"), 0);

    dropTable(Database::SQLite, "w_ticks");
}

TEST_F(IncomingWindow, ClearingAutoCheckBetweenChecksKillsTheTimerAtOnce)
{
    fillFields(source.name);
    setTicked(IDC_AUTO_CHECK, true);
    type(IDC_INTERVAL, "999");  // the field keeps all three digits
    TraceCapture trace;
    headless::clearHistory();

    pressStart();
    ASSERT_TRUE(waitForChecks(1));
    headless::waitForIdle();
    EXPECT_STREQ(intervalText, "999");
    EXPECT_EQ(timerSet, 1);
    EXPECT_EQ(state(), AUTO_CHECK_MODE);

    click(IDC_AUTO_CHECK);
    EXPECT_EQ(timerSet, 0);
    EXPECT_EQ(state(), IDLE);
    EXPECT_EQ(countOf(trace.text(), "1:Killed timer\n"), 1);
}

TEST_F(IncomingWindow, AWorkerThatCannotStartLeavesTheWindowIdle)
{
    fillFields(source.name);
    headless::clearHistory();
    failNextThreadStarts(1);

    pressStart();

    EXPECT_EQ(headless::statusTexts(), std::vector<std::string>{"Unable to start thread."});
    EXPECT_EQ(processRunning, 0);
    EXPECT_EQ(state(), IDLE);
}

// A changed data source name replaces the connection: the first is closed
// before the second is made, as the server's own list of sessions shows.
TEST_F(IncomingWindow, AChangedDataSourceReplacesTheConnection)
{
    DataSource first;
    ROWCASTER_REQUIRE_DATABASE(Database::PostgreSQL, first);
    DataSource second = newDataSource(Database::PostgreSQL, {{"ReadOnly", "0"}});
    // The fixture's own inspection connection does not count.
    const std::string sessions =
        "SELECT COUNT(*) FROM pg_stat_activity WHERE datname = current_database() AND pid <> pg_backend_pid()";

    fillFields(first.name);
    type(IDC_DS_USER_ID, first.userId);
    type(IDC_DS_PASSWORD, first.password);
    pressStart();
    ASSERT_TRUE(waitForChecks(1));
    EXPECT_STREQ(connectedDsn, first.name.c_str());
    EXPECT_EQ(querySql(Database::PostgreSQL, sessions), (SqlRows{{"1"}}));

    type(IDC_DSN, second.name);
    headless::clearHistory();
    pressStart();
    ASSERT_TRUE(waitForChecks(1));
    EXPECT_EQ(headless::statusTexts().front(), "Connecting to dataset...");
    EXPECT_STREQ(connectedDsn, second.name.c_str());
    EXPECT_EQ(querySql(Database::PostgreSQL, sessions), (SqlRows{{"1"}}));
}

// File > Exit during a long check: the window stays, saying why, until the
// check has finished the message it was on and signed off; only then does
// it go and the program free ODBC. Every submission is a row or still in the
// mailbox, none both, and no box comes after the window has gone.
TEST_F(IncomingWindow, ExitDuringACheckWaitsForTheMessageBoundaryAndTheSignOff)
{
    dropTable(Database::SQLite, "w_exit");
    ASSERT_TRUE(runSql(Database::SQLite, "CREATE TABLE w_exit (name VARCHAR(20))"));
    const int messages = 300;
    for (int i = 1; i <= messages; ++i)
        mailbox->seedMessage(plainSubmission("ROWCASTERFORM=1&TABLENAME=w_exit&name=n" + std::to_string(i)));
    fillFields(source.name);
    setTicked(IDC_DELETE_PROCESSED_MESSAGES, true);
    headless::clearHistory();
    pressStart();
    ASSERT_TRUE(headless::waitForStatus("Message 5 processed.", CHECK_TIMEOUT_MS));

    ASSERT_TRUE(headless::chooseMenuItem(window, IDM_EXIT));
    auto warning = headless::waitForBox(5000);
    ASSERT_TRUE(warning);
    headless::answerBox(IDYES, warning->box);
    auto question = headless::waitForBox(5000);
    ASSERT_TRUE(question);
    EXPECT_EQ(question->text, SAVE_QUESTION);
    headless::answerBox(IDNO, question->box);
    frame.join();

    std::vector<std::string> shown = headless::statusTexts();
    auto stopping = std::find(shown.begin(), shown.end(), "Exiting after the current message: signing off first...");
    ASSERT_NE(stopping, shown.end());
    EXPECT_NE(std::find(stopping, shown.end(), "Signing off..."), shown.end());
    EXPECT_EQ(headless::boxes().size(), 2u) << "the warning and the save question only";
    EXPECT_EQ(processRunning, 0);
    SqlRows counts = querySql(Database::SQLite, "SELECT COUNT(*), COUNT(DISTINCT name) FROM w_exit");
    ASSERT_TRUE(counts.at(0).at(0).has_value());
    EXPECT_EQ(counts[0][0], counts[0][1]);
    int stored = std::stoi(*counts[0][0]);
    EXPECT_LT(stored, messages);
    EXPECT_EQ(mailbox->remainingMessages().size(), static_cast<size_t>(messages - stored));
    dropTable(Database::SQLite, "w_exit");
}

}

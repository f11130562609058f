// The outgoing main window run in-process as its entry routine runs it, and
// used through the headless front-end: Connect, the connection thread and
// the query builder it opens, and the states the controls go through.
#include "common/odbc_access.h"
#include "common/test_hooks.h"
#include "common/worker_state.h"
#include "outgoing/mail_merge_job.h"
#include "outgoing/outgoing_settings.h"
#include "outgoing/outgoing_window.h"
#include "outgoing/query_builder.h"
#include "outgoing/tests/outgoing_ui.h"
#include "platform/ui/frontend.h"
#include "tests/fixtures/databases.h"
#include "tests/fixtures/fake_server.h"
#include "tests/fixtures/resolver.h"
#include "tests/support/trace_capture.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>

namespace {

// The comma expression calls useHostsFileOnly() while this file's globals are initialised, before
// a test body runs; the variable itself is read nowhere and exists only to carry that call.
const bool hostsFileOnly = (useHostsFileOnly(), true);
const char* const TABLE = "rc_mw_people";
// The button that connects and the four fields it reads. controlsEnabled() walks this list, so a
// control left out of it goes unchecked in all these tests.
const int CONNECT_CONTROLS[] = {IDOK, IDC_SMTP_SERVER, IDC_DSN, IDC_DS_USER_ID, IDC_DS_PASSWORD};

// Each test builds its own OutgoingProgram as a local, so the program object is gone before
// TearDown resets the hooks, while the UI session and the data source live on in the fixture. The
// usual path is fill(), openQuery(), then either Cancel or buildMailing() and Ok, and at the end a
// wait for the controls to come back before the shared connection state is read.
class MainWindow : public testing::Test {
protected:
    void SetUp() override
    {
        ROWCASTER_REQUIRE_DATABASE(Database::SQLite, source);
        dropTable(Database::SQLite, TABLE);
        runSql(Database::SQLite, std::string("CREATE TABLE ") + TABLE + " (email VARCHAR(100))");
        // One row means one recipient. The scripted servers below answer exactly one recipient
        // line, so a second address here would put their dialogue out of step.
        runSql(Database::SQLite, std::string("INSERT INTO ") + TABLE + " VALUES ('ann@example.com')");
    }
    // The port override and the failing thread starts are set through global hooks; without the
    // reset they would carry over into the next test.
    void TearDown() override { resetTestHooks(); }

    // The user id and password come from the fixture's source even when a test passes another data
    // source name. Nothing is clicked, so a test can still change a field before it connects.
    void fill(OutgoingProgram& program, const std::string& server, const std::string& dataSource)
    {
        headless::replaceText(program.item(IDC_SMTP_SERVER), server);
        headless::replaceText(program.item(IDC_DSN), dataSource);
        headless::replaceText(program.item(IDC_DS_USER_ID), source.userId);
        headless::replaceText(program.item(IDC_DS_PASSWORD), source.password);
    }

    // True only when all the controls are in the expected state. A mixture gives false for both
    // values of expected, so a false answer for "enabled" does not mean that they are all
    // disabled.
    static bool controlsEnabled(OutgoingProgram& program, bool expected)
    {
        for (int id : CONNECT_CONTROLS)
            if (headless::isEnabled(program.item(id)) != expected)
                return false;
        return true;
    }

    // Polls, because the controls are enabled again at the end of work on another thread. Tests
    // wait on this before they check that the handles and flags are back at rest.
    static bool controlsBack(OutgoingProgram& program)
    {
        return headless::waitFor([&program] { return controlsEnabled(program, true); }, WAIT_MS);
    }

    // Connects and waits for the query builder; nullptr when it did not open.
    static HWND openQuery(OutgoingProgram& program)
    {
        headless::click(program.item(IDOK));
        // The click returns before the window exists: the connection thread opens it later, so it
        // is looked up by caption for up to WAIT_MS.
        HWND query = headless::findWindow(QUERY_CAPTION, WAIT_MS);
        headless::waitForIdle();
        return query;
    }

    // Puts a mailing together as a person does, up to (not including) Ok.
    static void buildMailing(HWND query)
    {
        // A failed ASSERT in this helper leaves only the helper; the calling test goes on.
        HWND list = GetDlgItem(query, IDC_TABLE_LIST);
        std::vector<std::string> tables = headless::viewOf(list).items;
        // The table is looked up by name because the data source may list others. With {"a",
        // "rc_mw_people"}, say, the iterator difference selects row 1.
        auto at = std::find(tables.begin(), tables.end(), TABLE);
        ASSERT_NE(at, tables.end());
        headless::selectListItem(list, static_cast<int>(at - tables.begin()));
        headless::waitForIdle();
        headless::replaceText(GetDlgItem(query, IDC_SUBJECT), "News");
        headless::replaceText(GetDlgItem(query, IDC_RETURN_ADDRESS), "news@example.org");
        headless::click(GetDlgItem(query, IDC_MESSAGE_RADIO));
        headless::waitForIdle();
        headless::replaceText(GetDlgItem(query, IDC_MESSAGE_BOX), "Hello");
        // Ok being enabled shows that the entries above are enough for a mailing, so the tests can
        // click it next.
        ASSERT_TRUE(headless::isEnabled(GetDlgItem(query, IDOK)));
    }

    // The boxes shown since the program started, as "title: text".
    static std::vector<std::string> boxesShown()
    {
        std::vector<std::string> shown;
        // Only the first line of a box is kept, which leaves out details that follow it. Without a
        // line break, find gives npos and substr keeps the whole text.
        for (const headless::BoxRecord& record : headless::boxes())
            shown.push_back(record.info.caption + ": " + record.info.text.substr(0, record.info.text.find('\n')));
        return shown;
    }

    // Searches the whole status history for an exact match, so a text that a later one has
    // replaced still counts.
    static bool statusShown(const std::string& text)
    {
        std::vector<std::string> all = headless::statusTexts();
        return std::find(all.begin(), all.end(), text) != all.end();
    }

    // Whether the fake server saw its client close, rather than giving up waiting.
    static bool closedByClient(FakeServer& server)
    {
        auto start = std::chrono::steady_clock::now();
        server.transcript(5000);
        // The wait gives up after 5000 ms, so a return in under 4000 ms means the connection ended
        // first; a full wait gives false. The steady clock keeps changes of the system time out of
        // the measurement.
        return std::chrono::steady_clock::now() - start < std::chrono::milliseconds(4000);
    }

    DataSource source;
    UiSession session;
};

}

TEST_F(MainWindow, ConnectWithAnEmptyFieldBeepsAndPutsTheFocusThere)
{
    struct Case {
        const char* name;
        const char* server;
        const char* dataSource;
        int focus;
    };
    // Each case leaves one required field empty and fills the other, so the focus can be traced to
    // the empty one.
    const Case cases[] = {
        {"no SMTP server", "", "rc_sqlite", IDC_SMTP_SERVER},
        {"no data source", "127.0.0.1", "", IDC_DSN},
    };
    for (const Case& c : cases) {
        OutgoingProgram program;
        fill(program, c.server, c.dataSource);
        // The count is compared with its value just before the click, so earlier beeps do not
        // matter.
        int beeps = headless::beepCount();
        headless::click(program.item(IDOK));
        headless::waitForIdle();
        EXPECT_EQ(headless::beepCount(), beeps + 1) << c.name;
        EXPECT_EQ(headless::focusWindow(), program.item(c.focus)) << c.name;
        EXPECT_TRUE(controlsEnabled(program, true)) << c.name;
        EXPECT_FALSE(statusShown("Connecting to database...")) << c.name;
        EXPECT_EQ(processRunning, 0) << c.name;
        program.close();
        EXPECT_EQ(boxesShown(), (std::vector<std::string>{"Rowcaster: Save current configuration?"})) << c.name;
        // The history outlives the program object; uncleared, the second case would also find the
        // first one's closing question.
        headless::clearHistory();
    }
}

TEST_F(MainWindow, ADataSourceThatRefusesIsNamedAndNoSmtpContactIsMade)
{
    // This server listens but says nothing. It is there so that accepted() can show whether a
    // contact was made at all.
    FakeServer smtp({silence()});
    setServerPortOverride(smtp.port());
    OutgoingProgram program;
    fill(program, "127.0.0.1", "rc_no_such_source");
    headless::click(program.item(IDOK));
    // Two boxes are due, the ODBC error and then the program's own, so waiting for just one could
    // read the list too early.
    ASSERT_TRUE(headless::waitFor([] { return boxesShown().size() >= 2; }, WAIT_MS));
    ASSERT_TRUE(controlsBack(program));

    std::vector<std::string> shown = boxesShown();
    ASSERT_EQ(shown.size(), 2u);
    // rfind from position 0 tests for a prefix; the text after the SQLSTATE comes from the ODBC
    // driver manager and may differ between systems.
    EXPECT_EQ(shown[0].rfind("Error (ODBC): SQLConnect(): IM002", 0), 0u) << shown[0];
    EXPECT_EQ(shown[1], "Error: Cant connect to dataset \"rc_no_such_source\"");
    EXPECT_EQ(headless::statusTexts().back(), "Cant connect to dataset \"rc_no_such_source\"");
    EXPECT_EQ(processRunning, 0);
    EXPECT_TRUE(connectionHandle == SQL_NULL_HDBC);
    EXPECT_FALSE(smtp.accepted());

    // Connect is usable again, and with a data source that answers it goes on.
    headless::replaceText(program.item(IDC_DSN), source.name);
    HWND query = openQuery(program);
    ASSERT_NE(query, nullptr);
    // Cancelling and waiting lets the connection thread finish before the program object goes out
    // of scope.
    headless::click(GetDlgItem(query, IDCANCEL));
    ASSERT_TRUE(controlsBack(program));
}

// The data source is connected before the server name is looked up, so "Connected to dataset."
// appears although the handle is null again at the end. The .invalid domain is reserved and has no
// real hosts.
TEST_F(MainWindow, AnSmtpServerThatDoesNotResolveClosesTheDataSource)
{
    OutgoingProgram program;
    fill(program, "no-such-host.invalid", source.name);
    headless::click(program.item(IDOK));
    ASSERT_TRUE(headless::waitFor([] { return !boxesShown().empty(); }, WAIT_MS));
    ASSERT_TRUE(controlsBack(program));
    EXPECT_EQ(boxesShown(), (std::vector<std::string>{"Error: No DNS Entry for SMTP server no-such-host.invalid."}));
    EXPECT_TRUE(statusShown("Connected to dataset."));
    EXPECT_TRUE(connectionHandle == SQL_NULL_HDBC);
    EXPECT_EQ(processRunning, 0);
    EXPECT_EQ(smtpConnected, 0);
}

TEST_F(MainWindow, CancelInTheQueryBuilderClosesBothConnections)
{
    FakeServer smtp({silence()});
    setServerPortOverride(smtp.port());
    OutgoingProgram program;
    // No user id and no password: the data source decides, and SQLite accepts.
    fill(program, "127.0.0.1", source.name);
    HWND query = openQuery(program);
    ASSERT_NE(query, nullptr);
    std::vector<std::string> statuses = headless::statusTexts();
    // Statuses from before the click are skipped. If the text is missing, the range is empty and
    // the comparison fails.
    auto connecting = std::find(statuses.begin(), statuses.end(), "Connecting to database...");
    EXPECT_EQ(std::vector<std::string>(connecting, statuses.end()),
              (std::vector<std::string>{"Connecting to database...", "Connected to dataset.", "Contacting host...",
                                        "Host contacted."}));
    EXPECT_FALSE(headless::isEnabled(program.window)) << "the main window is the query builder's owner";
    EXPECT_TRUE(controlsEnabled(program, false));
    EXPECT_EQ(processRunning, 1);
    EXPECT_TRUE(connectionHandle != SQL_NULL_HDBC);
    EXPECT_EQ(smtpConnected, 1);

    headless::click(GetDlgItem(query, IDCANCEL));
    ASSERT_TRUE(controlsBack(program));
    EXPECT_TRUE(closedByClient(smtp));
    // closedByClient() has already waited for the end, so no further wait is needed. An empty
    // transcript means that the client hung up without sending a command, not even QUIT.
    EXPECT_EQ(smtp.transcript(0), "");
    EXPECT_TRUE(connectionHandle == SQL_NULL_HDBC);
    EXPECT_EQ(smtpConnected, 0);
    EXPECT_EQ(processRunning, 0);
    // Nothing runs, so closing asks only about the settings.
    program.close();
    EXPECT_EQ(boxesShown(), (std::vector<std::string>{"Rowcaster: Save current configuration?"}));
}

TEST_F(MainWindow, OkKeepsTheControlsDisabledUntilTheJobHasEnded)
{
    // The server takes its time over the recipient, so the job is seen running.
    FakeServer smtp(script({{sendBytes("220 fake\r\n"), expectLine(), sendBytes("250 hello\r\n"), expectLine(),
                             sendBytes("250 ok\r\n"), expectLine(), pause(1500), sendBytes("250 ok\r\n"), expectLine(),
                             sendBytes("354 go on\r\n"), expectText("\r\n.\r\n"), sendBytes("250 taken\r\n"),
                             expectLine(), sendBytes("221 bye\r\n")}}));
    setServerPortOverride(smtp.port());
    // Capturing starts before the program does, so no trace line of the job can be missed.
    TraceCapture trace;
    OutgoingProgram program;
    fill(program, "127.0.0.1", source.name);
    HWND query = openQuery(program);
    ASSERT_NE(query, nullptr);
    buildMailing(query);
    headless::click(GetDlgItem(query, IDOK));
    ASSERT_TRUE(headless::waitFor([query] { return !IsWindow(query); }, WAIT_MS));
    headless::waitForIdle();

    EXPECT_TRUE(controlsEnabled(program, false));
    EXPECT_EQ(processRunning, 1);
    // Closing now warns; No keeps the window and the job.
    headless::scriptAnswers({IDNO});
    headless::closeWindow(program.window);
    // Waits until the box has been answered as well as shown; otherwise the checks below could run
    // while the question is still open.
    ASSERT_TRUE(headless::waitFor([] { return !boxesShown().empty() && !headless::boxes().back().open; }, WAIT_MS));
    EXPECT_EQ(boxesShown(), (std::vector<std::string>{"WARNING!: A Background Process Is Currently Running."}));
    EXPECT_TRUE(IsWindow(program.window));
    // This holds only while the job is still running: the checks since Ok must fit into the
    // server's 1500 ms pause, so shortening it would make them a race.
    EXPECT_FALSE(trace.contains("Received mail-thread-completed message"));
    EXPECT_TRUE(controlsEnabled(program, false));

    ASSERT_TRUE(controlsBack(program));
    EXPECT_TRUE(trace.contains("Received mail-thread-completed message\n"));
    EXPECT_TRUE(statusShown("Mail process complete!"));
    EXPECT_EQ(processRunning, 0);
    EXPECT_EQ(smtpConnected, 0);
    EXPECT_TRUE(connectionHandle == SQL_NULL_HDBC);
    // Drops the warning from the history, so the last comparison sees only the box that closing
    // brings up.
    headless::clearHistory();
    program.close();
    EXPECT_EQ(boxesShown(), (std::vector<std::string>{"Rowcaster: Save current configuration?"}));
}

// Exit while the mailing runs: the window stays, saying so, until the job
// has sent its message and let go of both connections; only then does the
// program end and free ODBC, with no box after the two questions.
TEST_F(MainWindow, ExitDuringAMailingWaitsForItsEnd)
{
    FakeServer smtp(script({{sendBytes("220 fake\r\n"), expectLine(), sendBytes("250 hello\r\n"), expectLine(),
                             sendBytes("250 ok\r\n"), expectLine(), pause(1000), sendBytes("250 ok\r\n"), expectLine(),
                             sendBytes("354 go on\r\n"), expectText("\r\n.\r\n"), sendBytes("250 taken\r\n"),
                             expectLine(), sendBytes("221 bye\r\n")}}));
    setServerPortOverride(smtp.port());
    OutgoingProgram program;
    fill(program, "127.0.0.1", source.name);
    HWND query = openQuery(program);
    ASSERT_NE(query, nullptr);
    buildMailing(query);
    headless::click(GetDlgItem(query, IDOK));
    ASSERT_TRUE(headless::waitFor([query] { return !IsWindow(query); }, WAIT_MS));
    ASSERT_EQ(processRunning, 1);

    // The answers are used in the order of the boxes: Yes to the running-process warning, No to
    // saving the configuration.
    headless::scriptAnswers({IDYES, IDNO});
    headless::closeWindow(program.window);
    ASSERT_TRUE(headless::waitForStatus("Exiting when the mailing has ended...", WAIT_MS));
    EXPECT_TRUE(IsWindow(program.window));
    // No second close is sent; the program has to end by itself once the job is done.
    program.join();

    // QUIT in the transcript shows that the SMTP dialogue ran to its end and was not cut off by
    // the exit.
    EXPECT_NE(smtp.transcript(WAIT_MS).find("QUIT\r\n"), std::string::npos);
    EXPECT_TRUE(statusShown("Mail process complete!"));
    EXPECT_EQ(boxesShown(), (std::vector<std::string>{"WARNING!: A Background Process Is Currently Running.",
                                                      "Rowcaster: Save current configuration?"}));
    EXPECT_TRUE(connectionHandle == SQL_NULL_HDBC);
}

// SIGTERM while the query builder waits for the user: it is cancelled, as
// its Cancel button would, and the program ends once the connections are closed.
TEST_F(MainWindow, TheEndOfTheSessionCancelsAnOpenQueryBuilder)
{
    FakeServer smtp({silence()});
    setServerPortOverride(smtp.port());
    OutgoingProgram program;
    fill(program, "127.0.0.1", source.name);
    HWND query = openQuery(program);
    ASSERT_NE(query, nullptr);

    // The handlers must be in place before raise(), since the default action of SIGTERM would end
    // the whole test process.
    installSessionEndSignals();
    headless::scriptAnswers({IDYES, IDNO});
    raise(SIGTERM);
    program.join();

    EXPECT_FALSE(IsWindow(query));
    EXPECT_TRUE(closedByClient(smtp));
    EXPECT_EQ(smtp.transcript(0), "");
    EXPECT_EQ(processRunning, 0);
    EXPECT_TRUE(connectionHandle == SQL_NULL_HDBC);
    EXPECT_EQ(boxesShown(), (std::vector<std::string>{"WARNING!: A Background Process Is Currently Running.",
                                                      "Rowcaster: Save current configuration?"}));
}

TEST_F(MainWindow, AJobThatCannotStartGivesBothConnectionsBack)
{
    FakeServer smtp({silence()});
    setServerPortOverride(smtp.port());
    OutgoingProgram program;
    fill(program, "127.0.0.1", source.name);
    HWND query = openQuery(program);
    ASSERT_NE(query, nullptr);
    buildMailing(query);
    // Armed only now, with the query builder open: the connection thread has already started, so
    // the one failure falls on the mailing job's thread.
    failNextThreadStarts(1);
    headless::click(GetDlgItem(query, IDOK));
    ASSERT_TRUE(controlsBack(program));
    EXPECT_TRUE(statusShown("Unable to start thread."));
    EXPECT_TRUE(closedByClient(smtp));
    EXPECT_EQ(smtp.transcript(0), "");
    EXPECT_TRUE(connectionHandle == SQL_NULL_HDBC);
    EXPECT_EQ(smtpConnected, 0);
    EXPECT_EQ(processRunning, 0);
    // The message typed in buildMailing() is let go as well, not only the two connections.
    EXPECT_EQ(outgoingQuery.messageText, nullptr);
    program.close();
    EXPECT_EQ(boxesShown(), (std::vector<std::string>{"Rowcaster: Save current configuration?"}));
}

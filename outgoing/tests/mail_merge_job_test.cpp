// The mail merge job end to end: addresses from a real database through the
// real driver manager, a real SMTP server capturing what arrives, and a
// scripted server for what a real one will not do.
#include "common/mail_security.h"
#include "common/odbc_access.h"
#include "common/reply_reader.h"
#include "common/server_connection.h"
#include "common/test_hooks.h"
#include "common/worker_state.h"
#include "outgoing/mail_merge_job.h"
#include "outgoing/outgoing_settings.h"
#include "outgoing/outgoing_window.h"
#include "outgoing/smtp_client.h"
#include "tests/fixtures/databases.h"
#include "tests/fixtures/process.h"
#include "tests/fixtures/program_odbc.h"
#include "tests/fixtures/fake_server.h"
#include "tests/fixtures/resolver.h"
#include "tests/fixtures/smtp_capture.h"
#include "tests/fixtures/test_pki.h"
#include "tests/support/recording_sink.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trace_capture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <regex>

namespace {

// Runs the mail merge job against a database and an SMTP server and compares its reported events,
// its trace and what reached the server with exact expectations. A job case fills a table with
// makeTable, loads the program's global holders and opens both connections with prepare, then run
// starts the job's thread and waits for its end message. SmtpCapture records transactions, while
// FakeServer plays scripted replies and keeps the raw text. A job uses up its connections and
// message text, so a further job needs another prepare. The initializer here calls
// useHostsFileOnly during static initialization, ahead of the tests.
const bool hostsFileOnly = (useHostsFileOnly(), true);
const char* const TABLE = "rc_mailing";
const std::string DATE = "Wed Jul 29 08:28:19 1998 UCT";
const UINT ERROR_BOX = MB_OK | MB_ICONERROR;
const UINT JOB_ENDED = WM_MAIL_JOB_ENDED;

// Makes an SQL literal: a missing value becomes the bare word NULL, and a quote inside the text is
// doubled, so O'Neil is written 'O''Neil'.
std::string quoted(const std::optional<std::string>& value)
{
    if (!value)
        return "NULL";
    std::string out = "'";
    for (char c : *value)
        out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

std::string sent(int n)
{
    return "Message " + std::to_string(n) + " sent.\n";
}

// The refused number covers both addresses the server turned down and those too long to offer;
// rows with NULL or a line break appear in neither number.
std::string counts(int accepted, int refused)
{
    return "Recipients accepted by the server: " + std::to_string(accepted) + "; refused: " + std::to_string(refused) +
           ".";
}

// Cases initialize this by position, so the order subject, date, sender, group, body must stay.
struct Message {
    std::string subject = "Spring news";
    std::string date = DATE;
    std::string sender = "Rowcaster News";
    std::string group = "Friends of the house";
    std::string body = "Hello,\r\nthe garden opens on Monday.\r\n";
};

class MailMergeJob : public EachDatabase {
protected:
    void SetUp() override
    {
        EachDatabase::SetUp();
        // A skip or a fatal failure in the base set-up returns only from the base, so it is tested
        // here before anything is built on it.
        if (IsSkipped() || HasFatalFailure())
            return;
        traceOdbcErrors(outgoingFrame.tracesOdbcErrors);
        resetReplyReader();
        setReplyTimeoutTrace(smtpConnection.readTimeoutTrace);
        // No case waits for a reply on purpose: a wait that runs out is a fault, found fast.
        setReplyTimeoutForTests(5);
        ASSERT_EQ(openOdbcEnvironment(&environmentHandle), 0);
        strcpy(returnAddress, "news@example.org");
        // The job counts on from whatever an earlier test left here, and the expected texts start
        // at message 1.
        sentCount = 0;
    }

    void TearDown() override
    {
        resetTestHooks();
        closeProgramOdbc();
        // A finished job leaves null here, which free accepts; a test that stopped between prepare
        // and run still holds its copy.
        free(outgoingQuery.messageText);
        outgoingQuery.messageText = nullptr;
    }

    Database database() const { return GetParam(); }

    void makeTable(const std::vector<std::optional<std::string>>& addresses, const std::string& table = TABLE,
                   const std::string& column = "email")
    {
        // Dropping first lets the same name be used again by another test or another pass of a
        // loop. The rows go in one at a time, and the expected recipients rely on reading them
        // back in that order.
        dropTable(database(), table);
        runSql(database(), "CREATE TABLE " + table + " (" + column + " VARCHAR(400))");
        for (const auto& address : addresses)
            runSql(database(), "INSERT INTO " + table + " (" + column + ") VALUES (" + quoted(address) + ")");
    }

    // Fills the holders as the dialogs would and connects both ends, as the
    // connection thread does before the job starts.
    void prepare(int smtpPort, const Message& message = {}, const std::string& table = TABLE,
                 const std::string& column = "email")
    {
        snprintf(outgoingQuery.tableName, sizeof outgoingQuery.tableName, "%s", table.c_str());
        snprintf(outgoingQuery.addressColumn, sizeof outgoingQuery.addressColumn, "%s", column.c_str());
        snprintf(outgoingQuery.subjectText, sizeof outgoingQuery.subjectText, "%s", message.subject.c_str());
        snprintf(outgoingQuery.dateText, sizeof outgoingQuery.dateText, "%s", message.date.c_str());
        snprintf(outgoingQuery.recipientGroup, sizeof outgoingQuery.recipientGroup, "%s", message.group.c_str());
        snprintf(sendersName, sizeof sendersName, "%s", message.sender.c_str());
        // The previous copy is released before it is replaced. The text has to come from malloc,
        // as strdup gives it, because it is handed to free.
        free(outgoingQuery.messageText);
        outgoingQuery.messageText = strdup(message.body.c_str());

        ASSERT_EQ(connectProgramTo(source), 0);
        // The override has to be in place before connecting, since connectToServer is given no
        // port. The two connect calls differ in their result: 0 means success for the database and
        // 1 for the mail server.
        setServerPortOverride(smtpPort);
        ASSERT_EQ(connectToServer(smtpConnection, "127.0.0.1", &smtpSocket), 1);
        smtpConnected = 1;
    }

    // Starts the job on its own thread, as the query builder does, and waits for its end.
    void run(RecordingSink& sink)
    {
        processRunning = 1;
        ThreadHandle thread = startThread(doMailThread, nullptr, WORKER_STACK_SIZE);
        ASSERT_NE(thread, nullptr);
        // The end message is the signal that the job has cleaned up: the checks below read its
        // globals without further waiting, so the job must have reset them before posting it.
        ASSERT_TRUE(sink.waitForPost(JOB_ENDED, 30000));
        closeThreadHandle(thread);
        EXPECT_EQ(processRunning, 0);
        EXPECT_EQ(smtpConnected, 0);
        EXPECT_TRUE(connectionHandle == SQL_NULL_HDBC);
        // The job takes over the text and must leave null, or TearDown would free a pointer that
        // is no longer the test's.
        EXPECT_EQ(outgoingQuery.messageText, nullptr);
    }

    // Builds the header of the classic format with the empty line that ends it. With an empty
    // sender the From line holds just the address in angle brackets, and with an empty group there
    // is no To line. The subject is taken as given, so a caller with an empty one must first put
    // in the job's replacement.
    static std::string layout(const Message& m)
    {
        std::string from = m.sender.empty() ? "From: <news@example.org>\r\n" : "From: " + m.sender + " <news@example.org>\r\n";
        return "Subject: " + m.subject + "\r\n" + "Date: " + m.date + "\r\n" + from +
               (m.group.empty() ? "" : "To: " + m.group + "\r\n") + "\r\n";
    }
};

std::vector<ReportEvent> statuses(std::initializer_list<std::string> texts)
{
    std::vector<ReportEvent> events;
    for (const std::string& text : texts)
        events.push_back(statusEvent(text));
    return events;
}

// The end message is expected as the last event, after a failure as well as after a success.
std::vector<ReportEvent> endedWith(std::vector<ReportEvent> events)
{
    events.push_back(postedEvent(JOB_ENDED));
    return events;
}

}

// Three rows make one MAIL FROM with three recipients and a single copy of the message. The second
// job shows the two counters apart: its statuses go on with 4 and 5 while its closing totals say
// 2.
TEST_P(MailMergeJob, ATableBecomesOneTransactionAndTheCountCarriesOn)
{
    SmtpCapture capture;
    ASSERT_TRUE(capture.running()) << capture.log();
    makeTable({"ann@example.com", "bob@example.com", "cy@example.net"});
    Message message;
    prepare(capture.port(), message);
    RecordingSink sink;
    TraceCapture trace;
    run(sink);

    EXPECT_EQ(sink.events(), endedWith(statuses({"Mail process running...", sent(1), sent(2), sent(3),
                                                 "Mail process complete!", counts(3, 0)})));
    std::vector<SmtpTransaction> all = capture.transactions();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].mailFrom, "news@example.org");
    EXPECT_EQ(all[0].recipients, (std::vector<std::string>{"ann@example.com", "bob@example.com", "cy@example.net"}));
    ASSERT_TRUE(all[0].hasData);
    // The body ends with a line break, so the end of data adds one empty line.
    EXPECT_EQ(all[0].data, layout(message) + message.body + "\r\n");
    EXPECT_TRUE(trace.contains("SELECT email FROM rc_mailing\n"));
    EXPECT_TRUE(trace.contains("Subject: Spring news\nDate: " + DATE +
                               "\nFrom: Rowcaster News <news@example.org>\nTo: Friends of the house\n"
                               "Hello,\nthe garden opens on Monday.\n"));

    // A second job in the same run goes on counting.
    makeTable({"dee@example.com", "eve@example.com"});
    // The first job closed both connections and gave up the text, so everything is prepared again.
    // The capture server stays and adds to its list, which is why two transactions are found
    // below.
    prepare(capture.port(), message);
    RecordingSink second;
    run(second);
    EXPECT_EQ(second.events(), endedWith(statuses({"Mail process running...", sent(4), sent(5),
                                                 "Mail process complete!", counts(2, 0)})));
    EXPECT_EQ(capture.transactions().size(), 2u);
}

// The job finds out that there are no rows after it has sent MAIL FROM, so the server sees a
// transaction without recipients or data. The user gets a box, and neither the completion text nor
// the totals follow.
TEST_P(MailMergeJob, AnEmptyTableEndsAfterMailFromWithoutData)
{
    SmtpCapture capture;
    ASSERT_TRUE(capture.running()) << capture.log();
    makeTable({});
    prepare(capture.port());
    RecordingSink sink;
    run(sink);

    EXPECT_EQ(sink.events(),
              endedWith({statusEvent("Mail process running..."),
                         boxEvent("No data found in specified recipient (send-to) field.", "Error (Table Contents)",
                                  ERROR_BOX)}));
    std::vector<SmtpTransaction> all = capture.transactions();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_TRUE(all[0].recipients.empty());
    EXPECT_FALSE(all[0].hasData);
}

// Of six rows two are NULL and two contain a line break; these four are skipped without being
// counted as refused, so the totals say 2 and 0. Sent as it stands, the fourth value would put a
// second RCPT TO command on the wire.
TEST_P(MailMergeJob, NullAddressesAndLineBreaksArePassedOver)
{
    SmtpCapture capture;
    ASSERT_TRUE(capture.running()) << capture.log();
    makeTable({std::nullopt, "ann@example.com", std::nullopt, "x@example.com\r\nRCPT TO:<y@example.com>",
               "line\nbreak@example.com", "bob@example.com"});
    prepare(capture.port());
    RecordingSink sink;
    run(sink);

    EXPECT_EQ(sink.events(), endedWith(statuses({"Mail process running...", sent(1), sent(2),
                                                 "Mail process complete!", counts(2, 0)})));
    std::vector<SmtpTransaction> all = capture.transactions();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].recipients, (std::vector<std::string>{"ann@example.com", "bob@example.com"}));
    EXPECT_TRUE(all[0].refused.empty()) << "nothing else reached the server";
}

TEST_P(MailMergeJob, AddressLengthsAtTheLimits)
{
    SmtpCapture capture;
    ASSERT_TRUE(capture.running()) << capture.log();
    // The suffix @example.com has 12 characters, so address(243) is 231 letters followed by it.
    auto address = [](size_t length) { return std::string(length - 12, 'a') + "@example.com"; };
    // 243 fits RCPT TO; 244 and 255 are fetched whole but do not fit; 300 is
    // cut by the fetch: each is passed over and the rows after it go on.
    makeTable({address(243), address(244), address(255), "last@example.com", address(300), "after@example.com"});
    prepare(capture.port());
    RecordingSink sink;
    TraceCapture trace;
    run(sink);

    EXPECT_EQ(sink.events(), endedWith(statuses({"Mail process running...", sent(1), sent(2), sent(3),
                                                 "Mail process complete!", counts(3, 3)})));
    std::vector<SmtpTransaction> all = capture.transactions();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].recipients, (std::vector<std::string>{address(243), "last@example.com", "after@example.com"}));
    EXPECT_TRUE(all[0].refused.empty()) << "the long ones never reached the server";
    EXPECT_TRUE(all[0].hasData);
    EXPECT_TRUE(trace.contains("recipient passed over: address of 244 characters does not fit RCPT TO\n"));
    EXPECT_TRUE(trace.contains("recipient passed over: address of 255 characters does not fit RCPT TO\n"));
    // The full length is reported even though the fetch cut the value.
    EXPECT_TRUE(trace.contains("recipient passed over: address of 300 characters does not fit RCPT TO\n"));
    MailOutcome outcome = lastMailOutcome();
    EXPECT_TRUE(outcome.completed);
    ASSERT_EQ(outcome.refusedAddresses.size(), 3u);
    EXPECT_EQ(outcome.refusedAddresses[0], address(244) + " not offered: longer than RCPT TO can carry");
}

TEST_P(MailMergeJob, ALongAddressBetweenTwoOthersLeavesBothMailed)
{
    SmtpCapture capture;
    ASSERT_TRUE(capture.running()) << capture.log();
    makeTable({"ann@example.com", std::string(288, 'x') + "@example.com", "bob@example.com"});
    prepare(capture.port());
    RecordingSink sink;
    run(sink);
    EXPECT_EQ(sink.events(), endedWith(statuses({"Mail process running...", sent(1), sent(2), "Mail process complete!",
                                                 counts(2, 1)})));
    ASSERT_EQ(capture.transactions().size(), 1u);
    EXPECT_EQ(capture.transactions()[0].recipients, (std::vector<std::string>{"ann@example.com", "bob@example.com"}));
}

TEST_P(MailMergeJob, NamesWithBlanksAreQuotedAsTheDriverTakesThem)
{
    SmtpCapture capture;
    ASSERT_TRUE(capture.running()) << capture.log();
    // Each database's own quote for the set-up; the job must find its own.
    const char* quote = database() == Database::MariaDB ? "`" : "\"";
    std::string table = std::string(quote) + "Mailing List" + quote;
    makeTable({"ann@example.com", "bob@example.com"}, table, std::string(quote) + "E Mail" + quote);
    prepare(capture.port(), {}, "Mailing List", "E Mail");
    RecordingSink sink;
    TraceCapture trace;
    run(sink);
    // For SQLite the job is expected to use square brackets, although the set-up used double
    // quotes there; SQLite accepts both.
    const char* statement = database() == Database::SQLite     ? "SELECT [E Mail] FROM [Mailing List]\n"
                            : database() == Database::MariaDB ? "SELECT `E Mail` FROM `Mailing List`\n"
                                                               : "SELECT \"E Mail\" FROM \"Mailing List\"\n";
    EXPECT_TRUE(trace.contains(statement)) << trace.text();
    ASSERT_EQ(capture.transactions().size(), 1u);
    EXPECT_EQ(capture.transactions()[0].recipients, (std::vector<std::string>{"ann@example.com", "bob@example.com"}));
    // This name differs from the default table, so a later makeTable with the default name would
    // not remove it.
    dropTable(database(), table);
}

ROWCASTER_FOR_EACH_DATABASE(MailMergeJob);

// What the server refuses, and what a scripted server does wrong: the same
// on every database, so SQLite carries them.
class MailMergeRefusals : public MailMergeJob {};

// The pattern ^bad refuses two of four addresses with 550. The job goes on after a refusal,
// numbers the accepted ones 1 and 2 without a gap, and sends the message to those.
TEST_P(MailMergeRefusals, RefusedRecipientsAreCountedNotSent)
{
    struct Case {
        const char* name;
        SmtpCaptureOptions options;
        std::vector<std::string> accepted;
        std::vector<std::string> refused;
    } cases[] = {
        {"by pattern", {"^bad", std::nullopt, false, false},
         {"ann@example.com", "bob@example.com"}, {"bad1@example.com 550", "bad2@example.com 550"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SmtpCapture capture(c.options);
        ASSERT_TRUE(capture.running()) << capture.log();
        makeTable({"ann@example.com", "bad1@example.com", "bob@example.com", "bad2@example.com"});
        // SetUp runs once for the test, not for each pass of the loop.
        sentCount = 0;
        Message message;
        prepare(capture.port(), message);
        RecordingSink sink;
        TraceCapture trace;
        run(sink);

        EXPECT_EQ(sink.events(), endedWith(statuses({"Mail process running...", sent(1), sent(2),
                                                     "Mail process complete!", counts(2, 2)})));
        std::vector<SmtpTransaction> all = capture.transactions();
        ASSERT_EQ(all.size(), 1u);
        EXPECT_EQ(all[0].recipients, c.accepted);
        EXPECT_EQ(all[0].refused, c.refused);
        EXPECT_EQ(all[0].data, layout(message) + message.body + "\r\n");
        std::string firstRefused = c.refused[0].substr(0, c.refused[0].find(' '));
        EXPECT_TRUE(trace.contains("recipient refused: <" + firstRefused + ">\n"));
    }
}

// Three places where a refusal ends the job: MAIL FROM, a list with no recipient accepted, and the
// reply after the message. The server's reply, or the number of refused recipients, is shown in a
// box and repeated on the status line, and the completion text never appears.
TEST_P(MailMergeRefusals, ARefusedStepEndsTheJobWithTheServersReply)
{
    struct Case {
        const char* name;
        SmtpCaptureOptions options;
        std::vector<ReportEvent> events;
        // Recipients accepted before the refusal. The message is refused after three were taken,
        // so three sent statuses appear in that case although the job fails.
        size_t recipients;
    } cases[] = {
        {"sender", {"", std::nullopt, true, false},
         {statusEvent("Mail process running..."), errorBoxEvent("The server refused MAIL FROM: 550 5.7.1 Sender refused"),
          statusEvent("The server refused MAIL FROM: 550 5.7.1 Sender refused")},
         0},
        {"every recipient", {".", std::nullopt, false, false},
         {statusEvent("Mail process running..."), errorBoxEvent("No recipient was accepted (3 refused); no message sent."),
          statusEvent("No recipient was accepted (3 refused); no message sent.")},
         0},
        {"the message", {"", std::nullopt, false, true},
         {statusEvent("Mail process running..."), statusEvent(sent(1)), statusEvent(sent(2)), statusEvent(sent(3)),
          errorBoxEvent("The server refused the message: 554 5.6.0 Message refused"),
          statusEvent("The server refused the message: 554 5.6.0 Message refused")},
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SmtpCapture capture(c.options);
        ASSERT_TRUE(capture.running()) << capture.log();
        makeTable({"ann@example.com", "bob@example.com", "cy@example.com"});
        sentCount = 0;
        prepare(capture.port());
        RecordingSink sink;
        run(sink);

        EXPECT_EQ(sink.events(), endedWith(c.events));
        std::vector<SmtpTransaction> all = capture.transactions();
        ASSERT_EQ(all.size(), 1u);
        EXPECT_EQ(all[0].recipients.size(), c.recipients);
        // The capture records no data for a message it refused, so this holds for the third case
        // too.
        EXPECT_FALSE(all[0].hasData);
        if (c.options.refuseSender) {
            EXPECT_TRUE(all[0].refused.empty()) << "no RCPT after a refused sender";
        }
    }
}

// Compares everything the client sent. A line that starts with a period gets a second one, as SMTP
// requires: .first becomes ..first and ..two becomes ...two, while the period inside mid . dot
// stays single. A bare line feed is dropped and starts no new line, so the .dot after one is not
// doubled; a bare CR is completed to CR LF.
TEST_P(MailMergeRefusals, ExactBytesOnTheWire)
{
    struct Case {
        const char* name;
        Message message;
        std::string wireText;  // after the header
    } cases[] = {
        {"typed with CR LF, periods first in a line",
         {"Notice", DATE, "Rowcaster News", "Friends", ".first\r\n.\r\nmid . dot\r\n..two\r\nend"},
         "..first\r\n..\r\nmid . dot\r\n...two\r\nend"},
        {"a file with bare line feeds is one line", {"Notice", DATE, "", "", "line one\nline two\n.dot\n"},
         "line oneline two.dot"},
        {"empty subject, name and group", {"", DATE, "", "", "x\r\n"}, "x\r\n"},
        {"a bare CR ends a line too", {"S", DATE, "N", "", "a\rb"}, "a\r\nb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeServer server(script({
            {sendBytes("220 fake\r\n")},
            {expectLine(), sendBytes("250 hi\r\n"), expectLine(), sendBytes("250 ok\r\n")},
            {expectLine(), sendBytes("250 ok\r\n"), expectLine(), sendBytes("354 go\r\n")},
            {expectText("\r\n.\r\n"), sendBytes("250 queued\r\n"), expectLine(), sendBytes("221 bye\r\n")},
            {silence()},
        }));
        makeTable({"ann@example.com"});
        prepare(server.port(), c.message);
        RecordingSink sink;
        run(sink);
        // The job writes (no subject) for an empty subject, so the expected header needs the same.
        Message shown = c.message;
        if (shown.subject.empty())
            shown.subject = "(no subject)";
        // The CR LF before the final period is added whatever the text ends with: a body of x and
        // CR LF leaves an empty line, and one whose last line is unfinished does not.
        EXPECT_EQ(server.transcript(), "HELO Rowcaster\r\nMAIL FROM: <news@example.org>\r\nRCPT TO:<ann@example.com>\r\n"
                                       "DATA\r\n" +
                                           layout(shown) + c.wireText + "\r\n.\r\nQUIT\r\n");
        EXPECT_EQ(sink.statuses().back(), counts(1, 0));
    }
}

// A fault must end the job without the completion text, and the outcome must tell whether the
// message may have got through. That is unknown when the connection is lost after DATA was
// accepted and before the reply to the message. A 451 to DATA means no message was sent, and a
// loss at QUIT comes after the 250 that accepted it.
TEST_P(MailMergeRefusals, ServerFaultsEndTheJobWithoutCompletion)
{
    const std::string broken = "Socket I/O error; connection closed.";
    const std::string unknown = "The connection ended after the whole message was sent and before the server's reply: "
                                "the message may have been delivered. Check before sending it again.";
    struct Case {
        const char* name;
        std::vector<FakeStep> afterRecipient;
        std::vector<ReportEvent> ending;
        bool messageSent = true;
    } cases[] = {
        {"DATA answered with 451", {expectLine(), sendBytes("451 4.3.0 try later\r\n")},
         {errorBoxEvent("The server refused DATA: 451 4.3.0 try later"),
          statusEvent("The server refused DATA: 451 4.3.0 try later")},
         false},
        // The whole message went out, so the server may have it: the job cannot say.
        {"connection dropped in the middle of the message",
         {expectLine(), sendBytes("354 go\r\n"), expectLine(), closeConnection()},
         {statusEvent("Error " + broken + " in END_SMTP_MSG()"),
          errorBoxEvent(broken, "Error " + broken + " in END_SMTP_MSG()"), statusEvent(unknown), errorBoxEvent(unknown)}},
        {"connection dropped after the end of data",
         {expectLine(), sendBytes("354 go\r\n"), expectText("\r\n.\r\n"), closeConnection()},
         {statusEvent("Error " + broken + " in END_SMTP_MSG()"),
          errorBoxEvent(broken, "Error " + broken + " in END_SMTP_MSG()"), statusEvent(unknown), errorBoxEvent(unknown)}},
        // The message is sent and ended, but the job is not complete.
        {"connection dropped at QUIT",
         {expectLine(), sendBytes("354 go\r\n"), expectText("\r\n.\r\n"), sendBytes("250 queued\r\n"), expectLine(),
          closeConnection()},
         {statusEvent("Error " + broken + " in SEND_SMTP_QUIT()"),
          errorBoxEvent(broken, "Error " + broken + " in SEND_SMTP_QUIT()")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeServer server(script({
            {sendBytes("220 fake\r\n")},
            {expectLine(), sendBytes("250 hi\r\n"), expectLine(), sendBytes("250 ok\r\n")},
            {expectLine(), sendBytes("250 ok\r\n")},
            c.afterRecipient,
        }));
        makeTable({"ann@example.com"});
        sentCount = 0;
        prepare(server.port(), {"S", DATE, "", "", "first line\r\nsecond line\r\n"});
        RecordingSink sink;
        run(sink);
        std::vector<ReportEvent> expected = statuses({"Mail process running...", sent(1)});
        expected.insert(expected.end(), c.ending.begin(), c.ending.end());
        EXPECT_EQ(sink.events(), endedWith(expected));
        std::string transcript = server.transcript();
        EXPECT_EQ(transcript.find("Subject: S\r\n") != std::string::npos, c.messageSent) << transcript;
        MailOutcome outcome = lastMailOutcome();
        EXPECT_FALSE(outcome.completed);
        // Four ending events mean that the extra status and box about a possibly delivered message
        // were shown; the cases with two leave the outcome known. A new case must keep to these
        // lengths.
        EXPECT_EQ(outcome.outcomeUnknown, c.ending.size() == 4u);
    }
}

// A cap on the recipients of one transaction, the server's (452) or the
// stored one: the message goes out to each part, every address offered until
// it is accepted or refused, and never twice.
TEST_P(MailMergeRefusals, RecipientLimitsSplitTheMailingIntoTransactions)
{
    // Ten addresses, r1 to r10, with r5 in a domain of its own so that the pattern bad refuses it
    // alone in the last two cases. In the first two the pattern is empty and r5 is accepted.
    std::vector<std::optional<std::string>> table;
    std::vector<std::string> addresses;
    for (int i = 1; i <= 10; ++i) {
        addresses.push_back("r" + std::to_string(i) + (i == 5 ? "@bad.example" : "@example.com"));
        table.push_back(addresses.back());
    }
    // Takes the numbers as they stand in the addresses, from 1, so part({4}) gives r4 from index
    // 3.
    auto part = [&](std::initializer_list<int> numbers) {
        std::vector<std::string> out;
        for (int n : numbers)
            out.push_back(addresses[static_cast<size_t>(n - 1)]);
        return out;
    };
    // A refused address takes no place in a transaction. With a limit of 3 and r5 refused, the
    // second transaction carries r4, r6 and r7, and r8 moves on to the third. When both limits are
    // set the lower one decides: a stored 2 against the server's 3 gives five transactions for
    // nine accepted addresses.
    struct Case {
        const char* name;
        SmtpCaptureOptions options;
        int storedLimit;
        std::vector<std::vector<std::string>> parts;
    } cases[] = {
        {"the server's limit", {"", 3, false, false}, 0,
         {part({1, 2, 3}), part({4, 5, 6}), part({7, 8, 9}), part({10})}},
        {"the stored limit", {"", std::nullopt, false, false}, 4, {part({1, 2, 3, 4}), part({5, 6, 7, 8}), part({9, 10})}},
        // r5 is refused for good in the second transaction and not offered again.
        {"the server's limit, with a refusal", {"bad", 3, false, false}, 0,
         {part({1, 2, 3}), part({4, 6, 7}), part({8, 9, 10})}},
        {"the stored limit below the server's", {"bad", 3, false, false}, 2,
         {part({1, 2}), part({3, 4}), part({6, 7}), part({8, 9}), part({10})}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SmtpCapture capture(c.options);
        ASSERT_TRUE(capture.running()) << capture.log();
        makeTable(table);
        sentCount = 0;
        snprintf(recipientLimitText, sizeof recipientLimitText, "%d", c.storedLimit);
        Message message;
        prepare(capture.port(), message);
        RecordingSink sink;
        run(sink);
        // Cleared before the assertions, because a fatal one would leave the limit in force for
        // later tests.
        recipientLimitText[0] = '\0';

        std::vector<SmtpTransaction> all = capture.transactions();
        ASSERT_EQ(all.size(), c.parts.size());
        int accepted = 0;
        for (size_t i = 0; i < all.size(); ++i) {
            SCOPED_TRACE("transaction " + std::to_string(i + 1));
            EXPECT_EQ(all[i].mailFrom, "news@example.org");
            EXPECT_EQ(all[i].recipients, c.parts[i]);
            EXPECT_EQ(all[i].data, layout(message) + message.body + "\r\n");
            accepted += static_cast<int>(all[i].recipients.size());
        }
        int refused = 10 - accepted;
        std::vector<std::string> expected = {"Mail process running..."};
        // Numbering runs on across the transactions instead of starting again with each.
        for (int n = 1; n <= accepted; ++n)
            expected.push_back(sent(n));
        // The line about transactions is expected last. A mailing that fits into one transaction
        // has no such line, as the lists in the earlier tests show.
        expected.insert(expected.end(), {"Mail process complete!", counts(accepted, refused),
                                         "The message went out in " + std::to_string(all.size()) + " transactions."});
        EXPECT_EQ(sink.statuses(), expected);
        MailOutcome outcome = lastMailOutcome();
        EXPECT_TRUE(outcome.completed);
        EXPECT_EQ(outcome.transactions, static_cast<int>(all.size()));
        EXPECT_EQ(outcome.refusedAddresses.size(), static_cast<size_t>(refused));
    }
}

// With PIPELINING offered the RCPT TO commands go out in one window and the
// replies are read in order, whether they come held back, split or mixed;
// the counts, the statuses, the trace and the 452 rule stay as one at a time.
TEST_P(MailMergeRefusals, PipelinedRecipientsTakeTheirRepliesInOrder)
{
    // One string for the four commands: the script sends no reply until it has the whole of it, so
    // a client that waited for an answer after the first command would get no further.
    const std::string rcpts = "RCPT TO:<ann@example.com>\r\nRCPT TO:<bad@example.com>\r\nRCPT TO:<bob@example.com>\r\n"
                              "RCPT TO:<cy@example.com>\r\n";
    // Pipelining is learned from EHLO, which the job uses here because STARTTLS is chosen.
    // PIPELINING is offered again after the handshake, since the capabilities are read anew there.
    auto opening = [] {
        return std::vector<FakeStep>{sendBytes("220 fake ESMTP\r\n"), expectText("EHLO Rowcaster\r\n"),
                                     sendBytes("250-fake\r\n250-PIPELINING\r\n250 STARTTLS\r\n"),
                                     expectText("STARTTLS\r\n"), sendBytes("220 2.0.0 Ready\r\n"),
                                     startTls(testPki().serverCert, testPki().serverKey),
                                     expectText("EHLO Rowcaster\r\n"), sendBytes("250-fake\r\n250 PIPELINING\r\n"),
                                     expectText("MAIL FROM:<news@example.org>\r\n"), sendBytes("250 ok\r\n")};
    };
    auto message = [] {
        return std::vector<FakeStep>{expectText("DATA\r\n"), sendBytes("354 go\r\n"), expectText("\r\n.\r\n"),
                                     sendBytes("250 queued\r\n")};
    };
    // In the first case the replies are cut inside the 550 line and inside the last 250, and must
    // be joined to 250, 550, 250, 250 for the four addresses. In the second, the first address is
    // accepted, the second refused for good, and the two answered 452 are offered again in a new
    // transaction; a 452 is not counted as a refusal.
    struct Case {
        const char* name;
        std::vector<FakeStep> steps;
        std::vector<std::string> statuses;
        std::string transcriptAfterOpening;
    } cases[] = {
        {"held back, split, one refused in the middle",
         script({opening(), {expectText(rcpts)}, chunks({"250 ok\r\n550 no", " such user\r\n250 ok\r\n2", "50 ok\r\n"}),
                 message(), {expectText("QUIT\r\n"), sendBytes("221 bye\r\n")}}),
         {"Mail process running...", sent(1), sent(2), sent(3), "Mail process complete!", counts(3, 1)},
         rcpts + "DATA\r\n"},
        {"a full transaction answers 452 in the window",
         script({opening(), {expectText(rcpts), sendBytes("250 ok\r\n550 no\r\n452 4.5.3 full\r\n452 4.5.3 full\r\n")},
                 message(),
                 {expectText("MAIL FROM:<news@example.org>\r\n"), sendBytes("250 ok\r\n"),
                  expectText("RCPT TO:<bob@example.com>\r\nRCPT TO:<cy@example.com>\r\n"),
                  sendBytes("250 ok\r\n250 ok\r\n")},
                 message(), {expectText("QUIT\r\n"), sendBytes("221 bye\r\n")}}),
         {"Mail process running...", sent(1), sent(2), sent(3), "Mail process complete!", counts(3, 1),
          "The message went out in 2 transactions."},
         rcpts + "DATA\r\n"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The opening depends on these globals, so they have to be set before the job starts. The
        // CA file is the test PKI's own, to go with the certificate the fake server presents.
        snprintf(connectionSecurity, sizeof connectionSecurity, "STARTTLS");
        snprintf(caFile, sizeof caFile, "%s", testPki().caFile.c_str());
        snprintf(smtpServerName, sizeof smtpServerName, "localhost");
        FakeServer server(c.steps);
        makeTable({"ann@example.com", "bad@example.com", "bob@example.com", "cy@example.com"});
        sentCount = 0;
        prepare(server.port(), {"S", DATE, "", "", "x\r\n"});
        RecordingSink sink;
        TraceCapture trace;
        run(sink);
        connectionSecurity[0] = '\0';
        caFile[0] = '\0';
        EXPECT_EQ(sink.statuses(), c.statuses);
        std::string transcript = server.transcript();
        size_t rcpt = transcript.find("RCPT TO:");
        ASSERT_NE(rcpt, std::string::npos) << transcript;
        EXPECT_EQ(transcript.substr(rcpt, c.transcriptAfterOpening.size()), c.transcriptAfterOpening);
        // Each command traced just before its reply, as one at a time.
        std::string text = trace.text();
        // Each search starts where the last match ended, so the pieces must appear in this order:
        // a trace that listed the four commands first and the replies after them would fail.
        size_t at = 0;
        for (const char* piece : {"RCPT TO:<ann@example.com>\n", "\"250 ok\"\n", "RCPT TO:<bad@example.com>\n",
                                  "\"550 no", "recipient refused: <bad@example.com>\n", "RCPT TO:<bob@example.com>\n"}) {
            size_t found = text.find(piece, at);
            ASSERT_NE(found, std::string::npos) << piece << " in order in\n" << text;
            at = found + strlen(piece);
        }
        EXPECT_EQ(lastMailOutcome().refusedAddresses.size(), 1u);
    }
}

// What Python's email package reads from a message in strict mode: the
// subject, the From name, the To group, the Message-ID and the decoded body,
// one a line, or the parser's complaint.
std::string parsedStrictly(const std::string& data)
{
    TempDir dir{"internet-message"};
    writeFile(dir.file("message"), data);
    writeFile(dir.file("parse.py"),
              "import email, email.policy, sys\n"
              "data = open(sys.argv[1], 'rb').read().replace(b'\\r\\n', b'\\n')\n"
              "m = email.message_from_bytes(data, policy=email.policy.strict)\n"
              "assert not m.defects, m.defects\n"
              "for h in ('Subject', 'Date', 'From', 'To', 'Message-ID', 'MIME-Version'):\n"
              "    for d in (m[h].defects if m[h] is not None else ()): raise ValueError(h + ': ' + str(d))\n"
              "print(m['Subject'])\n"
              "print(m['From'].addresses[0].display_name, m['From'].addresses[0].addr_spec)\n"
              "print(m['To'].groups[0].display_name if m['To'] else '', len(m['To'].addresses) if m['To'] else '')\n"
              "mid = m['Message-ID']\n"
              "print(mid.startswith('<') and mid.endswith('@example.org>') and len(mid) == 14 + 32)\n"
              "print(m['Date'].datetime.utcoffset() is not None)\n"
              "print(m['Content-Transfer-Encoding'])\n"
              "print(repr(m.get_content()))\n");
    // On success the log holds seven lines, from the subject to the decoded body. The script's
    // length check for the Message-ID allows 32 characters between the opening < and
    // @example.org>, which take 14 together.
    int status = runCommand({CAPTURE_PYTHON, dir.file("parse.py"), dir.file("message")}, dir.file("log"));
    std::string log = readFile(dir.file("log"));
    // The prefix makes a failed parse differ from the expected texts and carries the log into the
    // test's message.
    return status == 0 ? log : "failed: " + log;
}

// The Internet format: RFC 5322 with MIME, EHLO, encoded words for 8-bit
// header text, 8bit with BODY=8BITMIME where offered and quoted-printable
// otherwise and for lines over 998 octets; it parses in strict mode.
TEST_P(MailMergeRefusals, TheInternetFormatParsesStrictly)
{
    // Longer than the 998 octets a line may have, so the job must choose quoted-printable, which
    // can break a line and have it joined again on decoding.
    const std::string longLine(1200, 'w');
    // The date is empty in these cases and yet the parsed Date has a zone, so the job must supply
    // one itself. The name Club, The has to come back whole, although a bare comma in a From
    // header separates two addresses.
    struct Case {
        const char* name;
        Message message;
        std::string parsed;
    } cases[] = {
        {"8-bit header text, a plain body",
         {"Grüße aus dem Garten — Frühling ist da, die Beete warten auf euch alle", "", "Jürgen Gärtner", "Freunde des Gartens",
          "Hello,\r\n.dot\r\nbye\r\n"},
         "Grüße aus dem Garten — Frühling ist da, die Beete warten auf euch alle\nJürgen Gärtner news@example.org\n"
         "Freunde des Gartens 0\nTrue\nTrue\n7bit\n'Hello,\\n.dot\\nbye\\n\\n'\n"},
        {"8-bit body, 8BITMIME offered", {"Plain", "", "Club, The", "", "Café crème\r\n"},
         "Plain\nClub, The news@example.org\n \nTrue\nTrue\n8bit\n'Café crème\\n\\n'\n"},
        {"a line over 998 octets", {"Long", "", "", "", longLine + "\r\nend \r\n"},
         "Long\n news@example.org\n \nTrue\nTrue\nquoted-printable\n'" + longLine + "\\nend \\n\\n'\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SmtpCapture capture;
        ASSERT_TRUE(capture.running()) << capture.log();
        makeTable({"ann@example.com"});
        // The format is chosen through a global and emptied after the run, so that later tests get
        // the classic one.
        snprintf(messageFormatText, sizeof messageFormatText, "Internet");
        prepare(capture.port(), c.message);
        RecordingSink sink;
        TraceCapture trace;
        run(sink);
        messageFormatText[0] = '\0';
        EXPECT_TRUE(trace.contains("EHLO Rowcaster")) << trace.text();
        ASSERT_EQ(capture.transactions().size(), 1u);
        std::string data = capture.transactions()[0].data;
        EXPECT_EQ(parsedStrictly(data), c.parsed) << data;
        // The expectation hangs on the case's name: 8BITMIME may appear in it just where the body
        // is to be sent as 8bit.
        EXPECT_EQ(trace.contains("BODY=8BITMIME"), std::string(c.name).find("8BITMIME") != std::string::npos);
    }
}

// The EHLO reply lists no extension, so é goes out as its two UTF-8 bytes =C3=A9 and the equals
// sign as =3D. The encoding leaves a lone period as it is, and it is then doubled as in the
// classic format.
TEST_P(MailMergeRefusals, WithoutEightBitMimeAnEightBitBodyGoesQuotedPrintable)
{
    FakeServer server(script({
        {sendBytes("220 fake\r\n"), expectText("EHLO Rowcaster\r\n"), sendBytes("250 fake\r\n")},
        {expectText("MAIL FROM:<news@example.org>\r\n"), sendBytes("250 ok\r\n"), expectLine(), sendBytes("250 ok\r\n")},
        {expectText("DATA\r\n"), sendBytes("354 go\r\n"), expectText("\r\n.\r\n"), sendBytes("250 queued\r\n"),
         expectText("QUIT\r\n"), sendBytes("221 bye\r\n")},
    }));
    makeTable({"ann@example.com"});
    snprintf(messageFormatText, sizeof messageFormatText, "Internet");
    prepare(server.port(), {"S", "", "", "", "Café = crème\r\n.\r\n"});
    RecordingSink sink;
    run(sink);
    messageFormatText[0] = '\0';
    std::string transcript = server.transcript();
    EXPECT_NE(transcript.find("Content-Transfer-Encoding: quoted-printable\r\n\r\nCaf=C3=A9 =3D cr=C3=A8me\r\n..\r\n"
                              "\r\n.\r\nQUIT\r\n"),
              std::string::npos)
        << transcript;
    EXPECT_EQ(sink.statuses().back(), counts(1, 0));
}

// The query runs before the SMTP dialogue begins, so an error in it leaves the server without a
// single command. An empty table, in contrast, is noticed after MAIL FROM.
TEST_P(MailMergeRefusals, AMissingTableIsReportedBeforeAnythingIsSent)
{
    FakeServer server({sendBytes("220 fake\r\n"), silence()});
    dropTable(database(), "rc_nowhere");
    prepare(server.port(), {}, "rc_nowhere");
    RecordingSink sink;
    run(sink);
    std::vector<ReportEvent> events = sink.events();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[1].title, "Error (ODBC)");
    // A driver may look for the table when the statement is prepared or when it is executed, so
    // either call may report the error.
    EXPECT_TRUE(events[1].text.rfind("SQLPrepare(): ", 0) == 0 || events[1].text.rfind("SQLExecute(): ", 0) == 0)
        << events[1].text;
    EXPECT_EQ(server.transcript(), "") << "the greeting is not even read";
    EXPECT_EQ(smtpSocket, INVALID_SOCKET);
}

INSTANTIATE_TEST_SUITE_P(SQLite, MailMergeRefusals, testing::Values(Database::SQLite), databaseParamName);

// The fixed times cover the edges: the day is padded to two digits (Jan 01), 2000 has a leap day,
// and 1767225599 is the last second of 2025, where a wrong zone or an error of one second could
// show another year.
TEST(DefaultDate, LaidOutInUtcWithTheUctSuffix)
{
    struct Case {
        time_t when;
        const char* text;
    } cases[] = {
        {901700899, "Wed Jul 29 08:28:19 1998 UCT"},
        {0, "Thu Jan 01 00:00:00 1970 UCT"},
        {951782400, "Tue Feb 29 00:00:00 2000 UCT"},
        {1767225599, "Wed Dec 31 23:59:59 2025 UCT"},
    };
    for (const Case& c : cases) {
        char text[DATE_TEXT_CAPACITY];
        formatDate(c.when, text, sizeof text);
        EXPECT_STREQ(text, c.text);
    }
    // The current time can't be compared with a fixed text, so its form is checked: day and month
    // names, two-digit day, time, year and suffix.
    char now[DATE_TEXT_CAPACITY];
    formatDefaultDate(now);
    EXPECT_TRUE(std::regex_match(now, std::regex("(Sun|Mon|Tue|Wed|Thu|Fri|Sat) [A-Z][a-z]{2} \\d\\d \\d\\d:\\d\\d:\\d\\d \\d{4} UCT")))
        << now;
}

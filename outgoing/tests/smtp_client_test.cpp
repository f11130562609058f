// The SMTP steps against a scripted server: the exact commands and trace,
// whole replies, and what each step does when the connection fails.
#include "common/reply_reader.h"
#include "common/test_hooks.h"
#include "outgoing/outgoing_settings.h"
#include "outgoing/smtp_client.h"
#include "tests/fixtures/fake_server.h"
#include "tests/support/recording_sink.h"
#include "tests/support/trace_capture.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <functional>

namespace {

// Drives the SMTP steps one at a time over a socket to a scripted server, then compares return
// values, the last reply, the bytes the server received, the reported events and the trace. The
// fixture clears the reply reader, shortens the reply time-out and sets the sender address; tests
// that loop over cases clear the reader again for each case, so nothing left by one connection
// reaches the next. A step returns 0 even when the server refuses it, so the reply code has to be
// checked separately. Steps that fail to read or send are expected to close the socket themselves,
// which isOpen confirms.
bool isOpen(SOCKET s)
{
    // F_GETFD only queries the descriptor, so the probe changes nothing on the connection. It
    // fails on a closed number, but a number since reused by another open file would count as
    // open, so ask straight after the step.
    return fcntl(s, F_GETFD) != -1;
}

// The server answers each command line with the next reply.
std::vector<FakeStep> answering(const std::vector<std::string>& replies)
{
    std::vector<FakeStep> steps;
    for (const std::string& reply : replies) {
        // Waiting for the line before replying keeps both sides in step: two replies make four
        // steps, line, reply, line, reply. One reply may hold several lines and still answers one
        // command.
        steps.push_back(expectLine());
        steps.push_back(sendBytes(reply));
    }
    return steps;
}

class SmtpClient : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetReplyReader();
        // The sockets here come from the fake server and not from connectToServer, so the reader
        // is handed the SMTP connection's time-out trace setting directly.
        setReplyTimeoutTrace(smtpConnection.readTimeoutTrace);
        // Silent servers cost this wait in full, so it sets how long the time-out cases take. It
        // must stay above the 300 and 400 ms pauses of the trickling servers, or those would end
        // as read time-outs.
        setReplyTimeoutForTests(1);
        // The expected MAIL FROM lines and traces spell this address out, so a change here has to
        // be made there too.
        strcpy(returnAddress, "news@example.org");
    }
    // Runs even after a failed ASSERT, so the hooks a test has set do not outlive it.
    void TearDown() override { resetTestHooks(); }
};

}

TEST_F(SmtpClient, OneTransactionWithExactCommandsAndTrace)
{
    // The greeting comes in three pieces of one line each. A hyphen after the code says that more
    // follows, so only "220 ready" ends the reply.
    FakeServer server(script({
        chunks({"220-mail.example.org\r\n", "220-second line\r\n", "220 ready\r\n"}),
        answering({"250 mail.example.org\r\n", "250 sender ok\r\n", "250 recipient ok\r\n",
                   "354 go ahead\r\n"}),
        {expectLine()},  // the line break that opens the end of data
        answering({"250-queued\r\n250 as 12\r\n", "221 bye\r\n"}),
        {silence()},
    }));
    SOCKET s = server.connectClient();
    TraceCapture trace;

    // One call takes in the greeting, HELO and MAIL FROM. It uses up three replies, and the one
    // kept at the end is the answer to MAIL FROM.
    EXPECT_EQ(SEND_SMTP_MSG_HDR(s), 0);
    // The greeting was read to its last line before HELO went out.
    EXPECT_STREQ(lastSmtpReply(), "250 sender ok");
    EXPECT_EQ(ADD_SMTP_RCPNT(s, "ann@example.com"), 0);
    EXPECT_EQ(lastSmtpReplyCode(), 250);
    EXPECT_EQ(START_SMTP_MSG(s), 0);
    EXPECT_EQ(lastSmtpReplyCode(), 354);
    EXPECT_EQ(END_SMTP_MSG(s), 0);
    // Of a reply in several lines only the last is kept; "250-queued" can be seen in the trace
    // alone.
    EXPECT_STREQ(lastSmtpReply(), "250 as 12");
    EXPECT_EQ(SEND_SMTP_QUIT(s), 0);
    EXPECT_EQ(lastSmtpReplyCode(), 221);
    EXPECT_TRUE(isOpen(s)) << "QUIT leaves closing to the caller";
    closesocket(s);

    // Compared byte for byte, so the blank after "MAIL FROM:" and its absence after "RCPT TO:" are
    // both fixed by this test.
    EXPECT_EQ(server.transcript(), "HELO Rowcaster\r\n"
                                   "MAIL FROM: <news@example.org>\r\n"
                                   "RCPT TO:<ann@example.com>\r\n"
                                   "DATA\r\n"
                                   "\r\n.\r\n"
                                   "QUIT\r\n");
    // A reply line is traced twice, first as its characters are read and then in quotes once it is
    // whole. A command is traced with its own line break and one more newline, which gives
    // "\r\n\n".
    EXPECT_EQ(trace.text(), "220-mail.example.org\n\"220-mail.example.org\"\n"
                            "220-second line\n\"220-second line\"\n"
                            "220 ready\n\"220 ready\"\n"
                            "HELO Rowcaster\r\n\n"
                            "250 mail.example.org\n\"250 mail.example.org\"\n"
                            "MAIL FROM: <news@example.org>\r\n\n"
                            "250 sender ok\n\"250 sender ok\"\n"
                            "RCPT TO:<ann@example.com>\r\n\n"
                            "250 recipient ok\n\"250 recipient ok\"\n"
                            "DATA\r\n\n"
                            "354 go ahead\n\"354 go ahead\"\n"
                            "\r\n.\r\n\n"
                            "250-queued\n\"250-queued\"\n250 as 12\n\"250 as 12\"\n"
                            "QUIT\r\n\n"
                            "221 bye\n\"221 bye\"\n");
}

TEST_F(SmtpClient, RefusalsCompleteTheStepAndLeaveTheirCode)
{
    // The greeting answers no command, so it stands apart from the answering steps. Of the six
    // replies after it, the header call takes two, the recipients three and DATA one.
    FakeServer server(script({
        {sendBytes("220 ready\r\n")},
        answering({"250 hi\r\n", "553 5.7.1 sender not allowed\r\n", "550 no such user\r\n", "452 too many\r\n",
                   "garbage\r\n", "503 need RCPT\r\n"}),
        {silence()},
    }));
    SOCKET s = server.connectClient();
    RecordingSink sink;
    TraceCapture trace;
    // The sender is refused with 553, yet the result is 0: it says that the exchange took place,
    // and only the code tells the verdict.
    EXPECT_EQ(SEND_SMTP_MSG_HDR(s), 0);
    EXPECT_EQ(lastSmtpReplyCode(), 553);
    EXPECT_STREQ(lastSmtpReply(), "553 5.7.1 sender not allowed");
    EXPECT_EQ(ADD_SMTP_RCPNT(s, "a@example.com"), 0);
    EXPECT_EQ(lastSmtpReplyCode(), 550);
    EXPECT_EQ(ADD_SMTP_RCPNT(s, "b@example.com"), 0);
    EXPECT_EQ(lastSmtpReplyCode(), 452);
    EXPECT_EQ(ADD_SMTP_RCPNT(s, "c@example.com"), 0);
    // A reply that does not start with a code gives 0. It also replaces the 452 of the call
    // before, so an old code cannot be taken for this answer.
    EXPECT_EQ(lastSmtpReplyCode(), 0) << "no code in the reply";
    EXPECT_EQ(START_SMTP_MSG(s), 0);
    EXPECT_EQ(lastSmtpReplyCode(), 503);
    // Reporting a refusal is left to the caller: the steps put up neither a status line nor a box
    // and only trace the reply.
    EXPECT_TRUE(sink.events().empty());
    EXPECT_TRUE(trace.contains("\"553 5.7.1 sender not allowed\"\n"));
    closesocket(s);
}

TEST_F(SmtpClient, RecipientAddressesUpToWhatTheCommandBufferHolds)
{
    // 231 letters and the 12 characters of "@example.com" make 243. On the wire that is 9 for
    // "RCPT TO:<", 243, and 3 for the bracket and line break: 255 characters, or 256 with a
    // terminating zero.
    std::string fits = std::string(243 - 12, 'a') + "@example.com";
    std::string tooLong = "b" + fits;
    ASSERT_EQ(fits.size(), 243u);
    ASSERT_EQ(SMTP_RECIPIENT_MAX_LENGTH, 243);

    // One reply for two calls: if the second address were sent, its call would wait for an answer
    // that never comes.
    FakeServer server(script({answering({"250 ok\r\n"}), {silence()}}));
    SOCKET s = server.connectClient();
    TraceCapture trace;
    EXPECT_EQ(ADD_SMTP_RCPNT(s, fits.c_str()), 0);
    EXPECT_EQ(lastSmtpReplyCode(), 250);
    // An address that is too long is no connection failure, so the result is 0 and the socket
    // stays open. Only the code, back at 0 after the 250 of the first address, shows that the
    // recipient was not taken.
    EXPECT_EQ(ADD_SMTP_RCPNT(s, tooLong.c_str()), 0);
    EXPECT_EQ(lastSmtpReplyCode(), 0) << "not sent, so not accepted";
    EXPECT_TRUE(trace.contains("ADD_SMTP_RCPNT: address of 244 characters does not fit RCPT TO; not sent\n"));
    EXPECT_TRUE(isOpen(s));
    closesocket(s);
    EXPECT_EQ(server.transcript(), "RCPT TO:<" + fits + ">\r\n");
}

TEST_F(SmtpClient, AFailedReadClosesTheConnectionAndNamesTheStep)
{
    using Step = std::function<int(SOCKET)>;
    const std::string timedOut = "Read timed out; connection closed.";
    const std::string broken = "Socket I/O error; connection closed.";
    // The header step waits for three replies, and its title names the one it was waiting for:
    // empty parentheses for the greeting, then HELO, then MAIL FROM:. A reply without its line
    // end, such as "250-half" or "22", does not count as one and runs into the time-out.
    struct Case {
        std::vector<FakeStep> steps;
        Step step;
        int result;
        std::string text;
        std::string title;
    } cases[] = {
        {{silence()}, SEND_SMTP_MSG_HDR, READ_TIMED_OUT, timedOut, "Error " + timedOut + " in SEND_SMTP_MSG_HDR()"},
        {{sendBytes("220 hi\r\n"), expectLine(), closeConnection()}, SEND_SMTP_MSG_HDR, READ_SOCKET_ERROR, broken,
         "Error " + broken + " in SEND_SMTP_MSG_HDR(HELO)"},
        {{sendBytes("220 hi\r\n"), expectLine(), sendBytes("250 hi\r\n"), expectLine(), sendBytes("250-half")},
         SEND_SMTP_MSG_HDR, READ_TIMED_OUT, timedOut, "Error " + timedOut + " in SEND_SMTP_MSG_HDR(MAIL FROM:)"},
        {{expectLine(), resetConnection()}, [](SOCKET s) { return ADD_SMTP_RCPNT(s, "a@example.com"); },
         READ_SOCKET_ERROR, broken, "Error " + broken + " in ADD_SMTP_RCPNT()"},
        // A server that never answers DATA.
        {{silence()}, START_SMTP_MSG, READ_TIMED_OUT, timedOut, "Error " + timedOut + " in START_SMTP_MSG()"},
        {{expectLine(), expectLine(), closeConnection()}, END_SMTP_MSG, READ_SOCKET_ERROR, broken,
         "Error " + broken + " in END_SMTP_MSG()"},
        {{expectLine(), sendBytes("22")}, SEND_SMTP_QUIT, READ_TIMED_OUT, timedOut,
         "Error " + timedOut + " in SEND_SMTP_QUIT()"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // An earlier case may end in the middle of a line, and that half must not be joined to
        // this case's first reply.
        resetReplyReader();
        FakeServer server(c.steps);
        SOCKET s = server.connectClient();
        RecordingSink sink;
        TraceCapture trace;
        EXPECT_EQ(c.step(s), c.result);
        // The step has closed the socket, so the caller must not close it again: the number may
        // belong to something else by then.
        EXPECT_FALSE(isOpen(s));
        // The order counts: the status line comes first and carries the title, then the box with
        // the text and the same title.
        std::vector<ReportEvent> expected = {statusEvent(c.title), errorBoxEvent(c.text, c.title)};
        EXPECT_EQ(sink.events(), expected);
        std::string traced = trace.text();
        // What comes before the title differs from case to case, so only the end is compared: the
        // title's length plus one for the newline.
        EXPECT_EQ(traced.substr(traced.size() - c.title.size() - 1), c.title + "\n");
    }
}

// The session's deadline against a server that answers within each wait
// but ever more slowly: each command it answers earns its time, so an
// exchange that trickles within that time goes through, and one that never
// finishes meets the deadline and names its step; so does an endless line.
TEST_F(SmtpClient, ASlowOrEndlessServerMeetsTheSessionsLimits)
{
    const std::string late = "The server took longer than the session allows; connection closed.";
    setSessionAllowanceForTests(2);
    {
        resetReplyReader();
        // 8 bytes 400 ms apart: 2.8 s for the HELO reply, within 2 s of
        // opening plus 2 s for HELO.
        FakeServer server({sendBytes("220 hi\r\n"), expectLine(), trickle("250 hi\r\n", 400), expectLine(),
                           sendBytes("250 ok\r\n"), silence()});
        SOCKET s = server.connectClient();
        RecordingSink sink;
        // No pause is longer than the reply wait, so only the session's deadline could have
        // stopped this call.
        EXPECT_EQ(SEND_SMTP_MSG_HDR(s), 0);
        EXPECT_EQ(lastSmtpReplyCode(), 250);
        closesocket(s);
    }
    // Forty digits 300 ms apart would take 39 x 0.3 = 11.7 s, far past the time earned, though no
    // single wait is too long. The second case sends its long line in one go, so its length ends
    // it and not the clock.
    struct Case {
        std::vector<FakeStep> steps;
        int result;
        std::string text;
    } cases[] = {
        {{sendBytes("220 hi\r\n"), expectLine(), trickle(std::string(40, '2'), 300)}, READ_DEADLINE_PASSED, late},
        {{sendBytes("220 hi\r\n"), expectLine(), sendBytes("250 " + std::string(REPLY_LINE_LIMIT, 'x'))},
         READ_LINE_TOO_LONG, LINE_TOO_LONG_TEXT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        resetReplyReader();
        // The silence keeps the server from hanging up, so the case ends by the client's own
        // limit.
        FakeServer server(script({c.steps, {silence()}}));
        SOCKET s = server.connectClient();
        RecordingSink sink;
        EXPECT_EQ(SEND_SMTP_MSG_HDR(s), c.result);
        EXPECT_FALSE(isOpen(s));
        std::string title = "Error " + c.text + " in SEND_SMTP_MSG_HDR(HELO)";
        std::vector<ReportEvent> expected = {statusEvent(title), errorBoxEvent(c.text, title)};
        EXPECT_EQ(sink.events(), expected);
    }
}

TEST_F(SmtpClient, AFailedSendClosesTheConnectionWithoutABox)
{
    using Step = std::function<int(SOCKET)>;
    // send() gives EPIPE on a socket whose writing side is shut down, and the expected texts carry
    // its number.
    std::string ec = std::to_string(EPIPE);
    // Status line and trace are worded apart: for the header step the first says SEND_SMTP_MSG_HDR
    // and the second SMTP_MSG_HDR, and only the trace names the command in quotes.
    struct Case {
        Step step;
        std::string command;
        std::string status;
        std::string traceLine;
    } cases[] = {
        {SEND_SMTP_MSG_HDR, "HELO Rowcaster\r\n", "error: SEND_SMTP_MSG_HDR: send(): " + ec + "\n",
         "error: SMTP_MSG_HDR: send(): \"HELO: \": ec=" + ec + "\n"},
        {[](SOCKET s) { return ADD_SMTP_RCPNT(s, "a@example.com"); }, "RCPT TO:<a@example.com>\r\n",
         "error: ADD_SMTP_RCPNT: send(): " + ec + "\n", "error: ADD_SMTP_RCPNT: send(): \"RCPT TO\": ec=" + ec + "\n"},
        {START_SMTP_MSG, "DATA\r\n", "error: START_SMTP_MSG: send(): " + ec + "\n",
         "error: START_SMTP_MSG: send(): \"DATA\": ec=" + ec + "\n"},
        {END_SMTP_MSG, "\r\n.\r\n", "error: END_SMTP_MSG: send(): " + ec + "\n",
         "error: END_SMTP_MSG: send(): \".\": ec=" + ec + "\n"},
        {SEND_SMTP_QUIT, "QUIT\r\n", "error: SEND_SMTP_QUIT: send(): " + ec + "\n",
         "error: SEND_SMTP_QUIT: send(): \"QUIT\": ec=" + ec + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        resetReplyReader();
        // The greeting is there for the header step, which reads it before it sends anything. The
        // other steps send first and leave it unread.
        FakeServer server({sendBytes("220 hi\r\n"), silence()});
        SOCKET s = server.connectClient();
        shutdown(s, SHUT_WR);  // every send on it now fails
        RecordingSink sink;
        TraceCapture trace;
        EXPECT_EQ(c.step(s), -1);
        EXPECT_FALSE(isOpen(s));
        EXPECT_EQ(sink.events(), std::vector<ReportEvent>{statusEvent(c.status)});
        // The command stands in the trace ahead of the error although it never left, so a traced
        // command is no proof that it was sent.
        std::string expectedTrace = c.command + "\n" + c.traceLine;
        // Searching backwards from position 0 can match only at the start, so this asks whether
        // the command begins with HELO.
        if (c.command.rfind("HELO", 0) == 0)
            expectedTrace = "220 hi\n\"220 hi\"\n" + expectedTrace;
        EXPECT_EQ(trace.text(), expectedTrace);
    }
}

TEST_F(SmtpClient, AReplyEndsWithinTheContinuationLineLimit)
{
    const std::string broken = "Socket I/O error; connection closed.";
    const std::string title = "Error " + broken + " in ADD_SMTP_RCPNT()";
    // The closing line does not count towards the limit: exactly the limit of hyphen lines plus
    // "250 last" goes through, while one hyphen line more fails even when the closing line
    // follows.
    struct Case {
        int continuationLines;
        bool ended;  // the server sends the last line after them
        int result;
    } cases[] = {
        {SMTP_CONTINUATION_LINE_LIMIT, true, 0},
        // One more, and a server that never ends the reply: refused at once
        // instead of waiting for the reply time-out.
        {SMTP_CONTINUATION_LINE_LIMIT + 1, false, READ_SOCKET_ERROR},
        {SMTP_CONTINUATION_LINE_LIMIT + 1, true, READ_SOCKET_ERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.continuationLines);
        resetReplyReader();
        std::string reply;
        // Counting starts at 0, so the line that bears the limit as its number is the first one
        // too many. The trace check below looks for that line.
        for (int i = 0; i < c.continuationLines; ++i)
            reply += "250-line " + std::to_string(i) + "\r\n";
        if (c.ended)
            reply += "250 last\r\n";
        FakeServer server({expectLine(), sendBytes(reply), silence()});
        SOCKET s = server.connectClient();
        RecordingSink sink;
        TraceCapture trace;
        EXPECT_EQ(ADD_SMTP_RCPNT(s, "a@example.com"), c.result);
        if (c.result == 0) {
            EXPECT_EQ(lastSmtpReplyCode(), 250);
            EXPECT_STREQ(lastSmtpReply(), "250 last");
            EXPECT_TRUE(sink.events().empty());
            EXPECT_TRUE(isOpen(s));
            closesocket(s);
            continue;
        }
        // The lines read so far all said 250, but an unfinished reply leaves no code, so it cannot
        // pass for an acceptance.
        EXPECT_EQ(lastSmtpReplyCode(), 0);
        EXPECT_FALSE(isOpen(s));
        std::vector<ReportEvent> expected = {statusEvent(title), errorBoxEvent(broken, title)};
        EXPECT_EQ(sink.events(), expected);
        std::string limit = std::to_string(SMTP_CONTINUATION_LINE_LIMIT);
        EXPECT_TRUE(trace.contains("\"250-line " + limit + "\"\n"
                                   "error: reply goes on past " + limit + " continuation lines\n" + title + "\n"));
    }
}

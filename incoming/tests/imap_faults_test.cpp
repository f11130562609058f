// The IMAP session against scripted servers, for what a real one will not
// do: NO and BAD at each step, a literal cut short, literals split over
// writes with response syntax inside, an answer injected after STARTTLS.
// Each case compares the whole transcript, what the session showed, and its
// result. Also the wire forms: folder names in modified UTF-7 and the
// literal announcements the reader takes.
#include "common/mail_security.h"
#include "common/reply_reader.h"
#include "common/test_hooks.h"
#include "common/worker_state.h"
#include "incoming/imap_folder_name.h"
#include "incoming/imap_reader.h"
#include "incoming/imap_session.h"
#include "incoming/incoming_settings.h"
#include "incoming/mailbox_settings.h"
#include "incoming/pop3_session.h"
#include "incoming/stored_messages.h"
#include "platform/registry/registry.h"
#include "incoming/tests/recording_bindings.h"
#include "incoming/tests/scripted_session.h"
#include "tests/fixtures/fake_server.h"
#include "tests/fixtures/test_pki.h"
#include "tests/support/recording_sink.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trace_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <unistd.h>
#include <thread>
#include <string>
#include <vector>

namespace {

// Bounds the wait for a reply, so a script that falls silent cannot hold a test for long. The
// pauses scripted below, 300 and 400 ms, stay well under it and do not count as a lost server.
constexpr int SHORT_TIMEOUT_SECONDS = 2;

// Pairs one command with its reply. The line is awaited first, so the reply cannot reach the
// client before the command it answers. One reply may hold several lines, the untagged data and
// then the tagged result.
std::vector<FakeStep> answer(std::string reply)
{
    return {expectLine(), sendBytes(std::move(reply))};
}

const std::string GREETING = "* OK fake IMAP ready\r\n";
// What the client sends up to an open folder. The capabilities are asked for again after LOGIN,
// since a server may list others then. The tags count up by command, so the commands of a case
// that gets this far continue at A5.
const std::string SIGNED_ON_AND_SELECTED =
    "A1 CAPABILITY\r\nA2 LOGIN \"rowcaster\" \"secret\"\r\nA3 CAPABILITY\r\nA4 SELECT \"INBOX\"\r\n";

// After the sign-on the server lists `capabilities`.
std::vector<FakeStep> signOnAndSelect(const std::string& capabilities = "IMAP4rev1 UIDPLUS")
{
    // Only the list sent after LOGIN varies; the first one is fixed. A case that offers MOVE or
    // IDLE therefore also shows that the session goes by the later list. The UIDVALIDITY of 42
    // becomes the first half of the keys in the record of stored messages, such as "42.7".
    return script({{sendBytes(GREETING)},
                   answer("* CAPABILITY IMAP4rev1 UIDPLUS\r\nA1 OK done\r\n"),
                   answer("A2 OK logged in\r\n"),
                   answer("* CAPABILITY " + capabilities + "\r\nA3 OK done\r\n"),
                   answer("* 1 EXISTS\r\n* OK [UIDVALIDITY 42] ok\r\nA4 OK [READ-WRITE] selected\r\n")});
}

// A message of 51 bytes: 17 for the header and the blank line, 34 for the form line with its line
// end. The value ends in a closing parenthesis, the character that also closes a FETCH response,
// so a reader that looked for the parenthesis instead of counting bytes would cut the value short.
const std::string FORM = "Subject: form\r\n\r\nROWCASTERFORM=1&TABLENAME=t&n=a)\r\n";

class ImapFaults : public ::testing::Test {
protected:
    void SetUp() override
    {
        setReplyTimeoutForTests(SHORT_TIMEOUT_SECONDS);
        snprintf(popServerName, sizeof popServerName, "%s", "127.0.0.1");
        snprintf(popServerUserId, sizeof popServerUserId, "%s", "rowcaster");
        snprintf(popServerPassword, sizeof popServerPassword, "%s", "secret");
        // The cases use the same UIDs over and over. With the record consulted, a message stored
        // in one case could be passed over in the next.
        setSkipStoredMessages(false);
        recording::install();
    }
    void TearDown() override
    {
        // The hooks and settings are global to the process, so a port, a security mode or a CA
        // file left behind would change the sessions of the tests that follow.
        resetTestHooks();
        setServerPortOverride(0);
        setSkipStoredMessages(true);
        connectionSecurity[0] = '\0';
        caFile[0] = '\0';
    }
};

// One scripted conversation and all that must come of it: `steps` is the server's side,
// `transcript` the exact bytes the client sends, `stored` the form values handed to the database
// layer, in order. An empty `stored` asserts that nothing was stored.
struct SessionCase {
    const char* name;
    std::vector<FakeStep> steps;
    int result;
    std::string transcript;
    std::vector<ReportEvent> shown;  // after "Host contacted; signing on..."
    std::vector<std::string> stored = {};
    const char* largest = "";  // Largest Message, "" for the default
};

// The results fall into three kinds. A refusal gives 0 and a box, a session that reaches LOGOUT
// gives 1, and a failed read gives the reader's own code. After a failed read the transcript ends
// at the FETCH, so nothing is marked deleted on the strength of half a message.
TEST_F(ImapFaults, EverySessionEndsWithItsResultAndTheConnectionClosed)
{
    const std::string socketError = SOCKET_ERROR_TEXT;
    const std::string selected = "rowcaster's folder INBOX has 1 messages.\n";
    // In the split literal the announced size is 51 + 12 = 63 bytes. The extra 12 are a
    // parenthesis, a line end and "A6 OK x" with its line end, so what looks like the tagged
    // answer is still message text. In the pair fetched together, UID 7 is named only behind its
    // text, which is too late while two messages are awaited. The same form is accepted in the
    // answer to A8, where only one was asked for. UID 8 arrives twice there, yet just two values
    // are stored.
    const SessionCase cases[] = {
        {"greeting BYE",
         {sendBytes("* BYE too busy\r\n")},
         0,
         "",
         {statusEvent("Unable to sign on to host."),
          boxEvent("* BYE too busy", "Unable to sign on to host.", MB_OK | MB_ICONERROR)}},
        {"LOGIN refused with the server's words",
         script({{sendBytes(GREETING)}, answer("* CAPABILITY IMAP4rev1\r\nA1 OK done\r\n"),
                 answer("A2 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n")}),
         0,
         "A1 CAPABILITY\r\nA2 LOGIN \"rowcaster\" \"secret\"\r\n",
         {statusEvent("Sign-on failed: NO [AUTHENTICATIONFAILED] Authentication failed."),
          errorBoxEvent("Sign-on failed: NO [AUTHENTICATIONFAILED] Authentication failed.")}},
        {"LOGINDISABLED: no password goes out",
         script({{sendBytes(GREETING)}, answer("* CAPABILITY IMAP4rev1 LOGINDISABLED\r\nA1 OK done\r\n")}),
         0,
         "A1 CAPABILITY\r\n",
         {statusEvent("Sign-on failed: the server does not allow LOGIN on this connection"),
          errorBoxEvent("Sign-on failed: the server does not allow LOGIN on this connection")}},
        {"SELECT refused",
         script({{sendBytes(GREETING)}, answer("* CAPABILITY IMAP4rev1\r\nA1 OK done\r\n"), answer("A2 OK in\r\n"),
                 answer("A3 OK done\r\n"), answer("A4 NO Mailbox doesn't exist: INBOX\r\n")}),
         0,
         SIGNED_ON_AND_SELECTED,
         {statusEvent("SELECT INBOX failed: NO Mailbox doesn't exist: INBOX"),
          errorBoxEvent("SELECT INBOX failed: NO Mailbox doesn't exist: INBOX")}},
        {"UID SEARCH answered BAD",
         script({signOnAndSelect(), answer("A5 BAD Error in IMAP command UID SEARCH\r\n")}),
         0,
         SIGNED_ON_AND_SELECTED + "A5 UID SEARCH UNDELETED\r\n",
         {statusEvent(selected), statusEvent("UID SEARCH failed: BAD Error in IMAP command UID SEARCH"),
          errorBoxEvent("UID SEARCH failed: BAD Error in IMAP command UID SEARCH")}},
        {"a continuation request where none was asked for",
         script({signOnAndSelect(), answer("+ go ahead\r\n")}),
         0,
         SIGNED_ON_AND_SELECTED + "A5 UID SEARCH UNDELETED\r\n",
         {statusEvent(selected), statusEvent("UID SEARCH failed: unexpected response \"+ go ahead\""),
          errorBoxEvent("UID SEARCH failed: unexpected response \"+ go ahead\"")}},
        {"a literal cut short: no end of message, no STORE, no LOGOUT",
         script({signOnAndSelect(), answer("* SEARCH 7\r\nA5 OK done\r\n"),
                 answer("* 1 FETCH (UID 7 BODY[] {400}\r\nSubject: form\r\n\r\nhalf"), {closeConnection()}}),
         READ_SOCKET_ERROR,
         SIGNED_ON_AND_SELECTED + "A5 UID SEARCH UNDELETED\r\nA6 UID FETCH 7 BODY.PEEK[]\r\n",
         {statusEvent(selected), statusEvent(socketError), errorBoxEvent(socketError)}},
        {"a literal split over writes, response syntax inside, items after it",
         script({signOnAndSelect(), answer("* SEARCH 7\r\nA5 OK done\r\n"), {expectLine()},
                 chunks({"* 1 FETCH (UID 7 BODY[] {" + std::to_string(FORM.size() + 12) + "}\r\n" + FORM.substr(0, 20),
                         FORM.substr(20) + ")\r\nA6 OK x\r\n", " FLAGS (\\Seen))\r\nA6 OK done\r\n"}),
                 answer("A7 OK stored\r\n"), answer("A8 OK expunged\r\n"), answer("* BYE\r\nA9 OK bye\r\n")}),
         1,
         SIGNED_ON_AND_SELECTED +
             "A5 UID SEARCH UNDELETED\r\nA6 UID FETCH 7 BODY.PEEK[]\r\nA7 UID STORE 7 +FLAGS.SILENT (\\Deleted)\r\n"
             "A8 UID EXPUNGE 7\r\nA9 LOGOUT\r\n",
         {statusEvent(selected), statusEvent("1 SQL statement processed."), statusEvent("Message 7 processed."),
          statusEvent("Signing off...")},
         {"a)"}},
        {"fetched together: each text is the message its UID names; one that names none is asked for again alone",
         script({signOnAndSelect(), answer("* SEARCH 7 8\r\nA5 OK done\r\n"),
                 {expectLine(), expectLine(),
                  sendBytes("* 2 FETCH (UID 8 BODY[] {" + std::to_string(FORM.size()) + "}\r\n" + FORM + ")\r\n" +
                            "* 1 FETCH (BODY[] {" + std::to_string(FORM.size()) + "}\r\n" + FORM + " UID 7)\r\n" +
                            "A6 OK done\r\n* 2 FETCH (UID 8 BODY[] {" + std::to_string(FORM.size()) + "}\r\n" + FORM +
                            ")\r\nA7 OK done\r\n")},
                 answer("* 1 FETCH (BODY[] {" + std::to_string(FORM.size()) + "}\r\n" + FORM + " UID 7)\r\nA8 OK done\r\n"),
                 answer("A9 OK stored\r\n"), answer("A10 OK stored\r\n"), answer("A11 OK expunged\r\n"),
                 answer("A12 OK bye\r\n")}),
         1,
         SIGNED_ON_AND_SELECTED +
             "A5 UID SEARCH UNDELETED\r\nA6 UID FETCH 7 BODY.PEEK[]\r\nA7 UID FETCH 8 BODY.PEEK[]\r\n"
             "A8 UID FETCH 7 BODY.PEEK[]\r\nA9 UID STORE 7 +FLAGS.SILENT (\\Deleted)\r\n"
             "A10 UID STORE 8 +FLAGS.SILENT (\\Deleted)\r\nA11 UID EXPUNGE 7:8\r\nA12 LOGOUT\r\n",
         {statusEvent(selected), statusEvent("1 SQL statement processed."), statusEvent("1 SQL statement processed."),
          statusEvent("Message 7 processed."), statusEvent("Message 8 processed."), statusEvent("Signing off...")},
         {"a)", "a)"}},
        {"a UID listed twice is fetched and stored once",
         script({signOnAndSelect(), answer("* SEARCH 7 7\r\nA5 OK done\r\n"),
                 answer("* 1 FETCH (UID 7 BODY[] {" + std::to_string(FORM.size()) + "}\r\n" + FORM + ")\r\nA6 OK done\r\n"),
                 answer("A7 OK stored\r\n"), answer("A8 OK expunged\r\n"), answer("A9 OK bye\r\n")}),
         1,
         SIGNED_ON_AND_SELECTED + "A5 UID SEARCH UNDELETED\r\nA6 UID FETCH 7 BODY.PEEK[]\r\n"
                                  "A7 UID STORE 7 +FLAGS.SILENT (\\Deleted)\r\nA8 UID EXPUNGE 7\r\nA9 LOGOUT\r\n",
         {statusEvent(selected), statusEvent("1 SQL statement processed."), statusEvent("Message 7 processed."),
          statusEvent("Signing off...")},
         {"a)"}},
        {"a message past the largest: read to its end, neither stored nor deleted",
         script({signOnAndSelect(), answer("* SEARCH 7 8\r\nA5 OK done\r\n"),
                 {expectLine(), expectLine(),
                  sendBytes("* 1 FETCH (UID 7 BODY[] {" + std::to_string(FORM.size() + 200) + "}\r\n" + FORM +
                            std::string(200, 'x') + ")\r\nA6 OK done\r\n* 2 FETCH (UID 8 BODY[] {" +
                            std::to_string(FORM.size()) + "}\r\n" + FORM + ")\r\nA7 OK done\r\n")},
                 answer("A8 OK stored\r\n"), answer("A9 OK expunged\r\n"), answer("A10 OK bye\r\n")}),
         1,
         SIGNED_ON_AND_SELECTED +
             "A5 UID SEARCH UNDELETED\r\nA6 UID FETCH 7 BODY.PEEK[]\r\nA7 UID FETCH 8 BODY.PEEK[]\r\n"
             "A8 UID STORE 8 +FLAGS.SILENT (\\Deleted)\r\nA9 UID EXPUNGE 8\r\nA10 LOGOUT\r\n",
         {statusEvent(selected), statusEvent("Message 7 passed over: larger than 150 bytes."),
          statusEvent("1 SQL statement processed."), statusEvent("Message 8 processed."), statusEvent("Signing off...")},
         {"a)"},
         "150"},
        {"literal after empty literal: the whole response is held to the line limit",
         script({signOnAndSelect(), answer("* SEARCH 7\r\nA5 OK done\r\n"), {expectLine()},
                 {sendBytes("* 1 FETCH (X {0}\r\n"), sendBytes([] {
                      // Each part holds 1000 characters and a line end, and its closing {0}
                      // announces an empty literal, so the response goes on with the next line.
                      // The count is rounded down and then raised by ten, which puts the total at
                      // least 9000 characters over the limit. The silence after it means that
                      // neither a tagged answer nor a close ends the read.
                      std::string parts;
                      // Each part well below the limit, all of them above it.
                      for (size_t i = 0; i < IMAP_LINE_LIMIT / 1000 + 10; ++i)
                          parts += " " + std::string(995, 'x') + " {0}\r\n";
                      return parts;
                  }()), silence()}}),
         IMAP_LINE_TOO_LONG,
         SIGNED_ON_AND_SELECTED + "A5 UID SEARCH UNDELETED\r\nA6 UID FETCH 7 BODY.PEEK[]\r\n",
         {statusEvent(selected), statusEvent(imapReadFailureText(IMAP_LINE_TOO_LONG)),
          errorBoxEvent(imapReadFailureText(IMAP_LINE_TOO_LONG))}},
    };

    for (const SessionCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Repeated for every case because the comparison of stored values needs a list that holds
        // this case's statements alone. The delete choice is set after it, so that installing
        // cannot undo the choice.
        recording::install();
        recording::deleteAfter = 1;
        snprintf(largestMessage, sizeof largestMessage, "%s", c.largest);
        TraceCapture traced;

        expectScriptedSession(imapSession, c.steps, c.result, c.transcript, c.shown);
        // Joins the values of all statements into one list. FORM has a single data field, so each
        // stored message adds one "a)".
        std::vector<std::string> stored;
        for (const recording::Executed& executed : recording::executed)
            stored.insert(stored.end(), executed.values.begin(), executed.values.end());
        EXPECT_EQ(stored, c.stored);
        // The password does go out in the LOGIN line of most cases, as the transcripts show, but
        // the trace must not repeat it.
        EXPECT_FALSE(traced.contains("secret")) << traced.text();
    }
    largestMessage[0] = '\0';
}

// Two stored submissions, UIDs 7 and 8, fetched together.
std::vector<FakeStep> twoFetched(const std::string& capabilities, const std::string& search = "* SEARCH 7 8\r\n")
{
    // Builds one complete answer: the untagged FETCH with its literal, the closing parenthesis and
    // the tagged OK. For example, fetched(1, 7, "A6") starts with "* 1 FETCH (UID 7 BODY[] {51}".
    auto fetched = [](int sequence, int uid, const std::string& tag) {
        return "* " + std::to_string(sequence) + " FETCH (UID " + std::to_string(uid) + " BODY[] {" +
               std::to_string(FORM.size()) + "}\r\n" + FORM + ")\r\n" + tag + " OK done\r\n";
    };
    // The server waits for two command lines before it sends anything. A client that held back the
    // second FETCH until the first was answered would get no answer here, so the script also
    // proves that the fetches are sent together.
    return script({signOnAndSelect(capabilities), answer(search + "A5 OK done\r\n"),
                   {expectLine(), expectLine(), sendBytes(fetched(1, 7, "A6") + fetched(2, 8, "A7"))}});
}

// A committed row, recorded at once, as the program's database layer does.
int executeAndRemember(const char* statement, int parameterCount, const char* const* parameterValues)
{
    int result = recording::executeAndCommit(statement, parameterCount, parameterValues);
    // Only a result of 1 puts the message in the record. Recording a statement that failed would
    // make later checks pass over a message whose row was never written.
    if (result == 1)
        rememberCurrentImapMessage();
    return result;
}

// A refused delete, \Seen mark or move of one message is reported as POP3
// reports a refused DELE, and the check goes on with the next; the refused
// message stays in the record as stored, so no later check stores it twice.
TEST_F(ImapFaults, ARefusedDispositionIsReportedAndTheCheckGoesOn)
{
    TempDir directory("rowcaster-imap-refusals");
    // Points the settings store at a file in the temporary directory, so the record of stored
    // messages is kept apart from any the user has. The variable is removed again at the end of
    // the test.
    setenv(HIVE_PATH_VARIABLE, directory.file("hive.db").c_str(), 1);
    const std::string fetchBoth = "A5 UID SEARCH UNDELETED\r\nA6 UID FETCH 7 BODY.PEEK[]\r\nA7 UID FETCH 8 BODY.PEEK[]\r\n";
    const std::string searchUnseen = "A5 UID SEARCH UNSEEN UNDELETED\r\nA6 UID FETCH 7 BODY.PEEK[]\r\nA7 UID FETCH 8 BODY.PEEK[]\r\n";
    // Used both in the server's reply, behind the tag, and in the expected box, which quotes the
    // server's words without the tag.
    const std::string refused = "NO [SERVERBUG] cannot";
    // `after` is the setting for what becomes of a stored message; when it is empty, `deleteAfter`
    // decides. `refusalShown` holds only what the refusal of message 7 adds to the report, since
    // the rest is the same in each case.
    const struct {
        const char* name;
        const char* after;
        int deleteAfter;
        std::vector<FakeStep> steps;
        std::string transcript;
        // Message 7 is refused and message 8 accepted in each case, so an EXPUNGE, where there is
        // one, names 8 alone. Without MOVE in the capabilities, a move becomes COPY, then STORE
        // \Deleted, then EXPUNGE. When the COPY of 7 is refused no STORE for 7 may follow, or the
        // only copy of the message would be lost. The "seen" choice adds UNSEEN to the search,
        // which keeps marked messages from being found again.
        std::vector<ReportEvent> refusalShown;
    } cases[] = {
        {"delete refused",
         "",
         1,
         script({twoFetched("IMAP4rev1 UIDPLUS"), answer("A8 " + refused + "\r\n"), answer("A9 OK stored\r\n"),
                 answer("A10 OK expunged\r\n"), answer("A11 OK bye\r\n")}),
         fetchBoth + "A8 UID STORE 7 +FLAGS.SILENT (\\Deleted)\r\nA9 UID STORE 8 +FLAGS.SILENT (\\Deleted)\r\n"
                     "A10 UID EXPUNGE 8\r\nA11 LOGOUT\r\n",
         {errorBoxEvent("Delete of message 7 failed:\n\"" + refused + "\""), statusEvent("Message NOT deleted.")}},
        {"\\Seen refused",
         "seen",
         0,
         script({twoFetched("IMAP4rev1 UIDPLUS"), answer("A8 BAD not now\r\n"), answer("A9 OK stored\r\n"),
                 answer("A10 OK bye\r\n")}),
         searchUnseen + "A8 UID STORE 7 +FLAGS.SILENT (\\Seen)\r\nA9 UID STORE 8 +FLAGS.SILENT (\\Seen)\r\n"
                        "A10 LOGOUT\r\n",
         {errorBoxEvent("Marking message 7 \\Seen failed:\n\"BAD not now\""), statusEvent("Message NOT marked \\Seen.")}},
        {"MOVE refused",
         "move:Done",
         0,
         script({twoFetched("IMAP4rev1 UIDPLUS MOVE"), answer("A8 " + refused + "\r\n"), answer("A9 OK moved\r\n"),
                 answer("A10 OK bye\r\n")}),
         fetchBoth + "A8 UID MOVE 7 \"Done\"\r\nA9 UID MOVE 8 \"Done\"\r\nA10 LOGOUT\r\n",
         {errorBoxEvent("Move of message 7 failed:\n\"" + refused + "\""), statusEvent("Message NOT moved.")}},
        {"COPY refused: nothing deleted",
         "move:Done",
         0,
         script({twoFetched("IMAP4rev1 UIDPLUS"), answer("A8 " + refused + "\r\n"), answer("A9 OK copied\r\n"),
                 answer("A10 OK stored\r\n"), answer("A11 OK expunged\r\n"), answer("A12 OK bye\r\n")}),
         fetchBoth + "A8 UID COPY 7 \"Done\"\r\nA9 UID COPY 8 \"Done\"\r\n"
                     "A10 UID STORE 8 +FLAGS.SILENT (\\Deleted)\r\nA11 UID EXPUNGE 8\r\nA12 LOGOUT\r\n",
         {errorBoxEvent("Move of message 7 failed:\n\"" + refused + "\""), statusEvent("Message NOT moved.")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        recording::install();
        // Bound after install, so that these bindings are the ones in force: the recorder's own
        // functions, except that a successful statement also enters the message in the record.
        bindMessageProcessor(noteStoredMessages({recording::tableExists, executeAndRemember,
                                                 recording::deleteNonFormMessages, recording::deleteAfterProcessing}));
        recording::deleteAfter = c.deleteAfter;
        // Turns the record back on, which SetUp had switched off, because this test reads it
        // afterwards.
        setSkipStoredMessages(true);
        snprintf(afterProcessing, AFTER_PROCESSING_CAPACITY, "%s", c.after);
        // Each case uses UIDVALIDITY 42 with UIDs 7 and 8. A record left by the case before could
        // make the session pass over both messages, or satisfy the checks below without anything
        // being recorded.
        unlink(storedMessagesPath().c_str());
        TraceCapture traced;
        FakeServer server(c.steps);
        setServerPortOverride(server.port());
        RecordingSink sink;

        EXPECT_EQ(imapSession(popServerName, &sessionSocket), 1) << traced.text();
        EXPECT_EQ(sessionSocket, INVALID_SOCKET);
        EXPECT_EQ(server.transcript(), SIGNED_ON_AND_SELECTED + c.transcript);
        // The order matters: both messages are stored before the first one is disposed of, so the
        // two statement lines come ahead of the refusal. Message 7 is still reported as processed
        // after its refusal, because its row is in the database.
        std::vector<ReportEvent> shown = {statusEvent("rowcaster's folder INBOX has 1 messages.\n"),
                                          statusEvent("1 SQL statement processed."),
                                          statusEvent("1 SQL statement processed.")};
        shown.insert(shown.end(), c.refusalShown.begin(), c.refusalShown.end());
        shown.insert(shown.end(), {statusEvent("Message 7 processed."), statusEvent("Message 8 processed."),
                                   statusEvent("Signing off...")});
        EXPECT_EQ(sink.events(), contactedThen(shown));
        EXPECT_EQ(recording::executed.size(), 2u);
        EXPECT_TRUE(traced.contains(": Server responded \"")) << traced.text();
        StoredMessages record;
        // The record is kept per user, host, port and folder. The port is the one the fake server
        // was given, so the key has to be put together anew for each case.
        ASSERT_TRUE(record.open(storedMessagesPath(), "imap:rowcaster@127.0.0.1:" + std::to_string(server.port()) +
                                                          "/INBOX"));
        // The entry is the folder's UIDVALIDITY, a dot and the UID. 42.7 is the refused message,
        // and its presence is what keeps a later check from storing it a second time.
        EXPECT_TRUE(record.contains("42.7"));
        EXPECT_TRUE(record.contains("42.8"));
        afterProcessing[0] = '\0';
    }
    unsetenv(HIVE_PATH_VARIABLE);
}

// A stop asked for while a run of fetches is on its way: the message being
// stored is finished and disposed of, the rest of the run is read but not
// stored (nor asked for again), and the session expunges and signs off.
TEST_F(ImapFaults, AStopDuringARunOfFetchesStoresNoMoreOfIt)
{
    recording::install();
    recording::deleteAfter = 1;
    // Raises the stop from inside the processor's table check, which runs while message 7 is being
    // stored. The moment is thus fixed by the code path and not by a delay, and the answers to
    // both fetches have been sent as one block by then.
    recording::duringTableCheck = [] { stopRequested = 1; };
    FakeServer server(script({twoFetched("IMAP4rev1 UIDPLUS"), answer("A8 OK stored\r\n"),
                              answer("A9 OK expunged\r\n"), answer("A10 OK bye\r\n")}));
    setServerPortOverride(server.port());
    RecordingSink sink;
    EXPECT_EQ(imapSession(popServerName, &sessionSocket), 1);
    // The flag is global, so it is lowered as soon as the session is over; a later session would
    // otherwise start with the stop already asked for.
    stopRequested = 0;
    EXPECT_EQ(server.transcript(), SIGNED_ON_AND_SELECTED +
                                       "A5 UID SEARCH UNDELETED\r\nA6 UID FETCH 7 BODY.PEEK[]\r\nA7 UID FETCH 8 "
                                       "BODY.PEEK[]\r\nA8 UID STORE 7 +FLAGS.SILENT (\\Deleted)\r\n"
                                       "A9 UID EXPUNGE 7\r\nA10 LOGOUT\r\n");
    EXPECT_EQ(recording::executed.size(), 1u);
}

// The session's deadline grows with the commands it sends: a server that
// takes its time over each answer, but answers every one, is no reason to
// give up, though the whole session outlasts the opening allowance.
TEST_F(ImapFaults, EachCommandExtendsTheSessionsDeadline)
{
    // The opening allowance is one second, while six answers of 400 ms each take 2.4 seconds in
    // all. The session can reach LOGOUT only if its deadline moves on as commands are sent. Each
    // single answer stays within the reply timeout of two seconds.
    setSessionAllowanceForTests(1);
    auto slowly = [](std::string reply) {
        return std::vector<FakeStep>{expectLine(), pause(400), sendBytes(std::move(reply))};
    };
    // An empty folder keeps the session short: with no UID in the search answer there is nothing
    // to fetch, mark or expunge, and LOGOUT follows directly as A6.
    std::vector<FakeStep> steps = script({{sendBytes(GREETING)},
                                          slowly("* CAPABILITY IMAP4rev1 UIDPLUS\r\nA1 OK done\r\n"),
                                          slowly("A2 OK logged in\r\n"),
                                          slowly("* CAPABILITY IMAP4rev1 UIDPLUS\r\nA3 OK done\r\n"),
                                          slowly("* 0 EXISTS\r\n* OK [UIDVALIDITY 42] ok\r\nA4 OK selected\r\n"),
                                          slowly("* SEARCH\r\nA5 OK done\r\n"),
                                          slowly("* BYE\r\nA6 OK bye\r\n")});
    FakeServer server(steps);
    setServerPortOverride(server.port());
    RecordingSink sink;
    EXPECT_EQ(imapSession(popServerName, &sessionSocket), 1);
    EXPECT_EQ(server.transcript(), SIGNED_ON_AND_SELECTED + "A5 UID SEARCH UNDELETED\r\nA6 LOGOUT\r\n");
}

// The injected line arrives in the same write as the OK, before any handshake, so it came in the
// clear and must not pass for an answer given under TLS. In all three cases the transcript stops
// before LOGIN, and the result is 0.
TEST_F(ImapFaults, AnAnswerInjectedAfterStartTlsEndsTheSessionBeforeAnyCredential)
{
    snprintf(connectionSecurity, CONNECTION_SECURITY_CAPACITY, "%s", "STARTTLS");
    snprintf(caFile, CA_FILE_CAPACITY, "%s", testPki().caFile.c_str());
    const struct {
        const char* name;
        std::vector<FakeStep> steps;
        std::string transcript;
    } cases[] = {
        {"STARTTLS not offered",
         script({{sendBytes(GREETING)}, answer("* CAPABILITY IMAP4rev1\r\nA1 OK done\r\n")}),
         "A1 CAPABILITY\r\n"},
        {"STARTTLS refused",
         script({{sendBytes(GREETING)}, answer("* CAPABILITY IMAP4rev1 STARTTLS\r\nA1 OK done\r\n"),
                 answer("A2 BAD not now\r\n")}),
         "A1 CAPABILITY\r\nA2 STARTTLS\r\n"},
        {"an answer injected behind the OK",
         script({{sendBytes(GREETING)}, answer("* CAPABILITY IMAP4rev1 STARTTLS\r\nA1 OK done\r\n"),
                 answer("A2 OK Begin TLS\r\nA3 OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] injected\r\n"), {silence()}}),
         "A1 CAPABILITY\r\nA2 STARTTLS\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeServer server(c.steps);
        setServerPortOverride(server.port());
        RecordingSink sink;
        EXPECT_EQ(imapSession(popServerName, &sessionSocket), 0);
        EXPECT_EQ(sessionSocket, INVALID_SOCKET);
        EXPECT_EQ(server.transcript(5000), c.transcript);
        ASSERT_FALSE(sink.boxes().empty());
        const std::string shown = sink.boxes().back().text;
        // Only the common part of the text is checked, since the reason behind it differs from
        // case to case.
        EXPECT_NE(shown.find("Secure connection to 127.0.0.1 failed"), std::string::npos) << shown;
    }
}

// A server that greets with PREAUTH has signed the client on: with no
// security or under implicit TLS the session goes straight to its folder and
// no credential goes out; with STARTTLS chosen it ends, since the connection
// can no longer be secured.
TEST_F(ImapFaults, APreauthGreetingSkipsTheSignOnUnlessStartTlsWasChosen)
{
    const TestPki& pki = testPki();
    // The greeting already lists capabilities, but the session still asks for them as A1. With no
    // LOGIN and no second CAPABILITY, the tags move up: SELECT is A2 here, where an ordinary
    // sign-on has it as A4.
    const std::vector<FakeStep> preauthorised =
        script({{sendBytes("* PREAUTH [CAPABILITY IMAP4rev1] logged in as rowcaster\r\n")},
                answer("* CAPABILITY IMAP4rev1 UIDPLUS\r\nA1 OK done\r\n"),
                answer("* 0 EXISTS\r\n* OK [UIDVALIDITY 42] ok\r\nA2 OK selected\r\n"),
                answer("* SEARCH\r\nA3 OK done\r\n"), answer("* BYE\r\nA4 OK bye\r\n")});
    const std::string straightToTheFolder = "A1 CAPABILITY\r\nA2 SELECT \"INBOX\"\r\nA3 UID SEARCH UNDELETED\r\nA4 LOGOUT\r\n";
    // Under "TLS" the handshake comes before the greeting, and then the same steps and the same
    // transcript hold as with no security. Under "STARTTLS" the empty transcript asserts that the
    // client sends nothing at all after the greeting, not even a CAPABILITY.
    const struct {
        const char* security;
        std::vector<FakeStep> steps;
        int result;
        std::string transcript;
    } cases[] = {
        {"", preauthorised, 1, straightToTheFolder},
        {"TLS", script({{startTls(pki.serverCert, pki.serverKey)}, preauthorised}), 1, straightToTheFolder},
        {"STARTTLS", {sendBytes("* PREAUTH logged in\r\n"), silence()}, 0, ""},
    };
    snprintf(caFile, CA_FILE_CAPACITY, "%s", pki.caFile.c_str());
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("security: ") + c.security);
        snprintf(connectionSecurity, CONNECTION_SECURITY_CAPACITY, "%s", c.security);
        FakeServer server(c.steps);
        setServerPortOverride(server.port());
        RecordingSink sink;
        TraceCapture traced;
        EXPECT_EQ(imapSession(popServerName, &sessionSocket), c.result) << traced.text();
        EXPECT_EQ(sessionSocket, INVALID_SOCKET);
        EXPECT_EQ(server.transcript(5000), c.transcript);
        if (c.result == 1) {
            EXPECT_TRUE(sink.boxes().empty());
            // The missing LOGIN is confirmed twice, by the transcript and by the trace line that
            // says no credentials were sent.
            EXPECT_TRUE(traced.contains("(PREAUTH); no credentials sent\n")) << traced.text();
        } else {
            ASSERT_EQ(sink.boxes().size(), 1u);
            EXPECT_EQ(sink.boxes()[0].text, "Secure connection to 127.0.0.1 failed: the server greeted with "
                                            "PREAUTH, so STARTTLS cannot secure the connection");
        }
    }
}

// Atomic because the test thread clears it while the session thread reads it. It stands at
// namespace scope so that the lambda bound below can read it without a capture.
std::atomic<int> autoCheckTicked{0};

TEST_F(ImapFaults, IdleChecksOnNewsSignsOffWhenUntickedAndFallsBackWhenDropped)
{
    const std::string idleAndSearch = "A5 UID SEARCH UNDELETED\r\nA6 IDLE\r\n";
    const std::string IDLE_OFFERED = "IMAP4rev1 UIDPLUS IDLE";
    // DONE carries no tag, so the search after A6 IDLE is A7. In the first case the EXISTS line
    // ends the first wait and the cleared tick ends the second. A connection dropped during the
    // wait still counts as result 1 and gives a status line in place of a box. A refused IDLE
    // leads to an ordinary LOGOUT.
    const struct {
        const char* name;
        std::vector<FakeStep> steps;
        std::string transcript;
        std::vector<ReportEvent> shown;  // after the folder's size
    } cases[] = {
        {"news, another check, then unticked",
         script({signOnAndSelect(IDLE_OFFERED), answer("* SEARCH\r\nA5 OK done\r\n"), answer("+ idling\r\n"),
                 {pause(300), sendBytes("* 1 EXPUNGE\r\n* 3 EXISTS\r\n"), expectText("DONE\r\n"),
                  sendBytes("A6 OK Idle completed\r\n")},
                 answer("* SEARCH\r\nA7 OK done\r\n"), answer("+ idling\r\n"), {expectText("DONE\r\n"),
                  sendBytes("A8 OK Idle completed\r\n")},
                 answer("* BYE\r\nA9 OK bye\r\n")}),
         SIGNED_ON_AND_SELECTED + idleAndSearch + "DONE\r\nA7 UID SEARCH UNDELETED\r\nA8 IDLE\r\nDONE\r\nA9 LOGOUT\r\n",
         {statusEvent("Waiting for new mail..."), statusEvent("Waiting for new mail..."), statusEvent("Signing off...")}},
        {"the connection dropped inside IDLE: no box, the timer reconnects",
         script({signOnAndSelect(IDLE_OFFERED), answer("* SEARCH\r\nA5 OK done\r\n"), answer("+ idling\r\n"),
                 {pause(300), closeConnection()}}),
         SIGNED_ON_AND_SELECTED + idleAndSearch,
         {statusEvent("Waiting for new mail..."),
          statusEvent("Connection lost while waiting for new mail; the next check reconnects.")}},
        {"IDLE refused: signed off as without it",
         script({signOnAndSelect(IDLE_OFFERED), answer("* SEARCH\r\nA5 OK done\r\n"), answer("A6 BAD no\r\n"),
                 answer("A7 OK bye\r\n")}),
         SIGNED_ON_AND_SELECTED + idleAndSearch + "A7 LOGOUT\r\n",
         {statusEvent("Signing off...")}},
    };
    bindImapWaiting({[] { return autoCheckTicked.load(); }, [] { return 600000u; }});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeServer server(c.steps);
        setServerPortOverride(server.port());
        RecordingSink sink;
        TraceCapture traced;
        autoCheckTicked = 1;
        // The session runs on its own thread because it stays in IDLE for as long as the tick is
        // set, and this thread has to clear the tick meanwhile.
        std::thread session([&] { EXPECT_EQ(imapSession(popServerName, &sessionSocket), 1) << traced.text(); });
        // Unticked once the second wait has begun (or after the first, for the others).
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        // In the first case the news goes out 300 ms into the first wait, which leaves about 900
        // ms for the second check to get back into IDLE. The other two scripts end without regard
        // to the tick. Clearing it much earlier would end the first wait before the news came.
        autoCheckTicked = 0;
        // Joined before the socket, the transcript and the events are read, so that the session is
        // over and no longer changes them.
        session.join();
        EXPECT_EQ(sessionSocket, INVALID_SOCKET);
        EXPECT_EQ(server.transcript(), c.transcript);
        std::vector<ReportEvent> shown = {statusEvent("rowcaster's folder INBOX has 1 messages.\n")};
        shown.insert(shown.end(), c.shown.begin(), c.shown.end());
        EXPECT_EQ(sink.events(), contactedThen(shown));
    }
    // Takes the waiting functions out again, so that sessions in later tests do not ask this
    // test's tick.
    bindImapWaiting({});
}

TEST(ImapWire, ThePortDefaultsTo143And993UnderTls)
{
    // With no port override and no port in the settings, only the default is left to decide.
    // STARTTLS begins on the plain port and is secured there, hence 143; TLS from the first byte
    // has the port of its own. The security setting is read at each call, so changing it between
    // the calls is enough.
    setServerPortOverride(0);
    serverPort[0] = '\0';
    snprintf(connectionSecurity, CONNECTION_SECURITY_CAPACITY, "%s", "STARTTLS");
    EXPECT_EQ(serverPortFor(imapConnection), 143);
    snprintf(connectionSecurity, CONNECTION_SECURITY_CAPACITY, "%s", "TLS");
    EXPECT_EQ(serverPortFor(imapConnection), 993);
    connectionSecurity[0] = '\0';
    EXPECT_EQ(serverPortFor(imapConnection), 143);
}

TEST(ImapWire, FolderNamesGoOutInModifiedUtf7)
{
    // An e with an acute accent is U+00E9, in bits 00000000 11101001. Cut into sixes and padded
    // with two zero bits, that gives 0, 14 and 36, which are A, O and k: "&AOk-". Base64's slash
    // becomes a comma, as in "&U,BTFw-", and a plain ampersand becomes "&-". The envelope lies
    // above U+FFFF and is encoded as the surrogate pair D83D DCE8. A control character or
    // malformed UTF-8 gives no name at all: a lead byte left alone, an overlong form, an encoded
    // surrogate.
    const struct {
        std::string name;
        std::optional<std::string> wire;
    } cases[] = {
        {"INBOX", "INBOX"},
        {"Forms & Co", "Forms &- Co"},
        {"Caf\xc3\xa9", "Caf&AOk-"},
        {"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", "&ZeVnLIqe-"},
        {"~peter/mail/\xe5\x8f\xb0\xe5\x8c\x97/\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", "~peter/mail/&U,BTFw-/&ZeVnLIqe-"},
        {"\xf0\x9f\x93\xa8 in", "&2D3c6A- in"},
        {"tab\there", std::nullopt},
        {"bad \xc3", std::nullopt},
        {"overlong \xc0\xaf", std::nullopt},
        {"surrogate \xed\xa0\x80", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(modifiedUtf7(c.name), c.wire);
    }
    // A quote or a backslash gets a backslash in front of it. A line break has no quoted form and
    // would end the command early, so the whole string is refused.
    EXPECT_EQ(quotedImapString("a \"b\" \\c"), std::optional<std::string>("\"a \\\"b\\\" \\\\c\""));
    EXPECT_EQ(quotedImapString("a\r\nb"), std::nullopt);
}

TEST(ImapWire, OnlyABraceNumberAtTheEndAnnouncesALiteral)
{
    // A size of -1 means that no literal follows; 0 cannot serve for that, because {0} announces a
    // real, empty one. The number may be followed by a plus sign, but there must be a digit and
    // nothing may come after the brace. The thirteen nines would fit in a long long and are
    // refused all the same, so the reader sets a bound of its own.
    const struct {
        std::string line;
        long long size;
    } cases[] = {
        {"* 1 FETCH (UID 7 BODY[] {123}", 123}, {"* 1 FETCH (BODY[] {0}", 0}, {"A1 LOGIN {5+}", 5},
        {"* OK {12} in text", -1},              {"* 1 FETCH (BODY[] {}", -1}, {"{1x}", -1},
        {"* 1 FETCH (BODY[] {+}", -1},          {"{9999999999999}", -1},      {"no brace}", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(announcedLiteral(c.line), c.size);
    }
}

}

// The POP3 session against scripted servers that misbehave in the ways a real
// one will not: refusals at every step, hostile replies, silence and dropped
// connections. Each case compares the whole transcript of what the session
// sent, everything it showed, and its result.
#include "common/reply_reader.h"
#include "common/server_connection.h"
#include "common/test_hooks.h"
#include "incoming/incoming_settings.h"
#include "incoming/pop3_session.h"
#include "incoming/stored_messages.h"
#include "incoming/tests/recording_bindings.h"
#include "incoming/tests/scripted_session.h"
#include "tests/fixtures/fake_server.h"
#include "platform/registry/registry.h"
#include "tests/support/recording_sink.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trace_capture.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

// Long enough for the session to read a reply that comes at once, short
// enough that the silent cases stay quick.
constexpr int SHORT_TIMEOUT_SECONDS = 2;

// What the client sends to sign on, with the user and password that SetUp() stores; change both
// together.
const std::string SIGNED_ON = "USER rowcaster\r\nPASS secret\r\n";

// The server's half of the sign-on: the greeting, then one reply each to USER and PASS. It ends
// with a reply sent, so the next step must wait for the command that follows.
std::vector<FakeStep> signOn()
{
    return {sendBytes("+OK fake POP3 ready\r\n"), expectLine(), sendBytes("+OK\r\n"), expectLine(),
            sendBytes("+OK\r\n")};
}

// One command from the session, answered with the bytes given.
std::vector<FakeStep> answer(std::string reply)
{
    // Waiting first keeps the reply from arriving before its command, where the session could read
    // it as the answer to an earlier one.
    return {expectLine(), sendBytes(std::move(reply))};
}

// A complete RETR reply: status line, one header line, the blank line, one body line and the dot
// that ends it.
const std::string PLAIN_MESSAGE = "+OK 30 octets\r\nSubject: hello\r\n\r\nnot a form\r\n.\r\n";

// Both numbers are text, so a case states exactly what must be shown, clamped or negative values
// included: "-5" and "-100" give "rowcaster's mailbox has -5 messages (-100 bytes)." and a
// newline.
std::string mailboxText(const std::string& count, const std::string& bytes)
{
    return "rowcaster's mailbox has " + count + " messages (" + bytes + " bytes).\n";
}

ReportEvent mailbox(const std::string& count, const std::string& bytes)
{
    return statusEvent(mailboxText(count, bytes));
}

class Pop3Faults : public ::testing::Test {
protected:
    void SetUp() override
    {
        setReplyTimeoutForTests(SHORT_TIMEOUT_SECONDS);
        // The settings are global character arrays; snprintf cuts to their size and keeps the
        // terminating zero.
        snprintf(popServerName, sizeof popServerName, "%s", "127.0.0.1");
        snprintf(popServerUserId, sizeof popServerUserId, "%s", "rowcaster");
        snprintf(popServerPassword, sizeof popServerPassword, "%s", "secret");
        recording::install();
    }
    void TearDown() override
    {
        resetTestHooks();
    }
};

struct SessionCase {
    const char* name;
    std::vector<FakeStep> steps;
    // The return value of popSession(): 1 for a session that ran to its end, 0 when the greeting,
    // USER, PASS or RETR is refused, and a READ_ code when the connection fails or falls silent. A
    // refused STAT, DELE or QUIT still gives 1.
    int result;
    // All that the server received. Where QUIT is missing at the end, that is itself a check that
    // the session broke off without signing off.
    std::string transcript;
    // What the session showed after "Host contacted; signing on...".
    std::vector<ReportEvent> shown;
    // Pieces of the trace, not the whole of it. The defaults let a case that does not look at the
    // trace leave both lists out.
    std::vector<std::string> traceHas = {};
    std::vector<std::string> traceLacks = {};
};

TEST_F(Pop3Faults, EverySessionEndsWithItsResultAndTheConnectionClosed)
{
    const std::string socketError = SOCKET_ERROR_TEXT;
    const std::string timedOut = TIMEOUT_TEXT;
    // Numbers in the STAT reply are read up to the first character that cannot belong to them and
    // held to the range of int: "99999999999 12abc" shows as 2147483647 and 12. The huge count
    // goes no further, as the refused RETR 1 ends the session. Where a message breaks off halfway,
    // the trace must not contain "DELE(,1)", the sign that no end call was made for it.
    const SessionCase cases[] = {
        {"greeting refused, with binary bytes",
         {sendBytes("-ERR go\xfe away\x01\r\n")},
         0,
         "",
         // The control byte is shown escaped; the other bytes as they came.
         {statusEvent("Unable to sign on to host."), boxEvent("-ERR go\xfe away\\x01", "Unable to sign on to host.",
                                                              MB_OK | MB_ICONERROR)}},
        {"user refused",
         script({{sendBytes("+OK ready\r\n")}, answer("-ERR no such user\r\n")}),
         0,
         "USER rowcaster\r\n",
         {statusEvent("User Id Rejected."), errorBoxEvent("User Id Rejected")}},
        {"password refused",
         script({{sendBytes("+OK ready\r\n")}, answer("+OK\r\n"), answer("-ERR [AUTH] no\r\n")}),
         0,
         SIGNED_ON,
         {statusEvent("Password Rejected."), errorBoxEvent("Password Rejected")}},
        {"STAT refused: the session goes on with no messages",
         script({signOn(), answer("-ERR mailbox busy\r\n"), answer("+OK bye\r\n")}),
         1,
         SIGNED_ON + "STAT\r\nQUIT\r\n",
         {boxEvent("-ERR mailbox busy", "Error retrieving mailbox size!", MB_OK | MB_ICONERROR),
          statusEvent("Error retrieving mailbox size!"), mailbox("0", "0"), statusEvent("Signing off...")}},
        {"STAT with no numbers",
         script({signOn(), answer("+OK\r\n"), answer("+OK\r\n")}),
         1,
         SIGNED_ON + "STAT\r\nQUIT\r\n",
         {mailbox("0", "0"), statusEvent("Signing off...")}},
        {"negative count retrieves nothing",
         script({signOn(), answer("+OK -5 -100\r\n"), answer("+OK\r\n")}),
         1,
         SIGNED_ON + "STAT\r\nQUIT\r\n",
         {mailbox("-5", "-100"), statusEvent("Signing off...")}},
        {"RETR refused: end call, no further RETR, no QUIT",
         script({signOn(), answer("+OK 99999999999 12abc\r\n"), answer("-ERR no such message\r\n")}),
         0,
         SIGNED_ON + "STAT\r\nRETR 1\r\n",
         {mailbox("2147483647", "12"), errorBoxEvent("Retrieve message failed:\n\"-ERR no such message\""),
          statusEvent("Retrieve message failed:\n\"-ERR no such message\"")},
         // The end call asked for a delete, which found the connection closed.
         {"2>DELE(,1)\n"}},
        {"DELE refused: the message stays and retrieval goes on",
         script({signOn(), answer("+OK 2 60\r\n"), answer(PLAIN_MESSAGE), answer("-ERR cannot delete\r\n"),
                 answer(PLAIN_MESSAGE), answer("+OK\r\n"), answer("+OK\r\n")}),
         1,
         SIGNED_ON + "STAT\r\nRETR 1\r\nDELE 1\r\nRETR 2\r\nDELE 2\r\nQUIT\r\n",
         {mailbox("2", "60"), errorBoxEvent("Delete of message 1 failed:\n\"-ERR cannot delete\""),
          statusEvent("Message NOT deleted."), statusEvent("Message 1 processed."), statusEvent("Message 2 deleted."),
          statusEvent("Message 2 processed."), statusEvent("Signing off...")},
         {"DELE: Server responded \"-ERR cannot delete\"2>DELE(,1)\n", "DELE: Server responded \"+OK\"2>DELE(,2)\n"}},
        {"QUIT refused still ends normally",
         script({signOn(), answer("+OK 0 0\r\n"), answer("-ERR not now\r\n")}),
         1,
         SIGNED_ON + "STAT\r\nQUIT\r\n",
         {mailbox("0", "0"), statusEvent("Signing off...")}},
        {"hostile but positive replies: long, without CR, binary",
         script({{sendBytes("+OK " + std::string(296, 'g') + "\r\n")}, {expectLine(), sendBytes("+OK\n")},
                 answer("+OK \x01\x7f\xff\x00 welcome\n"s), answer("+OK 1 7 " + std::string(40000, 'z') + "\r\n"),
                 answer("+OK\nSubject: caf\xc3\xa9 \xff\n\nbin \x01\x02\x00 tail\n"s + std::string(40000, 'b') +
                        "\n.\n"),
                 answer("+OK\n"), answer("+OK\n")}),
         1,
         SIGNED_ON + "STAT\r\nRETR 1\r\nDELE 1\r\nQUIT\r\n",
         {mailbox("1", "7"), statusEvent("Message 1 deleted."), statusEvent("Message 1 processed."),
          statusEvent("Signing off...")}},
        {"connection closed after the greeting",
         script({{sendBytes("+OK ready\r\n"), closeConnection()}}),
         READ_SOCKET_ERROR,
         "USER rowcaster\r\n",
         {statusEvent(socketError), errorBoxEvent(socketError)}},
        {"connection closed before the STAT reply",
         script({signOn(), {closeConnection()}}),
         READ_SOCKET_ERROR,
         SIGNED_ON + "STAT\r\n",
         {statusEvent(socketError), errorBoxEvent(socketError)}},
        {"connection closed before the RETR reply",
         script({signOn(), answer("+OK 1 5\r\n"), {closeConnection()}}),
         READ_SOCKET_ERROR,
         SIGNED_ON + "STAT\r\nRETR 1\r\n",
         {mailbox("1", "5"), statusEvent(socketError), errorBoxEvent(socketError)},
         {},
         {"DELE(,1)"}},
        {"connection dropped in the middle of a message: no end call, no QUIT",
         script({signOn(), answer("+OK 1 30\r\n"), answer("+OK\r\nSubject: hello\r\n\r\nhal"), {closeConnection()}}),
         READ_SOCKET_ERROR,
         SIGNED_ON + "STAT\r\nRETR 1\r\n",
         {mailbox("1", "30"), statusEvent(socketError), errorBoxEvent(socketError)},
         {},
         {"DELE(,1)"}},
        {"connection reset in the middle of a message",
         script({signOn(), answer("+OK 1 30\r\n"), answer("+OK\r\nSubject: hello\r\n"), {pause(100), resetConnection()}}),
         READ_SOCKET_ERROR,
         SIGNED_ON + "STAT\r\nRETR 1\r\n",
         {mailbox("1", "30"), statusEvent(socketError), errorBoxEvent(socketError)},
         {},
         {"DELE(,1)"}},
        {"connection closed before the DELE reply",
         script({signOn(), answer("+OK 2 60\r\n"), answer(PLAIN_MESSAGE), {closeConnection()}}),
         READ_SOCKET_ERROR,
         SIGNED_ON + "STAT\r\nRETR 1\r\nDELE 1\r\n",
         {mailbox("2", "60"), statusEvent(socketError), errorBoxEvent(socketError)}},
        {"connection closed before the QUIT reply",
         script({signOn(), answer("+OK 0 0\r\n"), {closeConnection()}}),
         READ_SOCKET_ERROR,
         SIGNED_ON + "STAT\r\nQUIT\r\n",
         {mailbox("0", "0"), statusEvent("Signing off..."), statusEvent(socketError), errorBoxEvent(socketError)}},
        {"silence in the middle of a message: time-out, no end call, no QUIT",
         script({signOn(), answer("+OK 1 30\r\n"), answer("+OK\r\nSubject: hello\r\n\r\nhalf a li"), {silence()}}),
         READ_TIMED_OUT,
         SIGNED_ON + "STAT\r\nRETR 1\r\n",
         {mailbox("1", "30"), statusEvent(timedOut), errorBoxEvent(timedOut)},
         {"select(): timeout.\n", "error 0 in dataPendingOnSocket()\n"},
         {"DELE(,1)"}},
    };

    for (const SessionCase& c : cases) {
        SCOPED_TRACE(c.name);
        recording::install();
        // Every message that ends asks for its delete, so each end call shows.
        recording::deleteNonForm = 1;
        TraceCapture traced;

        expectScriptedSession(popSession, c.steps, c.result, c.transcript, c.shown);
        for (const std::string& piece : c.traceHas)
            EXPECT_TRUE(traced.contains(piece)) << piece << "\n" << traced.text();
        for (const std::string& piece : c.traceLacks)
            EXPECT_FALSE(traced.contains(piece)) << piece;
        // The password goes to the server in the PASS line, as the transcripts show, yet must not
        // appear in the trace.
        EXPECT_FALSE(traced.contains("secret"));
    }
}

// Largest Message against servers whose sizes lie or are not told: a
// mailbox larger than the limit makes LIST ask first; a message that proves
// larger than announced is read to its end, gets no end call and no DELE.
TEST_F(Pop3Faults, AMessagePastTheLargestIsNeitherStoredNorDeleted)
{
    // The 200 body characters alone exceed the limit of 100, so the outcome does not depend on
    // whether header or line ends are counted.
    const std::string big = "+OK\r\nSubject: big\r\n\r\n" + std::string(200, 'b') + "\r\n.\r\n";
    const std::string passedOver = "Message 1 passed over: larger than 100 bytes.";
    // With the limit at 100, a mailbox of 50 bytes goes straight to RETR. With 500 bytes LIST
    // decides for each message: 50 is retrieved and deleted, 450 is passed over without a RETR.
    // "Message 1 processed." therefore marks a message that was read, and is absent where LIST
    // alone settled it.
    struct Case {
        const char* name;
        std::vector<FakeStep> steps;
        std::string transcript;
        std::vector<ReportEvent> shown;
    } cases[] = {
        {"STAT within the limit, the message past it",
         script({signOn(), answer("+OK 1 50\r\n"), answer(big), answer("+OK\r\n")}),
         SIGNED_ON + "STAT\r\nRETR 1\r\nQUIT\r\n",
         {mailbox("1", "50"), statusEvent(passedOver), statusEvent("Message 1 processed."), statusEvent("Signing off...")}},
        {"LIST tells the size first",
         script({signOn(), answer("+OK 1 500\r\n"), answer("+OK 1 500\r\n"), answer("+OK\r\n")}),
         SIGNED_ON + "STAT\r\nLIST 1\r\nQUIT\r\n",
         {mailbox("1", "500"), statusEvent(passedOver), statusEvent("Signing off...")}},
        {"LIST refused: the retrieval judges",
         script({signOn(), answer("+OK 1 500\r\n"), answer("-ERR no LIST here\r\n"), answer(big), answer("+OK\r\n")}),
         SIGNED_ON + "STAT\r\nLIST 1\r\nRETR 1\r\nQUIT\r\n",
         {mailbox("1", "500"), statusEvent(passedOver), statusEvent("Message 1 processed."), statusEvent("Signing off...")}},
        {"LIST within the limit",
         script({signOn(), answer("+OK 2 500\r\n"), answer("+OK 1 50\r\n"), answer(PLAIN_MESSAGE), answer("+OK\r\n"),
                 answer("+OK 2 450\r\n"), answer("+OK\r\n")}),
         SIGNED_ON + "STAT\r\nLIST 1\r\nRETR 1\r\nDELE 1\r\nLIST 2\r\nQUIT\r\n",
         {mailbox("2", "500"), statusEvent("Message 1 deleted."), statusEvent("Message 1 processed."),
          statusEvent("Message 2 passed over: larger than 100 bytes."), statusEvent("Signing off...")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recording::install();
        recording::deleteNonForm = 1;
        snprintf(largestMessage, sizeof largestMessage, "%s", "100");
        FakeServer server(c.steps);
        setServerPortOverride(server.port());
        RecordingSink sink;
        TraceCapture traced;
        // Passing a message over is no failure: the session still signs off and returns 1.
        EXPECT_EQ(popSession(popServerName, &sessionSocket), 1);
        EXPECT_EQ(server.transcript(), c.transcript);
        std::vector<ReportEvent> expected = {statusEvent("Trying to contact host..."),
                                             statusEvent("Host contacted; signing on...")};
        expected.insert(expected.end(), c.shown.begin(), c.shown.end());
        EXPECT_EQ(sink.events(), expected);
        EXPECT_TRUE(traced.contains("is larger than 100 bytes; passed over, left in the mailbox\n")) << traced.text();
    }
    // The setting is global and SetUp() does not write it, so the limit of 100 would otherwise
    // hold in the tests that follow.
    largestMessage[0] = '\0';
}

TEST_F(Pop3Faults, StatReplyIsSplitAtBlanksIntoCountAndSize)
{
    // The tokens after the first are the count and the size; one that is missing or has no digits
    // gives 0. "+OK\t3 5" has two tokens, "+OK\t3" and "5", so 5 becomes the count. In "+OK 3\t5
    // 9" the token "3\t5" reads as 3, and 9 is the size. In the last case "+OK 1" and 80 blanks
    // already take 85 characters, so "99" lies past the 79 that are read.
    struct Case {
        std::string reply;
        int count;
        int size;
    } cases[] = {
        {"+OK 3 120", 3, 120},
        {"+OK", 0, 0},
        {"+OK 7", 7, 0},
        {"+OK    4     56   ", 4, 56},
        {"+OK -2 -9", -2, -9},
        {"+OK +5 +6", 5, 6},
        {"+OK 12abc 34x", 12, 34},
        {"+OK abc 5", 0, 5},
        {"+OK - +", 0, 0},
        // A tab is no separator: it belongs to the token it stands in.
        {"+OK\t3 5", 5, 0},
        {"+OK 3\t5 9", 3, 9},
        {"+OKAY 1 2", 1, 2},
        {"+OK 99999999999 -99999999999", INT_MAX, INT_MIN},
        // Read with room for 79 characters: the size is past the cut.
        {"+OK 1" + std::string(80, ' ') + "99", 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        // The script has no greeting: popStat() is called directly on the new connection, and the
        // first line it reads must be the STAT reply.
        FakeServer server(script({answer(c.reply + "\r\n")}));
        setServerPortOverride(server.port());
        RecordingSink sink;
        SOCKET connection = INVALID_SOCKET;
        ASSERT_EQ(connectToServer(pop3Connection, popServerName, &connection), 1);
        // The reader keeps unread bytes between calls, so leftovers from an earlier connection
        // must go before the first read on this one.
        resetReplyReader();
        // No case expects -1, so a value that popStat() left unset would be noticed.
        int count = -1;
        int size = -1;
        EXPECT_EQ(popStat(connection, &count, &size), 1);
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(size, c.size);
        closesocket(connection);
        EXPECT_EQ(server.transcript(), "STAT\r\n");
    }
}

// Lines in the order the handler got them. An empty optional stands for the null pointer that
// marks the end of the message, which keeps it apart from an empty line.
std::vector<std::optional<std::string>> handled;
// A plain function with no context, so it writes to the vector above. The line is read up to its
// first zero byte, which is why ".\x00hidden" is recorded as ".".
void recordLine(char* line)
{
    handled.push_back(line ? std::optional<std::string>(line) : std::nullopt);
}

TEST_F(Pop3Faults, OnlyTheOneDotLineEndsAMessage)
{
    // The s suffix keeps the zero byte inside the literal; without it the string would stop there
    // and the rest of the message would be lost. Near misses of the end line, "..", ". " and a dot
    // followed by a zero byte, come before the real one.
    FakeServer server(script({answer("+OK\r\n"
                                                 "cr\rinside\r\r\n"
                                                 "no cr at all\n"
                                                 "\n"
                                                 "..\r\n"
                                                 ".\x00hidden\r\n"
                                                 ". \r\n"
                                                 "bytes \x01\x80\xff\r\n"
                                                 ".\r\n"
                                                 "after the end\r\n"s)}));
    setServerPortOverride(server.port());
    RecordingSink sink;
    SOCKET connection = INVALID_SOCKET;
    ASSERT_EQ(connectToServer(pop3Connection, popServerName, &connection), 1);
    resetReplyReader();
    handled.clear();

    EXPECT_EQ(retrieveMessage(connection, 1, recordLine), 1);
    // Carriage returns vanish wherever they stand, so "cr\rinside\r\r" arrives as "crinside", and
    // ".." is passed on with both dots. The null call comes once, after the last line.
    std::vector<std::optional<std::string>> expected = {
        "crinside", "no cr at all", "", "..", ".", ". ", "bytes \x01\x80\xff", std::nullopt,
    };
    EXPECT_EQ(handled, expected);
    // What follows the end line is the next reply's, left for the next read.
    char next[SHORT_REPLY_CAPACITY];
    // 13 is the length of "after the end". Bytes that arrived together with the end line must not
    // be lost, or a following reply would go missing.
    EXPECT_EQ(dataPendingOnSocket(connection, next, sizeof next), 13);
    EXPECT_STREQ(next, "after the end");
    closesocket(connection);
    EXPECT_EQ(server.transcript(), "RETR 1\r\n");
}

TEST_F(Pop3Faults, NewConnectionNeverReadsWhatTheLastOneLeftBehind)
{
    // The refusal and a stray positive line arrive in one chunk; the session
    // ends at the refusal with the stray line still unread.
    {
        FakeServer first(script({signOn(), answer("+OK 1 5\r\n"), answer("-ERR gone\r\n+OK stray\r\n")}));
        setServerPortOverride(first.port());
        RecordingSink sink;
        EXPECT_EQ(popSession(popServerName, &sessionSocket), 0);
        first.transcript();
    }
    // Were "+OK stray" still in the reader, the session would take it for this server's greeting
    // and send USER. The empty transcript below shows that it read the refusal instead.
    FakeServer second({sendBytes("-ERR busy\r\n")});
    setServerPortOverride(second.port());
    RecordingSink sink;
    EXPECT_EQ(popSession(popServerName, &sessionSocket), 0);
    EXPECT_EQ(second.transcript(), "");
    EXPECT_TRUE(sink.waitForStatus("Unable to sign on to host.", 0));
}

}

namespace {

// Passing over stored messages against servers whose UIDL the session must
// not trust: a refusal, and listings with numbers out of range or not
// numbers, ids too long, cut or missing, a message listed twice, one id for
// two messages. Only a well-formed id of a message listed once that the
// record holds is passed over; the rest are retrieved as in the classic check.
TEST_F(Pop3Faults, OnlyAWellFormedListedIdThatIsStoredIsPassedOver)
{
    TempDir directory("rowcaster-uidl-faults");
    // Set before the record is opened and the session runs, so both work on a file in the
    // temporary directory.
    setenv(HIVE_PATH_VARIABLE, directory.file("hive.db").c_str(), 1);
    struct Case {
        const char* what;
        std::string uidlReply;
        std::string transcript;
    };
    // One character longer than the 70 that POP3 allows for a unique id. It is stored below as
    // well, so its message is retrieved because of the length and not because the id is unknown.
    const std::string longId(71, 'x');
    // In the case of the overlong line, the "1", the blanks and "stored-1" come to 1 +
    // (MESSAGE_LINE_READ_CAPACITY - 10) + 8 characters, one less than the capacity. With the
    // terminating zero that fills the buffer exactly, so the cut line looks like a listing of
    // stored-1, and message 1 must still be retrieved. Where message 1 is listed as new-1 and then
    // as stored-1, the second listing does not get it passed over either.
    const Case cases[] = {
        {"UIDL refused", "-ERR no ids here\r\n", "STAT\r\nUIDL\r\nRETR 1\r\nRETR 2\r\nQUIT\r\n"},
        {"both stored", "+OK\r\n1 stored-1\r\n2 stored-2\r\n.\r\n", "STAT\r\nUIDL\r\nQUIT\r\n"},
        {"one stored, one new", "+OK\r\n1 stored-1\r\n2 new-2\r\n.\r\n", "STAT\r\nUIDL\r\nRETR 2\r\nQUIT\r\n"},
        {"numbers out of range, no id, an id too long",
         "+OK\r\n0 stored-1\r\n2147483647 stored-2\r\n1\r\n2 " + longId + "\r\n.\r\n",
         "STAT\r\nUIDL\r\nRETR 1\r\nRETR 2\r\nQUIT\r\n"},
        {"a number with more than digits, an id holding a zero byte",
         "+OK\r\n1x stored-1\r\n2 stored-2" + std::string(1, '\0') + "tail\r\n.\r\n",
         "STAT\r\nUIDL\r\nRETR 1\r\nRETR 2\r\nQUIT\r\n"},
        {"a line longer than the buffer, cut just after a stored id",
         "+OK\r\n1" + std::string(MESSAGE_LINE_READ_CAPACITY - 10, ' ') + "stored-1-and-more\r\n2 stored-2\r\n.\r\n",
         "STAT\r\nUIDL\r\nRETR 1\r\nQUIT\r\n"},
        {"a message listed twice", "+OK\r\n1 new-1\r\n1 stored-1\r\n2 stored-2\r\n.\r\n",
         "STAT\r\nUIDL\r\nRETR 1\r\nQUIT\r\n"},
        {"one id for two messages", "+OK\r\n1 stored-1\r\n2 stored-1\r\n.\r\n",
         "STAT\r\nUIDL\r\nRETR 1\r\nRETR 2\r\nQUIT\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        recording::install();
        setSkipStoredMessages(true);
        // The server answers by position, not by command. A case with fewer than two RETRs sends
        // QUIT while a message reply is still next, and its "+OK 30 octets" line then serves as
        // the answer to QUIT.
        FakeServer server(script({signOn(), answer("+OK 2 60\r\n"), answer(c.uidlReply), answer(PLAIN_MESSAGE),
                                  answer(PLAIN_MESSAGE), answer("+OK bye\r\n")}));
        setServerPortOverride(server.port());
        // What an earlier check stored from this mailbox.
        StoredMessages record;
        // The key must be built from the same user, host and port as the session uses, or the ids
        // stored here would not be found. It includes this case's port, so the server has to exist
        // first.
        ASSERT_TRUE(record.open(storedMessagesPath(), pop3MailboxKey("rowcaster", "127.0.0.1", server.port())));
        record.remember("stored-1");
        record.remember("stored-2");
        record.remember(longId);
        RecordingSink sink;

        // 1 in each case: a refused or malformed listing leads to more retrievals and does not end
        // the session.
        EXPECT_EQ(popSession(popServerName, &sessionSocket), 1);
        EXPECT_EQ(server.transcript(), SIGNED_ON + c.transcript);
    }
    // The variable belongs to the whole process and would still name the temporary file in later
    // tests.
    unsetenv(HIVE_PATH_VARIABLE);
}

}

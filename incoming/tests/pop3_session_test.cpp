// The POP3 session against a real dovecot: what the status line shows, what
// the message processor receives, and what is left in the mailbox afterwards.
#include "common/reply_reader.h"
#include "common/server_connection.h"
#include "common/test_hooks.h"
#include "incoming/incoming_settings.h"
#include "incoming/pop3_session.h"
#include "incoming/tests/recording_bindings.h"
#include "tests/fixtures/dovecot_server.h"
#include "tests/fixtures/process.h"
#include "tests/support/recording_sink.h"
#include "tests/support/trace_capture.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

// What a line handler received; std::nullopt stands for the end call.
std::vector<std::optional<std::string>> handled;
void recordLine(char* line)
{
    handled.push_back(line ? std::optional<std::string>(line) : std::nullopt);
}

// dovecot reports sizes as sent, with CR LF line ends.
int wireSize(const std::vector<std::string>& messages)
{
    size_t total = 0;
    for (const std::string& m : messages)
        total += m.size() + static_cast<size_t>(std::count(m.begin(), m.end(), '\n'));
    return static_cast<int>(total);
}

std::string formMessage(const std::string& subject, const std::string& formData)
{
    return "From: form@example.org\nSubject: " + subject + "\n\n" + formData + "\n";
}

// A submission with a long body after the form line, so that a connection
// broken at the form line still has most of the message to deliver.
std::string longFormMessage(const std::string& formData)
{
    std::string text = formMessage("long form", formData);
    for (int i = 0; i < 100; ++i)
        text += "filler line " + std::string(40, 'f') + "\n";
    return text;
}

// The connection fails under the session as if the network had gone: the
// session's descriptor now names a socket that was never connected, so the
// next read fails, and dovecot sees its client vanish without QUIT.
void breakSessionConnection()
{
    int dead = socket(AF_INET, SOCK_STREAM, 0);
    dup2(dead, sessionSocket);
    close(dead);
}

class Pop3Session : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        server = DovecotServer::shared(&why);
        if (!server)
            ROWCASTER_SKIP_OR_FAIL(why);
        server->emptyMailbox();
        setServerPortOverride(server->port());
        signOnAs(server->user(), server->password());
        recording::install();
        handled.clear();
    }

    void TearDown() override
    {
        resetTestHooks();
        largestMessage[0] = '\0';
    }

    static void signOnAs(const char* user, const char* password)
    {
        snprintf(popServerName, sizeof popServerName, "%s", "127.0.0.1");
        snprintf(popServerUserId, sizeof popServerUserId, "%s", user);
        snprintf(popServerPassword, sizeof popServerPassword, "%s", password);
    }

    int runSession() { return popSession(popServerName, &sessionSocket); }

    std::string mailboxText(int count, int bytes) const
    {
        return std::string(server->user()) + "'s mailbox has " + std::to_string(count) + " messages (" +
               std::to_string(bytes) + " bytes).\n";
    }

    // Signed on with the program's own reader, for the retrieval operations alone.
    SOCKET signedOnConnection()
    {
        SOCKET connection = INVALID_SOCKET;
        if (!connectToServer(pop3Connection, popServerName, &connection))
            return INVALID_SOCKET;
        resetReplyReader();
        char line[SESSION_LINE_CAPACITY];
        bool ok = dataPendingOnSocket(connection, line, sizeof line) >= 0 && isOkReply(line);
        for (std::string command : {std::string("USER ") + server->user(), std::string("PASS ") + server->password()}) {
            command += "\r\n";
            ok = ok && sendSocket(connection, command.data(), static_cast<int>(command.size())) > 0 &&
                 dataPendingOnSocket(connection, line, sizeof line) >= 0 && isOkReply(line);
        }
        if (!ok) {
            closesocket(connection);
            return INVALID_SOCKET;
        }
        return connection;
    }

    static void signOff(SOCKET connection)
    {
        sendSocket(connection, "QUIT\r\n", 6);
        dataPendingOnSocket(connection, nullptr, 0);
        closesocket(connection);
    }

    DovecotServer* server = nullptr;
    RecordingSink sink;
    TraceCapture traced;
};

TEST_F(Pop3Session, EmptyMailboxSignsOffWithoutCallingTheProcessor)
{
    EXPECT_EQ(runSession(), 1);
    std::vector<std::string> expected = {
        "Trying to contact host...", "Host contacted; signing on...", mailboxText(0, 0), "Signing off...",
    };
    EXPECT_EQ(sink.statuses(), expected);
    EXPECT_TRUE(sink.boxes().empty());
    EXPECT_TRUE(recording::tablesChecked.empty());
    EXPECT_EQ(sessionSocket, INVALID_SOCKET);
    // The server's side is traced; the password never is.
    EXPECT_TRUE(traced.contains("+OK Logged in.")) << traced.text();
    EXPECT_FALSE(traced.contains(server->password()));
}

// A message larger than Largest Message is read to its end but stores
// nothing and is not deleted, however its processing is set; the session
// goes on with the next message. The limit counts the bytes as sent.
TEST_F(Pop3Session, AMessagePastTheLargestIsPassedOverAndStaysInTheMailbox)
{
    recording::deleteAfter = 1;
    std::string big = longFormMessage("ROWCASTERFORM=1&TABLENAME=people&name=Big");
    std::string small = formMessage("small", "ROWCASTERFORM=1&TABLENAME=people&name=Ann");
    std::string first = server->seedMessage(small);
    std::string second = server->seedMessage(big);
    std::string third = server->seedMessage(formMessage("third", "ROWCASTERFORM=1&TABLENAME=people&name=Cy"));
    int bigSize = wireSize({big});
    struct Case {
        std::string largest;
        bool passedOver;
    } cases[] = {
        {std::to_string(bigSize - 1), true},
        {std::to_string(bigSize), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("largest " + c.largest);
        snprintf(largestMessage, sizeof largestMessage, "%s", c.largest.c_str());
        recording::executed.clear();
        sink.clear();
        traced.clear();
        EXPECT_EQ(runSession(), 1);
        std::vector<std::string> names;
        for (const auto& statement : recording::executed)
            names.push_back(statement.values.at(0));
        std::string passedOver = "Message 2 passed over: larger than " + c.largest + " bytes.";
        if (c.passedOver) {
            EXPECT_EQ(names, (std::vector<std::string>{"Ann", "Cy"}));
            EXPECT_EQ(server->remainingMessages(), std::vector<std::string>{second});
            std::vector<std::string> statuses = sink.statuses();
            EXPECT_NE(std::find(statuses.begin(), statuses.end(), passedOver), statuses.end());
            EXPECT_TRUE(traced.contains("message 2 is larger than " + c.largest +
                                        " bytes; passed over, left in the mailbox\n"));
            EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "Message 1 deleted."), 1);
            server->emptyMailbox();
            first = server->seedMessage(small);
            second = server->seedMessage(big);
        } else {
            EXPECT_EQ(names, (std::vector<std::string>{"Ann", "Big"}));
            EXPECT_TRUE(server->remainingMessages().empty());
            EXPECT_FALSE(traced.contains("passed over"));
        }
    }
    EXPECT_EQ(largestMessageBytes(), static_cast<long long>(bigSize));
    largestMessage[0] = '\0';
    EXPECT_EQ(largestMessageBytes(), DEFAULT_LARGEST_MESSAGE);
}

TEST_F(Pop3Session, RetrievesEveryMessageInMailboxOrder)
{
    std::vector<std::string> messages = {
        formMessage("first", "ROWCASTERFORM=1&TABLENAME=people&name=Ann"),
        formMessage("second", "ROWCASTERFORM=1&TABLENAME=people&name=Bob"),
        formMessage("third", "ROWCASTERFORM=1&TABLENAME=people&name=Cy"),
    };
    for (const std::string& m : messages)
        server->seedMessage(m);

    EXPECT_EQ(runSession(), 1);
    std::vector<std::string> expected = {
        "Trying to contact host...", "Host contacted; signing on...", mailboxText(3, wireSize(messages)),
        "1 SQL statement processed.", "Message 1 processed.",
        "1 SQL statement processed.", "Message 2 processed.",
        "1 SQL statement processed.", "Message 3 processed.",
        "Signing off...",
    };
    EXPECT_EQ(sink.statuses(), expected);
    ASSERT_EQ(recording::executed.size(), 3u);
    EXPECT_EQ(recording::executed[0].values, std::vector<std::string>{"Ann"});
    EXPECT_EQ(recording::executed[1].values, std::vector<std::string>{"Bob"});
    EXPECT_EQ(recording::executed[2].values, std::vector<std::string>{"Cy"});
    // Neither option is checked: everything stays.
    EXPECT_EQ(server->remainingMessages().size(), 3u);
}

TEST_F(Pop3Session, HandlerGetsTheLinesAsTheServerSentThem)
{
    std::string longLine(40000, 'x');
    server->seedMessage("Subject: lines\n"
                        "\n"
                        ".leading dot\n"
                        ".\n"
                        "..\n"
                        "a\rb\n" +
                        longLine + "\n"
                        "after the long line\n");
    server->seedMessage("Subject: second\n\nbody\n");

    SOCKET connection = signedOnConnection();
    ASSERT_NE(connection, INVALID_SOCKET) << server->log();
    ASSERT_EQ(retrieveMessage(connection, 1, recordLine), 1);
    std::vector<std::optional<std::string>> expected = {
        "Subject: lines",
        "",
        // dovecot stuffs a leading dot, and the stuffing reaches the handler.
        "..leading dot",
        "..",
        "...",
        "ab",
        std::string(MESSAGE_LINE_READ_CAPACITY - 1, 'x'),
        "after the long line",
        std::nullopt,
    };
    EXPECT_EQ(handled, expected);

    // The rest of the cut line was consumed: the next retrieval starts clean.
    handled.clear();
    ASSERT_EQ(retrieveMessage(connection, 2, recordLine), 1);
    expected = {"Subject: second", "", "body", std::nullopt};
    EXPECT_EQ(handled, expected);
    signOff(connection);
}

TEST_F(Pop3Session, RefusedSignOnClosesAndLeavesTheMailbox)
{
    // dovecot accepts any USER and judges the pair at PASS.
    struct Case {
        const char* user;
        const char* password;
    } cases[] = {
        {"rowcaster", "not-the-password"},
        {"nobody-here", "pop3-Secret"},
    };
    std::string kept = server->seedMessage("Subject: kept\n\nx\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user);
        sink.clear();
        signOnAs(c.user, c.password);
        EXPECT_EQ(runSession(), 0);
        std::vector<ReportEvent> expected = {
            statusEvent("Trying to contact host..."), statusEvent("Host contacted; signing on..."),
            statusEvent("Password Rejected."), errorBoxEvent("Password Rejected"),
        };
        EXPECT_EQ(sink.events(), expected);
        EXPECT_EQ(sessionSocket, INVALID_SOCKET);
    }
    EXPECT_EQ(server->remainingMessages(), std::vector<std::string>{kept});
}

TEST_F(Pop3Session, DeletionsTakeEffectAtQuit)
{
    server->seedMessage("Subject: not a form\n\nhello\n");
    std::string form = server->seedMessage(formMessage("form", "ROWCASTERFORM=1&TABLENAME=people&name=Ann"));
    server->seedMessage("Subject: also not a form\n\nbye\n");
    recording::deleteNonForm = 1;

    EXPECT_EQ(runSession(), 1);
    EXPECT_EQ(server->remainingMessages(), std::vector<std::string>{form});
    std::vector<std::string> statuses = sink.statuses();
    for (const char* shown : {"Message 1 deleted.", "Message 3 deleted."})
        EXPECT_NE(std::find(statuses.begin(), statuses.end(), shown), statuses.end()) << shown;
    EXPECT_TRUE(traced.contains("DELE: Server responded \"+OK Marked to be deleted.\"2>DELE(,1)\n"))
        << traced.text();
    EXPECT_TRUE(traced.contains("2>DELE(,3)\n"));
}

TEST_F(Pop3Session, SessionThatFailsBeforeQuitLeavesEveryMessage)
{
    std::vector<std::string> names = {
        server->seedMessage("Subject: not a form\n\nhello\n"),
        server->seedMessage(longFormMessage("ROWCASTERFORM=1&TABLENAME=people&name=Ann")),
        server->seedMessage("Subject: not a form either\n\nbye\n"),
    };
    recording::deleteNonForm = 1;
    // The connection breaks in the middle of message 2, after message 1's
    // DELE was confirmed.
    recording::duringTableCheck = breakSessionConnection;

    EXPECT_EQ(runSession(), READ_SOCKET_ERROR);
    EXPECT_EQ(sessionSocket, INVALID_SOCKET);
    EXPECT_TRUE(sink.waitForStatus("Message 1 deleted.", 0));
    EXPECT_EQ(sink.boxes(), std::vector<ReportEvent>{errorBoxEvent(SOCKET_ERROR_TEXT)});
    std::vector<std::string> statuses = sink.statuses();
    EXPECT_EQ(statuses.back(), SOCKET_ERROR_TEXT);
    EXPECT_EQ(std::find(statuses.begin(), statuses.end(), "Signing off..."), statuses.end());
    // No end call for the broken message: no delete was requested for it.
    EXPECT_FALSE(traced.contains("DELE(,2)"));
    EXPECT_EQ(server->remainingMessages(), names);
}

TEST_F(Pop3Session, BrokenRetrievalLeavesNoStateForTheNextSession)
{
    // Message 1 of the first session is a submission whose statement succeeds,
    // and then the connection breaks before the message ends.
    server->seedMessage(longFormMessage("ROWCASTERFORM=1&TABLENAME=people&name=Ann"));
    recording::deleteAfter = 1;
    recording::duringTableCheck = breakSessionConnection;
    EXPECT_EQ(runSession(), READ_SOCKET_ERROR);
    EXPECT_EQ(recording::executed.size(), 1u);

    // The next session's first message is no submission: kept, not taken for
    // a stored one.
    server->emptyMailbox();
    std::string plain = server->seedMessage("Subject: plain\n\nnothing here\n");
    recording::duringTableCheck = nullptr;
    traced.clear();
    EXPECT_EQ(runSession(), 1);
    EXPECT_FALSE(traced.contains("DELE(,1)")) << traced.text();
    EXPECT_EQ(server->remainingMessages(), std::vector<std::string>{plain});
}

}

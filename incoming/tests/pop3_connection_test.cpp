// Reaching the POP3 server under incoming's rules: every failure shows on
// the status line and in a box.
#include "incoming/pop3_session.h"
#include "common/reply_reader.h"
#include "common/server_connection.h"
#include "common/test_hooks.h"
#include "tests/fixtures/fake_server.h"
#include "tests/fixtures/process.h"
#include "tests/fixtures/resolver.h"
#include "tests/support/recording_sink.h"
#include "tests/support/trace_capture.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

// The comma operator drops the call's own result, so the constant exists just to run it during
// start-up, before the tests look up a name.
const bool hostsFileOnly = (useHostsFileOnly(), true);

class Pop3Connection : public ::testing::Test {
protected:
    // Runs after a failed ASSERT as well, so the port or time-out one test sets does not carry
    // into the next.
    void TearDown() override { resetTestHooks(); }
};

}

TEST_F(Pop3Connection, ConnectsByAddressOrName)
{
    for (const char* name : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(name);
        FakeServer server({sendBytes("+OK hello\r\n"), silence()});
        setServerPortOverride(server.port());
        RecordingSink sink;
        TraceCapture trace;
        SOCKET connection = INVALID_SOCKET;
        ASSERT_EQ(connectToServer(pop3Connection, name, &connection), 1);
        EXPECT_EQ(sink.statuses(), (std::vector<std::string>{"Trying to contact host...", "Host contacted; signing on..."}));
        EXPECT_TRUE(sink.boxes().empty());
        // The whole trace is compared, and the greeting is not in it: connecting leaves that line
        // unread for the caller.
        EXPECT_EQ(trace.text(), "keep-alive enabled\n");
        char line[256];
        // 9 is the length of "+OK hello"; the line end is neither counted nor stored.
        EXPECT_EQ(dataPendingOnSocket(connection, line, sizeof line), 9);
        EXPECT_STREQ(line, "+OK hello");
        closesocket(connection);
        EXPECT_TRUE(server.accepted());
    }
}

TEST_F(Pop3Connection, AServerThatDoesNotResolve)
{
    struct Case {
        const char* server;
        std::string text;
    } cases[] = {
        {"no-such-host.invalid", "No DNS Entry for POP3 server no-such-host.invalid."},
        // A digit-only label among letters still makes a host name.
        {"10.example", "No DNS Entry for POP3 server 10.example."},
        {"0.0.0.0", "Host 0.0.0.0 not found."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.server);
        RecordingSink sink;
        TraceCapture trace;
        SOCKET connection = INVALID_SOCKET;
        EXPECT_EQ(connectToServer(pop3Connection, c.server, &connection), 0);
        // Order is part of the check: here the box comes before the status line, while a refused
        // connection shows them the other way round.
        std::vector<ReportEvent> expected = {statusEvent("Trying to contact host..."), errorBoxEvent(c.text),
                                             statusEvent(c.text)};
        EXPECT_EQ(sink.events(), expected);
        EXPECT_EQ(trace.text(), "");
        EXPECT_EQ(connection, INVALID_SOCKET);
    }
}

TEST_F(Pop3Connection, ARefusedConnectIsShown)
{
    // Nothing listens on this port, so the connect fails at once with ECONNREFUSED, the number the
    // trace must carry.
    setServerPortOverride(freeLoopbackPort());
    RecordingSink sink;
    TraceCapture trace;
    SOCKET connection = INVALID_SOCKET;
    EXPECT_EQ(connectToServer(pop3Connection, "localhost", &connection), 0);
    std::vector<ReportEvent> expected = {
        statusEvent("Trying to contact host..."),
        statusEvent("Unable to connect to host \"localhost\""),
        errorBoxEvent("Unable to connect to host \"localhost\""),
    };
    EXPECT_EQ(sink.events(), expected);
    EXPECT_EQ(trace.text(), "error: connect() " + std::to_string(ECONNREFUSED) + "\n");
    EXPECT_EQ(connection, INVALID_SOCKET);
}

TEST_F(Pop3Connection, HalfALineThenSilenceTimesOut)
{
    setReplyTimeoutForTests(1);
    FakeServer server({sendBytes("+OK half"), silence()});
    setServerPortOverride(server.port());
    RecordingSink sink;
    SOCKET connection = INVALID_SOCKET;
    ASSERT_EQ(connectToServer(pop3Connection, "127.0.0.1", &connection), 1);
    // Started after connecting, so "keep-alive enabled" stays out of the exact text below.
    TraceCapture trace;
    char line[80];
    EXPECT_EQ(dataPendingOnSocket(connection, line, sizeof line), READ_TIMED_OUT);
    // The half line is traced as it arrived, without a line end, so the time-out message follows
    // directly on it.
    EXPECT_EQ(trace.text(), "+OK halfselect(): timeout.\nerror 0 in dataPendingOnSocket()\n");
    closesocket(connection);
}

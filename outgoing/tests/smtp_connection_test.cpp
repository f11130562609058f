// Reaching the SMTP server under outgoing's rules: only a server that does
// not resolve is shown; every other failure is traced.
#include "outgoing/smtp_client.h"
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
#include <cstring>

namespace {

// Connects through connectToServer with the SMTP settings and checks the result, the events, the
// trace and the socket handed back, then reads the greeting with dataPendingOnSocket. A result of
// 1 means the caller now owns the socket and closes it; on 0 the socket is still INVALID_SOCKET.
// The constant exists for its initializer, a comma expression that restricts name lookup to the
// hosts file before the tests run.
const bool hostsFileOnly = (useHostsFileOnly(), true);

class SmtpConnection : public ::testing::Test {
protected:
    // A port override left in place would send the next test to a server that is gone.
    void TearDown() override { resetTestHooks(); }
};

}

TEST_F(SmtpConnection, ConnectsByAddressOrName)
{
    for (const char* name : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(name);
        FakeServer server({sendBytes("220 hello\r\n"), silence()});
        // Has to come before connectToServer, which is given a name but no port, while the fake
        // server listens on a port of its own.
        setServerPortOverride(server.port());
        RecordingSink sink;
        TraceCapture trace;
        SOCKET connection = INVALID_SOCKET;
        ASSERT_EQ(connectToServer(smtpConnection, name, &connection), 1);
        EXPECT_EQ(sink.statuses(), std::vector<std::string>{"Host contacted."});
        EXPECT_TRUE(sink.boxes().empty());
        EXPECT_EQ(trace.text(), "keep-alive enabled\n");
        char line[256];
        // 9 is the length of "220 hello": the line break is neither counted nor stored.
        EXPECT_EQ(dataPendingOnSocket(connection, line, sizeof line), 9);
        EXPECT_STREQ(line, "220 hello");
        closesocket(connection);
        EXPECT_TRUE(server.accepted());
    }
}

TEST_F(SmtpConnection, AServerThatDoesNotResolve)
{
    struct Case {
        const char* server;
        std::string text;
    } cases[] = {
        {"no-such-host.invalid", "No DNS Entry for SMTP server no-such-host.invalid."},
        {"0.0.0.0", "No DNS Entry for SMTP server 0.0.0.0."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.server);
        RecordingSink sink;
        TraceCapture trace;
        SOCKET connection = INVALID_SOCKET;
        EXPECT_EQ(connectToServer(smtpConnection, c.server, &connection), 0);
        // Here the box comes before the status line, the reverse of a refused connect.
        EXPECT_EQ(sink.events(), (std::vector<ReportEvent>{errorBoxEvent(c.text), statusEvent(c.text)}));
        EXPECT_EQ(trace.text(), "");
        EXPECT_EQ(connection, INVALID_SOCKET);
    }
}

TEST_F(SmtpConnection, ARefusedConnectIsShownWithThePortAndReasonTraced)
{
    // Nothing may start listening on this port before the connect below, or it would not be
    // refused.
    int port = freeLoopbackPort();
    setServerPortOverride(port);
    RecordingSink sink;
    TraceCapture trace;
    SOCKET connection = INVALID_SOCKET;
    EXPECT_EQ(connectToServer(smtpConnection, "127.0.0.1", &connection), 0);
    EXPECT_EQ(sink.events(), (std::vector<ReportEvent>{statusEvent("Unable to connect to host \"127.0.0.1\""),
                                                       errorBoxEvent("Unable to connect to host \"127.0.0.1\"")}));
    // Number and wording come from ECONNREFUSED and strerror, so the expectation follows the
    // platform.
    EXPECT_EQ(trace.text(), "error: connect() " + std::to_string(ECONNREFUSED) + "\ncannot connect to 127.0.0.1 port " +
                                std::to_string(port) + ": " + strerror(ECONNREFUSED) + "\n");
    EXPECT_EQ(connection, INVALID_SOCKET);
}

TEST_F(SmtpConnection, HalfALineThenSilenceTimesOut)
{
    setReplyTimeoutForTests(1);
    FakeServer server({sendBytes("220 half"), silence()});
    setServerPortOverride(server.port());
    RecordingSink sink;
    SOCKET connection = INVALID_SOCKET;
    ASSERT_EQ(connectToServer(smtpConnection, "127.0.0.1", &connection), 1);
    // Started only after the connect, which keeps "keep-alive enabled" out of the compared text.
    TraceCapture trace;
    char line[80];
    EXPECT_EQ(dataPendingOnSocket(connection, line, sizeof line), READ_TIMED_OUT);
    // Characters are traced as they arrive, without waiting for the line end, so the half line
    // runs straight into the time-out message.
    EXPECT_EQ(trace.text(), "220 halfselect(): timeout.\nerror in dataPendingOnSocket()\n");
    closesocket(connection);
}

// Connecting to the mail server over loopback, under rules of the test's
// own: what reaches the status line, the boxes and the trace on each path,
// with a text given and without one. Each program's own rules are tested
// with the program.
#include "common/reply_reader.h"
#include "common/server_connection.h"
#include "tests/fixtures/fake_server.h"
#include "tests/fixtures/process.h"
#include "tests/fixtures/resolver.h"
#include "tests/support/recording_sink.h"
#include "tests/support/trace_capture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>

namespace {

const bool hostsFileOnly = (useHostsFileOnly(), true);

// Every text given: each failure shows.
const ServerConnectionRules SHOWING = {
    .protocol = "TEST",
    .defaultPort = 1,
    .implicitTlsPort = 2,
    .contactingStatus = "contacting",
    .unknownAddressText = "no address %s",
    .socketFailureTrace = "socket failed %d\n",
    .socketFailureText = "socket %d",
    .localHostFailureText = "local host %d",
    .connectFailureText = "no connection to %s",
    .bindFailureText = "bind %d",
    .contactedStatus = "contacted",
    .readTimeoutTrace = "timed out\n",
};

// No optional text: the failures after the lookup are only traced.
const ServerConnectionRules TRACING = {
    .protocol = "QUIET",
    .defaultPort = 1,
    .implicitTlsPort = 2,
    .contactingStatus = nullptr,
    .unknownAddressText = nullptr,
    .socketFailureTrace = "socket failed %d\n",
    .socketFailureText = nullptr,
    .localHostFailureText = nullptr,
    .connectFailureText = nullptr,
    .bindFailureText = nullptr,
    .contactedStatus = "contacted quietly",
    .readTimeoutTrace = nullptr,
};

// The port override and the reply time-out are global, so both are undone after each test. Sockets
// are not: a test that connects closes its own.
class ServerConnection : public ::testing::Test {
protected:
    void TearDown() override
    {
        setServerPortOverride(0);
        setReplyTimeoutForTesting(0);
    }
};

}

TEST_F(ServerConnection, ConnectsByAddressOrName)
{
    struct Case {
        const ServerConnectionRules& rules;
        const char* server;
        std::vector<std::string> statuses;
    } cases[] = {
        {TRACING, "127.0.0.1", {"contacted quietly"}},
        {TRACING, "localhost", {"contacted quietly"}},
        {SHOWING, "127.0.0.1", {"contacting", "contacted"}},
        {SHOWING, "localhost", {"contacting", "contacted"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.server);
        FakeServer server({sendBytes("220 hello\r\n"), silence()});
        // Must come before the connect: the rules name port 1, while the fake server listens on a
        // port known only at run time.
        setServerPortOverride(server.port());
        RecordingSink sink;
        TraceCapture trace;
        SOCKET connection = INVALID_SOCKET;
        ASSERT_EQ(connectToServer(c.rules, c.server, &connection), 1);
        EXPECT_EQ(sink.statuses(), c.statuses);
        EXPECT_TRUE(sink.boxes().empty());
        EXPECT_EQ(trace.text(), "keep-alive enabled\n");

        // Asks the kernel whether the option is really on, since the trace line alone would not
        // prove it. Starting from 0, a failed getsockopt also fails the check.
        int keepAlive = 0;
        socklen_t length = sizeof keepAlive;
        getsockopt(connection, SOL_SOCKET, SO_KEEPALIVE, &keepAlive, &length);
        EXPECT_EQ(keepAlive, 1);
        char line[256];
        // Connecting reads nothing itself: the server's greeting is still there for the caller's
        // first read.
        EXPECT_EQ(dataPendingOnSocket(connection, line, sizeof line), 9);
        EXPECT_STREQ(line, "220 hello");
        closesocket(connection);
        EXPECT_TRUE(server.accepted());
    }
}

TEST_F(ServerConnection, AServerThatDoesNotResolveIsShownWithTheProtocolsName)
{
    struct Case {
        const ServerConnectionRules& rules;
        const char* server;
        std::string text;
    } cases[] = {
        {TRACING, "no-such-host.invalid", "No DNS Entry for QUIET server no-such-host.invalid."},
        {TRACING, "0.0.0.0", "No DNS Entry for QUIET server 0.0.0.0."},
        {SHOWING, "no-such-host.invalid", "No DNS Entry for TEST server no-such-host.invalid."},
        // A digit-only label among letters still makes a host name.
        {SHOWING, "10.example", "No DNS Entry for TEST server 10.example."},
        {SHOWING, "0.0.0.0", "no address 0.0.0.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.server);
        RecordingSink sink;
        TraceCapture trace;
        SOCKET connection = INVALID_SOCKET;
        EXPECT_EQ(connectToServer(c.rules, c.server, &connection), 0);
        std::vector<ReportEvent> expected;
        if (c.rules.contactingStatus)
            expected.push_back(statusEvent(c.rules.contactingStatus));
        // For a failed lookup the box comes before the status line; a refused connect reports in
        // the opposite order.
        expected.push_back(errorBoxEvent(c.text));
        expected.push_back(statusEvent(c.text));
        EXPECT_EQ(sink.events(), expected);
        // Neither the lookup nor its failure is traced, and no socket has been opened yet.
        EXPECT_EQ(trace.text(), "");
        EXPECT_EQ(connection, INVALID_SOCKET);
    }
}

TEST_F(ServerConnection, ARefusedConnectIsShownOnlyWithAText)
{
    // Nothing listens on this port, so the loopback address refuses at once with ECONNREFUSED and
    // the test doesn't have to wait.
    setServerPortOverride(freeLoopbackPort());
    std::string traceLine = "error: connect() " + std::to_string(ECONNREFUSED) + "\n";
    {
        RecordingSink sink;
        TraceCapture trace;
        SOCKET connection = INVALID_SOCKET;
        EXPECT_EQ(connectToServer(TRACING, "127.0.0.1", &connection), 0);
        // Without a connectFailureText the user sees nothing; the result 0 and the trace are the
        // only signs of the failure.
        EXPECT_TRUE(sink.events().empty());
        EXPECT_EQ(trace.text(), traceLine);
        EXPECT_EQ(connection, INVALID_SOCKET);
    }
    {
        RecordingSink sink;
        TraceCapture trace;
        SOCKET connection = INVALID_SOCKET;
        EXPECT_EQ(connectToServer(SHOWING, "localhost", &connection), 0);
        // The text names the server as the caller gave it, "localhost", not the address it
        // resolved to.
        std::vector<ReportEvent> expected = {
            statusEvent("contacting"),
            statusEvent("no connection to localhost"),
            errorBoxEvent("no connection to localhost"),
        };
        EXPECT_EQ(sink.events(), expected);
        EXPECT_EQ(trace.text(), traceLine);
        EXPECT_EQ(connection, INVALID_SOCKET);
    }
}

// The connection hands the reader the rules' line for a read that times out.
TEST_F(ServerConnection, AReadOnTheConnectionTimesOutWithTheRulesLine)
{
    setReplyTimeoutForTesting(1);
    // Pointers, because a braced list can't hold references. One set of rules has a time-out line
    // and the other has null, which must add nothing.
    for (const ServerConnectionRules* rules : {&SHOWING, &TRACING}) {
        SCOPED_TRACE(rules->protocol);
        FakeServer server({sendBytes("+OK half"), silence()});
        setServerPortOverride(server.port());
        RecordingSink sink;
        SOCKET connection = INVALID_SOCKET;
        ASSERT_EQ(connectToServer(*rules, "127.0.0.1", &connection), 1);
        // Starts only after the connect, so "keep-alive enabled" is not part of the trace compared
        // below.
        TraceCapture trace;
        char line[80];
        EXPECT_EQ(dataPendingOnSocket(connection, line, sizeof line), READ_TIMED_OUT);
        EXPECT_EQ(trace.text(), std::string("+OK halfselect(): timeout.\n") +
                                    (rules->readTimeoutTrace ? rules->readTimeoutTrace : ""));
        closesocket(connection);
    }
}

// The result has three forms: a record with the name found, a fallback record named "(unknown)",
// and null for the zero address.
TEST(NumericHost, ReverseLookupWithTheUnknownFallback)
{
    hostent* named = lookupNumericHost("127.0.0.1");
    ASSERT_NE(named, nullptr);
    EXPECT_STREQ(named->h_name, "localhost");

    // No name on record for the address: the fallback record carries it.
    hostent* unnamed = lookupNumericHost("127.0.0.2");
    ASSERT_NE(unnamed, nullptr);
    EXPECT_STREQ(unnamed->h_name, "(unknown)");
    // The alias list is empty but present, so code that walks it up to the null entry needs no
    // special case.
    EXPECT_EQ(unnamed->h_aliases[0], nullptr);
    EXPECT_EQ(unnamed->h_addrtype, AF_INET);
    EXPECT_EQ(unnamed->h_length, 4);
    ASSERT_NE(unnamed->h_addr_list[0], nullptr);
    // Both sides are in network byte order, as inet_addr returns it, so they compare without
    // conversion.
    EXPECT_EQ(*reinterpret_cast<in_addr_t*>(unnamed->h_addr_list[0]), inet_addr("127.0.0.2"));
    EXPECT_EQ(unnamed->h_addr_list[1], nullptr);

    // The next such lookup overwrites it.
    EXPECT_EQ(lookupNumericHost("127.0.0.3"), unnamed);
    EXPECT_EQ(*reinterpret_cast<in_addr_t*>(unnamed->h_addr_list[0]), inet_addr("127.0.0.3"));

    // The zero address gets null and not the fallback record, so callers have to check before they
    // use the result.
    EXPECT_EQ(lookupNumericHost("0.0.0.0"), nullptr);
    EXPECT_EQ(lookupNumericHost("0"), nullptr);
}

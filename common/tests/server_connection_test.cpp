// Connecting to the mail server over loopback, in both programs' variants:
// what reaches the status line, the boxes and the trace on each path.
#include "common/program.h"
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

class ServerConnection : public ::testing::Test {
protected:
    void TearDown() override { setServerPortOverride(0); }
};

}

TEST_F(ServerConnection, ConnectsByAddressOrNameInBothPrograms)
{
    struct Case {
        Program program;
        const char* server;
        std::vector<std::string> statuses;
    } cases[] = {
        {Program::Outgoing, "127.0.0.1", {"Host contacted."}},
        {Program::Outgoing, "localhost", {"Host contacted."}},
        {Program::Incoming, "127.0.0.1", {"Trying to contact host...", "Host contacted; signing on..."}},
        {Program::Incoming, "localhost", {"Trying to contact host...", "Host contacted; signing on..."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.server);
        setActiveProgram(c.program);
        FakeServer server({sendBytes("220 hello\r\n"), silence()});
        setServerPortOverride(server.port());
        RecordingSink sink;
        TraceCapture trace;
        SOCKET connection = INVALID_SOCKET;
        ASSERT_EQ(connectToServer(c.server, &connection), 1);
        EXPECT_EQ(sink.statuses(), c.statuses);
        EXPECT_TRUE(sink.boxes().empty());
        EXPECT_EQ(trace.text(), "keep-alive enabled\n");

        int keepAlive = 0;
        socklen_t length = sizeof keepAlive;
        getsockopt(connection, SOL_SOCKET, SO_KEEPALIVE, &keepAlive, &length);
        EXPECT_EQ(keepAlive, 1);
        char line[256];
        EXPECT_EQ(dataPendingOnSocket(connection, line, sizeof line), 9);
        EXPECT_STREQ(line, "220 hello");
        closesocket(connection);
        EXPECT_TRUE(server.accepted());
    }
}

TEST_F(ServerConnection, AServerThatDoesNotResolveIsReportedPerProgram)
{
    struct Case {
        Program program;
        const char* server;
        std::string text;
    } cases[] = {
        {Program::Outgoing, "no-such-host.invalid", "No DNS Entry for SMTP server no-such-host.invalid."},
        {Program::Outgoing, "0.0.0.0", "No DNS Entry for SMTP server 0.0.0.0."},
        {Program::Incoming, "no-such-host.invalid", "No DNS Entry for POP3 server no-such-host.invalid."},
        // A digit-only label among letters still makes a host name.
        {Program::Incoming, "10.example", "No DNS Entry for POP3 server 10.example."},
        {Program::Incoming, "0.0.0.0", "Host 0.0.0.0 not found."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.server);
        setActiveProgram(c.program);
        RecordingSink sink;
        TraceCapture trace;
        SOCKET connection = INVALID_SOCKET;
        EXPECT_EQ(connectToServer(c.server, &connection), 0);
        std::vector<ReportEvent> expected;
        if (c.program == Program::Incoming)
            expected.push_back(statusEvent("Trying to contact host..."));
        expected.push_back(errorBoxEvent(c.text));
        expected.push_back(statusEvent(c.text));
        EXPECT_EQ(sink.events(), expected);
        EXPECT_EQ(trace.text(), "");
        EXPECT_EQ(connection, INVALID_SOCKET);
    }
}

TEST_F(ServerConnection, ARefusedConnectIsQuietInOutgoingAndShownInIncoming)
{
    setServerPortOverride(freeLoopbackPort());
    std::string traceLine = "error: connect() " + std::to_string(ECONNREFUSED) + "\n";

    setActiveProgram(Program::Outgoing);
    {
        RecordingSink sink;
        TraceCapture trace;
        SOCKET connection = INVALID_SOCKET;
        EXPECT_EQ(connectToServer("127.0.0.1", &connection), 0);
        EXPECT_TRUE(sink.events().empty());
        EXPECT_EQ(trace.text(), traceLine);
        EXPECT_EQ(connection, INVALID_SOCKET);
    }
    setActiveProgram(Program::Incoming);
    {
        RecordingSink sink;
        TraceCapture trace;
        SOCKET connection = INVALID_SOCKET;
        EXPECT_EQ(connectToServer("localhost", &connection), 0);
        std::vector<ReportEvent> expected = {
            statusEvent("Trying to contact host..."),
            statusEvent("Unable to connect to host \"localhost\""),
            errorBoxEvent("Unable to connect to host \"localhost\""),
        };
        EXPECT_EQ(sink.events(), expected);
        EXPECT_EQ(trace.text(), traceLine);
        EXPECT_EQ(connection, INVALID_SOCKET);
    }
}

TEST(NumericHost, ReverseLookupWithTheUnknownFallback)
{
    hostent* named = lookupNumericHost("127.0.0.1");
    ASSERT_NE(named, nullptr);
    EXPECT_STREQ(named->h_name, "localhost");

    // No name on record for the address: the fallback record carries it.
    hostent* unnamed = lookupNumericHost("127.0.0.2");
    ASSERT_NE(unnamed, nullptr);
    EXPECT_STREQ(unnamed->h_name, "(unknown)");
    EXPECT_EQ(unnamed->h_aliases[0], nullptr);
    EXPECT_EQ(unnamed->h_addrtype, AF_INET);
    EXPECT_EQ(unnamed->h_length, 4);
    ASSERT_NE(unnamed->h_addr_list[0], nullptr);
    EXPECT_EQ(*reinterpret_cast<in_addr_t*>(unnamed->h_addr_list[0]), inet_addr("127.0.0.2"));
    EXPECT_EQ(unnamed->h_addr_list[1], nullptr);

    // The next such lookup overwrites it.
    EXPECT_EQ(lookupNumericHost("127.0.0.3"), unnamed);
    EXPECT_EQ(*reinterpret_cast<in_addr_t*>(unnamed->h_addr_list[0]), inet_addr("127.0.0.3"));

    EXPECT_EQ(lookupNumericHost("0.0.0.0"), nullptr);
    EXPECT_EQ(lookupNumericHost("0"), nullptr);
}

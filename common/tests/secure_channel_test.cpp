// The secure channel under the server connection, against the scripted fake
// server with the test CA's certificates: implicit TLS from the connect on, a
// handshake after a plain reply (STARTTLS/STLS), the reply reader's lines over
// TLS, each certificate fault in words, a stalled handshake, bytes the server
// pipelined before the handshake, and the orderly end of TLS on close.
#include "common/mail_security.h"
#include "common/reply_reader.h"
#include "common/secure_channel.h"
#include "common/server_connection.h"
#include "tests/fixtures/fake_server.h"
#include "tests/fixtures/resolver.h"
#include "tests/fixtures/test_pki.h"
#include "tests/support/recording_sink.h"
#include "tests/support/trace_capture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace {

// The initialiser exists for its call: the comma expression runs useHostsFileOnly() while the
// program's static objects are set up, before a test looks up a name, and then yields true.
const bool hostsFileOnly = (useHostsFileOnly(), true);

// The null texts keep their steps off the status line, so "contacted" is the first status a test
// sees. Ports 1 and 2 are not used, because each test puts its fake server's port into the record.
const ServerConnectionRules RULES = {
    .protocol = "TEST",
    .defaultPort = 1,
    .implicitTlsPort = 2,
    .contactingStatus = nullptr,
    .unknownAddressText = nullptr,
    .socketFailureTrace = "socket failed %d\n",
    .socketFailureText = nullptr,
    .localHostFailureText = nullptr,
    .connectFailureText = "no connection to %s",
    .bindFailureText = nullptr,
    .contactedStatus = "contacted",
    .readTimeoutTrace = "timed out\n",
};

// Fills the global settings that connectToServer goes by, so it has to run before the connect. An
// empty CA file means the system's store, and text longer than its array is cut by snprintf.
void setRecord(const char* security, const std::string& ca, const std::string& port = "")
{
    snprintf(connectionSecurity, sizeof connectionSecurity, "%s", security);
    snprintf(caFile, sizeof caFile, "%s", ca.c_str());
    snprintf(serverPort, sizeof serverPort, "%s", port.c_str());
}

// Wraps the handshake in a list of its own so that script() can join it with plain steps before
// and encrypted ones after it.
std::vector<FakeStep> serveTls(const std::string& cert, const std::string& key)
{
    return {startTls(cert, key)};
}

std::vector<FakeStep> serveTestCertificate()
{
    return serveTls(testPki().serverCert, testPki().serverKey);
}

// Turns a failure into text such as "<failed -2>", so that one comparison covers both the result
// and the line, and a mismatch prints the code.
std::string readLine(SOCKET connection)
{
    char line[256];
    int result = dataPendingOnSocket(connection, line, sizeof line);
    return result < 0 ? "<failed " + std::to_string(result) + ">" : std::string(line);
}

class SecureChannel : public ::testing::Test {
protected:
    // Runs even when an ASSERT leaves the test early. The record, port and time-out are global and
    // would otherwise carry over into the next test.
    void TearDown() override
    {
        // Several tests get here with the connection already closed or refused, so closing
        // INVALID_SOCKET has to be harmless.
        closeServerConnection(&connection);
        setRecord("", "");
        setServerPortOverride(0);
        setReplyTimeoutForTesting(0);
    }

    SOCKET connection = INVALID_SOCKET;
};

}

TEST_F(SecureChannel, ImplicitTlsReadsLinesWholeSplitOrManyInARecordAndEndsInOrder)
{
    // Two replies leave the server in one send and a third comes in three pieces, with CR and LF
    // apart: lines must not depend on how the bytes were divided into TLS records.
    FakeServer server(script({serveTestCertificate(), {sendBytes("+OK one\r\n+OK two\r\n")},
                              chunks({"+OK sp", "lit\r", "\n"}), {expectLine(), sendBytes("+OK bye\r\n"), silence()}}));
    setRecord("TLS", testPki().caFile, std::to_string(server.port()));
    RecordingSink sink;
    TraceCapture trace;
    ASSERT_EQ(connectToServer(RULES, "localhost", &connection), 1) << trace.text();
    // With "TLS" the handshake is part of connectToServer, so the socket is already secure when it
    // returns and the first line is read through TLS.
    EXPECT_TRUE(connectionIsSecure(connection));
    EXPECT_EQ(readLine(connection), "+OK one");
    EXPECT_EQ(server.tlsServerName(), "localhost");
    EXPECT_EQ(readLine(connection), "+OK two");
    EXPECT_EQ(readLine(connection), "+OK split");
    EXPECT_EQ(sendToServer(connection, "QUIT\r\n", 6), 6);
    EXPECT_EQ(readLine(connection), "+OK bye");
    closeServerConnection(&connection);
    EXPECT_EQ(connection, INVALID_SOCKET);
    EXPECT_EQ(server.transcript(), "QUIT\r\n");
    // Closing tells the server that TLS ends here, so it can tell an orderly end from a cut
    // connection.
    EXPECT_TRUE(server.receivedCloseNotify());
    EXPECT_EQ(sink.statuses(), std::vector<std::string>{"contacted"});
    EXPECT_TRUE(sink.boxes().empty());
    // The command sent is missing from the trace: only the reader's lines and the connection's own
    // notes are in it.
    EXPECT_EQ(trace.text(), "keep-alive enabled\nTLS with localhost established\n+OK one\n+OK two\n+OK split\n+OK bye\n");
}

TEST_F(SecureChannel, PlainConnectionStaysPlainUntilSecuredAfterTheServersReply)
{
    FakeServer server(script({{sendBytes("+OK ready\r\n"), expectText("STLS\r\n"), sendBytes("+OK go ahead\r\n")},
                              serveTestCertificate(), {expectLine(), sendBytes("+OK secured\r\n"), silence()}}));
    // With "STARTTLS" connectToServer returns a plain connection, and the caller starts the
    // handshake once the server has agreed to it.
    setRecord("STARTTLS", testPki().caFile, std::to_string(server.port()));
    RecordingSink sink;
    ASSERT_EQ(connectToServer(RULES, "127.0.0.1", &connection), 1);
    EXPECT_FALSE(connectionIsSecure(connection));
    EXPECT_EQ(readLine(connection), "+OK ready");
    EXPECT_EQ(sendToServer(connection, "STLS\r\n", 6), 6);
    EXPECT_EQ(readLine(connection), "+OK go ahead");
    // Comes only after "+OK go ahead" has been read, since from then on the server expects a TLS
    // hello. The socket goes in by pointer because a failure closes it and sets it to
    // INVALID_SOCKET.
    ASSERT_EQ(secureConnection(&connection, "127.0.0.1"), 1);
    EXPECT_EQ(sendToServer(connection, "CAPA\r\n", 6), 6);
    EXPECT_EQ(readLine(connection), "+OK secured");
    EXPECT_EQ(server.tlsServerName(), "") << "no SNI for an address literal";
    closeServerConnection(&connection);
    // One transcript covers both halves: STLS went out in the clear, CAPA arrived through TLS and
    // is shown decrypted.
    EXPECT_EQ(server.transcript(), "STLS\r\nCAPA\r\n");
}

// The cases vary the server's certificate or the CA it is checked against. Each must fail in the
// handshake with a reason of its own, not with one general message.
TEST_F(SecureChannel, EachCertificateFaultEndsTheConnectionWithItsReasonInWords)
{
    const TestPki& pki = testPki();
    struct Case {
        const char* title;
        // An empty ca, as in the last case, checks against the system's store, which does not know
        // the test CA.
        std::string cert, key, ca;
        const char* reason;
    } cases[] = {
        {"wrong name", pki.otherNameCert, pki.otherNameKey, pki.caFile, "certificate verify failed: hostname mismatch"},
        {"expired", pki.expiredCert, pki.expiredKey, pki.caFile, "certificate verify failed: certificate has expired"},
        {"self-signed", pki.selfSignedCert, pki.selfSignedKey, pki.caFile,
         "certificate verify failed: self-signed certificate"},
        {"wrong CA", pki.serverCert, pki.serverKey, pki.otherCaFile,
         "certificate verify failed: unable to get local issuer certificate"},
        {"system store", pki.serverCert, pki.serverKey, "",
         "certificate verify failed: unable to get local issuer certificate"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        FakeServer server(script({serveTls(c.cert, c.key), {sendBytes("+OK never read\r\n"), silence()}}));
        setRecord("TLS", c.ca, std::to_string(server.port()));
        RecordingSink sink;
        TraceCapture trace;
        // The TCP connect succeeds, but the handshake belongs to the call under "TLS", so the
        // result is 0 and no socket is left to the caller.
        EXPECT_EQ(connectToServer(RULES, "localhost", &connection), 0);
        EXPECT_EQ(connection, INVALID_SOCKET);
        std::string text = std::string("Secure connection to localhost failed: ") + c.reason;
        // The order counts: "contacted" comes first, because the server was reached before its
        // certificate was rejected, then the failure on the status line, then the same text in a
        // box.
        EXPECT_EQ(sink.events(),
                  (std::vector<ReportEvent>{statusEvent("contacted"), statusEvent(text), errorBoxEvent(text)}));
        EXPECT_TRUE(trace.contains(std::string("error: TLS with localhost: ") + c.reason + "\n")) << trace.text();
        EXPECT_EQ(server.transcript(5000), "");
    }
}

TEST_F(SecureChannel, StalledHandshakeTimesOutWithinTheReplyWait)
{
    // Accepts the connection but never answers the hello, so the TCP connect succeeds and only the
    // handshake hangs.
    FakeServer server({silence()});
    setRecord("TLS", testPki().caFile, std::to_string(server.port()));
    // Has to be set before the connect, because the handshake inside it waits by the same limit as
    // a reply.
    setReplyTimeoutForTesting(1);
    RecordingSink sink;
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(connectToServer(RULES, "localhost", &connection), 0);
    auto took = std::chrono::steady_clock::now() - started;
    // Well above the limit of 1 s, so a slow machine passes, while a handshake that ignored the
    // limit would not.
    EXPECT_LT(took, std::chrono::seconds(5));
    EXPECT_EQ(sink.boxes(), std::vector<ReportEvent>{errorBoxEvent(
                                "Secure connection to localhost failed: TLS handshake timed out")});
}

// Bytes that came in the clear must not be read later as if they had arrived under TLS. They can
// sit in two places, the reader's store or the socket, and secureConnection has to look in both.
TEST_F(SecureChannel, BytesTheServerSentBeforeTheHandshakeAreRefused)
{
    struct Case {
        const char* title;
        std::vector<FakeStep> reply;
    } cases[] = {
        // Read ahead with the reply itself, into the reader's store.
        {"in the reply's chunk", {sendBytes("+OK begin TLS\r\n-ERR injected\r\n")}},
        // Still waiting in the socket when the handshake would start.
        {"after the reply", chunks({"+OK begin TLS\r\n", "-ERR injected\r\n"}, 50)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        FakeServer server(script({c.reply, serveTestCertificate()}));
        setRecord("STARTTLS", testPki().caFile, std::to_string(server.port()));
        RecordingSink sink;
        ASSERT_EQ(connectToServer(RULES, "localhost", &connection), 1);
        EXPECT_EQ(readLine(connection), "+OK begin TLS");
        // Gives the second chunk time to reach the socket. Without the pause the handshake could
        // begin first and the case would no longer test waiting bytes.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(secureConnection(&connection, "localhost"), 0);
        EXPECT_EQ(connection, INVALID_SOCKET);
        EXPECT_EQ(sink.boxes(), std::vector<ReportEvent>{errorBoxEvent(
                                    "Secure connection to localhost failed: the server sent data before the TLS "
                                    "handshake; connection refused")});
        // Nothing at all was sent, so the refusal comes before the handshake's first byte.
        EXPECT_EQ(server.transcript(5000), "") << "no TLS hello, no command";
    }
}

TEST_F(SecureChannel, AConnectionCutWithoutEndingTlsIsASocketError)
{
    FakeServer server(script({serveTestCertificate(), {sendBytes("+OK cut"), closeWithoutTlsEnd()}}));
    setRecord("TLS", testPki().caFile, std::to_string(server.port()));
    TraceCapture trace;
    RecordingSink sink;
    ASSERT_EQ(connectToServer(RULES, "localhost", &connection), 1);
    // An end of stream without TLS's closing message counts as an error and not as the end of the
    // reply, so the unfinished "+OK cut" reaches the trace but not the caller.
    EXPECT_EQ(readLine(connection), "<failed -2>");
    EXPECT_TRUE(trace.contains("+OK cuterror: (-2) tlsRead() the server closed the connection without ending TLS\n"))
        << trace.text();
}

TEST_F(SecureChannel, ASilentServerOverTlsTimesOutWithTheReadersTrace)
{
    FakeServer server(script({serveTestCertificate(), {silence()}}));
    setRecord("TLS", testPki().caFile, std::to_string(server.port()));
    // Applies to the handshake as well, which the server completes in time; the wait that runs out
    // is the one for the first line.
    setReplyTimeoutForTesting(1);
    TraceCapture trace;
    RecordingSink sink;
    ASSERT_EQ(connectToServer(RULES, "localhost", &connection), 1);
    EXPECT_EQ(readLine(connection), "<failed -1>");
    // The last line is readTimeoutTrace from RULES, which shows that the rules' text is used for
    // reads over TLS too.
    EXPECT_TRUE(trace.contains("established\nselect(): timeout.\ntimed out\n")) << trace.text();
}

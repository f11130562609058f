// The TLS client against the scripted fake server on loopback, with the test
// PKI: what a verified handshake checks, the words of each failure, the
// bounds on every wait, and reads that find bytes already decrypted.
#include "platform/tls/tls.h"
#include "tests/fixtures/fake_server.h"
#include "tests/fixtures/process.h"
#include "tests/fixtures/test_pki.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// The limit for waits that are expected to succeed. Tests of the time-outs themselves pass 1
// second instead.
constexpr int TIMEOUT_SECONDS = 10;

// Owns the descriptor. Declare it before the Session that uses it, so that the session is
// destroyed first and ends TLS on a descriptor that is still open.
struct Socket {
    int fd = -1;
    explicit Socket(int port) : fd(connectToLoopback(port))
    {
        // A constructor cannot use the ASSERT macros, which return from the function, so the
        // failure is only recorded and the test runs on with fd at -1.
        if (fd < 0)
            ADD_FAILURE() << "cannot connect to the fake server";
    }
    ~Socket()
    {
        if (fd >= 0)
            close(fd);
    }
};

// unique_ptr does not call its deleter for a null pointer, so a failed start leads to no tlsClose.
struct SessionClose {
    void operator()(TlsSession* session) const { tlsClose(session); }
};
using Session = std::unique_ptr<TlsSession, SessionClose>;

// A session with the test CA, or the reason it failed in `error`.
Session start(int fd, const char* host, std::string& error, const char* caFile = testPki().caFile.c_str(),
              int timeoutSeconds = TIMEOUT_SECONDS)
{
    // The buffer starts out uninitialised and is copied even after a success, so tlsStart must
    // leave a terminated string in both cases.
    char text[TLS_ERROR_CAPACITY];
    TlsSession* session = tlsStart(fd, TlsOptions{host, caFile, timeoutSeconds}, text, sizeof text);
    error = text;
    return Session(session);
}

std::vector<FakeStep> serveTls(const std::string& cert, const std::string& key, int maxVersion = 0)
{
    return {startTls(cert, key, maxVersion)};
}

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Reads until the session ends or `wanted` bytes came.
std::string readSome(TlsSession* session, size_t wanted)
{
    std::string got;
    char buffer[256];
    // May return more than was wanted, since a read takes up to 256 bytes at once. The end of the
    // session, a time-out and a failure all just stop the loop; a test that needs to know which
    // one it was calls tlsRead again.
    while (got.size() < wanted) {
        int n = tlsRead(session, buffer, sizeof buffer, TIMEOUT_SECONDS);
        if (n <= 0)
            break;
        got.append(buffer, static_cast<size_t>(n));
    }
    return got;
}

}

struct VerifiedCase {
    const char* host;
    const char* serverName;  // the SNI the server must see; "" for none
    int serverMaxVersion;
};

void PrintTo(const VerifiedCase& c, std::ostream* out)
{
    *out << c.host << " (TLS " << std::hex << c.serverMaxVersion << ")";
}

class VerifiedHandshake : public testing::TestWithParam<VerifiedCase> {};

TEST_P(VerifiedHandshake, TalksBothWaysAndSendsTheNameOnlyForNames)
{
    const VerifiedCase& c = GetParam();
    FakeServer server(script({serveTls(testPki().serverCert, testPki().serverKey, c.serverMaxVersion),
                              {expectLine(), sendBytes("+OK pong\r\n"), closeConnection()}}));
    Socket client(server.port());
    // Taken before the session starts and compared after it has been closed, so a change made by
    // the handshake, a read, a write or the close itself would show.
    int flags = fcntl(client.fd, F_GETFL);
    std::string error;
    Session session = start(client.fd, c.host, error);
    ASSERT_TRUE(session) << error;
    EXPECT_EQ(error, "");

    EXPECT_EQ(tlsWrite(session.get(), "PING\r\n", 6, TIMEOUT_SECONDS), 6);
    EXPECT_EQ(readSome(session.get(), 10), "+OK pong\r\n");
    char rest[16];
    // A result of 0 is the orderly end, where the server closed TLS properly, and it leaves no
    // error text. A connection that merely breaks off gives TLS_FAILED instead.
    EXPECT_EQ(tlsRead(session.get(), rest, sizeof rest, TIMEOUT_SECONDS), 0) << tlsLastError(session.get());
    EXPECT_STREQ(tlsLastError(session.get()), "");
    session.reset();

    EXPECT_EQ(server.transcript(), "PING\r\n");
    // The server name extension may carry host names but not addresses, so for an address the
    // server must see none.
    EXPECT_EQ(server.tlsServerName(), c.serverName);
    // The caller's socket keeps its blocking mode.
    EXPECT_EQ(fcntl(client.fd, F_GETFL), flags);
}

// The socket always connects to the loopback server; host only decides what the certificate is
// checked against. The address cases need the certificate to list these addresses. The last case
// caps the server at TLS 1.2, because its handshake differs from that of 1.3.
INSTANTIATE_TEST_SUITE_P(Tls, VerifiedHandshake,
                         testing::Values(VerifiedCase{"localhost", "localhost", 0}, VerifiedCase{"127.0.0.1", "", 0},
                                         VerifiedCase{"127.0.0.2", "", 0},
                                         // Only the name checked is IPv6: the fake server listens on IPv4.
                                         VerifiedCase{"::1", "", 0},
                                         VerifiedCase{"localhost", "localhost", TLS1_2_VERSION}));

struct FailureCase {
    const char* title;
    std::vector<FakeStep> steps;
    const char* host;
    const char* caFile;  // null: the system's store
    // Compared as a whole. Several of these texts end in OpenSSL's or the system's own wording, so
    // a library that phrases a reason differently makes the case fail.
    const char* expected;
};

void PrintTo(const FailureCase& c, std::ostream* out)
{
    *out << c.title;
}

class HandshakeFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(HandshakeFailure, GivesItsReasonInWords)
{
    const FailureCase& c = GetParam();
    FakeServer server(c.steps);
    Socket client(server.port());
    std::string error;
    Session session = start(client.fd, c.host, error, c.caFile);
    EXPECT_FALSE(session);
    EXPECT_EQ(error, c.expected);
    // The descriptor is closed by hand before the server is asked for its transcript. Setting it
    // to -1 stops ~Socket from closing the same number again, which might belong to something else
    // by then.
    close(client.fd);
    client.fd = -1;
    server.transcript(5000);
}

std::vector<FailureCase> failureCases()
{
    const TestPki& pki = testPki();
    // The cases keep bare pointers into the strings of testPki(), and GoogleTest builds the list
    // before it runs the tests, so those strings must stay alive and unchanged until the last test
    // is done.
    const char* ca = pki.caFile.c_str();
    // A case spoils one thing at a time. The first two share a certificate and differ only in the
    // host, which shows that names and addresses are checked separately. The two untrusted-CA
    // cases use the good server certificate and change only the store. ResetAfterHello first waits
    // for 0x16 0x03, the start of a TLS handshake record, so that the reset falls inside the
    // handshake and not before it.
    return {
        {"OtherName", serveTls(pki.otherNameCert, pki.otherNameKey), "localhost", ca,
         "certificate verify failed: hostname mismatch"},
        {"OtherAddress", serveTls(pki.otherNameCert, pki.otherNameKey), "127.0.0.1", ca,
         "certificate verify failed: IP address mismatch"},
        {"Expired", serveTls(pki.expiredCert, pki.expiredKey), "localhost", ca,
         "certificate verify failed: certificate has expired"},
        {"SelfSigned", serveTls(pki.selfSignedCert, pki.selfSignedKey), "localhost", ca,
         "certificate verify failed: self-signed certificate"},
        {"WrongCa", serveTls(pki.serverCert, pki.serverKey), "localhost", pki.otherCaFile.c_str(),
         "certificate verify failed: unable to get local issuer certificate"},
        {"SystemStoreDoesNotKnowTheTestCa", serveTls(pki.serverCert, pki.serverKey), "localhost", nullptr,
         "certificate verify failed: unable to get local issuer certificate"},
        {"OnlyTls11", serveTls(pki.serverCert, pki.serverKey, TLS1_1_VERSION), "localhost", ca,
         "the server does not offer TLS 1.2 or later (tlsv1 alert protocol version)"},
        {"ClosedAtOnce", {closeConnection()}, "localhost", ca,
         "the server closed the connection during the TLS handshake"},
        {"ResetAfterHello", {expectText("\x16\x03"), resetConnection()}, "localhost", ca,
         "the connection failed during the TLS handshake: Connection reset by peer"},
        // A reply sent after the STARTTLS reply, before the handshake: the
        // layer must not take clear text for the server's hello.
        {"ClearTextBeforeHandshake",
         script({{sendBytes("250 pipelined\r\n")}, serveTls(pki.serverCert, pki.serverKey)}), "localhost", ca,
         "the server did not answer in TLS (wrong version number)"},
    };
}

// The titles become part of the test names, so they must be unique and contain only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Tls, HandshakeFailure, testing::ValuesIn(failureCases()),
                         [](const testing::TestParamInfo<FailureCase>& info) { return info.param.title; });

TEST(Tls, RefusesBeforeAnyByteWhenItCannotCheckTheServer)
{
    TempDir directory("rowcaster-tls");
    std::string empty = directory.file("empty.pem");
    // This file can be opened but holds no certificate, which must be refused just like a missing
    // file, with a reason of its own.
    writeFile(empty, "");
    struct Case {
        const char* host;
        std::string caFile;
        std::string expected;
    } cases[] = {
        {"localhost", "/nonexistent/ca.pem",
         "the CA file cannot be read: /nonexistent/ca.pem: No such file or directory"},
        {"localhost", empty, "the CA file cannot be read: " + empty + ": no certificate or crl found"},
        {"", testPki().caFile, "no host name to check the server's certificate against"},
        {nullptr, testPki().caFile, "no host name to check the server's certificate against"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caFile);
        // A socket pair stands in for the server so that the test holds the far end and can ask
        // how many bytes have arrived there.
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        std::string error;
        EXPECT_FALSE(start(pair[0], c.host, error, c.caFile.c_str()));
        EXPECT_EQ(error, c.expected);
        unsigned long sent = 0;
        ioctl(pair[1], FIONREAD, &sent);
        EXPECT_EQ(sent, 0u) << "nothing goes out before the check can be made";
        close(pair[0]);
        close(pair[1]);
    }
}

TEST(Tls, ErrorIsCutToTheCallersRoom)
{
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    // Room for 11 characters and the terminating zero: the message is cut after "no host nam" and
    // is still a proper string.
    char error[12];
    // A missing host name fails before anything is sent, so this needs neither a server nor a
    // wait.
    EXPECT_EQ(tlsStart(pair[0], TlsOptions{"", nullptr, 1}, error, sizeof error), nullptr);
    EXPECT_STREQ(error, "no host nam");
    close(pair[0]);
    close(pair[1]);
}

TEST(Tls, StalledHandshakeTimesOutWithinItsBound)
{
    // The connection succeeds but nothing ever answers the client's hello, so only the time-out
    // can end the handshake.
    FakeServer server({silence()});
    Socket client(server.port());
    std::string error;
    auto begun = Clock::now();
    EXPECT_FALSE(start(client.fd, "localhost", error, testPki().caFile.c_str(), 1));
    double took = secondsSince(begun);
    EXPECT_EQ(error, "TLS handshake timed out");
    // The lower bound shows that the second was really waited out and that the error did not come
    // early; the upper one leaves room for a busy machine.
    EXPECT_GE(took, 0.9);
    EXPECT_LT(took, 3.0);
}

TEST(Tls, SignalsDuringTheWaitNeitherEndNorStretchIt)
{
    struct sigaction quiet{};
    quiet.sa_handler = [](int) {};  // no SA_RESTART: every signal interrupts the wait
    struct sigaction before;
    sigaction(SIGUSR1, &quiet, &before);
    FakeServer server({silence()});
    Socket client(server.port());
    // The signals go to this very thread. Sent to the process, they could be delivered to another
    // thread and leave the wait undisturbed.
    pthread_t waiter = pthread_self();
    std::atomic<bool> waiting{true};
    std::thread interrupter([&] {
        // Up to 30 signals, 100 ms apart, cover about 3 seconds. A wait that began its whole
        // second anew after each signal would last almost 4 seconds and break the 2.5 second bound
        // below; one that took a signal for the end would return at once and miss 0.9.
        for (int i = 0; i < 30 && waiting; ++i) {
            pthread_kill(waiter, SIGUSR1);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    std::string error;
    auto begun = Clock::now();
    EXPECT_FALSE(start(client.fd, "localhost", error, testPki().caFile.c_str(), 1));
    double took = secondsSince(begun);
    waiting = false;
    // Join before putting the old action back: if that is the default, a late SIGUSR1 would end
    // the whole process.
    interrupter.join();
    sigaction(SIGUSR1, &before, nullptr);
    EXPECT_EQ(error, "TLS handshake timed out");
    EXPECT_GE(took, 0.9);
    EXPECT_LT(took, 2.5);
}

TEST(Tls, WriteToAServerThatReadsNothingTimesOut)
{
    // The server pauses for 5 seconds, well beyond the 1 second allowed for the write, so the
    // connection is still open when the time-out strikes.
    FakeServer server(script({serveTls(testPki().serverCert, testPki().serverKey), {pause(5000)}}));
    Socket client(server.port());
    std::string error;
    Session session = start(client.fd, "localhost", error);
    ASSERT_TRUE(session) << error;
    // More than any loopback socket buffers hold.
    std::string big(64 * 1024 * 1024, 'x');
    auto begun = Clock::now();
    EXPECT_EQ(tlsWrite(session.get(), big.data(), static_cast<int>(big.size()), 1), TLS_TIMED_OUT);
    double took = secondsSince(begun);
    EXPECT_GE(took, 0.9);
    EXPECT_LT(took, 3.0);
    EXPECT_STREQ(tlsLastError(session.get()), "TLS write timed out");
    // Part of a record may already be on its way, so new data cannot follow it. The session
    // refuses further writes, whereas a read that timed out leaves it usable.
    EXPECT_EQ(tlsWrite(session.get(), "QUIT\r\n", 6, 1), TLS_FAILED) << "a cut write leaves nothing to go on with";
}

TEST(Tls, ReadOfASilentServerTimesOutAndTheSessionLives)
{
    // The reply comes after 1.5 seconds. The first read gives up after 1 second, and the next one
    // gets the line about half a second later.
    FakeServer server(script({serveTls(testPki().serverCert, testPki().serverKey),
                              {pause(1500), sendBytes("+OK late\r\n"), silence()}}));
    Socket client(server.port());
    std::string error;
    Session session = start(client.fd, "localhost", error);
    ASSERT_TRUE(session) << error;
    char buffer[64];
    auto begun = Clock::now();
    EXPECT_EQ(tlsRead(session.get(), buffer, sizeof buffer, 1), TLS_TIMED_OUT);
    double took = secondsSince(begun);
    EXPECT_GE(took, 0.9);
    EXPECT_LT(took, 3.0);
    EXPECT_STREQ(tlsLastError(session.get()), "TLS read timed out");
    // The line has 10 bytes and arrives complete: the read that timed out neither lost any of it
    // nor damaged the session.
    EXPECT_EQ(readSome(session.get(), 10), "+OK late\r\n");
}

TEST(Tls, BytesHeldInsideTheLayerAreReadWithoutWaiting)
{
    // Two lines in one record, then nothing: a read that waited on the socket
    // for the second line would wait out its whole time-out.
    const std::string lines = "+OK one\r\n+OK two\r\n";
    FakeServer server(script({serveTls(testPki().serverCert, testPki().serverKey), {sendBytes(lines), silence()}}));
    Socket client(server.port());
    std::string error;
    Session session = start(client.fd, "localhost", error);
    ASSERT_TRUE(session) << error;

    std::string got;
    char byte;
    ASSERT_EQ(tlsRead(session.get(), &byte, 1, TIMEOUT_SECONDS), 1);
    got += byte;
    // The two lines make 18 bytes in one record. Reading a single byte decrypts the whole record,
    // so 17 remain inside the layer.
    EXPECT_EQ(tlsPending(session.get()), static_cast<int>(lines.size()) - 1);
    auto begun = Clock::now();
    while (got.size() < lines.size()) {
        ASSERT_EQ(tlsRead(session.get(), &byte, 1, TIMEOUT_SECONDS), 1) << tlsLastError(session.get());
        got += byte;
    }
    // The 17 reads find their bytes in memory. Had one of them waited on the socket, it would have
    // taken the full 10 seconds.
    EXPECT_LT(secondsSince(begun), 0.5);
    EXPECT_EQ(got, lines);
    EXPECT_EQ(tlsPending(session.get()), 0);
}

TEST(Tls, RecordsReadAheadCountAsHeldThoughTheSocketShowsNothing)
{
    // Two records, both in the socket before the first read: the layer takes
    // them in one receive and opens only the first, so neither the socket nor
    // OpenSSL's count of decrypted bytes shows the second line.
    FakeServer server(script(
        {serveTls(testPki().serverCert, testPki().serverKey), {sendBytes("+OK one\r\n"), sendBytes("+OK two\r\n"), silence()}}));
    Socket client(server.port());
    std::string error;
    Session session = start(client.fd, "localhost", error);
    ASSERT_TRUE(session) << error;
    // Gives both records time to reach the socket, so that the first read can pick them up
    // together.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    char buffer[256];
    int got = tlsRead(session.get(), buffer, sizeof buffer, TIMEOUT_SECONDS);
    ASSERT_EQ(std::string(buffer, got > 0 ? got : 0), "+OK one\r\n");
    int waiting = -1;
    ASSERT_EQ(ioctl(client.fd, FIONREAD, &waiting), 0);
    // The socket is already empty although the second line has not been delivered. A caller that
    // polled the descriptor now would wait for data the layer already holds.
    EXPECT_EQ(waiting, 0);
    // The 9 bytes of "+OK two" with its CR LF. The count has to include the record that was
    // received but not yet opened, and its size as plain text is known only once it is opened.
    EXPECT_EQ(tlsPending(session.get()), 9);
    auto begun = Clock::now();
    got = tlsRead(session.get(), buffer, sizeof buffer, TIMEOUT_SECONDS);
    EXPECT_EQ(std::string(buffer, got > 0 ? got : 0), "+OK two\r\n");
    EXPECT_LT(secondsSince(begun), 0.5);
}

TEST(Tls, ConnectionClosedWithoutCloseNotifyIsAFailureNotAnEnd)
{
    FakeServer server(
        script({serveTls(testPki().serverCert, testPki().serverKey), {sendBytes("+OK cut"), closeWithoutTlsEnd()}}));
    Socket client(server.port());
    std::string error;
    Session session = start(client.fd, "localhost", error);
    ASSERT_TRUE(session) << error;
    // Asks for 100 bytes where only 7 come, so the loop runs into the broken connection. The text
    // before the break is still delivered.
    EXPECT_EQ(readSome(session.get(), 100), "+OK cut");
    char buffer[16];
    // Reading again reports the failure again, not 0. A caller can thus tell a reply that was cut
    // off from one that ended properly.
    EXPECT_EQ(tlsRead(session.get(), buffer, sizeof buffer, TIMEOUT_SECONDS), TLS_FAILED);
    EXPECT_STREQ(tlsLastError(session.get()), "the server closed the connection without ending TLS");
}

TEST(Tls, LongWritesArriveWholeAndADeadServerFailsTheWriteWithoutSignal)
{
    // More than the socket buffers hold: the layer must wait for room and
    // carry on where OpenSSL stopped.
    std::string big(3 * 1024 * 1024, 'x');
    // The server waits for this end mark, which cannot occur among the x's, so its reply proves
    // that the last byte arrived. The whole comes to 3,145,733 bytes.
    big += "\r\n.\r\n";
    FakeServer server(script({serveTls(testPki().serverCert, testPki().serverKey),
                              {expectText("\r\n.\r\n"), sendBytes("250 ok\r\n"), expectText("QUIT\r\n"),
                               resetConnection()}}));
    Socket client(server.port());
    std::string error;
    Session session = start(client.fd, "localhost", error);
    ASSERT_TRUE(session) << error;
    EXPECT_EQ(tlsWrite(session.get(), big.data(), static_cast<int>(big.size()), TIMEOUT_SECONDS),
              static_cast<int>(big.size()));
    EXPECT_EQ(readSome(session.get(), 8), "250 ok\r\n");
    EXPECT_EQ(tlsWrite(session.get(), "QUIT\r\n", 6, TIMEOUT_SECONDS), 6);
    // Comparing the full transcript shows that the pauses for buffer space neither lost nor
    // repeated any part of the data.
    EXPECT_EQ(server.transcript(), big + "QUIT\r\n");

    // The server has reset the connection: writing on must fail, not raise SIGPIPE.
    int result = 0;
    // The first writes may still succeed, because the system accepts them before it has seen the
    // reset, so the loop goes on until one fails. A SIGPIPE would end the test program itself.
    for (int i = 0; i < 100 && result >= 0; ++i)
        result = tlsWrite(session.get(), "NOOP\r\n", 6, TIMEOUT_SECONDS);
    EXPECT_EQ(result, TLS_FAILED);
    // Searching backwards from position 0 tests for a prefix. The reason after it is left open, as
    // the system may report a reset or a broken pipe.
    EXPECT_EQ(std::string(tlsLastError(session.get())).rfind("the connection failed during a TLS write: ", 0), 0u)
        << tlsLastError(session.get());
}

// One message to N addresses of a SQLite table, end to end through a
// headless run of outgoing into the SMTP capture server, against the two
// costs it cannot avoid, measured in the same run: a client that only sends
// the same RCPT TO commands on one connection and reads each reply, and the
// SELECT of the address column alone. Prints recipients per second, the
// ratio to those two costs and the run's peak memory. A measurement, not a
// test. A second capture server offers STARTTLS, and the same mailing runs
// over it: the per-recipient cost over TLS (the slope between the sizes)
// against the plain one's, and the fixed cost the handshake adds once. The
// RCPT-only client runs over STARTTLS too, once on OpenSSL's own blocking
// socket calls and once on the platform's TLS layer the programs use: what
// the first adds to the plain client is the TLS cost no client can avoid
// against this server, what the second adds to the first is our layer's.
// Usage: outgoing_mailing_benchmark [N...] (default 1000 10000)
#include "tests/fixtures/process.h"
#include "platform/tls/tls.h"
#include "tests/fixtures/test_pki.h"
#include "tools/benchmarks/mailing_bench_support.h"

#include <openssl/ssl.h>

#include <sql.h>
#include <sqlext.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

const char* benchName = "outgoing_mailing_benchmark";

namespace {

using Clock = BenchClock;
constexpr int ROUNDS = 7;
constexpr const char* DSN = "RowcasterBench";

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// How a bare client talks to the server.
enum class Wire {
    Plain,
    OpenSsl,  // STARTTLS, then OpenSSL's socket BIO on a blocking socket: the least a TLS client does
    Layer,    // STARTTLS, then the platform's TLS layer, as the programs use it
};

// One connection up to MAIL FROM, sending each command whole and reading its reply.
class BareClient {
public:
    BareClient(int port, Wire wire) : wire(wire), s(connectToLoopback(port))
    {
        if (s < 0)
            fail("cannot reach the capture server");
        reply();
        if (wire == Wire::Plain) {
            command("HELO bench\r\n");
        } else {
            command("EHLO bench\r\n");
            if (command("STARTTLS\r\n").rfind("220", 0) != 0)
                fail("STARTTLS refused");
            startTls();
            command("EHLO bench\r\n");
        }
        command("MAIL FROM: <bench@example.org>\r\n");
    }
    ~BareClient()
    {
        command("QUIT\r\n");
        if (ssl) {
            SSL_shutdown(ssl);
            SSL_free(ssl);
            SSL_CTX_free(context);
        }
        tlsClose(session);
        close(s);
    }
    BareClient(const BareClient&) = delete;
    BareClient& operator=(const BareClient&) = delete;

    std::string command(const std::string& text)
    {
        int length = static_cast<int>(text.size());
        bool sent = ssl ? SSL_write(ssl, text.data(), length) == length
                    : session ? tlsWrite(session, text.data(), length, 60) == length
                              : write(s, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        if (!sent)
            fail("send failed");
        return reply();
    }

private:
    std::string reply()
    {
        return readSmtpReply(
            [this](char* buffer, size_t size) -> ssize_t {
                int capacity = static_cast<int>(size);
                return ssl ? SSL_read(ssl, buffer, capacity)
                       : session ? tlsRead(session, buffer, capacity, 60)
                                 : read(s, buffer, size);
            },
            pending);
    }

    void startTls()
    {
        const char* caFile = testPki().caFile.c_str();
        if (wire == Wire::Layer) {
            char error[TLS_ERROR_CAPACITY];
            session = tlsStart(s, TlsOptions{"127.0.0.1", caFile, 60}, error, sizeof error);
            if (!session)
                fail(std::string("TLS: ") + error);
            return;
        }
        context = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
        SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
        if (!SSL_CTX_load_verify_file(context, caFile))
            fail("the test CA cannot be read");
        ssl = SSL_new(context);
        SSL_set_fd(ssl, s);
        SSL_set1_host(ssl, "127.0.0.1");
        if (SSL_connect(ssl) != 1)
            fail("the TLS handshake failed");
    }

    Wire wire;
    int s;
    std::string pending;
    SSL_CTX* context = nullptr;
    SSL* ssl = nullptr;
    TlsSession* session = nullptr;
};

// The client that only does what no mailing can do without: RCPT TO for
// every address on one connection, each reply read before the next command.
double rcptOnly(int port, int n, Wire wire = Wire::Plain)
{
    BareClient client(port, wire);
    auto start = Clock::now();
    for (int i = 0; i < n; ++i)
        client.command("RCPT TO:<" + benchAddress(i) + ">\r\n");
    return secondsBetween(start, Clock::now());
}

void check(SQLRETURN code, const char* what)
{
    if (code != SQL_SUCCESS && code != SQL_SUCCESS_WITH_INFO)
        fail(std::string(what) + " failed");
}

// The SELECT of the address column alone, as the job runs it: prepared,
// executed, bound to a 256-byte buffer and fetched to the end.
double selectAlone(const std::string& table)
{
    SQLHENV environment;
    SQLHDBC connection;
    SQLHSTMT statement;
    check(SQLAllocEnv(&environment), "SQLAllocEnv");
    check(SQLAllocConnect(environment, &connection), "SQLAllocConnect");
    check(SQLConnect(connection, (SQLCHAR*)DSN, SQL_NTS, (SQLCHAR*)"", SQL_NTS, (SQLCHAR*)"", SQL_NTS), "SQLConnect");
    auto start = Clock::now();
    check(SQLAllocStmt(connection, &statement), "SQLAllocStmt");
    std::string text = "SELECT email FROM " + table;
    check(SQLPrepare(statement, (SQLCHAR*)text.c_str(), SQL_NTS), "SQLPrepare");
    check(SQLExecute(statement), "SQLExecute");
    char buffer[256];
    SQLLEN length;
    check(SQLBindCol(statement, 1, SQL_C_CHAR, buffer, sizeof buffer, &length), "SQLBindCol");
    while (SQLFetch(statement) == SQL_SUCCESS) {
    }
    SQLTransact(environment, connection, SQL_COMMIT);
    SQLFreeStmt(statement, SQL_DROP);
    auto end = Clock::now();
    SQLDisconnect(connection);
    SQLFreeConnect(connection);
    SQLFreeEnv(environment);
    return secondsBetween(start, end);
}

// Starts the capture server on port (its files in work/name), waits until it answers.
pid_t startCapture(const std::string& work, const std::string& name, int port, std::vector<std::string> extra)
{
    std::string directory = work + "/" + name;
    mkdir(directory.c_str(), 0700);
    std::vector<std::string> args = {"/usr/bin/python3", SMTP_CAPTURE_SCRIPT, "--port", std::to_string(port), "--dir",
                                     directory};
    args.insert(args.end(), extra.begin(), extra.end());
    pid_t child = spawnTo(args, directory + ".log", directory + ".log");
    if (!waitForPort(port, 10000))
        fail("the capture server " + name + " did not start");
    return child;
}

}

int main(int argc, char** argv)
{
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back(atoi(argv[i]));
    if (sizes.empty())
        sizes = {1000, 10000};

    std::string work = prepareBenchDataSource(DSN);

    // The private CA's certificate for 127.0.0.1, which the STARTTLS run trusts.
    const TestPki& pki = testPki();
    int port = freeLoopbackPort();
    pid_t capture = startCapture(work, "capture", port, {});
    int tlsPort = freeLoopbackPort();
    pid_t tlsCapture =
        startCapture(work, "capture-tls", tlsPort, {"--tls-cert", pki.serverCert, "--tls-key", pki.serverKey});
    const std::vector<std::string> overTls = {"--security", "starttls", "--ca-file", pki.caFile};

    printf("%8s %12s %12s %12s %12s %8s %12s %12s %9s\n", "N", "end to end", "RCPT only", "SELECT", "recipients/s",
           "ratio", "peak memory", "STARTTLS", "TLS/plain");
    std::vector<double> plainTimes, tlsTimes;
    std::vector<std::string> bareRows;
    for (int n : sizes) {
        std::string table = "bench_" + std::to_string(n);
        makeAddressTable(work, table, n);
        // The measurements of a round run back to back, so that they share
        // the machine's conditions; the ratio is that of each round, and the
        // figures printed are medians over the rounds.
        std::vector<double> whole, rcpt, select, ratio, tls, tlsRatio, bareOpenSsl, bareLayer, openSslRatio, layerRatio;
        long peak = 0;
        for (int round = 0; round < ROUNDS; ++round) {
            rcpt.push_back(rcptOnly(port, n));
            bareOpenSsl.push_back(rcptOnly(tlsPort, n, Wire::OpenSsl));
            bareLayer.push_back(rcptOnly(tlsPort, n, Wire::Layer));
            openSslRatio.push_back(bareOpenSsl.back() / rcpt.back());
            layerRatio.push_back(bareLayer.back() / bareOpenSsl.back());
            select.push_back(selectAlone(table));
            MailingRun mailing = headlessMailing(work, DSN, port, table);
            if (mailing.status != 0)
                fail("the headless run ended with " + std::to_string(mailing.status) + "; see " + work);
            whole.push_back(mailing.seconds);
            ratio.push_back(mailing.seconds / (rcpt.back() + select.back()));
            peak = std::max(peak, mailing.peakKilobytes);
            MailingRun secured = headlessMailing(work, DSN, tlsPort, table, overTls);
            if (secured.status != 0)
                fail("the STARTTLS run ended with " + std::to_string(secured.status) + "; see " + work);
            tls.push_back(secured.seconds);
            tlsRatio.push_back(secured.seconds / mailing.seconds);
            peak = std::max(peak, secured.peakKilobytes);
        }
        double e2e = median(whole);
        plainTimes.push_back(e2e);
        tlsTimes.push_back(median(tls));
        printf("%8d %11.3fs %11.3fs %11.3fs %12.0f %8.3f %9ld KB %11.3fs %9.3f\n", n, e2e, median(rcpt),
               median(select), n / e2e, median(ratio), peak, median(tls), median(tlsRatio));
        fflush(stdout);
        char row[160];
        snprintf(row, sizeof row, "%8d %10.1f us %10.1f us %10.3f %10.1f us %10.3f\n", n, median(rcpt) / n * 1e6,
                 median(bareOpenSsl) / n * 1e6, median(openSslRatio), median(bareLayer) / n * 1e6,
                 median(layerRatio));
        bareRows.push_back(row);
    }
    printf("\nRCPT only, per recipient: plain, over STARTTLS on OpenSSL's socket calls, on the platform's layer\n"
           "%8s %13s %13s %10s %13s %10s\n",
           "N", "plain", "OpenSSL", "/plain", "layer", "/OpenSSL");
    for (const std::string& row : bareRows)
        fputs(row.c_str(), stdout);
    // The slope between the smallest and the largest size is the cost of one
    // more recipient; what is left at the smallest size is paid once a run
    // (program start, connections, for TLS the handshake and the second EHLO).
    if (sizes.size() >= 2 && sizes.back() != sizes.front()) {
        double span = sizes.back() - sizes.front();
        double plainSlope = (plainTimes.back() - plainTimes.front()) / span;
        double tlsSlope = (tlsTimes.back() - tlsTimes.front()) / span;
        double plainFixed = plainTimes.front() - plainSlope * sizes.front();
        double tlsFixed = tlsTimes.front() - tlsSlope * sizes.front();
        printf("per recipient: plain %.1f us, STARTTLS %.1f us, ratio %.3f; once a run: plain %.1f ms, STARTTLS %.1f ms\n",
               plainSlope * 1e6, tlsSlope * 1e6, tlsSlope / plainSlope, plainFixed * 1e3, tlsFixed * 1e3);
    }

    for (pid_t server : {capture, tlsCapture}) {
        kill(server, SIGTERM);
        waitpid(server, nullptr, 0);
    }
    removeBenchDirectory(work);
    return 0;
}

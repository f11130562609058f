// One message to N addresses of a SQLite table, end to end through a
// headless run of outgoing into the SMTP capture server, against the two
// costs it cannot avoid, measured in the same run: a client that only sends
// the same RCPT TO commands on one connection and reads each reply, and the
// SELECT of the address column alone. Prints recipients per second, the
// ratio to those two costs and the run's peak memory. A measurement, not a
// test. A second capture server offers STARTTLS, and the same mailing runs
// over it: the per-recipient cost over TLS (the slope between the sizes)
// against the plain one's, and the fixed cost the handshake adds once.
// Usage: outgoing_mailing_benchmark [N...] (default 1000 10000)
#include "tests/fixtures/process.h"
#include "tests/fixtures/test_pki.h"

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

namespace {

using Clock = std::chrono::steady_clock;
constexpr int ROUNDS = 7;
constexpr const char* DSN = "RowcasterBench";

double seconds(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::string address(int i)
{
    char text[64];
    snprintf(text, sizeof text, "member%06d@example.com", i);
    return text;
}

[[noreturn]] void fail(const std::string& why)
{
    fprintf(stderr, "outgoing_mailing_benchmark: %s\n", why.c_str());
    exit(1);
}

// Reads one whole reply (continuation lines included) and returns its last line.
std::string readReply(int s, std::string& pending)
{
    for (;;) {
        size_t end;
        while ((end = pending.find("\r\n")) != std::string::npos) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 2);
            if (line.size() < 4 || line[3] != '-')
                return line;
        }
        char buffer[4096];
        ssize_t got = read(s, buffer, sizeof buffer);
        if (got <= 0)
            fail("the capture server closed the connection");
        pending.append(buffer, static_cast<size_t>(got));
    }
}

void command(int s, std::string& pending, const std::string& text)
{
    if (write(s, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        fail("send failed");
    readReply(s, pending);
}

// The client that only does what no mailing can do without: RCPT TO for
// every address on one connection, each reply read before the next command.
double rcptOnly(int port, int n)
{
    int s = connectToLoopback(port);
    if (s < 0)
        fail("cannot reach the capture server");
    std::string pending;
    readReply(s, pending);
    command(s, pending, "HELO bench\r\n");
    command(s, pending, "MAIL FROM: <bench@example.org>\r\n");
    auto start = Clock::now();
    for (int i = 0; i < n; ++i)
        command(s, pending, "RCPT TO:<" + address(i) + ">\r\n");
    auto end = Clock::now();
    command(s, pending, "QUIT\r\n");
    close(s);
    return seconds(start, end);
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
    return seconds(start, end);
}

struct Mailing {
    double seconds = 0;
    long peakKilobytes = 0;
    int status = -1;
};

// Starts args[0] with standard output and error to the two files (they may be one).
pid_t spawn(std::vector<std::string> args, const std::string& out, const std::string& err)
{
    fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
        if (!freopen(out.c_str(), "w", stdout) || !freopen(err.c_str(), out == err ? "a" : "w", stderr))
            _exit(127);
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return child;
}

Mailing headlessRun(const std::string& work, int port, const std::string& table,
                    const std::vector<std::string>& extra = {})
{
    std::string portText = std::to_string(port);
    std::string message = work + "/message.txt";
    std::vector<std::string> args = {OUTGOING_PROGRAM, "--headless", "--server", "127.0.0.1", "--port", portText,
                                     "--dsn", DSN, "--table", table, "--column", "email", "--subject",
                                     "Benchmark", "--return-address", "bench@example.org", "--message-file", message};
    args.insert(args.end(), extra.begin(), extra.end());
    auto start = Clock::now();
    pid_t child = spawn(args, work + "/trace.log", work + "/screen.log");
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    Mailing result;
    result.seconds = seconds(start, Clock::now());
    result.peakKilobytes = usage.ru_maxrss;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

void writeText(const std::string& path, const std::string& text)
{
    FILE* file = fopen(path.c_str(), "w");
    if (!file)
        fail("cannot write " + path);
    fwrite(text.data(), 1, text.size(), file);
    fclose(file);
}

void makeTable(const std::string& database, const std::string& table, int n)
{
    fflush(stdout);
    std::string command = "sqlite3 '" + database + "'";
    FILE* sqlite = popen(command.c_str(), "w");
    if (!sqlite)
        fail("cannot run sqlite3");
    fprintf(sqlite, "DROP TABLE IF EXISTS %s;\nCREATE TABLE %s (email VARCHAR(100));\nBEGIN;\n", table.c_str(),
            table.c_str());
    for (int i = 0; i < n; ++i)
        fprintf(sqlite, "INSERT INTO %s VALUES ('%s');\n", table.c_str(), address(i).c_str());
    fprintf(sqlite, "COMMIT;\n");
    if (pclose(sqlite) != 0)
        fail("sqlite3 failed");
}

// Starts the capture server on port (its files in work/name), waits until it answers.
pid_t startCapture(const std::string& work, const std::string& name, int port, std::vector<std::string> extra)
{
    std::string directory = work + "/" + name;
    mkdir(directory.c_str(), 0700);
    std::vector<std::string> args = {"/usr/bin/python3", SMTP_CAPTURE_SCRIPT, "--port", std::to_string(port), "--dir",
                                     directory};
    args.insert(args.end(), extra.begin(), extra.end());
    pid_t child = spawn(args, directory + ".log", directory + ".log");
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

    char pattern[] = "/tmp/rowcaster-bench.XXXXXX";
    const char* made = mkdtemp(pattern);
    if (!made)
        fail("no temporary directory");
    std::string work = made;
    writeText(work + "/odbcinst.ini", "[SQLite3]\nDriver=libsqlite3odbc.so\n");
    // StepAPI: the driver fetches row by row; by default it reads the whole
    // result set into memory first, which would make the run's peak memory
    // grow with the table for reasons of the driver's own.
    writeText(work + "/odbc.ini",
              std::string("[") + DSN + "]\nDriver=SQLite3\nDatabase=" + work + "/bench.sqlite\nStepAPI=1\n");
    writeText(work + "/message.txt", "Hello,\nthis is the benchmark's message.\n");
    setenv("ODBCSYSINI", work.c_str(), 1);
    setenv("ODBCINI", (work + "/odbc.ini").c_str(), 1);
    setenv("ROWCASTER_HIVE", (work + "/hive.db").c_str(), 1);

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
    for (int n : sizes) {
        std::string table = "bench_" + std::to_string(n);
        makeTable(work + "/bench.sqlite", table, n);
        // The measurements of a round run back to back, so that they share
        // the machine's conditions; the ratio is that of each round, and the
        // figures printed are medians over the rounds.
        std::vector<double> whole, rcpt, select, ratio, tls, tlsRatio;
        long peak = 0;
        for (int round = 0; round < ROUNDS; ++round) {
            rcpt.push_back(rcptOnly(port, n));
            select.push_back(selectAlone(table));
            Mailing mailing = headlessRun(work, port, table);
            if (mailing.status != 0)
                fail("the headless run ended with " + std::to_string(mailing.status) + "; see " + work);
            whole.push_back(mailing.seconds);
            ratio.push_back(mailing.seconds / (rcpt.back() + select.back()));
            peak = std::max(peak, mailing.peakKilobytes);
            Mailing secured = headlessRun(work, tlsPort, table, overTls);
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
    }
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
    std::string remove = "rm -rf '" + work + "'";
    if (system(remove.c_str()) != 0)
        fprintf(stderr, "outgoing_mailing_benchmark: could not remove %s\n", work.c_str());
    return 0;
}

#pragma once
// What the outgoing benchmarks share: a SQLite data source of their own with
// a table of N addresses, and a headless mailing timed from program start to
// exit with its peak memory.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

using BenchClock = std::chrono::steady_clock;

double secondsBetween(BenchClock::time_point from, BenchClock::time_point to);

// Prints "NAME: why" (NAME from benchName) and ends the program with 1.
extern const char* benchName;
[[noreturn]] void fail(const std::string& why);

// "member000042@example.com"
std::string benchAddress(int i);

// Reads one whole SMTP reply from the socket (continuation lines included;
// what came after it stays in pending) and returns its last line.
std::string readSmtpReply(int socket, std::string& pending);
// The same, with the bytes from receive (a read of up to the count; <= 0 ends it), e.g. over TLS.
std::string readSmtpReply(const std::function<ssize_t(char*, size_t)>& receive, std::string& pending);

void writeText(const std::string& path, const std::string& text);

// A temporary directory holding a private ODBC configuration whose DSN
// points at work/bench.sqlite, the hive and the message file; the
// environment is pointed at them. Returns the directory.
std::string prepareBenchDataSource(const char* dsn);

// The table with n addresses, made with the sqlite3 tool in one transaction.
void makeAddressTable(const std::string& work, const std::string& table, int n);

// Starts args[0] with standard output and error to the two files (they may be one).
int spawnTo(std::vector<std::string> args, const std::string& out, const std::string& err);

struct MailingRun {
    double seconds = 0;
    long peakKilobytes = 0;
    int status = -1;
};

// A headless mailing of the work directory's message to the table's
// "email" column through the SMTP server on the port, by this build's
// outgoing or the one ROWCASTER_BENCHMARK_OUTGOING names.
MailingRun headlessMailing(const std::string& work, const char* dsn, int port, const std::string& table,
                           const std::vector<std::string>& extra = {});

// Removes the work directory.
void removeBenchDirectory(const std::string& work);

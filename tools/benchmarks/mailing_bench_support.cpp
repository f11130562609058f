/*
 * Sets up a throwaway SQLite-backed ODBC source, fills it with addresses and times a mailing
 * program run as a child process against it. The directory returned by prepareBenchDataSource is
 * the thread between the steps: makeAddressTable writes its database, headlessMailing reads its
 * message and leaves the logs there, and removeBenchDirectory comes last. The configuration
 * reaches the child through environment variables, so they must be set before it is spawned. The
 * SMTP reply readers serve the other end of the conversation and keep unread bytes in a buffer
 * owned by the caller.
 */
#include "tools/benchmarks/mailing_bench_support.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

double secondsBetween(BenchClock::time_point from, BenchClock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

void fail(const std::string& why)
{
    fprintf(stderr, "%s: %s\n", benchName, why.c_str());
    exit(1);
}

std::string benchAddress(int i)
{
    char text[64];
    // The six digits are a minimum width: 1000000 gives member1000000, still distinct.
    snprintf(text, sizeof text, "member%06d@example.com", i);
    return text;
}

std::string readSmtpReply(int socket, std::string& pending)
{
    return readSmtpReply([socket](char* buffer, size_t size) { return read(socket, buffer, size); }, pending);
}

std::string readSmtpReply(const std::function<ssize_t(char*, size_t)>& receive, std::string& pending)
{
    for (;;) {
        size_t end;
        // Lines already buffered are used up before receiving again, so a reply that arrived
        // together with the previous one is returned without blocking.
        while ((end = pending.find("\r\n")) != std::string::npos) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 2);
            // A dash after the three-digit code means more lines follow: "250-SIZE" is skipped,
            // "250 OK" is returned. A line under four characters counts as final.
            if (line.size() < 4 || line[3] != '-')
                return line;
        }
        char buffer[65536];
        ssize_t got = receive(buffer, sizeof buffer);
        if (got <= 0)
            fail("the server closed the connection");
        pending.append(buffer, static_cast<size_t>(got));
    }
}

void writeText(const std::string& path, const std::string& text)
{
    FILE* file = fopen(path.c_str(), "w");
    if (!file)
        fail("cannot write " + path);
    fwrite(text.data(), 1, text.size(), file);
    fclose(file);
}

std::string prepareBenchDataSource(const char* dsn)
{
    char pattern[] = "/tmp/rowcaster-bench.XXXXXX";
    // mkdtemp replaces the X's in place, so the pattern must be a writable array.
    const char* made = mkdtemp(pattern);
    if (!made)
        fail("no temporary directory");
    std::string work = made;
    writeText(work + "/odbcinst.ini", "[SQLite3]\nDriver=libsqlite3odbc.so\n");
    // StepAPI: the driver fetches row by row; by default it reads the whole
    // result set into memory first, which would make the run's peak memory
    // grow with the table for reasons of the driver's own.
    writeText(work + "/odbc.ini",
              std::string("[") + dsn + "]\nDriver=SQLite3\nDatabase=" + work + "/bench.sqlite\nStepAPI=1\n");
    writeText(work + "/message.txt", "Hello,\nthis is the benchmark's message.\n");
    // ODBCSYSINI takes the directory that holds odbcinst.ini, while ODBCINI takes the path of the
    // file itself.
    setenv("ODBCSYSINI", work.c_str(), 1);
    setenv("ODBCINI", (work + "/odbc.ini").c_str(), 1);
    setenv("ROWCASTER_HIVE", (work + "/hive.db").c_str(), 1);
    return work;
}

void makeAddressTable(const std::string& work, const std::string& table, int n)
{
    fflush(stdout);
    std::string command = "sqlite3 '" + work + "/bench.sqlite'";
    FILE* sqlite = popen(command.c_str(), "w");
    if (!sqlite)
        fail("cannot run sqlite3");
    fprintf(sqlite, "DROP TABLE IF EXISTS %s;\nCREATE TABLE %s (email VARCHAR(100));\nBEGIN;\n", table.c_str(),
            table.c_str());
    for (int i = 0; i < n; ++i)
        fprintf(sqlite, "INSERT INTO %s VALUES ('%s');\n", table.c_str(), benchAddress(i).c_str());
    fprintf(sqlite, "COMMIT;\n");
    // pclose waits for sqlite3 to exit, so the table is complete on return.
    if (pclose(sqlite) != 0)
        fail("sqlite3 failed");
}

int spawnTo(std::vector<std::string> args, const std::string& out, const std::string& err)
{
    // Otherwise the child would inherit a copy of the unflushed text and print it a second time.
    fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
        // With one file for both streams, the second open appends so that it does not truncate
        // what the first opened.
        if (!freopen(out.c_str(), "w", stdout) || !freopen(err.c_str(), out == err ? "a" : "w", stderr))
            _exit(127);
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only if execv fails; _exit leaves the parent's exit handlers unrun in the child.
        _exit(127);
    }
    return child;
}

MailingRun headlessMailing(const std::string& work, const char* dsn, int port, const std::string& table,
                           const std::vector<std::string>& extra)
{
    // Another build's program may be timed instead, for a before-and-after comparison.
    const char* program = getenv("ROWCASTER_BENCHMARK_OUTGOING");
    std::vector<std::string> args = {program ? program : OUTGOING_PROGRAM, "--headless", "--server", "127.0.0.1", "--port",
                                     std::to_string(port), "--dsn", dsn, "--table", table, "--column", "email",
                                     "--subject", "Benchmark", "--return-address", "bench@example.org",
                                     "--message-file", work + "/message.txt"};
    args.insert(args.end(), extra.begin(), extra.end());
    auto start = BenchClock::now();
    pid_t child = spawnTo(args, work + "/trace.log", work + "/screen.log");
    int status = 0;
    rusage usage{};
    // Reports the usage of this child, where getrusage would give the largest of all children
    // waited for.
    wait4(child, &status, 0, &usage);
    MailingRun result;
    result.seconds = secondsBetween(start, BenchClock::now());
    result.peakKilobytes = usage.ru_maxrss;
    // An exit code of 3 stays 3; death by a signal becomes -1.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

void removeBenchDirectory(const std::string& work)
{
    std::string remove = "rm -rf '" + work + "'";
    // A failed removal only warns, leaving the exit status to the caller.
    if (system(remove.c_str()) != 0)
        fprintf(stderr, "%s: could not remove %s\n", benchName, work.c_str());
}

// Measures one headless `incoming --check` end to end against a private
// dovecot mailbox of N one-line form submissions for an existing SQLite
// table, and beside it, in the same run, the two costs no check can avoid:
// a client that only retrieves every message of the same mailbox, and the
// same inserts executed and committed one at a time through the same driver.
// Then the same over TLS (STLS) against the secure dovecot: the check with
// --security starttls beside a plain check of that server, the retrieving
// client over TLS beside it plain, and what one handshake costs. Every check
// keeps the record of stored messages (UIDL) as the default does; beside the
// first check, a second one of the same, already stored, mailbox, and the
// classic check (--no-skip-stored) that keeps no record.
//   incoming_check_benchmark [N...]          (default: 1000 10000)
// Needs root (dovecot's master process). The program's trace goes to
// /dev/null, its status texts to a file, as a service's would.
#include "tests/fixtures/databases.h"
#include "platform/tls/tls.h"
#include "tests/fixtures/dovecot_server.h"
#include "tests/fixtures/test_pki.h"
#include "tests/support/temp_dir.h"

#include <sql.h>
#include <sqlext.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int REPEATS = 5;
// Messages dropped one at a time for the IDLE latency.
constexpr int IDLE_MESSAGES = 100;
constexpr const char* TABLE = "bench_guests";

double seconds(Clock::time_point from)
{
    return std::chrono::duration<double>(Clock::now() - from).count();
}

// The machine is shared and its disk's sync times vary; the best of several
// runs is the one least disturbed.
double best(const std::vector<double>& values)
{
    return *std::min_element(values.begin(), values.end());
}

std::string submissionValue(int i)
{
    return "guest" + std::to_string(i);
}

std::string submission(int i)
{
    return "From: web@example.org\nTo: forms@example.org\nSubject: guest book\n\n"
           "ROWCASTERFORM=1&TABLENAME=" + std::string(TABLE) + "&name=" + submissionValue(i) + "&city=Oslo\n";
}

// ---- The retrieving client: as little as POP3 allows ----

class Pop3Reader {
public:
    explicit Pop3Reader(int port)
    {
        socketFd = connectToLoopback(port);
        if (socketFd < 0) {
            perror("connect");
            exit(1);
        }
    }
    ~Pop3Reader()
    {
        tlsClose(tls);
        close(socketFd);
    }

    // STLS and the handshake, verified against the test CA.
    void startTls()
    {
        line();
        if (command("STLS").rfind("+OK", 0) != 0) {
            fprintf(stderr, "STLS refused\n");
            exit(1);
        }
        char error[TLS_ERROR_CAPACITY];
        TlsOptions options{"127.0.0.1", testPki().caFile.c_str(), 60};
        tls = tlsStart(socketFd, options, error, sizeof error);
        if (!tls) {
            fprintf(stderr, "TLS: %s\n", error);
            exit(1);
        }
        greeted = true;
    }

    std::string line()
    {
        std::string text;
        for (;;) {
            refill();
            char c = buffer[position++];
            if (c == '\n')
                break;
            if (c != '\r')
                text += c;
        }
        return text;
    }

    std::string command(const std::string& text)
    {
        std::string wire = text + "\r\n";
        if (tls)
            tlsWrite(tls, wire.data(), static_cast<int>(wire.size()), 60);
        else
            send(socketFd, wire.data(), wire.size(), MSG_NOSIGNAL);
        return line();
    }

    void signOn(const DovecotServer& mailbox)
    {
        if (!greeted)
            line();
        command(std::string("USER ") + mailbox.user());
        command(std::string("PASS ") + mailbox.password());
        command("STAT");
    }

    // Consumes count bytes whatever they are: an IMAP literal.
    void skip(size_t count)
    {
        while (count > 0) {
            refill();
            size_t taken = std::min(count, filled - position);
            position += taken;
            count -= taken;
        }
    }

    void retrieve(int n)
    {
        if (command("RETR " + std::to_string(n)).rfind("+OK", 0) != 0) {
            fprintf(stderr, "RETR %d refused\n", n);
            exit(1);
        }
        while (line() != ".") {
        }
    }

private:
    // More bytes when every one received has been consumed.
    void refill()
    {
        if (position != filled)
            return;
        ssize_t got = tls ? tlsRead(tls, buffer, sizeof buffer, 60) : recv(socketFd, buffer, sizeof buffer, 0);
        if (got <= 0) {
            fprintf(stderr, "POP3 connection lost\n");
            exit(1);
        }
        position = 0;
        filled = static_cast<size_t>(got);
    }

    int socketFd = -1;
    TlsSession* tls = nullptr;
    bool greeted = false;
    char buffer[65536];
    size_t position = 0, filled = 0;
};

double retrieveAll(const DovecotServer& mailbox, int count, bool overTls = false)
{
    auto started = Clock::now();
    Pop3Reader reader(mailbox.port());
    if (overTls)
        reader.startTls();
    reader.signOn(mailbox);
    for (int n = 1; n <= count; ++n)
        reader.retrieve(n);
    reader.command("QUIT");
    return seconds(started);
}

// ---- The fetching client: as little as IMAP allows, on the same line reading ----

// One IMAP command and its responses up to the tagged one, each literal
// skipped by its byte count; false when the tagged answer is not OK.
bool imapCommand(Pop3Reader& reader, const std::string& tag, const std::string& text)
{
    std::string line = reader.command(tag + " " + text);
    for (;;) {
        if (!line.empty() && line.back() == '}') {
            size_t open = line.rfind('{');
            reader.skip(strtoull(line.c_str() + open + 1, nullptr, 10));
        } else if (line.rfind(tag + " ", 0) == 0) {
            return line.compare(tag.size() + 1, 2, "OK") == 0;
        }
        line = reader.line();
    }
}

// Every message of a freshly seeded INBOX (UIDs 1 to count), fetched whole.
double fetchAll(const DovecotServer& mailbox, int count)
{
    auto started = Clock::now();
    Pop3Reader reader(mailbox.imapPort());
    reader.line();
    bool ok = imapCommand(reader, "a", std::string("LOGIN ") + mailbox.user() + " " + mailbox.password()) &&
              imapCommand(reader, "b", "SELECT INBOX");
    for (int n = 1; ok && n <= count; ++n)
        ok = imapCommand(reader, "f", "UID FETCH " + std::to_string(n) + " BODY.PEEK[]");
    if (!ok) {
        fprintf(stderr, "IMAP refused\n");
        exit(1);
    }
    imapCommand(reader, "z", "LOGOUT");
    return seconds(started);
}

// ---- The inserts alone, as the ODBC layer makes them: one statement each, committed ----

class Inserter {
public:
    explicit Inserter(const DataSource& source)
    {
        SQLAllocEnv(&environment);
        SQLAllocConnect(environment, &connection);
        if (!SQL_SUCCEEDED(SQLConnect(connection, (SQLCHAR*)source.name.c_str(), SQL_NTS, (SQLCHAR*)"", SQL_NTS,
                                      (SQLCHAR*)"", SQL_NTS))) {
            fprintf(stderr, "cannot connect to %s\n", source.name.c_str());
            exit(1);
        }
    }
    ~Inserter()
    {
        SQLDisconnect(connection);
        SQLFreeConnect(connection);
        SQLFreeEnv(environment);
    }

    void insert(int i)
    {
        std::string name = submissionValue(i);
        const char* city = "Oslo";
        SQLHSTMT statement = SQL_NULL_HSTMT;
        SQLAllocStmt(connection, &statement);
        SQLPrepare(statement, (SQLCHAR*)text.c_str(), SQL_NTS);
        SQLLEN lengths[2] = {static_cast<SQLLEN>(name.size()), 4};
        SQLBindParameter(statement, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, name.size(), 0, name.data(),
                         lengths[0], &lengths[0]);
        SQLBindParameter(statement, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 4, 0, const_cast<char*>(city),
                         lengths[1], &lengths[1]);
        if (!SQL_SUCCEEDED(SQLExecute(statement))) {
            fprintf(stderr, "insert %d failed\n", i);
            exit(1);
        }
        SQLTransact(environment, connection, SQL_COMMIT);
        SQLFreeStmt(statement, SQL_DROP);
    }

    // The table's rows; -1 when the count could not be read (the program
    // holding the database's lock for its commit).
    long count()
    {
        SQLHSTMT statement = SQL_NULL_HSTMT;
        SQLAllocStmt(connection, &statement);
        long rows = -1;
        SQLINTEGER value = 0;
        SQLLEN length = 0;
        std::string query = "SELECT COUNT(*) FROM " + std::string(TABLE);
        if (SQL_SUCCEEDED(SQLExecDirect(statement, (SQLCHAR*)query.c_str(), SQL_NTS)) &&
            SQL_SUCCEEDED(SQLFetch(statement)) &&
            SQL_SUCCEEDED(SQLGetData(statement, 1, SQL_C_LONG, &value, sizeof value, &length)))
            rows = value;
        SQLFreeStmt(statement, SQL_DROP);
        SQLTransact(environment, connection, SQL_COMMIT);
        return rows;
    }

private:
    SQLHENV environment = SQL_NULL_HENV;
    SQLHDBC connection = SQL_NULL_HDBC;
    std::string text = "INSERT INTO " + std::string(TABLE) + " (name, city) VALUES(?, ?)";
};

double insertAll(const DataSource& source, int count)
{
    Inserter inserter(source);
    auto started = Clock::now();
    for (int i = 1; i <= count; ++i)
        inserter.insert(i);
    return seconds(started);
}

// ---- Both in turn, as any check that handles one message at a time must ----

// Not part of the target; it shows how much of what a check adds to the two
// costs above comes from doing them in turn rather than from the program.
double retrieveAndInsertAll(const DovecotServer& mailbox, const DataSource& source, int count)
{
    Inserter inserter(source);
    auto started = Clock::now();
    Pop3Reader reader(mailbox.port());
    reader.signOn(mailbox);
    for (int n = 1; n <= count; ++n) {
        reader.retrieve(n);
        inserter.insert(n);
    }
    reader.command("QUIT");
    return seconds(started);
}

// ---- The program end to end ----

struct ProgramResult {
    double seconds;
    long peakKilobytes;
    int status;
    double cpuSeconds;
};

// Connect, greeting, STLS and the handshake: what a check over TLS pays once.
double handshakeOnce(const DovecotServer& mailbox)
{
    auto started = Clock::now();
    Pop3Reader reader(mailbox.port());
    reader.startTls();
    return seconds(started);
}

// Starts `incoming --headless` on the mailbox with the options given after
// the usual ones (--check or --auto-check among them); its status texts go to
// *screen.
pid_t startProgram(const DovecotServer& mailbox, const DataSource& source, const TempDir& directory, int run,
                   const std::vector<std::string>& extra, std::string* screenFile)
{
    // One hive for every run, as a service keeps its settings: only the first run creates it.
    std::string hive = directory.file("hive.db");
    std::string password = std::string("ROWCASTER_POP3_PASSWORD=") + mailbox.password();
    std::string hiveVariable = "ROWCASTER_HIVE=" + hive;
    std::vector<std::string> arguments = {INCOMING_PROGRAM, "--headless", "--server", mailbox.host(),
                                          "--port", std::to_string(mailbox.port()), "--user", mailbox.user(),
                                          "--dsn", source.name};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    // A profiler's command line may be put in front of the program's.
    if (const char* wrapper = getenv("ROWCASTER_BENCHMARK_WRAPPER")) {
        std::vector<std::string> words;
        for (const char* p = wrapper; *p;) {
            const char* end = strchr(p, ' ');
            std::string word = end ? std::string(p, end) : std::string(p);
            if (!word.empty())
                words.push_back(word);
            if (!end)
                break;
            p = end + 1;
        }
        arguments.insert(arguments.begin(), words.begin(), words.end());
    }
    std::vector<char*> argv;
    for (std::string& a : arguments)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (char** e = environ; *e; ++e)
        envp.push_back(*e);
    envp.push_back(password.data());
    envp.push_back(hiveVariable.data());
    envp.push_back(nullptr);

    std::string screen = directory.file("screen" + std::to_string(run) + ".log");
    *screenFile = screen;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, screen.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
        perror("posix_spawn");
        exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

ProgramResult runCheck(const DovecotServer& mailbox, const DataSource& source, const TempDir& directory, int run,
                       const std::vector<std::string>& extra = {})
{
    std::vector<std::string> options = {"--check"};
    options.insert(options.end(), extra.begin(), extra.end());
    std::string screen;
    auto started = Clock::now();
    pid_t pid = startProgram(mailbox, source, directory, run, options, &screen);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    auto cpu = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    ProgramResult result{seconds(started), usage.ru_maxrss, WIFEXITED(status) ? WEXITSTATUS(status) : -1,
                         cpu(usage.ru_utime) + cpu(usage.ru_stime)};
    if (getenv("ROWCASTER_BENCHMARK_VERBOSE"))
        fprintf(stderr, "check %.3f s wall, %.3f s CPU\n", result.seconds, result.cpuSeconds);
    if (result.status != 0)
        fprintf(stderr, "incoming ended with status %d; see %s\n", result.status, screen.c_str());
    return result;
}

// Every check measured here stores the whole mailbox, with the record of
// stored messages (UIDL) on, as it is by default: the record is forgotten
// before each, so it has everything to store and record.
void forgetStoredMessages(const TempDir& directory)
{
    for (const char* suffix : {"", "-wal", "-shm"})
        unlink((directory.file("stored-messages.db") + suffix).c_str());
}

long rowCount()
{
    SqlRows rows = querySql(Database::SQLite, std::string("SELECT COUNT(*) FROM ") + TABLE);
    return rows.empty() || !rows[0][0] ? -1 : atol(rows[0][0]->c_str());
}


// A fresh table and a mailbox of count submissions, read once.
void prepare(DovecotServer& mailbox, int count)
{
    mailbox.emptyMailbox();
    dropTable(Database::SQLite, TABLE);
    runSql(Database::SQLite, std::string("CREATE TABLE ") + TABLE + " (name VARCHAR(40), city VARCHAR(40))");
    for (int i = 1; i <= count; ++i)
        mailbox.seedMessage(submission(i));
    // The first session has dovecot index the new mail; nobody's cost.
    retrieveAll(mailbox, count);
}

// The TLS rows: the same mailbox on the secure dovecot, checked plain and
// over STLS, retrieved plain and over STLS; per message, the two ratios.
void tlsRows(const std::vector<int>& sizes, const DataSource& source, const TempDir& directory, int run)
{
    std::string why;
    DovecotServer* mailbox = DovecotServer::shared(DovecotOptions::secure(), &why);
    if (!mailbox) {
        fprintf(stderr, "secure dovecot: %s\n", why.c_str());
        return;
    }
    const std::vector<std::string> overTls = {"--security", "starttls", "--ca-file", testPki().caFile};
    printf("\nOver TLS (STLS), the secure dovecot:\n%7s %10s %10s %7s %10s %10s %7s %12s\n", "N", "check s",
           "TLS chk s", "ratio", "RETR s", "TLS RETR s", "ratio", "handshake ms");
    for (int count : sizes) {
        prepare(*mailbox, count);

        std::vector<double> checks, tlsChecks, retrievals, tlsRetrievals, handshakes;
        bool allStored = true, tlsKnown = true;
        for (int repeat = 0; repeat < REPEATS; ++repeat) {
            long before = rowCount();
            forgetStoredMessages(directory);
            ProgramResult plain = runCheck(*mailbox, source, directory, ++run);
            forgetStoredMessages(directory);
            ProgramResult secured = runCheck(*mailbox, source, directory, ++run, overTls);
            // A build without the security options refuses them with status 2.
            tlsKnown = tlsKnown && secured.status != 2;
            allStored = allStored && plain.status == 0 && secured.status == 0 && rowCount() == before + 2 * count;
            checks.push_back(plain.seconds);
            tlsChecks.push_back(secured.seconds);
            retrievals.push_back(retrieveAll(*mailbox, count));
            tlsRetrievals.push_back(retrieveAll(*mailbox, count, true));
            handshakes.push_back(handshakeOnce(*mailbox));
        }
        double check = best(checks), tlsCheck = best(tlsChecks);
        double retrieval = best(retrievals), tlsRetrieval = best(tlsRetrievals);
        printf("%7d %10.3f %10.3f %7.3f %10.3f %10.3f %7.3f %12.2f%s\n", count, check, tlsCheck, tlsCheck / check,
               retrieval, tlsRetrieval, tlsRetrieval / retrieval, best(handshakes) * 1000,
               !tlsKnown ? "  (this build has no --security)" : allStored ? "" : "  (rows missing!)");
        fflush(stdout);
    }
    mailbox->emptyMailbox();
}

// The IMAP row: the same mailbox on the secure dovecot, checked over plain
// IMAP, beside the floor of fetching every message plus the inserts.
void imapRows(const std::vector<int>& sizes, const DataSource& source, const TempDir& directory, int run)
{
    std::string why;
    DovecotServer* mailbox = DovecotServer::shared(DovecotOptions::secure(), &why);
    if (!mailbox) {
        fprintf(stderr, "secure dovecot: %s\n", why.c_str());
        return;
    }
    const std::vector<std::string> overImap = {"--protocol", "imap", "--port", std::to_string(mailbox->imapPort())};
    printf("\nOver IMAP, the secure dovecot:\n%7s %10s %10s %10s %10s %7s %10s %7s\n", "N", "check s", "FETCH s",
           "INSERT s", "sum s", "ratio", "classic s", "ratio");
    for (int count : sizes) {
        prepare(*mailbox, count);
        std::vector<double> checks, fetches, inserts, classic;
        bool allStored = true;
        for (int repeat = 0; repeat < REPEATS; ++repeat) {
            long before = rowCount();
            forgetStoredMessages(directory);
            ProgramResult result = runCheck(*mailbox, source, directory, ++run, overImap);
            allStored = allStored && result.status == 0 && rowCount() == before + count;
            checks.push_back(result.seconds);
            fetches.push_back(fetchAll(*mailbox, count));
            inserts.push_back(insertAll(source, count));
            // The check that keeps no record, alternated with the others.
            std::vector<std::string> unrecorded = overImap;
            unrecorded.push_back("--no-skip-stored");
            ProgramResult plain = runCheck(*mailbox, source, directory, ++run, unrecorded);
            allStored = allStored && plain.status == 0;
            classic.push_back(plain.seconds);
        }
        double check = best(checks), fetch = best(fetches), insert = best(inserts);
        printf("%7d %10.3f %10.3f %10.3f %10.3f %7.3f %10.3f %7.3f%s\n", count, check, fetch, insert,
               fetch + insert, check / (fetch + insert), best(classic), best(classic) / (fetch + insert),
               allStored ? "" : "  (rows missing or stored twice!)");
        fflush(stdout);
    }
    mailbox->emptyMailbox();
}

// ---- Waiting with IDLE ----

std::string fileText(const std::string& path)
{
    FILE* file = fopen(path.c_str(), "r");
    if (!file)
        return "";
    std::string text;
    char chunk[4096];
    for (size_t got; (got = fread(chunk, 1, sizeof chunk, file)) > 0;)
        text.append(chunk, got);
    fclose(file);
    return text;
}

size_t occurrences(const std::string& text, const std::string& what)
{
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

// Waits until the status texts show `what` at least `times` times; false after timeoutMs.
bool waitForScreen(const std::string& screen, const std::string& what, size_t times, int timeoutMs)
{
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (occurrences(fileText(screen), what) < times) {
        if (Clock::now() >= deadline)
            return false;
        usleep(2000);
    }
    return true;
}

// The IDLE rows: `incoming --auto-check` over IMAP waits in IDLE; each of
// `count` messages is dropped into the Maildir once the program waits again,
// and the time until its row is committed is measured (the table looked at
// every 2 ms). dovecot's own notice of new mail takes about half a second.
void idleRows(const DataSource& source, const TempDir& directory, int count)
{
    std::string why;
    DovecotServer* mailbox = DovecotServer::shared(DovecotOptions::secure(), &why);
    if (!mailbox) {
        fprintf(stderr, "secure dovecot: %s\n", why.c_str());
        return;
    }
    mailbox->emptyMailbox();
    dropTable(Database::SQLite, TABLE);
    runSql(Database::SQLite, std::string("CREATE TABLE ") + TABLE + " (name VARCHAR(40), city VARCHAR(40))");
    forgetStoredMessages(directory);
    std::string screen;
    pid_t pid = startProgram(*mailbox, source, directory, 9000,
                             {"--auto-check", "30", "--protocol", "imap", "--port", std::to_string(mailbox->imapPort())},
                             &screen);
    const std::string waiting = "Waiting for new mail...";
    std::vector<double> delays;
    // One connection kept open, so that looking every 2 ms costs no connect.
    Inserter rows(source);
    bool lost = !waitForScreen(screen, waiting, 1, 10000);
    for (int i = 1; !lost && i <= count; ++i) {
        mailbox->seedMessage(submission(i));
        auto dropped = Clock::now();
        while (rows.count() < i && seconds(dropped) < 10)
            usleep(2000);
        delays.push_back(seconds(dropped));
        // The next message lands only once the program waits again.
        lost = rows.count() < i || !waitForScreen(screen, waiting, static_cast<size_t>(i) + 1, 10000);
    }
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    if (lost || delays.empty()) {
        fprintf(stderr, "IDLE: a row did not arrive; see %s\n", screen.c_str());
        return;
    }
    std::vector<double> sorted = delays;
    std::sort(sorted.begin(), sorted.end());
    auto at = [&](double share) { return sorted[std::min(sorted.size() - 1, static_cast<size_t>(share * sorted.size()))]; };
    printf("\nWith IDLE (--auto-check over IMAP): from the Maildir to the committed row, %zu messages:\n"
           "%10s %10s %10s %10s\n%10.0f %10.0f %10.0f %10.0f\n",
           sorted.size(), "min ms", "median ms", "p95 ms", "max ms", sorted.front() * 1000, at(0.5) * 1000,
           at(0.95) * 1000, sorted.back() * 1000);
    fflush(stdout);
    mailbox->emptyMailbox();
}

// The POP3 rows: the check, the floors beside it, a second check of the
// stored mailbox and the classic check.
void pop3Rows(const std::vector<int>& sizes, DovecotServer* mailbox, const DataSource& source,
              const TempDir& directory)
{
    printf("%7s %10s %9s %10s %10s %10s %7s %10s %10s %10s %7s %10s %7s\n", "N", "check s", "msg/s", "RETR s",
           "INSERT s", "sum s", "ratio", "peak KB", "in turn s", "again s", "ratio", "classic s", "ratio");
    int run = 0;
    for (int count : sizes) {
        prepare(*mailbox, count);

        // Alternated, so that a slow spell of the disk or the machine falls on all alike.
        std::vector<double> checks, retrievals, inserts, inTurn, again, classic;
        long peak = 0;
        bool allStored = true;
        for (int repeat = 0; repeat < REPEATS; ++repeat) {
            long before = rowCount();
            forgetStoredMessages(directory);
            ProgramResult result = runCheck(*mailbox, source, directory, ++run);
            allStored = allStored && result.status == 0 && rowCount() == before + count;
            checks.push_back(result.seconds);
            // The same mailbox checked again: everything is already stored.
            ProgramResult second = runCheck(*mailbox, source, directory, ++run);
            allStored = allStored && second.status == 0 && rowCount() == before + count;
            again.push_back(second.seconds);
            // The classic check, which asks for no ids and records nothing.
            ProgramResult plain = runCheck(*mailbox, source, directory, ++run, {"--no-skip-stored"});
            allStored = allStored && plain.status == 0 && rowCount() == before + 2 * count;
            classic.push_back(plain.seconds);
            peak = std::max(peak, result.peakKilobytes);
            retrievals.push_back(retrieveAll(*mailbox, count));
            inserts.push_back(insertAll(source, count));
            inTurn.push_back(retrieveAndInsertAll(*mailbox, source, count));
        }
        double check = best(checks);
        double retrieval = best(retrievals);
        double insert = best(inserts);
        printf("%7d %10.3f %9.0f %10.3f %10.3f %10.3f %7.3f %10ld %10.3f %10.3f %7.3f %10.3f %7.3f%s\n", count,
               check, count / check, retrieval, insert, retrieval + insert, check / (retrieval + insert), peak,
               best(inTurn), best(again), best(again) / check, best(classic), check / best(classic),
               allStored ? "" : "  (rows missing or stored twice!)");
        fflush(stdout);
    }
    mailbox->emptyMailbox();
}

}

int main(int argc, char** argv)
{
    std::vector<int> sizes;
    // --rows=pop3,tls,imap,idle picks the tables; all of them by default.
    std::string rows = "pop3,tls,imap,idle";
    for (int i = 1; i < argc; ++i) {
        if (strncmp(argv[i], "--rows=", 7) == 0)
            rows = argv[i] + 7;
        else
            sizes.push_back(atoi(argv[i]));
    }
    auto wanted = [&](const char* name) { return ("," + rows + ",").find("," + std::string(name) + ",") != std::string::npos; };
    if (sizes.empty())
        sizes = {1000, 10000};

    std::string why;
    DataSource source;
    if (!startDatabase(Database::SQLite, &source, &why)) {
        fprintf(stderr, "SQLite: %s\n", why.c_str());
        return 1;
    }
    DovecotServer* mailbox = DovecotServer::shared(&why);
    if (!mailbox) {
        fprintf(stderr, "dovecot: %s\n", why.c_str());
        return 1;
    }
    TempDir directory("rowcaster-benchmark");

    if (wanted("pop3"))
        pop3Rows(sizes, mailbox, source, directory);
    if (wanted("tls"))
        tlsRows(sizes, source, directory, 1000);
    if (wanted("imap"))
        imapRows(sizes, source, directory, 2000);
    if (wanted("idle"))
        idleRows(source, directory, IDLE_MESSAGES);
    dropTable(Database::SQLite, TABLE);
    return 0;
}

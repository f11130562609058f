// The built incoming program run headless, as a service would run it,
// against a real dovecot mailbox and a real SQLite data source: one check and
// its exit status, the options that tick the disposition boxes, refused
// options, and the stop signals of an AutoCheck run.
#include "incoming/stored_messages.h"
#include "tests/fixtures/databases.h"
#include "tests/fixtures/process.h"
#include "tests/fixtures/dovecot_server.h"
#include "tests/fixtures/test_pki.h"
#include "tests/fixtures/tmux_server.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

constexpr int RUN_TIMEOUT_MS = 60000;

std::string plainSubmission(const std::string& formData)
{
    return "From: web@example.org\nTo: forms@example.org\nSubject: form submission\n\n" + formData + "\n";
}

// One run of the program, its standard output and error in one log file.
class ProgramRun {
public:
    ProgramRun(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment,
               const std::string& logPath)
        : log(logPath)
    {
        std::vector<std::string> argvText = {INCOMING_PROGRAM};
        argvText.insert(argvText.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& a : argvText)
            argv.push_back(a.data());
        argv.push_back(nullptr);

        std::vector<std::string> envText;
        for (char** e = environ; *e; ++e) {
            std::string entry = *e;
            if (!environment.count(entry.substr(0, entry.find('='))))
                envText.push_back(entry);
        }
        for (const auto& [name, value] : environment)
            envText.push_back(name + "=" + value);
        std::vector<char*> envp;
        for (std::string& e : envText)
            envp.push_back(e.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }

    ~ProgramRun()
    {
        if (pid > 0 && !ended) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    // The exit status, 128 + the signal for a program ended by one, or -1 on time-out.
    int wait(int timeoutMs = RUN_TIMEOUT_MS)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!ended) {
            int status = 0;
            pid_t got = waitpid(pid, &status, WNOHANG);
            if (got == pid) {
                ended = true;
                exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            if (got < 0 || std::chrono::steady_clock::now() > deadline)
                return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return exitStatus;
    }

    bool waitForOutput(const std::string& piece, int timeoutMs = RUN_TIMEOUT_MS)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (output().find(piece) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    void signal(int number) const { kill(pid, number); }

    // Waits until a signal sent to the program is no longer pending, that is
    // its handler has run; false after a second.
    bool signalTaken(int number) const
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (std::chrono::steady_clock::now() < deadline) {
            std::string status = readFile("/proc/" + std::to_string(pid) + "/status");
            size_t at = status.find("ShdPnd:");
            if (at == std::string::npos)
                return false;
            unsigned long long pending = std::stoull(status.substr(at + 7), nullptr, 16);
            if (!(pending & (1ull << (number - 1))))
                return true;
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        return false;
    }
    std::string output() const { return readFile(log); }
    bool started() const { return pid > 0; }

private:
    std::string log;
    pid_t pid = -1;
    bool ended = false;
    int exitStatus = -1;
};

class IncomingProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        ROWCASTER_REQUIRE_DATABASE(Database::SQLite, source);
        std::string why;
        mailbox = DovecotServer::shared(&why);
        if (!mailbox)
            ROWCASTER_SKIP_OR_FAIL(why);
        mailbox->emptyMailbox();
        dropTable(Database::SQLite, "p_guests");
        ASSERT_TRUE(runSql(Database::SQLite, "CREATE TABLE p_guests (name VARCHAR(20))"));
    }

    void TearDown() override { dropTable(Database::SQLite, "p_guests"); }

    // The server, user and data source options of a run against the fixtures.
    std::vector<std::string> connection() const
    {
        return {"--server", mailbox->host(), "--port", std::to_string(mailbox->port()), "--user", mailbox->user(),
                "--dsn", source.name};
    }

    // Each run gets a hive of its own, and with it a record of stored
    // messages, so nothing stored by one reaches the next; runs given the same
    // `home` share them, as one installation's checks do.
    std::unique_ptr<ProgramRun> start(const std::vector<std::string>& arguments,
                                      const std::string& pop3Password = "", const std::string& home = "")
    {
        ++runs;
        std::string hiveDirectory = directory.file(home.empty() ? "home" + std::to_string(runs) : home);
        mkdir(hiveDirectory.c_str(), 0700);
        std::map<std::string, std::string> environment = {
            {"ROWCASTER_HIVE", hiveDirectory + "/hive.db"},
            {"ROWCASTER_POP3_PASSWORD", pop3Password.empty() ? mailbox->password() : pop3Password},
        };
        auto run = std::make_unique<ProgramRun>(arguments, environment, directory.file("run" + std::to_string(runs) + ".log"));
        EXPECT_TRUE(run->started());
        return run;
    }

    std::vector<std::string> with(std::vector<std::string> arguments) const
    {
        std::vector<std::string> all = connection();
        all.insert(all.begin(), arguments.begin(), arguments.end());
        return all;
    }

    SqlRows names() { return querySql(Database::SQLite, "SELECT name FROM p_guests ORDER BY name"); }

    TempDir directory{"rowcaster-program"};
    DataSource source;
    DovecotServer* mailbox = nullptr;
    int runs = 0;
};

TEST_F(IncomingProgram, OneHeadlessCheckStoresTheSubmissionsAndTicksWhatItIsTold)
{
    struct Case {
        std::vector<std::string> options;
        bool submissionDeleted;
        bool letterDeleted;
    };
    const Case cases[] = {
        {{}, false, false},
        {{"--delete-processed"}, true, false},
        {{"--delete-other"}, false, true},
        {{"--delete-processed", "--delete-other"}, true, true},
    };
    for (const Case& c : cases) {
        std::string described;
        for (const std::string& o : c.options)
            described += o + " ";
        SCOPED_TRACE("options: " + described);
        mailbox->emptyMailbox();
        ASSERT_TRUE(runSql(Database::SQLite, "DELETE FROM p_guests"));
        std::string submission = mailbox->seedMessage(plainSubmission("ROWCASTERFORM=1&TABLENAME=p_guests&name=Ann"));
        std::string letter = mailbox->seedMessage("From: friend@example.org\nSubject: hello\n\njust a letter\n");
        std::vector<std::string> arguments = {"--headless", "--check"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());

        auto run = start(with(arguments));
        EXPECT_EQ(run->wait(), 0) << run->output();

        EXPECT_EQ(names(), (SqlRows{{"Ann"}}));
        std::vector<std::string> left;
        if (!c.submissionDeleted)
            left.push_back(submission);
        if (!c.letterDeleted)
            left.push_back(letter);
        EXPECT_EQ(mailbox->remainingMessages(), left);
        EXPECT_NE(run->output().find("status: Process Complete.\n"), std::string::npos);
    }
}

TEST_F(IncomingProgram, TheExitStatusSaysWhetherTheRunWentWell)
{
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        std::string pop3Password;
        bool failingSubmission;
        int status;
        std::string shown;  // a piece of what the run wrote
    };
    const std::string port = std::to_string(mailbox->port());
    const Case cases[] = {
        {"a refused password", with({"--headless", "--check"}), "not-the-password", false, 1,
         "box \"Error\": Password Rejected"},
        {"a failing submission", with({"--headless", "--check"}), "", true, 1, "box \"Error (ODBC)\": SQLExecute()"},
        {"no data source name", {"--headless", "--check", "--server", mailbox->host(), "--port", port, "--user",
                                 mailbox->user()},
         "", false, 1, "Start refused: Data Source Name (--dsn) is empty"},
        {"a negative interval", with({"--headless", "--auto-check", "-5"}), "", false, 2,
         "number of minutes from 1 to 999, not '-5'"},
        {"an interval of 0", with({"--headless", "--auto-check", "0"}), "", false, 2, "not '0'"},
        {"four digits of interval", with({"--headless", "--auto-check=1000"}), "", false, 2, "not '1000'"},
        {"both kinds of check", with({"--headless", "--check", "--auto-check", "1"}), "", false, 2,
         "exclude each other"},
        {"a disposition without a check", with({"--headless", "--delete-other"}), "", false, 2,
         "need '--check' or '--auto-check'"},
        {"a check without --headless", with({"--check"}), "", false, 2, "need '--headless'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mailbox->emptyMailbox();
        if (c.failingSubmission)
            mailbox->seedMessage(plainSubmission("ROWCASTERFORM=1&TABLENAME=p_guests&colour=red"));

        auto run = start(c.arguments, c.pop3Password);

        EXPECT_EQ(run->wait(), c.status) << run->output();
        EXPECT_NE(run->output().find(c.shown), std::string::npos) << run->output();
    }
}

// SIGTERM in the middle of a check, once or in AutoCheck mode: the check ends
// after the message it is on and signs off, so the deletions of the stored
// submissions take effect and the rest stay for the next check: every
// submission is either a row or still in the mailbox, none both.
TEST_F(IncomingProgram, SigtermEndsTheCheckAtTheNextMessageBoundary)
{
    const int messages = 300;
    for (const char* mode : {"--check", "--auto-check"}) {
        SCOPED_TRACE(mode);
        mailbox->emptyMailbox();
        ASSERT_TRUE(runSql(Database::SQLite, "DELETE FROM p_guests"));
        for (int i = 1; i <= messages; ++i)
            mailbox->seedMessage(plainSubmission("ROWCASTERFORM=1&TABLENAME=p_guests&name=n" + std::to_string(i)));
        std::vector<std::string> arguments = {"--headless", mode};
        if (std::string(mode) == "--auto-check")
            arguments.push_back("1");
        arguments.push_back("--delete-processed");

        auto run = start(with(arguments));
        ASSERT_TRUE(run->waitForOutput("status: Message 5 processed.\n")) << run->output();
        run->signal(SIGTERM);

        EXPECT_EQ(run->wait(), 0) << run->output();
        std::string output = run->output();
        EXPECT_NE(output.find("status: Exiting after the current message: signing off first...\n"), std::string::npos);
        EXPECT_NE(output.find("status: Signing off...\n"), std::string::npos);
        EXPECT_EQ(output.find("status: Message " + std::to_string(messages) + " processed.\n"), std::string::npos);
        EXPECT_EQ(output.find("box \"Error"), std::string::npos) << output;
        SqlRows counts = querySql(Database::SQLite, "SELECT COUNT(*), COUNT(DISTINCT name) FROM p_guests");
        ASSERT_EQ(counts.size(), 1u);
        ASSERT_TRUE(counts[0][0].has_value());
        EXPECT_EQ(counts[0][0], counts[0][1]);
        int stored = std::stoi(*counts[0][0]);
        EXPECT_GE(stored, 5);
        EXPECT_EQ(mailbox->remainingMessages().size(), static_cast<size_t>(messages - stored));
    }
}

TEST_F(IncomingProgram, ASecondSignalEndsTheRunAtOnce)
{
    for (int i = 1; i <= 1000; ++i)
        mailbox->seedMessage(plainSubmission("ROWCASTERFORM=1&TABLENAME=p_guests&name=n" + std::to_string(i)));

    auto run = start(with({"--headless", "--check", "--delete-processed"}));
    ASSERT_TRUE(run->waitForOutput("status: Message 5 processed.\n")) << run->output();
    // The second comes once the first has been taken.
    run->signal(SIGTERM);
    ASSERT_TRUE(run->signalTaken(SIGTERM));
    run->signal(SIGTERM);

    EXPECT_EQ(run->wait(), 128 + SIGTERM) << run->output();
    // Ended before its sign-off (the usual case), the session deleted nothing;
    // when the first signal had already brought it to QUIT, only what was
    // stored is gone. Either way nothing is lost.
    SqlRows counts = querySql(Database::SQLite, "SELECT COUNT(*), COUNT(DISTINCT name) FROM p_guests");
    ASSERT_TRUE(counts.at(0).at(0).has_value());
    EXPECT_EQ(counts[0][0], counts[0][1]);
    size_t remaining = mailbox->remainingMessages().size();
    EXPECT_TRUE(remaining == 1000u || remaining + std::stoul(*counts[0][0]) == 1000u) << remaining;
}


// The same check over TLS, with the options a user of a real provider gives:
// implicit TLS and STLS, each sign-on kind, the private CA named. The rows
// and the messages left are as without TLS; a certificate from another CA
// ends the run before any credential goes out, and no secret is ever shown.
TEST_F(IncomingProgram, AHeadlessCheckOverTlsStoresAsWithoutIt)
{
    std::string why;
    DovecotServer* secure = DovecotServer::shared(DovecotOptions::secure(), &why);
    ASSERT_NE(secure, nullptr) << why;
    const std::string tokenCommand = std::string("printf '%s\\n' ") + secure->oauthToken();
    struct Case {
        const char* what;
        std::vector<std::string> options;
        int status;
        const char* shown;
    };
    const std::string pop3s = std::to_string(secure->pop3sPort());
    const std::string stls = std::to_string(secure->port());
    const Case cases[] = {
        {"POP3S, USER/PASS", {"--security", "tls", "--port", pop3s}, 0, "status: Process Complete.\n"},
        {"POP3S, SCRAM-SHA-256", {"--security", "tls", "--port", pop3s, "--auth", "scram-sha-256"}, 0,
         "status: Process Complete.\n"},
        {"STLS, automatic", {"--security", "starttls", "--port", stls, "--auth", "auto"}, 0,
         "status: Process Complete.\n"},
        {"STLS, OAUTHBEARER", {"--security", "starttls", "--port", stls, "--auth", "oauthbearer",
                               "--oauth-token-command", tokenCommand}, 0, "status: Process Complete.\n"},
        {"a certificate from another CA", {"--security", "tls", "--port", pop3s, "--ca-file", testPki().otherCaFile},
         1, "unable to get local issuer certificate"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        secure->emptyMailbox();
        ASSERT_TRUE(runSql(Database::SQLite, "DELETE FROM p_guests"));
        std::string submission = secure->seedMessage(plainSubmission("ROWCASTERFORM=1&TABLENAME=p_guests&name=Ann"));
        std::vector<std::string> arguments = {"--headless", "--check", "--delete-processed", "--server", secure->host(),
                                              "--user", secure->user(), "--dsn", source.name};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        if (std::find(c.options.begin(), c.options.end(), "--ca-file") == c.options.end())
            arguments.insert(arguments.end(), {"--ca-file", testPki().caFile});

        auto run = start(arguments, secure->password());
        EXPECT_EQ(run->wait(), c.status) << run->output();
        std::string output = run->output();
        EXPECT_NE(output.find(c.shown), std::string::npos) << output;
        EXPECT_EQ(output.find(secure->password()), std::string::npos) << "the password was shown";
        EXPECT_EQ(output.find(secure->oauthToken()), std::string::npos) << "the token was shown";
        if (c.status == 0) {
            EXPECT_EQ(names(), (SqlRows{{"Ann"}}));
            EXPECT_TRUE(secure->remainingMessages().empty());
        } else {
            EXPECT_TRUE(names().empty());
            EXPECT_EQ(secure->remainingMessages(), std::vector<std::string>{submission});
        }
    }
}

// Another client's session on the mailbox: signs on, deletes one message,
// signs off; true when the server accepted every command.
bool deleteByAnotherClient(const DovecotServer& server, int number)
{
    int fd = connectToLoopback(server.port());
    if (fd < 0)
        return false;
    std::string commands = std::string("USER ") + server.user() + "\r\nPASS " + server.password() + "\r\nDELE " +
                           std::to_string(number) + "\r\nQUIT\r\n";
    send(fd, commands.data(), commands.size(), MSG_NOSIGNAL);
    std::string replies;
    char buffer[512];
    for (ssize_t got; (got = recv(fd, buffer, sizeof buffer, 0)) > 0;)
        replies.append(buffer, static_cast<size_t>(got));
    close(fd);
    int accepted = 0;
    for (size_t at = replies.find("+OK"); at != std::string::npos; at = replies.find("+OK", at + 3))
        ++accepted;
    return accepted == 5;  // the greeting and the four commands
}

class StoredMessagesProgram : public IncomingProgram {
protected:
    // The ids the record beside the shared hive holds for the fixture's mailbox.
    size_t recordedIds()
    {
        StoredMessages record;
        if (!record.open(directory.file(HOME) + "/stored-messages.db",
                         pop3MailboxKey(mailbox->user(), mailbox->host(), mailbox->port())))
            return 0;
        return record.size();
    }

    int check(const std::vector<std::string>& options = {})
    {
        std::vector<std::string> arguments = {"--headless", "--check"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        auto run = start(with(arguments), "", HOME);
        int status = run->wait();
        lastOutput = run->output();
        return status;
    }

    SqlRows counts() { return querySql(Database::SQLite, "SELECT COUNT(*), COUNT(DISTINCT name) FROM p_guests"); }

    static constexpr const char* HOME = "installation";
    std::string lastOutput;
};

// Without deletion, a second check stores only what arrived since the first;
// --no-skip-stored brings back the classic check that stores everything
// again; with deletion ticked, what was stored earlier is deleted unread.
TEST_F(StoredMessagesProgram, ASecondCheckPassesOverWhatTheFirstStored)
{
    mailbox->seedMessage(plainSubmission("ROWCASTERFORM=1&TABLENAME=p_guests&name=Ann"));
    mailbox->seedMessage(plainSubmission("ROWCASTERFORM=1&TABLENAME=p_guests&name=Bea"));
    std::string letter = mailbox->seedMessage("From: friend@example.org\nSubject: hello\n\njust a letter\n");
    ASSERT_EQ(check(), 0) << lastOutput;
    EXPECT_EQ(names(), (SqlRows{{"Ann"}, {"Bea"}}));

    mailbox->seedMessage(plainSubmission("ROWCASTERFORM=1&TABLENAME=p_guests&name=Cid"));
    ASSERT_EQ(check(), 0) << lastOutput;
    EXPECT_EQ(names(), (SqlRows{{"Ann"}, {"Bea"}, {"Cid"}}));
    EXPECT_NE(lastOutput.find("status: 2 of them already stored.\n"), std::string::npos) << lastOutput;
    EXPECT_EQ(recordedIds(), 3u);

    ASSERT_EQ(check({"--no-skip-stored"}), 0) << lastOutput;
    EXPECT_EQ(names(), (SqlRows{{"Ann"}, {"Ann"}, {"Bea"}, {"Bea"}, {"Cid"}, {"Cid"}}));
    EXPECT_EQ(lastOutput.find("UIDL"), std::string::npos) << "the classic dialogue asks for no ids";

    ASSERT_TRUE(runSql(Database::SQLite, "DELETE FROM p_guests"));
    ASSERT_EQ(check({"--delete-processed"}), 0) << lastOutput;
    EXPECT_TRUE(names().empty());
    EXPECT_EQ(mailbox->remainingMessages(), std::vector<std::string>{letter});
    EXPECT_EQ(lastOutput.find("box \"Error"), std::string::npos) << lastOutput;
}

// The setting is stored with --save and kept by the next run.
TEST_F(StoredMessagesProgram, TheSettingIsStoredWithSave)
{
    mailbox->seedMessage(plainSubmission("ROWCASTERFORM=1&TABLENAME=p_guests&name=Ann"));
    ASSERT_EQ(check({"--no-skip-stored", "--save"}), 0) << lastOutput;
    ASSERT_EQ(check(), 0) << lastOutput;
    EXPECT_EQ(names(), (SqlRows{{"Ann"}, {"Ann"}}));
    ASSERT_EQ(check({"--skip-stored", "--save"}), 0) << lastOutput;
    ASSERT_EQ(check(), 0) << lastOutput;
    EXPECT_EQ(names(), (SqlRows{{"Ann"}, {"Ann"}, {"Ann"}}));
}

// A message another client deleted between two checks: the record forgets
// its id, and nothing else changes.
TEST_F(StoredMessagesProgram, AMessageDeletedByAnotherClientIsForgotten)
{
    for (const char* name : {"Ann", "Bea", "Cid"})
        mailbox->seedMessage(plainSubmission(std::string("ROWCASTERFORM=1&TABLENAME=p_guests&name=") + name));
    ASSERT_EQ(check(), 0) << lastOutput;
    EXPECT_EQ(recordedIds(), 3u);

    ASSERT_TRUE(deleteByAnotherClient(*mailbox, 2));
    mailbox->seedMessage(plainSubmission("ROWCASTERFORM=1&TABLENAME=p_guests&name=Dan"));
    ASSERT_EQ(check(), 0) << lastOutput;

    EXPECT_EQ(names(), (SqlRows{{"Ann"}, {"Bea"}, {"Cid"}, {"Dan"}}));
    EXPECT_EQ(recordedIds(), 3u) << "Bea's id is forgotten, Dan's added";
}

// The process killed outright in the middle of a check, then checked again:
// the record written the moment each commit succeeds makes every submission
// a row, and a row once, unless a kill lands between the commit and the
// record's write of that message (microseconds of each message's
// millisecond), which stores that one message twice.
TEST_F(StoredMessagesProgram, ACheckKilledAndRepeatedStoresEverySubmissionOnce)
{
    const int messages = 300;
    for (int i = 1; i <= messages; ++i)
        mailbox->seedMessage(plainSubmission("ROWCASTERFORM=1&TABLENAME=p_guests&name=n" + std::to_string(i)));
    const int kills[] = {40, 120};
    for (int killedAfter : kills) {
        SCOPED_TRACE(killedAfter);
        auto run = start(with({"--headless", "--check"}), "", HOME);
        ASSERT_TRUE(run->waitForOutput("status: Message " + std::to_string(killedAfter) + " processed.\n"));
        run->signal(SIGKILL);
        EXPECT_EQ(run->wait(), 128 + SIGKILL);
    }
    SqlRows partial = counts();
    EXPECT_NE(partial, (SqlRows{{std::to_string(messages), std::to_string(messages)}})) << "killed before the end";

    ASSERT_EQ(check(), 0) << lastOutput;
    SqlRows stored = counts();
    ASSERT_TRUE(stored.at(0).at(0).has_value());
    EXPECT_EQ(stored[0][1], std::to_string(messages)) << "every submission stored";
    int rows = std::stoi(*stored[0][0]);
    EXPECT_GE(rows, messages);
    EXPECT_LE(rows - messages, static_cast<int>(std::size(kills))) << "at most the message of each kill twice";
    EXPECT_EQ(recordedIds(), static_cast<size_t>(messages));
}

}

namespace {

// The same mailbox read over IMAP and IMAPS, with each disposition: the same
// rows, and the messages left in the folders as the options say.
TEST_F(IncomingProgram, AHeadlessCheckOverImapStoresAndDisposesAsTold)
{
    std::string why;
    DovecotServer* secure = DovecotServer::shared(DovecotOptions::secure(), &why);
    ASSERT_NE(secure, nullptr) << why;
    const std::string imap = std::to_string(secure->imapPort());
    const std::string imaps = std::to_string(secure->imapsPort());
    struct Case {
        const char* what;
        std::vector<std::string> options;
        size_t inboxLeft;    // of the two messages
        size_t seenLeft;     // of those left, flagged \Seen
        size_t movedCount;   // in the folder Processed
    };
    const Case cases[] = {
        {"IMAP, delete processed", {"--port", imap, "--delete-processed"}, 1, 0, 0},
        {"IMAPS, leave", {"--port", imaps, "--security", "tls", "--after-processing", "leave"}, 2, 0, 0},
        {"IMAPS, seen", {"--port", imaps, "--security", "tls", "--after-processing", "seen"}, 2, 1, 0},
        {"STARTTLS, move", {"--port", imap, "--security", "starttls", "--after-processing", "move:Processed"}, 1, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        secure->emptyMailbox();
        secure->makeFolder("Processed");
        ASSERT_TRUE(runSql(Database::SQLite, "DELETE FROM p_guests"));
        secure->seedMessage(plainSubmission("ROWCASTERFORM=1&TABLENAME=p_guests&name=Ann"));
        secure->seedMessage("From: friend@example.org\nSubject: hello\n\njust a letter\n");
        std::vector<std::string> arguments = {"--headless", "--check", "--protocol", "imap", "--server",
                                              secure->host(), "--user", secure->user(), "--dsn", source.name,
                                              "--ca-file", testPki().caFile};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());

        auto run = start(arguments, secure->password());
        EXPECT_EQ(run->wait(), 0) << run->output();
        EXPECT_NE(run->output().find("status: Process Complete.\n"), std::string::npos) << run->output();
        EXPECT_EQ(run->output().find(secure->password()), std::string::npos) << "the password was shown";
        EXPECT_EQ(names(), (SqlRows{{"Ann"}}));
        auto flags = secure->messageFlags();
        EXPECT_EQ(flags.size(), c.inboxLeft);
        size_t seen = 0;
        for (const auto& [name, letters] : flags)
            seen += letters.find('S') != std::string::npos;
        EXPECT_EQ(seen, c.seenLeft);
        EXPECT_EQ(secure->messageTexts("Processed").size(), c.movedCount);
    }
}

// An AutoCheck over IMAP waits in IDLE: a message dropped into the Maildir
// is stored at once, without a poll between; SIGTERM signs off.
TEST_F(IncomingProgram, AHeadlessAutoCheckOverImapStoresNewMailFromTheIdleWakeUp)
{
    std::string why;
    DovecotServer* secure = DovecotServer::shared(DovecotOptions::secure(), &why);
    ASSERT_NE(secure, nullptr) << why;
    secure->emptyMailbox();
    auto run = start({"--headless", "--auto-check", "5", "--protocol", "imap", "--security", "tls", "--port",
                      std::to_string(secure->imapsPort()), "--ca-file", testPki().caFile, "--server", secure->host(),
                      "--user", secure->user(), "--dsn", source.name},
                     secure->password());
    ASSERT_TRUE(run->waitForOutput("status: Waiting for new mail...\n", 20000)) << run->output();
    auto dropped = std::chrono::steady_clock::now();
    secure->seedMessage(plainSubmission("ROWCASTERFORM=1&TABLENAME=p_guests&name=Ann"));
    ASSERT_TRUE(run->waitForOutput("status: Message 1 processed.\n", 5000)) << run->output();
    // Well inside the five minutes of the timer, so the IDLE woke it; how soon
    // (dovecot's half-second notice, a few milliseconds of ours) is the
    // benchmark's to measure, since a sanitizer build on a busy machine can
    // take a second longer.
    auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - dropped);
    RecordProperty("idle_delay_ms", std::to_string(delay.count()));
    EXPECT_EQ(names(), (SqlRows{{"Ann"}}));

    run->signal(SIGTERM);
    EXPECT_EQ(run->wait(), 0) << run->output();
    std::string output = run->output();
    EXPECT_NE(output.find("DONE\n"), std::string::npos) << output;
    EXPECT_NE(output.find(" LOGOUT\n"), std::string::npos) << output;
    EXPECT_EQ(output.find(" SELECT "), output.rfind(" SELECT ")) << "polled between the checks";
}

// The same in the terminal, as a person runs it: AutoCheck ticked in the
// window over IMAPS with IDLE. A message dropped into the Maildir is stored
// within a second, and the trace shows it came from the IDLE wake-up: one
// SELECT, no tick of the timer, the fetch after the IDLE.
TEST_F(IncomingProgram, AnAutoCheckInTheTerminalStoresNewMailFromTheIdleWakeUp)
{
    if (!haveProgram("tmux"))
        ROWCASTER_SKIP_OR_FAIL("tmux is not installed");
    std::string why;
    DovecotServer* secure = DovecotServer::shared(DovecotOptions::secure(), &why);
    ASSERT_NE(secure, nullptr) << why;
    secure->emptyMailbox();
    TmuxServer tmux(directory);
    std::string script = "ROWCASTER_HIVE='" + directory.file("hive.db") + "' XDG_STATE_HOME='" + directory.path() +
                         "' ROWCASTER_POP3_PASSWORD='" + secure->password() + "' '" + INCOMING_PROGRAM +
                         "' --terminal --protocol imap --security tls --port " + std::to_string(secure->imapsPort()) +
                         " --ca-file '" + testPki().caFile + "' --server " + secure->host() + " --user " +
                         secure->user() + " --dsn " + source.name + "; sleep 600";
    ASSERT_EQ(tmux.command({"new-session", "-d", "-s", "program", "-x", "100", "-y", "30", "sh", "-c", script}), 0);
    ASSERT_TRUE(tmux.waitForScreen("Rowcaster: Incoming Mail"));
    // AutoCheck's Enable ticked, an interval of 5 minutes, Start.
    tmux.keys({"M-c", "Space"});
    ASSERT_TRUE(tmux.waitForScreen("[X] Enable"));
    tmux.keys({"M-i", "5", "Enter"});
    ASSERT_TRUE(tmux.waitForScreen("Waiting for new mail..."));

    auto dropped = std::chrono::steady_clock::now();
    secure->seedMessage(plainSubmission("ROWCASTERFORM=1&TABLENAME=p_guests&name=Ann"));
    while (names().empty() && std::chrono::steady_clock::now() - dropped < std::chrono::seconds(5))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - dropped);
    EXPECT_EQ(names(), (SqlRows{{"Ann"}}));
    EXPECT_LT(delay.count(), 5000);
    RecordProperty("idle_delay_ms", std::to_string(delay.count()));
    ASSERT_TRUE(tmux.waitForScreen("Waiting for new mail..."));

    std::string trace = readFile(directory.file("rowcaster/incoming.trace"));
    EXPECT_EQ(trace.find("Got a WM_TIMER"), std::string::npos) << "the timer ticked:\n" << trace;
    size_t select = trace.find(" SELECT ");
    ASSERT_NE(select, std::string::npos) << trace;
    EXPECT_EQ(select, trace.rfind(" SELECT ")) << "polled between the checks:\n" << trace;
    size_t idle = trace.find(" IDLE\n");
    size_t fetch = trace.find(" UID FETCH 1 ");
    ASSERT_NE(idle, std::string::npos) << trace;
    ASSERT_NE(fetch, std::string::npos) << trace;
    EXPECT_LT(select, idle) << trace;
    EXPECT_LT(idle, fetch) << trace;
    EXPECT_EQ(trace.find(secure->password()), std::string::npos) << "the password was traced";
}

TEST_F(IncomingProgram, TheMailboxOptionsAreCheckedAndStoredWithSave)
{
    const struct {
        std::vector<std::string> options;
        const char* refusal;
    } refused[] = {
        {{"--protocol", "smtp"}, "option '--protocol' takes pop3 or imap, not 'smtp'"},
        {{"--after-processing", "move:"}, "option '--after-processing' takes leave, seen or move:FOLDER, not 'move:'"},
        {{"--after-processing", "delete"}, "option '--after-processing' takes leave, seen or move:FOLDER"},
        {{"--folder", "bad\x01"}, "option '--folder' needs a folder name"},
        {{"--folder"}, "option '--folder' needs a value"},
    };
    for (const auto& c : refused) {
        std::vector<std::string> arguments = {"--headless"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        auto run = start(arguments);
        EXPECT_EQ(run->wait(), 2) << run->output();
        EXPECT_NE(run->output().find(c.refusal), std::string::npos) << run->output();
    }

    // Saved once, the choices serve the next run without options.
    std::string why;
    DovecotServer* secure = DovecotServer::shared(DovecotOptions::secure(), &why);
    ASSERT_NE(secure, nullptr) << why;
    secure->emptyMailbox();
    secure->makeFolder("Caf&AOk-");
    auto saved = start({"--headless", "--save", "--protocol", "IMAP", "--folder", "Caf\xc3\xa9", "--after-processing",
                        "seen", "--server", secure->host(), "--port", std::to_string(secure->imapPort()), "--user",
                        secure->user(), "--dsn", source.name},
                       secure->password(), "imap-home");
    EXPECT_EQ(saved->wait(), 0) << saved->output();
    auto checked = start({"--headless", "--check"}, secure->password(), "imap-home");
    EXPECT_EQ(checked->wait(), 0) << checked->output();
    EXPECT_NE(checked->output().find("SELECT \"Caf&AOk-\""), std::string::npos) << checked->output();
    EXPECT_NE(checked->output().find("UID SEARCH UNSEEN UNDELETED"), std::string::npos) << checked->output();
}

}

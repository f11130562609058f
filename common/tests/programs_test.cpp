// The built programs, run as a user or a script runs them: the command line,
// headless starts with a fresh and with a used hive, options and passwords
// from the environment, and the hive after programs that save at the same
// moment or are killed while they save.
#include "common/reply_reader.h"
#include "common/tests/settings_test_support.h"
#include "tests/fixtures/databases.h"
#include "tests/fixtures/fake_server.h"
#include "tests/fixtures/process.h"
#include "tests/fixtures/tmux_server.h"
#include "tests/support/temp_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <fstream>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

constexpr int RUN_TIMEOUT_MS = 20000;

struct ProgramFile {
    const char* name;
    const char* path;
    const char* keyPath;
    const char* version;
    const char* traceBeforeLoad;
};

const ProgramFile outgoing = {"outgoing", OUTGOING_PROGRAM, "SOFTWARE\\Orvalle\\Rowcaster\\outgoing", "outgoing 1.41\n", ""};
const ProgramFile incoming = {"incoming", INCOMING_PROGRAM, "SOFTWARE\\Orvalle\\Rowcaster\\incoming", "incoming 1.42\n",
                              "Got WM_USER+1 with WPARAM of 0\n"};

struct Finished {
    int status = -1;  // the exit status; -1 when it did not exit by itself
    std::string out;
    std::string err;
};

// A program started with our environment plus `extra`, its standard output
// and error each kept in a file of `dir`.
class ProgramRun {
public:
    // `runAs`, when not 0, is the user the program runs as (root only).
    ProgramRun(const TempDir& dir, const ProgramFile& program, const std::vector<std::string>& arguments,
        const std::map<std::string, std::string>& extra = {}, uid_t runAs = 0)
    {
        static int runs = 0;
        std::string stem = dir.file(std::string(program.name) + "-" + std::to_string(++runs));
        outPath = stem + ".out";
        errPath = stem + ".err";
        std::vector<std::string> argv = {program.path};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::vector<std::string> environment;
        for (char** entry = environ; *entry; ++entry) {
            std::string text = *entry;
            if (!extra.count(text.substr(0, text.find('='))))
                environment.push_back(text);
        }
        for (const auto& [name, value] : extra)
            environment.push_back(name + "=" + value);
        std::vector<char*> args, envp;
        for (std::string& a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        for (std::string& e : environment)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        pid = fork();
        if (pid == 0) {
            int in = open("/dev/null", O_RDONLY);
            int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(in, 0);
            dup2(out, 1);
            dup2(err, 2);
            // No controlling terminal, as under a service manager.
            setsid();
            if (runAs != 0 && (setgid(runAs) != 0 || setuid(runAs) != 0))
                _exit(126);
            execve(args[0], args.data(), envp.data());
            _exit(127);
        }
    }
    ~ProgramRun()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    void kill9() const { kill(pid, SIGKILL); }

    // Whether the program has ended (it stays to be reaped by finish()).
    bool exited() const
    {
        siginfo_t info{};
        return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
    }

    // Waits for the end, killing the program when it outlives the time-out.
    Finished finish()
    {
        Finished result;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(RUN_TIMEOUT_MS);
        int status = 0;
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "the program did not end in time";
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        pid = -1;
        if (WIFEXITED(status))
            result.status = WEXITSTATUS(status);
        result.out = readFile(outPath);
        result.err = readFile(errPath);
        return result;
    }

private:
    pid_t pid = -1;
    std::string outPath;
    std::string errPath;
};

std::string valueSetLines(int count)
{
    std::string lines;
    for (int i = 0; i < count; ++i)
        lines += "value set.\n";
    return lines;
}

std::string storedText(const ProgramFile& program, const char* name, bool password)
{
    std::optional<StoredValue> stored = storedValue(program.keyPath, name);
    if (!stored)
        return "<missing>";
    if (password) {
        if (stored->type != REG_BINARY)
            return "<not protected>";
        return unprotectedText(stored->data).value_or("<does not unprotect>");
    }
    if (stored->type != REG_SZ || stored->data.empty() || stored->data.back() != '\0')
        return "<not a terminated string>";
    return stored->data.substr(0, stored->data.size() - 1);
}

class Programs : public ::testing::Test {
protected:
    void SetUp() override { setenv("ROWCASTER_HIVE", hive().c_str(), 1); }
    void TearDown() override { unsetenv("ROWCASTER_HIVE"); }

    std::string hive() const { return dir.file("hive.db"); }
    Finished run(const ProgramFile& program, const std::vector<std::string>& arguments,
                 const std::map<std::string, std::string>& extra = {})
    {
        std::map<std::string, std::string> environment = extra;
        environment.emplace("ROWCASTER_HIVE", hive());
        return ProgramRun(dir, program, arguments, environment).finish();
    }

    TempDir dir;
};

TEST_F(Programs, TheCommandLine)
{
    const std::string tooLong47(48, 's');
    const std::string tooLong31(32, 'u');
    struct Case {
        const ProgramFile& program;
        std::vector<std::string> arguments;
        std::map<std::string, std::string> environment;
        int status;
        std::string output;  // in standard output when the status is 0, else in standard error
    };
    const Case cases[] = {
        {outgoing, {"--help"}, {}, 0, "Usage: outgoing [OPTION]..."},
        {incoming, {"--help"}, {}, 0, "  --user ID       the POP3 user id\n"},
        {outgoing, {"--version"}, {}, 0, outgoing.version},
        {incoming, {"--version"}, {}, 0, incoming.version},
        {outgoing, {"--bogus"}, {}, 2, "outgoing: unknown option '--bogus'\nTry 'outgoing --help'.\n"},
        {incoming, {"stray"}, {}, 2, "unexpected argument 'stray'"},
        {outgoing, {"--headless", "--server"}, {}, 2, "option '--server' needs a value"},
        {outgoing, {"--headless=yes"}, {}, 2, "option '--headless' takes no value"},
        {incoming, {"--port", "0"}, {}, 2, "port number from 1 to 65535, not '0'"},
        {incoming, {"--port=65536"}, {}, 2, "not '65536'"},
        {outgoing, {"--port", "25x"}, {}, 2, "not '25x'"},
        {outgoing, {"--server", tooLong47}, {}, 2, "option '--server' takes at most 47 characters"},
        {incoming, {"--dsn", tooLong47}, {}, 2, "option '--dsn' takes at most 47 characters"},
        {incoming, {"--user", tooLong31}, {}, 2, "option '--user' takes at most 31 characters"},
        {outgoing, {"--ds-user", tooLong31}, {}, 2, "option '--ds-user' takes at most 31 characters"},
        {outgoing, {"--user", "someone"}, {}, 2, "option '--user' does not apply"},
        {outgoing, {"--headless"}, {{"ROWCASTER_DS_PASSWORD", tooLong31}}, 2, "ROWCASTER_DS_PASSWORD holds more than 31 characters"},
        {incoming, {"--headless"}, {{"ROWCASTER_POP3_PASSWORD", tooLong31}}, 2, "ROWCASTER_POP3_PASSWORD holds more than 31 characters"},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& a : c.arguments)
            shown += " " + a.substr(0, 12);
        SCOPED_TRACE(std::string(c.program.name) + shown);
        Finished done = run(c.program, c.arguments, c.environment);
        EXPECT_EQ(done.status, c.status);
        const std::string& where = c.status == 0 ? done.out : done.err;
        EXPECT_NE(where.find(c.output), std::string::npos) << where;
        for (const auto& [name, value] : c.environment)
            EXPECT_EQ((done.out + done.err).find(value), std::string::npos) << "a password was shown";
        EXPECT_EQ(access(hive().c_str(), F_OK), -1) << "the program ran";
    }
}

TEST_F(Programs, HeadlessStartsWithAnEmptyAndWithAUsedHive)
{
    for (const ProgramFile* program : {&outgoing, &incoming}) {
        SCOPED_TRACE(program->name);
        Finished first = run(*program, {"--headless"});
        EXPECT_EQ(first.status, 0);
        EXPECT_EQ(first.out, std::string(program->traceBeforeLoad) + "new key created; adding value entries...\n" +
                                 valueSetLines(6));
        EXPECT_EQ(first.err, "status: Ready\nstatus: Registry entries updated.\n");

        Finished second = run(*program, {"--headless"});
        EXPECT_EQ(second.status, 0);
        EXPECT_EQ(second.out, std::string(program->traceBeforeLoad) + "existing key opened.\n");
        EXPECT_EQ(second.err, "status: Ready\n");
    }
}

// Sanitizer options whose suppressions file is copied to `copy`, where
// another user can read it.
std::string withReadableSuppressions(std::string options, const std::string& copy)
{
    const std::string key = "suppressions=";
    size_t at = options.find(key);
    if (at == std::string::npos)
        return options;
    size_t start = at + key.size();
    size_t end = options.find(':', start);
    std::string file = options.substr(start, end == std::string::npos ? std::string::npos : end - start);
    {
        std::ifstream from(file, std::ios::binary);
        std::ofstream to(copy, std::ios::binary);
        to << from.rdbuf();
    }
    chmod(copy.c_str(), 0644);
    return options.replace(start, file.size(), copy);
}

// A user who may not write the hive: the save is an error, which the run
// shows with the hive's name and ends with exit status 1.
TEST_F(Programs, ASaveWithoutWriteAccessIsAnError)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to run the program as another user";
    const uid_t nobody = 65534;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    for (const ProgramFile* program : {&outgoing, &incoming}) {
        SCOPED_TRACE(program->name);
        ASSERT_EQ(run(*program, {"--headless", "--server", "by.root", "--save"}).status, 0);
        // The build tree may lie where that user cannot go: the user runs a copy
        // of the program from the test's own folder.
        std::string copy = dir.file(std::string(program->name) + "-copy");
        {
            std::ifstream from(program->path, std::ios::binary);
            std::ofstream to(copy, std::ios::binary);
            to << from.rdbuf();
        }
        ASSERT_EQ(chmod(copy.c_str(), 0755), 0);
        ProgramFile copied = *program;
        copied.path = copy.c_str();
        std::map<std::string, std::string> environment = {{"ROWCASTER_HIVE", hive()}};
        // A sanitizer build's suppression files lie in the tree too.
        for (const char* name : {"TSAN_OPTIONS", "LSAN_OPTIONS"})
            if (const char* options = getenv(name))
                environment[name] = withReadableSuppressions(options, dir.file(std::string(name) + ".supp"));
        ProgramRun user(dir, copied, {"--headless", "--server", "by.nobody", "--save"}, environment, nobody);
        Finished done = user.finish();
        EXPECT_EQ(done.status, 1) << done.err;
        const std::string reason = "this user may not write it (error code 5)";
        EXPECT_NE(done.err.find("box \"Error\": The settings were not saved in " + hive() + ": " + reason +
                                ".\nROWCASTER_HIVE names a hive file of your own"),
                  std::string::npos)
            << done.err;
        EXPECT_NE(done.err.find("status: Settings not saved in " + hive() + ": " + reason +
                                "; ROWCASTER_HIVE names a file of your own.\n"),
                  std::string::npos)
            << done.err;
        EXPECT_NE(done.out.find("Error code 00000005 (5)\n"), std::string::npos) << done.out;
        EXPECT_EQ(storedText(*program, program == &outgoing ? "SMTP Server Name" : "POP3 Server Name", false),
                  "by.root");
    }
}

// The headless echo says what the common SQLSTATEs of a data source that
// cannot be reached mean, and which file to edit; the boxes stay as they are.
TEST_F(Programs, TheHeadlessEchoExplainsTheDataSourcesSqlState)
{
    writeFile(dir.file("odbc.ini"), "[RowcasterNoLib]\nDriver=/nonexistent/libdriver.so\n"
                                    "[RowcasterBadFile]\nDriver=SQLite3\nDatabase=/nonexistent/dir/x.sqlite\n");
    struct Case {
        const char* dataSource;
        const char* box;
        const char* explained;
    };
    const Case cases[] = {
        {"RowcasterNoSuchSource", "box \"Error (ODBC)\": SQLConnect(): IM002, Error -1 / FFFFFFFF",
         "incoming: SQLSTATE IM002: no data source of that name is set up, or the driver it names is not "
         "registered: add the data source to ~/.odbc.ini"},
        {"RowcasterNoLib", "box \"Error (ODBC)\": SQLConnect(): 01000,",
         "incoming: SQLSTATE 01000: the driver of the data source cannot be loaded: correct the Driver line"},
        {"RowcasterBadFile", "box \"Error (ODBC)\": SQLConnect(): S1000,",
         "incoming: SQLSTATE S1000: the driver's message says why; for SQLite, the Database file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dataSource);
        Finished done = run(incoming,
                            {"--headless", "--check", "--server", "127.0.0.1", "--port", "1", "--user", "forms",
                             "--dsn", c.dataSource},
                            {{"ROWCASTER_POP3_PASSWORD", "secret"}, {"ODBCINI", dir.file("odbc.ini")}});
        EXPECT_EQ(done.status, 1);
        size_t box = done.err.find(c.box);
        ASSERT_NE(box, std::string::npos) << done.err;
        EXPECT_NE(done.err.find(c.explained, box), std::string::npos) << done.err;
    }
}

// AutoCheck stored ticked does not turn --check into endless checking.
TEST_F(Programs, ACheckOnceClearsAStoredAutoCheck)
{
    ASSERT_EQ(run(incoming, {"--headless"}).status, 0);
    storeValue(incoming.keyPath, "AutoCheck", REG_SZ, withTerminator("1"));
    storeValue(incoming.keyPath, "AutoCheck Interval", REG_SZ, withTerminator("5"));
    Finished done = run(incoming,
                        {"--headless", "--check", "--server", "127.0.0.1", "--port", "1", "--user", "forms", "--dsn",
                         "RowcasterNoSuchSource"},
                        {{"ROWCASTER_POP3_PASSWORD", "secret"}});
    EXPECT_EQ(done.status, 1) << done.err;
    EXPECT_NE(done.err.find("status: Process Complete.\n"), std::string::npos) << done.err;
    EXPECT_EQ(done.err.find("status: Timer set."), std::string::npos) << done.err;
}

struct StoredField {
    const char* value;
    bool password;
};

// Options fill the fields as if typed, the environment fills the passwords,
// and only --save stores them, the port with them.
TEST_F(Programs, OptionsAndTheEnvironmentFillTheFieldsAndSaveStoresThem)
{
    struct Case {
        const ProgramFile& program;
        std::vector<std::string> options;
        std::map<std::string, std::string> environment;
        std::vector<std::pair<StoredField, std::string>> stored;
    };
    const Case cases[] = {
        {outgoing,
         {"--server", "smtp.example", "--port", "2525", "--dsn", "mailings", "--ds-user", "sender"},
         {{"ROWCASTER_DS_PASSWORD", "Ds-Pass-Word-1"}},
         {{{"SMTP Server Name", false}, "smtp.example"},
          {{"DSN", false}, "mailings"},
          {{"DS User Id", false}, "sender"},
          {{"DS Password", true}, "Ds-Pass-Word-1"},
          {{"Server Port", false}, "2525"}}},
        {incoming,
         {"--server", "pop.example", "--port=1110", "--user", "mailbox", "--dsn", "forms", "--ds-user", "reader"},
         {{"ROWCASTER_POP3_PASSWORD", "Pop-Pass-Word-2"}, {"ROWCASTER_DS_PASSWORD", "Ds-Pass-Word-3"}},
         {{{"POP3 Server Name", false}, "pop.example"},
          {{"POP3 Server User Id", false}, "mailbox"},
          {{"POP3 Server Password", true}, "Pop-Pass-Word-2"},
          {{"DSN", false}, "forms"},
          {{"DS User Id", false}, "reader"},
          {{"DS Password", true}, "Ds-Pass-Word-3"},
          {{"Server Port", false}, "1110"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program.name);
        auto expectStored = [&](const std::string& when) {
            for (const auto& [field, text] : c.stored)
                EXPECT_EQ(storedText(c.program, field.value, field.password), text) << field.value << ", " << when;
        };
        ASSERT_EQ(run(c.program, {"--headless"}).status, 0);

        // Without --headless the window needs a terminal, and there is none here.
        Finished noScreen = run(c.program, c.options, c.environment);
        EXPECT_EQ(noScreen.status, 1);
        EXPECT_NE(noScreen.err.find("--headless runs without a screen"), std::string::npos) << noScreen.err;
        std::vector<std::string> options = c.options;
        options.push_back("--headless");
        ASSERT_EQ(run(c.program, options, c.environment).status, 0);
        for (const auto& [field, text] : c.stored)
            EXPECT_NE(storedText(c.program, field.value, field.password), text) << field.value << " stored without --save";

        options.push_back("--save");
        Finished saved = run(c.program, options, c.environment);
        EXPECT_EQ(saved.status, 0);
        EXPECT_EQ(saved.err, "status: Ready\nstatus: Registry entries updated.\n");
        expectStored("after --save");

        // The stored passwords serve when the environment gives none.
        ASSERT_EQ(run(c.program, {"--headless", "--save", "--server", "other.example"}).status, 0);
        std::string bytes = readFile(hive());
        for (const auto& [field, text] : c.stored) {
            if (field.password) {
                EXPECT_EQ(storedText(c.program, field.value, true), text) << field.value;
                EXPECT_EQ(bytes.find(text), std::string::npos) << field.value << " in clear in the hive";
            }
        }
        for (const auto& [name, value] : c.environment) {
            EXPECT_EQ((saved.out + saved.err).find(value), std::string::npos) << name << " was shown";
        }
    }
}

// The mail server security options fill the record as if typed into its
// dialog and are stored with --save; a hive written before them reads as the
// classic settings, and the first save writes them empty. The SMTP password
// comes from the environment only and never shows in clear.
TEST_F(Programs, MailSecurityOptionsAreStoredWithSave)
{
    const std::string caPath = dir.file("ca.pem");
    writeFile(caPath, "-----BEGIN CERTIFICATE-----\n");
    const std::string smtpSecret = "Smtp-Secret-4242";
    struct Case {
        const ProgramFile& program;
        std::vector<std::string> options;
        std::map<std::string, std::string> environment;
        std::vector<std::pair<StoredField, std::string>> stored;
    };
    const Case cases[] = {
        {outgoing,
         {"--port", "465", "--security", "TLS", "--ca-file", caPath, "--auth", "SCRAM-SHA-256",
          "--oauth-token-command", "pass show mail/token", "--smtp-user", "mailer@example.org"},
         {{"ROWCASTER_SMTP_PASSWORD", smtpSecret}},
         {{{"Server Port", false}, "465"},
          {{"Connection Security", false}, "TLS"},
          {{"CA File", false}, caPath},
          {{"Authentication", false}, "scram-sha-256"},
          {{"OAuth Token Command", false}, "pass show mail/token"},
          {{"SMTP User Id", false}, "mailer@example.org"},
          {{"SMTP Password", true}, smtpSecret}}},
        {outgoing,
         {"--security=starttls", "--auth=none", "--ca-file="},
         {},
         {{{"Server Port", false}, ""}, {{"Connection Security", false}, "STARTTLS"}, {{"CA File", false}, ""},
          {{"Authentication", false}, "none"}}},
        {incoming,
         {"--port", "995", "--security", "none", "--auth", "xoauth2", "--oauth-token-command", "oauth-helper --id forms"},
         {},
         {{{"Server Port", false}, "995"},
          {{"Connection Security", false}, "None"},
          {{"Authentication", false}, "xoauth2"},
          {{"OAuth Token Command", false}, "oauth-helper --id forms"}}},
        {incoming, {"--auth", "user"}, {}, {{{"Authentication", false}, "user"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.program.name) + " " + c.options[0]);
        unlink(hive().c_str());
        // An older hive: the key with the first release's values only.
        ASSERT_TRUE(createSettingsKey(c.program.keyPath));
        storeValue(c.program.keyPath, "DSN", REG_SZ, withTerminator("forms"));
        Finished old = run(c.program, {"--headless", "--save"});
        EXPECT_EQ(old.status, 0);
        // Only the first release's missing values are traced, at the load and the save.
        std::string missing;
        for (int i = 0; i < 5; ++i)
            missing += "Get: Error code 00000002 (2)\n";
        EXPECT_EQ(old.out, std::string(c.program.traceBeforeLoad) + "existing key opened.\n" + missing + valueSetLines(6));
        for (const char* name : {"Server Port", "Connection Security", "CA File", "Authentication", "OAuth Token Command"})
            EXPECT_EQ(storedText(c.program, name, false), "") << name << " after the first save";

        std::vector<std::string> options = c.options;
        options.push_back("--headless");
        Finished unsaved = run(c.program, options, c.environment);
        EXPECT_EQ(unsaved.status, 0) << unsaved.err;
        EXPECT_EQ(storedText(c.program, "Authentication", false), "") << "stored without --save";
        options.push_back("--save");
        Finished saved = run(c.program, options, c.environment);
        EXPECT_EQ(saved.status, 0) << saved.err;
        for (const auto& [field, text] : c.stored)
            EXPECT_EQ(storedText(c.program, field.value, field.password), text) << field.value;
        EXPECT_EQ(readFile(hive()).find(smtpSecret), std::string::npos) << "the SMTP password in clear in the hive";
        for (const Finished& done : {unsaved, saved})
            EXPECT_EQ((done.out + done.err).find(smtpSecret), std::string::npos) << "the SMTP password was shown";
    }
}

TEST_F(Programs, BadMailSecurityOptionsAreRefused)
{
    const std::string tooLong1023(1024, 'c');
    const std::string tooLong255(256, 'p');
    struct Case {
        const ProgramFile& program;
        std::vector<std::string> arguments;
        std::map<std::string, std::string> environment;
        std::string error;
    };
    const Case cases[] = {
        {incoming, {"--security", "ssl"}, {}, "option '--security' takes none, starttls or tls, not 'ssl'"},
        {outgoing, {"--security="}, {}, "not ''"},
        {outgoing, {"--auth", "user"}, {}, "option '--auth' takes none, auto, plain, login, cram-md5, scram-sha-256, "
                                           "xoauth2 or oauthbearer, not 'user'"},
        {incoming, {"--auth", "none"}, {}, "option '--auth' takes user, auto,"},
        {incoming, {"--auth", "digest-md5"}, {}, "not 'digest-md5'"},
        {outgoing, {"--ca-file", "/nonexistent/ca.pem"}, {}, "cannot read '/nonexistent/ca.pem': No such file or directory"},
        {incoming, {"--ca-file", "/"}, {}, "cannot read '/': Is a directory"},
        {outgoing, {"--oauth-token-command", tooLong1023}, {}, "option '--oauth-token-command' takes at most 1023 characters"},
        {outgoing, {"--smtp-user", tooLong255}, {}, "option '--smtp-user' takes at most 255 characters"},
        {incoming, {"--smtp-user", "someone"}, {}, "unknown option '--smtp-user'"},
        {outgoing, {"--auth"}, {}, "option '--auth' needs a value"},
        {outgoing, {"--headless"}, {{"ROWCASTER_SMTP_PASSWORD", tooLong255}}, "ROWCASTER_SMTP_PASSWORD holds more than 255 characters"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.program.name) + " " + c.arguments[0]);
        Finished done = run(c.program, c.arguments, c.environment);
        EXPECT_EQ(done.status, 2);
        EXPECT_NE(done.err.find(c.error), std::string::npos) << done.err;
        for (const auto& [name, value] : c.environment)
            EXPECT_EQ((done.out + done.err).find(value), std::string::npos) << "a password was shown";
        EXPECT_EQ(access(hive().c_str(), F_OK), -1) << "the program ran";
    }
}

// Every value is written on its own, whole: programs that save at the same
// moment, or one killed in the middle of a save, leave each value with the
// complete text of one save or another.
// Each save stores all its values or none: programs saving at the same time
// leave the values of one of them, never the server of one and the password
// of the other, and a program killed in the middle of its save (while the
// hive's journal shows a write under way) leaves the values of the save
// before it.
TEST_F(Programs, TheHiveSurvivesConcurrentAndInterruptedSaves)
{
    ASSERT_EQ(run(outgoing, {"--headless"}).status, 0);
    auto start = [&](const std::string& tag) {
        return std::make_unique<ProgramRun>(
            dir, outgoing,
            std::vector<std::string>{"--headless", "--save", "--server", "server-" + tag, "--dsn", "dsn-" + tag,
                                     "--ds-user", "user-" + tag, "--smtp-user", "smtp-" + tag,
                                     "--oauth-token-command", "token-" + tag},
            std::map<std::string, std::string>{{"ROWCASTER_HIVE", hive()}, {"ROWCASTER_DS_PASSWORD", "secret-" + tag}});
    };
    // The tag the values of the last save carry (from the first written to
    // the last), or what they hold instead.
    auto storedTag = [&]() -> std::string {
        const std::pair<const char*, const char*> values[] = {
            {"SMTP Server Name", "server-"}, {"DSN", "dsn-"}, {"DS User Id", "user-"}, {"DS Password", "secret-"},
            {"SMTP User Id", "smtp-"}, {"OAuth Token Command", "token-"}};
        std::string tag, all;
        for (const auto& [name, prefix] : values) {
            std::string text = storedText(outgoing, name, strcmp(name, "DS Password") == 0);
            all += std::string(name) + "='" + text + "' ";
            std::string own = text.rfind(prefix, 0) == 0 ? text.substr(strlen(prefix)) : "<" + text + ">";
            if (tag.empty())
                tag = own;
            else if (own != tag)
                return "<mixed: " + all + ">";
        }
        return tag;
    };

    for (int round = 0; round < 6; ++round) {
        std::string a = "a" + std::to_string(round), b = "b" + std::to_string(round);
        std::vector<std::unique_ptr<ProgramRun>> runs;
        runs.push_back(start(a));
        runs.push_back(start(b));
        runs.push_back(std::make_unique<ProgramRun>(dir, incoming, std::vector<std::string>{"--headless", "--save", "--server", "pop"},
                                             std::map<std::string, std::string>{{"ROWCASTER_HIVE", hive()}}));
        for (auto& r : runs)
            EXPECT_EQ(r->finish().status, 0);
        EXPECT_EQ(storedText(incoming, "POP3 Server Name", false), "pop");
        std::string tag = storedTag();
        EXPECT_TRUE(tag == a || tag == b) << "round " << round << ": " << tag;
    }

    // The program loads without writing, so the first journal it makes is its save's.
    const std::string journal = hive() + "-journal";
    std::string before = storedTag();
    int killedMidSave = 0;
    constexpr int KILLS = 24;
    for (int round = 0; round < KILLS; ++round) {
        std::string tag = "k" + std::to_string(round);
        std::unique_ptr<ProgramRun> killed = start(tag);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(RUN_TIMEOUT_MS);
        // The kill lands at a growing delay after the save began, so some
        // land after its first values would have been written one by one.
        bool saving = false;
        while (!saving && !killed->exited() && std::chrono::steady_clock::now() < deadline)
            saving = access(journal.c_str(), F_OK) == 0;
        std::this_thread::sleep_for(std::chrono::microseconds(round * 700));
        bool midSave = saving && access(journal.c_str(), F_OK) == 0;
        killed->kill9();
        bool finished = killed->finish().status == 0;
        killedMidSave += midSave && !finished;
        std::string now = storedTag();
        EXPECT_TRUE(now == before || now == tag) << "round " << round << ": " << now << " after " << before;
        if (finished) {
            EXPECT_EQ(now, tag) << "round " << round << ": a save that ended is stored";
        }
        before = now;
    }
    EXPECT_GT(killedMidSave, 0) << "no kill landed inside a save";
    printf("%d of %d kills landed inside a save\n", killedMidSave, KILLS);
    EXPECT_EQ(run(outgoing, {"--headless"}).status, 0) << "the hive still opens";
}


// A hostile POP3 server: its escape sequences reach standard error escaped
// and the trace as they came; an endless line ends the check with a clear
// error and a trace of bounded size. --max-message-size fills Largest
// Message, stored with --save.
TEST_F(Programs, AHostileServerNeitherDrawsOnTheTerminalNorFillsTheDisk)
{
    DataSource source;
    ROWCASTER_REQUIRE_DATABASE(Database::SQLite, source);
    auto check = [&](FakeServer& server) {
        return run(incoming, {"--headless", "--check", "--server", "127.0.0.1", "--port", std::to_string(server.port()),
                              "--user", "someone", "--dsn", source.name},
                   {{"ROWCASTER_POP3_PASSWORD", "secret"}});
    };
    {
        const std::string greeting = "-ERR \x1b]0;owned\x07\x1b[2J";
        FakeServer server({sendBytes(greeting + "\r\n"), silence()});
        Finished finished = check(server);
        EXPECT_EQ(finished.status, 1);
        EXPECT_EQ(finished.err.find('\x1b'), std::string::npos) << finished.err;
        EXPECT_NE(finished.err.find("box \"Unable to sign on to host.\": -ERR \\x1b]0;owned\\x07\\x1b[2J\n"),
                  std::string::npos)
            << finished.err;
        EXPECT_NE(finished.out.find(greeting + "\n"), std::string::npos) << "the trace keeps the bytes";
    }
    {
        FakeServer server({sendBytes("+OK " + std::string(REPLY_LINE_LIMIT + 4096, 'x')), silence()});
        Finished finished = check(server);
        EXPECT_EQ(finished.status, 1);
        EXPECT_LT(finished.out.size(), 4096u);
        EXPECT_NE(finished.out.find("error: reply line longer than 1048576 bytes\n"), std::string::npos) << finished.out;
        EXPECT_NE(finished.err.find(LINE_TOO_LONG_TEXT), std::string::npos) << finished.err;
    }
    EXPECT_EQ(run(incoming, {"--headless", "--max-message-size", "2K", "--save"}).status, 0);
    EXPECT_EQ(storedText(incoming, "Largest Message", false), "2048");
    Finished refused = run(incoming, {"--headless", "--max-message-size=5X"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("option '--max-message-size' needs a size from 1 byte to 4G, not '5X'"), std::string::npos)
        << refused.err;
}

// A program drawing in the tmux pane "program", started by a shell that
// keeps its process id and, once it has ended, its exit status. It asks for
// the terminal, so a display in the environment does not take it to the desktop.
class TerminalRun {
public:
    TerminalRun(const TempDir& dir, const TmuxServer& tmux) : dir(dir), tmux(tmux) {}

    // `environment` and `arguments` go into the shell's command line as given.
    void start(const ProgramFile& program, const std::string& environment = "", const std::string& arguments = "")
    {
        unlink(exitFile().c_str());
        unlink(pidFile().c_str());
        std::string script = "ROWCASTER_HIVE='" + dir.file("hive.db") + "' XDG_STATE_HOME='" + dir.path() + "' " +
                             environment + " '" + program.path + "' --terminal " + arguments + " & echo $! > '" + pidFile() +
                             "'; wait $!; echo $? > '" + exitFile() + "'; sleep 600";
        ASSERT_EQ(tmux.command({"new-session", "-d", "-s", "program", "-x", "100", "-y", "30", "sh", "-c", script}), 0);
        ASSERT_TRUE(tmux.waitForScreen("Ready"));
    }
    pid_t pid() const { return std::stoi(readFile(pidFile())); }
    // The exit status as the shell printed it, once the program has ended.
    std::string exitStatus() const
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(RUN_TIMEOUT_MS);
        while (access(exitFile().c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        tmux.command({"kill-session", "-t", "program"});
        return access(exitFile().c_str(), F_OK) == 0 ? readFile(exitFile()) : "<still running>";
    }

private:
    std::string pidFile() const { return dir.file("program.pid"); }
    std::string exitFile() const { return dir.file("program.exit"); }
    const TempDir& dir;
    const TmuxServer& tmux;
};

// In the terminal: the stored settings show, File > Exit and SIGTERM ask
// whether to save, and the trace goes to its file, not onto the screen.
TEST_F(Programs, InATerminal)
{
    if (!haveProgram("tmux"))
        ROWCASTER_SKIP_OR_FAIL("tmux is not installed");
    storeValue(outgoing.keyPath, "SMTP Server Name", REG_SZ, withTerminator("stored.example"));
    TmuxServer tmux(dir);
    TerminalRun run(dir, tmux);

    run.start(outgoing);
    EXPECT_NE(tmux.screen().find("Rowcaster - Outgoing Mail"), std::string::npos);
    EXPECT_NE(tmux.screen().find("stored.example"), std::string::npos);
    tmux.keys({"C-a", "typed.example"});
    ASSERT_TRUE(tmux.waitForScreen("typed.example"));
    tmux.keys({"M-f", "x"});
    ASSERT_TRUE(tmux.waitForScreen("Save current configuration?"));
    tmux.keys({"y"});
    EXPECT_EQ(run.exitStatus(), "0\n");
    EXPECT_EQ(storedText(outgoing, "SMTP Server Name", false), "typed.example");
    std::string trace = readFile(dir.file("rowcaster/outgoing.trace"));
    EXPECT_NE(trace.find("existing key opened.\n"), std::string::npos) << trace;

    run.start(outgoing);
    EXPECT_NE(tmux.screen().find("typed.example"), std::string::npos);
    tmux.keys({"C-a", "not.saved.example"});
    // Typed keys still on their way would answer the box.
    ASSERT_TRUE(tmux.waitForScreen("not.saved.example"));
    kill(run.pid(), SIGTERM);
    ASSERT_TRUE(tmux.waitForScreen("Save current configuration?"));
    tmux.keys({"n"});
    EXPECT_EQ(run.exitStatus(), "0\n");
    EXPECT_EQ(storedText(outgoing, "SMTP Server Name", false), "typed.example");

    // Both runs' traces are in the file, each after its header line.
    trace = readFile(dir.file("rowcaster/outgoing.trace"));
    const std::string header = "==== outgoing 1.41, process ";
    size_t first = trace.find(header);
    ASSERT_EQ(first, 0u) << trace;
    size_t second = trace.find(header, first + 1);
    ASSERT_NE(second, std::string::npos) << trace;
    EXPECT_NE(trace.find("existing key opened.\n", second), std::string::npos) << trace;
    EXPECT_NE(trace.find(", started 20"), std::string::npos) << trace;
}

// A run in the window ends with the status a headless one would: 1 once an
// error box was shown, whatever the person did afterwards.
TEST_F(Programs, WindowRunsEndWithTheDocumentedExitStatus)
{
    if (!haveProgram("tmux"))
        ROWCASTER_SKIP_OR_FAIL("tmux is not installed");
    const std::string failingCheck = "--server 127.0.0.1 --port 1 --user forms --dsn RowcasterNoSuchSource";
    struct Case {
        const char* name;
        const ProgramFile& program;
        std::string environment;
        std::string arguments;
        // Keys, each pair after the screen shows the text before it ("": at once).
        std::vector<std::pair<std::string, std::string>> steps;
        const char* status;
    };
    const Case cases[] = {
        {"nothing done", incoming, "", "", {}, "0\n"},
        {"a check that ended in the data source's boxes", incoming, "ROWCASTER_POP3_PASSWORD=secret", failingCheck,
         {{"", "Enter"}, {"Error (ODBC)", "Enter"}, {"Cant connect to dataset", "Enter"}, {"Process Complete.", ""}},
         "1\n"},
        {"a Connect to a data source that is not there", outgoing, "",
         "--server 127.0.0.1 --port 1 --dsn RowcasterNoSuchSource",
         {{"", "Enter"}, {"Error (ODBC)", "Enter"}, {"Cant connect to dataset", "Enter"}}, "1\n"},
    };
    // Keys made beforehand, so that each start shows "Ready".
    for (const ProgramFile* program : {&incoming, &outgoing})
        ASSERT_EQ(run(*program, {"--headless"}).status, 0);
    TmuxServer tmux(dir);
    TerminalRun terminal(dir, tmux);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        terminal.start(c.program, c.environment, c.arguments);
        for (const auto& [shown, key] : c.steps) {
            if (!shown.empty()) {
                ASSERT_TRUE(tmux.waitForScreen(shown));
            }
            if (!key.empty())
                tmux.keys({key});
        }
        // Until the boxes are gone, File > Exit would go to them.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        tmux.keys({"M-f", "x"});
        ASSERT_TRUE(tmux.waitForScreen("Save current configuration?"));
        tmux.keys({"n"});
        EXPECT_EQ(terminal.exitStatus(), c.status);
    }
}

}

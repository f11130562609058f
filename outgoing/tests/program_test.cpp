// The outgoing program itself, started as a user starts it, with the
// mailing options: what reaches the server, what the run says, and its exit
// status, against a real SMTP server and a scripted one for a dropped connection.
#include "tests/fixtures/databases.h"
#include "tests/fixtures/fake_server.h"
#include "tests/fixtures/postfix_server.h"
#include "tests/fixtures/smtp_capture.h"
#include "tests/fixtures/test_pki.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

const char* const TABLE = "rc_pg_members";

// What one run left behind, filled in by Program::run. The two streams are kept apart because a
// dry run moves the trace from the first to the second.
struct Outcome {
    int status = -1;
    std::string out;  // standard output: the trace, or a dry run's listing
    std::string err;  // standard error: status texts, boxes, the run's own lines
};

// Googletest builds a new fixture for each test, so every test gets its own directory and with it
// its own hive. Runs within one test share both, which is how a saved setting reaches the next
// run.
class Program : public testing::Test {
protected:
    void SetUp() override
    {
        // Has to come first: mailing() later passes source.name as the data source.
        ROWCASTER_REQUIRE_DATABASE(Database::SQLite, source);
        // There is no TearDown, so a table left by the previous test is dropped here before it is
        // created again.
        dropTable(Database::SQLite, TABLE);
        runSql(Database::SQLite, std::string("CREATE TABLE ") + TABLE + " (email VARCHAR(100))");
        for (const char* member : {"ann@example.com", "bob@example.com"})
            runSql(Database::SQLite, std::string("INSERT INTO ") + TABLE + " VALUES ('" + member + "')");
        // The lone dot would end the message early if it were sent as it stands, and the bare line
        // feeds have to reach the server as CR LF. Tests that look at the received text check
        // both.
        writeFile(files.file("message.txt"), "Hello,\n.\nBye\n");
    }

    // Runs the program with the options, `input` on its standard input.
    Outcome run(const std::vector<std::string>& options, const std::string& input = "",
                const std::string& smtpPassword = "")
    {
        // Written even when empty, because the shell command opens this file as the program's
        // standard input.
        writeFile(files.file("in"), input);
        // A run that hangs is killed, so it fails its test instead of holding the test program.
        std::vector<std::string> argv = {"/bin/sh", "-c", "exec timeout -s KILL 120 \"$0\" \"$@\" <\"$IN\" >\"$OUT\" 2>\"$ERR\"",
                                         OUTGOING_PROGRAM};
        // The shell takes the first argument after its command string, the program's path, as $0
        // and these options as "$@". Spaces, quotes and empty values therefore reach the program
        // unchanged, with no escaping here.
        argv.insert(argv.end(), options.begin(), options.end());
        Outcome result;
        // The redirection targets travel as environment variables, so their paths need no quoting
        // in the command. The password goes the same way instead of on the command line, and is an
        // empty string when the test gives none.
        result.status = runCommand(argv, files.file("log"),
                                   {{"IN", files.file("in")}, {"OUT", files.file("out")}, {"ERR", files.file("err")},
                                    {"ROWCASTER_HIVE", files.file("hive.db")},
                                    {"ROWCASTER_SMTP_PASSWORD", smtpPassword}});
        result.out = readFile(files.file("out"));
        result.err = readFile(files.file("err"));
        return result;
    }

    // A mailing to `port` with the usual options and the extra ones.
    std::vector<std::string> mailing(int port, const std::vector<std::string>& extra = {})
    {
        // --headless stays first, because the test of bad options removes it by position. The date
        // is fixed so that the received message can be compared byte for byte with header.
        std::vector<std::string> options = {"--headless", "--server", "127.0.0.1", "--port", std::to_string(port),
                                            "--dsn", source.name, "--table", TABLE, "--column", "email",
                                            "--subject", "News", "--return-address", "club@example.org",
                                            "--date", "Mon Jan 05 10:00:00 2026 UCT", "--message-file",
                                            files.file("message.txt")};
        options.insert(options.end(), extra.begin(), extra.end());
        return options;
    }

    static std::string withoutOption(std::vector<std::string>& options, const std::string& name)
    {
        for (size_t i = 0; i < options.size(); ++i)
            if (options[i] == name) {
                std::string value = options[i + 1];
                options.erase(options.begin() + static_cast<long>(i), options.begin() + static_cast<long>(i) + 2);
                return value;
            }
        return "";
    }

    static bool has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

    // The header block expected for the options of mailing(), with the blank line that ends it. A
    // test that changes the subject or adds a group can't compare against it.
    const std::string header = "Subject: News\r\nDate: Mon Jan 05 10:00:00 2026 UCT\r\nFrom: <club@example.org>\r\n\r\n";
    DataSource source;
    TempDir files{"outgoing-program"};
};

}

TEST_F(Program, TheExitStatusSaysWhatTheServerAccepted)
{
    // One behaviour of the server and what must follow from it, both in the server's own record
    // and in the program's exit status and messages.
    struct Case {
        const char* name;
        // As the cases use them, the first member is a pattern for recipients to refuse, the third
        // refuses the sender and the fourth refuses the message.
        SmtpCaptureOptions server;
        std::vector<std::string> accepted;
        // False for a refused message too, although its recipients were accepted before it.
        bool hasData;
        int status;
        const char* said;
    };
    // The exit status is 0 when everyone was accepted, 3 when only some were, and 1 when no
    // message was taken, whichever step the server refused.
    const Case cases[] = {
        {"every recipient accepted", {}, {"ann@example.com", "bob@example.com"}, true, 0,
         "outgoing: recipients accepted by the server: 2, refused: 0"},
        {"some recipients refused", {"^bob@", std::nullopt, false, false}, {"ann@example.com"}, true, 3,
         "outgoing: recipients accepted by the server: 1, refused: 1"},
        {"every recipient refused", {"@example", std::nullopt, false, false}, {}, false, 1,
         "box \"Error\": No recipient was accepted (2 refused); no message sent."},
        {"the sender refused", {"", std::nullopt, true, false}, {}, false, 1,
         "box \"Error\": The server refused MAIL FROM: 550 5.7.1 Sender refused"},
        {"the message refused", {"", std::nullopt, false, true}, {"ann@example.com", "bob@example.com"}, false, 1,
         "box \"Error\": The server refused the message: 554 5.6.0 Message refused"},
    };
    for (const Case& c : cases) {
        // A new capture for each case keeps the record to a single transaction, which the count
        // below relies on.
        SmtpCapture capture(c.server);
        ASSERT_TRUE(capture.running()) << capture.log();
        Outcome result = run(mailing(capture.port()));
        EXPECT_EQ(result.status, c.status) << c.name << "\n" << result.err;
        EXPECT_TRUE(has(result.err, c.said)) << c.name << "\n" << result.err;
        // Whenever the server took the message, refusals or not.
        EXPECT_EQ(has(result.err, "status: Mail process complete!"), c.status == 0 || c.status == 3) << c.name;
        // Expected in the failing cases as well: the trace reports the end of the mail thread
        // however the mailing went.
        EXPECT_TRUE(has(result.out, "Received mail-thread-completed message\n")) << c.name;
        std::vector<SmtpTransaction> all = capture.transactions();
        // An ASSERT leaves the test at once, so all[0] is never read from an empty list.
        ASSERT_EQ(all.size(), 1u) << c.name;
        EXPECT_EQ(all[0].recipients, c.accepted) << c.name;
        EXPECT_EQ(all[0].hasData, c.hasData) << c.name;
        if (c.hasData) {
            // Each line feed has become CR LF, the lone dot is back to a single one, and one more
            // CR LF follows the text of the message file.
            EXPECT_EQ(all[0].data, header + "Hello,\r\n.\r\nBye\r\n\r\n") << c.name;
        }
    }
}

TEST_F(Program, AConnectionDroppedHalfWayIsNoSuccess)
{
    // The replies cover the greeting, HELO and MAIL FROM. The third line read is the first RCPT
    // TO, and the connection is reset instead of answering it.
    FakeServer dropping(script({{sendBytes("220 fake\r\n"), expectLine(), sendBytes("250 hello\r\n"), expectLine(),
                                 sendBytes("250 ok\r\n"), expectLine(), resetConnection()}}));
    Outcome dropped = run(mailing(dropping.port()));
    EXPECT_EQ(dropped.status, 1) << dropped.err;
    // The error has to name the step that was under way when the connection went.
    EXPECT_TRUE(has(dropped.err, "in ADD_SMTP_RCPNT()")) << dropped.err;
    EXPECT_FALSE(has(dropped.err, "Mail process complete!"));
    // Shows that the reset really came after the first recipient was sent, and not at some earlier
    // step.
    EXPECT_TRUE(has(dropping.transcript(), "RCPT TO:<ann@example.com>\r\n"));
}

// The server may have taken a message whose reply never came: the run says
// so and exits with a status of its own, so nobody sends it twice blindly.
TEST_F(Program, AConnectionLostAfterTheEndOfDataIsAnUnknownOutcome)
{
    // After the greeting the replies answer HELO, MAIL FROM, two RCPT TO and DATA in turn. The
    // server then reads up to the line with the single dot and closes without the final reply.
    FakeServer dropping(script({{sendBytes("220 fake\r\n"), expectLine(), sendBytes("250 hello\r\n"), expectLine(),
                                 sendBytes("250 ok\r\n"), expectLine(), sendBytes("250 ok\r\n"), expectLine(),
                                 sendBytes("250 ok\r\n"), expectLine(), sendBytes("354 go\r\n"),
                                 expectText("\r\n.\r\n"), closeConnection()}}));
    Outcome result = run(mailing(dropping.port()));
    // Neither 0 nor 1 would be true here, since the client can't tell whether the message was
    // accepted.
    EXPECT_EQ(result.status, 4) << result.err;
    EXPECT_TRUE(has(result.err, "outgoing: outcome unknown: the connection ended after the whole message was sent, "
                                "before the server's reply; the message may have been delivered"))
        << result.err;
    // That claim would invite a second mailing to people who may already have the first.
    EXPECT_FALSE(has(result.err, "no message went out"));
    // The transcript holds the bytes as sent, so the end-of-data dot is visible after the blank
    // line.
    EXPECT_TRUE(has(dropping.transcript(), "Bye\r\n\r\n.\r\n"));
}

// --max-recipients splits the mailing; --refused-file lists what the server
// refused with its reply, one a line, for a follow-up.
TEST_F(Program, TheRecipientLimitAndTheRefusedAddressesFile)
{
    SmtpCapture capture({"^bob@", std::nullopt, false, false});
    ASSERT_TRUE(capture.running()) << capture.log();
    // A third member makes the split visible. With a limit of 1, ann fills the first transaction;
    // bob is tried in the second and refused, which uses up no place, so cy still fits into it.
    runSql(Database::SQLite, std::string("INSERT INTO ") + TABLE + " VALUES ('cy@example.com')");
    std::string refusedFile = files.file("refused.txt");
    Outcome result = run(mailing(capture.port(), {"--max-recipients", "1", "--refused-file", refusedFile}));
    EXPECT_EQ(result.status, 3) << result.err;
    EXPECT_TRUE(has(result.err, "outgoing: recipients accepted by the server: 2, refused: 1, in 2 transactions"))
        << result.err;
    // The file keeps the address and the server's full reply, while the capture's own record below
    // keeps only the address and the code.
    EXPECT_EQ(readFile(refusedFile), "bob@example.com 550 5.1.1 No such user here\n");
    std::vector<SmtpTransaction> all = capture.transactions();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].recipients, std::vector<std::string>{"ann@example.com"});
    EXPECT_EQ(all[1].recipients, std::vector<std::string>{"cy@example.com"});
    EXPECT_EQ(all[1].refused, std::vector<std::string>{"bob@example.com 550"});
    EXPECT_EQ(all[1].data, header + "Hello,\r\n.\r\nBye\r\n\r\n");

    // With --save the limit is stored, and the next run without the option keeps it.
    Outcome saving = run(mailing(capture.port(), {"--save", "--max-recipients", "1"}));
    EXPECT_EQ(saving.status, 3) << saving.err;
    Outcome stored = run(mailing(capture.port()));
    EXPECT_TRUE(has(stored.err, "outgoing: recipients accepted by the server: 2, refused: 1, in 2 transactions"))
        << stored.err;
    // Three runs of two transactions each. The third run gives 6 only if it read the stored limit
    // from the hive; without a limit it would have added one transaction and made 5.
    EXPECT_EQ(capture.transactions().size(), 6u);

    // A value that is no number is a usage error with status 2, not a failed mailing with status
    // 1.
    Outcome bad = run(mailing(capture.port(), {"--max-recipients", "many"}));
    EXPECT_EQ(bad.status, 2) << bad.err;
    EXPECT_TRUE(has(bad.err, "option '--max-recipients' takes a number from 0 to 9999999")) << bad.err;
}

TEST_F(Program, WhatTheTableAndTheQueryBuilderRefuse)
{
    // One capture serves all the cases, so that the count at the end shows how many of them
    // reached the server.
    SmtpCapture capture;
    ASSERT_TRUE(capture.running()) << capture.log();
    // SetUp only renews the usual table, so this one has to be cleared of an earlier run here.
    dropTable(Database::SQLite, "rc_pg_empty");
    runSql(Database::SQLite, "CREATE TABLE rc_pg_empty (email VARCHAR(100))");
    writeFile(files.file("empty.txt"), "");
    struct Case {
        const char* name;
        std::string option;
        std::string value;
        const char* said;
    };
    // These options are well formed and fail only once the program works with them, hence status 1
    // for every case and not the 2 of a bad option.
    const Case cases[] = {
        {"an empty table", "--table", "rc_pg_empty",
         "box \"Error (Table Contents)\": No data found in specified recipient (send-to) field."},
        {"a table the catalogue does not list", "--table", "rc_pg_nowhere",
         "outgoing: the data source lists no table 'rc_pg_nowhere'"},
        {"a column the table does not have", "--column", "phone",
         "outgoing: the table 'rc_pg_members' lists no column 'phone' (columns: email)"},
        {"an empty message", "--message-file", files.file("empty.txt"),
         "outgoing: Ok is not available: the message is empty"},
        // Connect names the one field it found empty.
        {"an empty SMTP server", "--server", "", "outgoing: Connect needs the SMTP server (--server)\n"},
        {"an empty data source", "--dsn", "", "outgoing: Connect needs the data source (--dsn)\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> options = mailing(capture.port());
        withoutOption(options, c.option);
        // An empty value is passed on as a real empty argument, so the program is told that the
        // server or data source is blank.
        options.insert(options.end(), {c.option, c.value});
        Outcome result = run(options);
        EXPECT_EQ(result.status, 1) << c.name << "\n" << result.err;
        EXPECT_TRUE(has(result.err, c.said)) << c.name << "\n" << result.err;
    }
    // Only the empty table got as far as the server, and no message went out.
    std::vector<SmtpTransaction> all = capture.transactions();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_FALSE(all[0].hasData);
}

TEST_F(Program, BadOptionsAreRefusedBeforeAnythingStarts)
{
    // One character more than the 79 the option takes.
    std::string longSubject(80, 's');
    struct Case {
        const char* name;
        std::vector<std::string> change;  // option name, then its new value ("" removes it)
        const char* said;
    };
    // Each case spoils one thing in an otherwise complete set of options, so the message can only
    // come from that change.
    const Case cases[] = {
        {"no column", {"--column", ""}, "outgoing: a mailing needs --column"},
        {"a subject too long for its field", {"--subject", longSubject}, "option '--subject' takes at most 79 characters"},
        {"a control character", {"--sender-name", "two\nlines"}, "option '--sender-name' holds a control character"},
        {"a message file that is not there", {"--message-file", "/nonexistent/message.txt"},
         "cannot read the message file '/nonexistent/message.txt'"},
        {"without --headless", {"--headless", ""}, "a mailing from the command line needs --headless"},
    };
    for (const Case& c : cases) {
        // The port only completes the options; the run is expected to end before any connection is
        // made.
        std::vector<std::string> options = mailing(25);
        // This option has no value, so withoutOption() would remove its neighbour as well.
        // mailing() puts it first, which makes erasing the first element right.
        if (c.change[0] == "--headless")
            options.erase(options.begin());
        else
            withoutOption(options, c.change[0]);
        // An empty new value means the option stays out altogether, unlike in the test above,
        // where it is passed as an empty argument.
        if (!c.change[1].empty())
            options.insert(options.end(), {c.change[0], c.change[1]});
        Outcome result = run(options);
        EXPECT_EQ(result.status, 2) << c.name << "\n" << result.err;
        EXPECT_TRUE(has(result.err, c.said)) << c.name << "\n" << result.err;
        // Not even the trace may have begun when the options are refused.
        EXPECT_TRUE(result.out.empty()) << c.name;
    }
    Outcome flag = run({"--headless", "--dry-run=yes"});
    EXPECT_EQ(flag.status, 2);
    EXPECT_TRUE(has(flag.err, "option '--dry-run' takes no value")) << flag.err;
}

TEST_F(Program, ADryRunListsTheClientsBytesWithoutContactingTheServer)
{
    // A real listening port, so that a connection made by mistake would be noticed by the last
    // check.
    FakeServer untouched({silence()});
    std::vector<std::string> options = mailing(untouched.port(), {"--dry-run", "--group", "Members"});
    // The message file is replaced by a dash, which makes the program read the text from its
    // standard input, given as the second argument of run().
    withoutOption(options, "--message-file");
    options.insert(options.end(), {"--message-file", "-"});
    Outcome result = run(options, "From standard input\n.hidden\n");
    EXPECT_EQ(result.status, 0) << result.err;
    // Standard output has to hold exactly the client's side of the session and nothing else. The
    // line .hidden appears as ..hidden, because SMTP doubles a leading dot, and the group name
    // becomes the To line.
    EXPECT_EQ(result.out, "HELO Rowcaster\r\nMAIL FROM: <club@example.org>\r\nRCPT TO:<ann@example.com>\r\n"
                          "RCPT TO:<bob@example.com>\r\nDATA\r\n"
                          "Subject: News\r\nDate: Mon Jan 05 10:00:00 2026 UCT\r\nFrom: <club@example.org>\r\n"
                          "To: Members\r\n\r\nFrom standard input\r\n..hidden\r\n\r\n.\r\nQUIT\r\n");
    // The trace went to standard error for the run.
    EXPECT_TRUE(has(result.err, "SELECT email FROM rc_pg_members\n")) << result.err;
    EXPECT_TRUE(has(result.err, "outgoing: dry run: 2 recipients listed; nothing was sent to an SMTP server"));
    EXPECT_FALSE(untouched.accepted());
}

// The program as a user runs it against a provider: Postfix with STARTTLS on
// its submission port and implicit TLS on its smtps port, signed on with a
// password from the environment or a token from a command.
TEST_F(Program, OverTlsWithASignOnTheMessageArrivesAtEveryRecipient)
{
    std::string why;
    // Gives null and a reason when no such server can be had; the macro then decides between
    // skipping and failing.
    PostfixServer* postfix = PostfixServer::shared(PostfixOptions{}, &why);
    if (!postfix)
        ROWCASTER_SKIP_OR_FAIL(why);
    // A stand-alone shell command that prints the token, as a user's own token helper would.
    const std::string token = std::string("echo ") + postfix->sasl().oauthToken();
    struct Case {
        const char* name;
        int port;
        std::vector<std::string> options;
        std::string password;
    } cases[] = {
        {"STARTTLS, PLAIN", postfix->submissionPort(), {"--security", "starttls", "--auth", "plain"},
         postfix->sasl().password()},
        {"implicit TLS, automatic with a token", postfix->smtpsPort(),
         {"--security", "tls", "--auth", "auto", "--oauth-token-command", token}, ""},
    };
    // The list of relayed messages may already hold some from before this test, so counting starts
    // from its present length.
    size_t relayedBefore = postfix->relayed(0, 0).size();
    for (const Case& c : cases) {
        std::vector<std::string> options = mailing(c.port, c.options);
        withoutOption(options, "--subject");
        // The case's name serves as the subject, which is how its message is picked out of the
        // relayed ones below.
        options.insert(options.end(), {"--subject", c.name, "--ca-file", testPki().caFile, "--smtp-user",
                                       postfix->sasl().user()});
        Outcome result = run(options, "", c.password);
        EXPECT_EQ(result.status, 0) << c.name << "\n" << result.err;
        EXPECT_TRUE(has(result.err, "outgoing: recipients accepted by the server: 2, refused: 0")) << result.err;
        // Neither the trace nor the status texts may show what the program signed on with.
        EXPECT_FALSE(has(result.out + result.err, postfix->sasl().oauthToken())) << c.name;
        // An empty string is found in any text, so without this condition the token case would
        // fail the check.
        if (!c.password.empty()) {
            EXPECT_FALSE(has(result.out + result.err, c.password)) << c.name;
        }
        // The number to wait for grows by one with each case, since each run sends a single
        // message.
        std::vector<SmtpTransaction> all = postfix->relayed(++relayedBefore);
        // Searched by subject, because the list also holds messages relayed earlier.
        auto relayed = std::find_if(all.begin(), all.end(), [&](const SmtpTransaction& t) {
            return has(t.data, std::string("Subject: ") + c.name + "\r\n");
        });
        // Stops the test before the end iterator could be dereferenced.
        ASSERT_NE(relayed, all.end()) << c.name << "\n" << postfix->log();
        std::vector<std::string> recipients = relayed->recipients;
        // The order in which the recipients were relayed is not under test, so it is evened out
        // before comparing.
        std::sort(recipients.begin(), recipients.end());
        EXPECT_EQ(recipients, (std::vector<std::string>{"ann@example.com", "bob@example.com"})) << c.name;
        // Only the end is compared: a mail server on the way adds header lines of its own, which
        // would break a comparison with header.
        EXPECT_TRUE(relayed->data.ends_with("\r\n\r\nHello,\r\n.\r\nBye\r\n\r\n")) << relayed->data;
    }
}

// Postfix capping a transaction at 3 recipients: ten addresses go out in
// four transactions on one session, each address accepted once.
TEST_F(Program, PostfixsRecipientLimitIsFollowedWithNewTransactions)
{
    std::string why;
    PostfixOptions options;
    // With ten addresses this gives transactions of 3, 3, 3 and 1, the four the program has to
    // report. No --max-recipients is passed, so the split has to follow from the server's
    // refusals.
    options.recipientLimit = 3;
    PostfixServer* postfix = PostfixServer::shared(options, &why);
    if (!postfix)
        ROWCASTER_SKIP_OR_FAIL(why);
    dropTable(Database::SQLite, "rc_pg_many");
    runSql(Database::SQLite, "CREATE TABLE rc_pg_many (email VARCHAR(100))");
    std::vector<std::string> addresses;
    for (int i = 1; i <= 10; ++i) {
        addresses.push_back("member" + std::to_string(i) + "@example.com");
        runSql(Database::SQLite, "INSERT INTO rc_pg_many VALUES ('" + addresses.back() + "')");
    }
    size_t relayedBefore = postfix->relayed(0, 0).size();
    std::vector<std::string> runOptions = mailing(postfix->submissionPort(), {"--security", "starttls", "--auth", "plain",
                                                                             "--ca-file", testPki().caFile,
                                                                             "--smtp-user", postfix->sasl().user()});
    withoutOption(runOptions, "--table");
    runOptions.insert(runOptions.end(), {"--table", "rc_pg_many"});
    Outcome result = run(runOptions, "", postfix->sasl().password());
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(has(result.err, "outgoing: recipients accepted by the server: 10, refused: 0, in 4 transactions"))
        << result.err;
    // Postfix relays each transaction on its own; gather what arrived behind it.
    std::vector<std::string> relayed;
    // Relaying goes on after the program has ended, so the list is read again until all ten
    // recipients are there, at most 20 times. A shortfall then shows in the comparison below
    // instead of as an endless wait.
    for (int attempt = 0; attempt < 20 && relayed.size() < addresses.size(); ++attempt) {
        // Every attempt reads the whole list again, so what the last one gathered would otherwise
        // be counted twice.
        relayed.clear();
        std::vector<SmtpTransaction> all = postfix->relayed(relayedBefore + 4, 500);
        // Skips what was relayed before this run.
        for (size_t i = relayedBefore; i < all.size(); ++i)
            relayed.insert(relayed.end(), all[i].recipients.begin(), all[i].recipients.end());
    }
    std::sort(relayed.begin(), relayed.end());
    // Both sides need the same order, and creation order won't do: as text, member10@ sorts before
    // member1@. Comparing whole lists also catches an address that arrived twice.
    std::sort(addresses.begin(), addresses.end());
    EXPECT_EQ(relayed, addresses) << postfix->log();
    dropTable(Database::SQLite, "rc_pg_many");
}

TEST_F(Program, AFailingTokenCommandEndsTheRunBeforeAnySignOn)
{
    // The scripted session offers XOAUTH2 only after TLS is up, when the client has to greet
    // again. The next thing expected is QUIT, so an AUTH command would not fit the script.
    FakeServer server(script({{sendBytes("220 fake\r\n"), expectText("EHLO Rowcaster\r\n"),
                               sendBytes("250-fake\r\n250 STARTTLS\r\n"), expectText("STARTTLS\r\n"),
                               sendBytes("220 Ready\r\n"), startTls(testPki().serverCert, testPki().serverKey),
                               expectText("EHLO Rowcaster\r\n"), sendBytes("250-fake\r\n250 AUTH XOAUTH2\r\n"),
                               expectText("QUIT\r\n"), sendBytes("221 Bye\r\n")}}));
    // The command prints something that looks like a token and still fails, so the test covers
    // both that the output goes unused and that the exit status is reported.
    Outcome result = run(mailing(server.port(), {"--security", "starttls", "--ca-file", testPki().caFile, "--auth",
                                                 "xoauth2", "--smtp-user", "club", "--oauth-token-command",
                                                 "echo secret-token; exit 4"}));
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_TRUE(has(result.err, "box \"Error\": No sign-on to the SMTP server: the OAuth token command failed with "
                                "exit status 4"))
        << result.err;
    // The output of a failed command must not turn up in the error text either.
    EXPECT_FALSE(has(result.out + result.err, "secret-token"));
    // The complete list of what the client sent: no AUTH line, and a proper QUIT instead of a
    // dropped connection.
    EXPECT_EQ(server.transcript(), "EHLO Rowcaster\r\nSTARTTLS\r\nEHLO Rowcaster\r\nQUIT\r\n");
}

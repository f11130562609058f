// Whole mailings to a real Postfix over STARTTLS (submission) and implicit
// TLS (smtps), signed on with each SASL mechanism its dovecot offers: the
// command-line run in-process, as `outgoing --headless` runs it, with the mail
// security record set as the settings leave it. What Postfix relays to its
// capture server is what arrived.
#include "common/mail_security.h"
#include "common/odbc_access.h"
#include "outgoing/headless_mailing.h"
#include "outgoing/outgoing_window.h"
#include "outgoing/tests/outgoing_ui.h"
#include "tests/fixtures/databases.h"
#include "tests/fixtures/postfix_server.h"
#include "tests/fixtures/test_pki.h"
#include "platform/net/net.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

const char* const TABLE = "rc_sm_members";
const char* const DATE = "Mon Jan 05 10:00:00 2026 UCT";
// Kept in sorted order, because the test sorts the recipients that arrive and compares them with
// this list directly.
const std::vector<std::string> MEMBERS = {"ann@example.org", "bob@example.net", "cy@example.com"};

struct Choices {
    const char* security;
    const char* method;
    bool token;  // sign on with the OAuth token command instead of the password
};

// mail() runs one complete mailing against the server, and arrived() then looks for its result
// among the messages the server has relayed on. Options, security record and port override are
// process-wide, so TearDown clears them for the tests that follow.
class SecureMailing : public testing::Test {
protected:
    void SetUp() override
    {
        ROWCASTER_REQUIRE_DATABASE(Database::SQLite, source);
        std::string why;
        // The server is shared and the fixture holds a plain pointer to it, so TearDown does not
        // stop it. When it is not available, the reason goes into the skip or failure text.
        postfix = PostfixServer::shared(PostfixOptions{}, &why);
        if (!postfix)
            ROWCASTER_SKIP_OR_FAIL(why);
        dropTable(Database::SQLite, TABLE);
        runSql(Database::SQLite, std::string("CREATE TABLE ") + TABLE + " (email VARCHAR(100))");
        for (const std::string& member : MEMBERS)
            runSql(Database::SQLite, std::string("INSERT INTO ") + TABLE + " VALUES ('" + member + "')");
    }
    void TearDown() override
    {
        setServerPortOverride(0);
        mailingOptions = MailingOptions{};
        // Writing a terminator into the first byte makes each setting an empty string; the bytes
        // behind it stay.
        for (char* text : {connectionSecurity, signOnMethod, caFile, oauthTokenCommand, signOnUser, signOnPassword})
            text[0] = '\0';
    }

    int portFor(const Choices& c) const
    {
        // Just the exact text "TLS" selects the implicit TLS port; any other value, such as
        // "STARTTLS", goes to the submission port.
        return strcmp(c.security, "TLS") == 0 ? postfix->smtpsPort() : postfix->submissionPort();
    }

    // The command-line run in-process, the record set once the program has
    // loaded its settings, as the options would set it.
    int mail(const Choices& c, const std::string& subject, const std::string& password)
    {
        std::string file = files.file("message.txt");
        // The line with a single dot is there because a dot alone ends the message in SMTP. Unless
        // it is escaped on the way out, the text would stop after "Hello,".
        writeFile(file, "Hello,\n.\nthe garden opens.\n");
        mailingOptions.table = TABLE;
        mailingOptions.column = "email";
        mailingOptions.subject = subject.c_str();
        mailingOptions.returnAddress = "club@example.org";
        mailingOptions.messageFile = file.c_str();
        mailingOptions.date = DATE;
        std::string problem;
        EXPECT_TRUE(prepareMailing(true, &problem)) << problem;
        OutgoingProgram program;
        snprintf(connectionSecurity, sizeof connectionSecurity, "%s", c.security);
        snprintf(signOnMethod, sizeof signOnMethod, "%s", c.method);
        snprintf(caFile, sizeof caFile, "%s", testPki().caFile.c_str());
        snprintf(signOnUser, sizeof signOnUser, "%s", postfix->sasl().user());
        // One credential is set and the other left empty: a token case has no password to fall
        // back on, and a password case has no token command.
        snprintf(signOnPassword, sizeof signOnPassword, "%s", c.token ? "" : password.c_str());
        snprintf(oauthTokenCommand, sizeof oauthTokenCommand, "%s",
                 c.token ? (std::string("echo ") + postfix->sasl().oauthToken()).c_str() : "");
        // The override has to be in place before runMailing connects, and it depends on the
        // security chosen for this case.
        setServerPortOverride(portFor(c));
        SetDlgItemText(program.window, IDC_SMTP_SERVER, "127.0.0.1");
        SetDlgItemText(program.window, IDC_DSN, source.name.c_str());
        SetDlgItemText(program.window, IDC_DS_USER_ID, source.userId.c_str());
        SetDlgItemText(program.window, IDC_DS_PASSWORD, source.password.c_str());
        int status = runMailing(program.window);
        program.join();
        return status;
    }

    // The relayed transaction with this subject, waiting for it a while.
    std::optional<SmtpTransaction> arrived(const std::string& subject, int timeoutMs = 10000) const
    {
        // Asks for one message more than the test has already counted, so the call waits for a new
        // arrival and does not return at once with the earlier ones.
        std::vector<SmtpTransaction> all = postfix->relayed(relayedSoFar + 1, timeoutMs);
        for (const SmtpTransaction& t : all)
            if (t.data.find("Subject: " + subject + "\r\n") != std::string::npos)
                return t;
        return std::nullopt;
    }

    std::string failure() const { return "Postfix's log (" + postfix->logPath() + "):\n" + postfix->log(); }

    UiSession session{240};
    TempDir files{"outgoing-secure-mailing"};
    DataSource source;
    PostfixServer* postfix = nullptr;
    size_t relayedSoFar = 0;
};

}

TEST_F(SecureMailing, TheMessageArrivesWholeAtEveryRecipientWithEachMechanism)
{
    // The xoauth2 and oauthbearer cases sign on with the token and the other named mechanisms with
    // the password. The "auto" setting is tried with both over STARTTLS.
    const Choices cases[] = {
        {"STARTTLS", "plain", false},       {"STARTTLS", "login", false},      {"STARTTLS", "cram-md5", false},
        {"STARTTLS", "scram-sha-256", false}, {"STARTTLS", "xoauth2", true},   {"STARTTLS", "oauthbearer", true},
        {"STARTTLS", "auto", false},        {"STARTTLS", "auto", true},        {"TLS", "plain", false},
        {"TLS", "login", false},            {"TLS", "scram-sha-256", false},   {"TLS", "oauthbearer", true},
        {"TLS", "auto", false},
    };
    for (const Choices& c : cases) {
        std::string subject = std::string("News over ") + c.security + " with " + c.method + (c.token ? " token" : "");
        SCOPED_TRACE(subject);
        int status = mail(c, subject, postfix->sasl().password());
        EXPECT_EQ(status, 0) << failure();
        std::optional<SmtpTransaction> relayed = arrived(subject);
        ASSERT_TRUE(relayed) << failure();
        // Asking for zero messages with no waiting time returns what has been relayed up to now;
        // its size is the base from which the next case waits for one more.
        relayedSoFar = postfix->relayed(0, 0).size();
        // Postfix relays the recipients in an order of its own, and adds its
        // own header lines (Received:, Message-Id:) to the message.
        std::vector<std::string> recipients = relayed->recipients;
        std::sort(recipients.begin(), recipients.end());
        EXPECT_EQ(recipients, MEMBERS);
        EXPECT_EQ(relayed->mailFrom, "club@example.org");
        for (const std::string& line : {"Subject: " + subject + "\r\n", std::string("Date: ") + DATE + "\r\n",
                                       std::string("From: <club@example.org>\r\n")})
            EXPECT_NE(relayed->data.find(line), std::string::npos) << line << relayed->data;
        // The first CR LF pair ends the last header line and the second is the blank line before
        // the body. The file's three lines follow with CR LF, the lone dot included, and then one
        // more empty line.
        const std::string body = "\r\n\r\nHello,\r\n.\r\nthe garden opens.\r\n\r\n";
        // Without this check a shorter message would make the unsigned subtraction below wrap
        // round, and substr would throw.
        ASSERT_GE(relayed->data.size(), body.size());
        EXPECT_EQ(relayed->data.substr(relayed->data.size() - body.size()), body);
    }
}

TEST_F(SecureMailing, AWrongPasswordIsReportedWithThePostfixReplyAndNothingIsSent)
{
    std::string subject = "Never relayed";
    int status = mail({"STARTTLS", "plain", false}, subject, "wrong-password");
    EXPECT_EQ(status, EXIT_ERROR_SHOWN);
    const std::string said = "No sign-on to the SMTP server: the server refused it: 535 ";
    std::string shown;
    // The password must not show up in the error box, and the same text has to be on the status
    // line too, so the box is kept for both checks. The search goes by the start of the text, as
    // the rest of the reply is the server's own wording.
    for (const headless::BoxRecord& box : headless::boxes())
        if (box.info.text.rfind(said, 0) == 0)
            shown = box.info.text;
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.find("wrong-password"), std::string::npos) << shown;
    std::vector<std::string> statuses = headless::statusTexts();
    EXPECT_TRUE(std::find(statuses.begin(), statuses.end(), shown) != statuses.end());
    // A message that must not come can just be waited for; 1.5 seconds is used in place of the ten
    // that an expected message gets.
    EXPECT_FALSE(arrived(subject, 1500));
}

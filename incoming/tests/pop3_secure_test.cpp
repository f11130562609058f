// The POP3 session beyond the classic dialogue. Against the real dovecot
// (TLS required, every mechanism, the test CA): POP3S and STLS with each
// sign-on, storing rows and leaving messages as a plain session does, and the
// refusals a real server gives. Against the scripted server: what a real
// server will not do (no STLS, a reply injected after STLS, a certificate for
// another name), each ending before a credential goes out.
#include "common/mail_security.h"
#include "common/odbc_access.h"
#include "common/reply_reader.h"
#include "common/test_hooks.h"
#include "common/server_connection.h"
#include "incoming/incoming_settings.h"
#include "incoming/message_processor.h"
#include "incoming/pop3_session.h"
#include "tests/fixtures/databases.h"
#include "tests/fixtures/dovecot_server.h"
#include "tests/fixtures/fake_server.h"
#include "tests/fixtures/test_pki.h"
#include "incoming/tests/secure_mailbox_test.h"
#include "tests/support/recording_sink.h"
#include "tests/support/trace_capture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Both fixtures call popSession on the program's global settings and sessionSocket, so each case
// rewrites the connection settings through setRecord before it starts a session. The dovecot tests
// also reset and seed the mailbox, then judge a session by its return value, the recorded boxes
// and statuses, the trace, and what is left in the mailbox or stored in the table. The scripted
// tests replace the mailbox with a FakeServer and compare the exact bytes the client sent. The
// sink and trace are created inside each case, after the setup, so they hold one session's events
// only.
int deleteAfter = 1;
// Returning 0 keeps messages that are no submission, while deleteAfter at 1 removes stored
// submissions. The success test relies on this difference to tell its two messages apart.
int deleteNonFormMessages() { return 0; }
int deleteAfterProcessing() { return deleteAfter; }

struct Record {
    const char* security;  // "TLS", "STARTTLS", ""
    const char* method;    // as on the command line
    // The empty default lets a case name only security and method; an empty command means that no
    // token is configured.
    std::string tokenCommand = "";
};

// Writes all five settings on each call, empty ones included, so a token command or CA file from
// the previous case cannot carry over into the next.
void setRecord(const Record& record, const std::string& ca, int port)
{
    set(connectionSecurity, record.security);
    set(signOnMethod, record.method);
    set(oauthTokenCommand, record.tokenCommand);
    set(caFile, ca);
    set(serverPort, std::to_string(port));
}

std::string submission(const std::string& name)
{
    // The table name must match the one given to the Pop3SecureDovecot constructor and the one
    // used in the SQL of the tests.
    return formSubmission("tls_guests", name);
}

class Pop3SecureDovecot : public SecureMailboxTest {
protected:
    Pop3SecureDovecot() : SecureMailboxTest("tls_guests") {}
    // The base fixture supplies the execute function; the two delete options come from the
    // functions at the top of this file.
    ProcessorBindings bindings(int (*execute)(const char*, int, const char* const*)) override
    {
        return {tableExists, execute, deleteNonFormMessages, deleteAfterProcessing};
    }

    // Only "TLS" needs the port that starts with a handshake. "STARTTLS" opens in clear text on
    // the ordinary port and upgrades there.
    int portFor(const Record& record) const
    {
        // Converting to std::string makes == compare the characters; on two const char pointers it
        // would compare addresses.
        return std::string(record.security) == "TLS" ? mailbox->pop3sPort() : mailbox->port();
    }
};

TEST_F(Pop3SecureDovecot, EachSecurityAndSignOnStoresTheRowsAndLeavesWhatAPlainSessionLeaves)
{
    // The doubled backslash leaves \n for the shell's printf to expand, so the command prints the
    // token followed by a line end.
    const std::string token = std::string("printf '") + "rowcaster-token-7f3a" + "\\n'";
    // Nine sign-ons for each security. "auto" is there twice, without and with a token command,
    // because the token is one of the things it can choose from.
    const Record cases[] = {
        {"TLS", "user"},          {"TLS", "plain"},          {"TLS", "login"},
        {"TLS", "cram-md5"},      {"TLS", "scram-sha-256"},  {"TLS", "oauthbearer", token},
        {"TLS", "xoauth2", token}, {"TLS", "auto"},          {"TLS", "auto", token},
        {"STARTTLS", "user"},     {"STARTTLS", "plain"},     {"STARTTLS", "login"},
        {"STARTTLS", "cram-md5"}, {"STARTTLS", "scram-sha-256"}, {"STARTTLS", "oauthbearer", token},
        {"STARTTLS", "xoauth2", token}, {"STARTTLS", "auto"}, {"STARTTLS", "auto", token},
    };
    for (const Record& c : cases) {
        SCOPED_TRACE(std::string(c.security) + " " + c.method + (c.tokenCommand.empty() ? "" : " with a token"));
        // Without this, the row stored by the previous case would still be there and the
        // single-row check below could not show what this session stored.
        ASSERT_TRUE(runSql(Database::SQLite, "DELETE FROM tls_guests"));
        mailbox->emptyMailbox();
        mailbox->seedMessage(submission("Ann"));
        // The returned name identifies this message later in remainingMessages.
        std::string letter = mailbox->seedMessage("From: friend@example.org\nSubject: hello\n\njust a letter\n");
        setRecord(c, testPki().caFile, portFor(c));
        RecordingSink sink;
        TraceCapture trace;

        EXPECT_EQ(popSession(popServerName, &sessionSocket), 1) << trace.text() << mailbox->log();

        EXPECT_TRUE(sink.boxes().empty()) << trace.text();
        EXPECT_EQ(querySql(Database::SQLite, "SELECT name FROM tls_guests"), (SqlRows{{"Ann"}}));
        // Exactly the letter is left: the submission was deleted after its row was stored, and the
        // letter was kept as a non-form message.
        EXPECT_EQ(mailbox->remainingMessages(), std::vector<std::string>{letter});
        // Expected for STARTTLS as well, so a session that silently carried on in clear text would
        // fail here.
        EXPECT_TRUE(trace.contains("TLS with 127.0.0.1 established\n")) << trace.text();
        expectNoSecretIn(trace.text());
        // popSession has to close the connection and reset the caller's socket variable itself,
        // after success as after failure.
        EXPECT_EQ(sessionSocket, INVALID_SOCKET);
    }
}

TEST_F(Pop3SecureDovecot, RefusalsAndFailuresEndTheSessionWithTheirReasonAndNoSecret)
{
    // An empty password means the mailbox's real one. authSent is false where the session ends
    // before any AUTH command, and also for USER/PASS, which signs on without one. The failing
    // token command prints a token before it exits with status 3, so the case shows that the exit
    // status decides and the output is not used.
    struct Case {
        const char* what;
        Record record;
        std::string password;
        std::string ca;
        std::string shown;  // status line and error box
        bool authSent;
    } cases[] = {
        {"wrong password, PLAIN", {"TLS", "plain"}, "not-the-password", testPki().caFile,
         "Sign-on refused: -ERR [AUTH] Authentication failed.", true},
        {"wrong password, SCRAM", {"STARTTLS", "scram-sha-256"}, "not-the-password", testPki().caFile,
         "Sign-on refused: -ERR [AUTH] Authentication failed.", true},
        {"wrong password, USER/PASS", {"STARTTLS", "user"}, "not-the-password", testPki().caFile,
         "Password Rejected: -ERR [AUTH] Authentication failed.", false},
        {"wrong CA", {"TLS", "plain"}, "", testPki().otherCaFile,
         "Secure connection to 127.0.0.1 failed: certificate verify failed: unable to get local issuer certificate",
         false},
        {"wrong CA after STLS", {"STARTTLS", "user"}, "", testPki().otherCaFile,
         "Secure connection to 127.0.0.1 failed: certificate verify failed: unable to get local issuer certificate",
         false},
        {"failing token command", {"TLS", "oauthbearer", "echo rowcaster-token-7f3a; exit 3"}, "", testPki().caFile,
         "Sign-on failed: the OAuth token command failed with exit status 3", false},
        {"token command printing nothing", {"STARTTLS", "xoauth2", "true"}, "", testPki().caFile,
         "Sign-on failed: the OAuth token command printed no token", false},
        {"wrong token", {"TLS", "xoauth2", "printf 'not-the-token\\n'"}, "", testPki().caFile,
         "Sign-on refused: -ERR [AUTH] Authentication failed. (the server refused the OAuth token (status 401))",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mailbox->emptyMailbox();
        // A valid submission, which a successful session would store and delete; finding it
        // afterwards shows that the refused session left the mailbox alone.
        std::string kept = mailbox->seedMessage(submission("Bea"));
        setRecord(c.record, c.ca, portFor(c.record));
        // The real password is put back right after the session, ahead of the ASSERT below, which
        // would leave the test early and skip the restore.
        if (!c.password.empty())
            set(popServerPassword, c.password);
        RecordingSink sink;
        TraceCapture trace;

        EXPECT_EQ(popSession(popServerName, &sessionSocket), 0) << trace.text();

        set(popServerPassword, mailbox->password());
        std::vector<ReportEvent> boxes = sink.boxes();
        ASSERT_EQ(boxes.size(), 1u) << trace.text();
        EXPECT_EQ(boxes[0], errorBoxEvent(c.shown));
        std::vector<std::string> statuses = sink.statuses();
        EXPECT_EQ(statuses.back(), c.shown);
        // The space after AUTH matters: the server's "-ERR [AUTH] ..." reply is traced too, and it
        // must not count as a command sent.
        EXPECT_EQ(trace.contains("AUTH "), c.authSent) << trace.text();
        expectNoSecretIn(trace.text());
        EXPECT_EQ(mailbox->remainingMessages(), std::vector<std::string>{kept});
        EXPECT_EQ(sessionSocket, INVALID_SOCKET);
    }
}

// Scripted servers: the whole transcript shows that nothing but the
// commands before the failure went out.
class Pop3SecureFaults : public ::testing::Test {
protected:
    // The user id and password set here are what the LOGIN transcript and the search for the
    // password in the trace depend on.
    void SetUp() override
    {
        setReplyTimeoutForTests(5);
        set(popServerName, "127.0.0.1");
        set(popServerUserId, "rowcaster");
        set(popServerPassword, "secret");
    }
    void TearDown() override
    {
        // The settings are global, so they are cleared here to keep a later test from inheriting
        // this one's security or sign-on method.
        clearMailSecurityRecord();
        resetTestHooks();
    }
};

// A POP3 server speaks first, so the scripts send this before they expect a command; under "TLS"
// it comes after the handshake.
const std::string GREETING = "+OK fake POP3 ready\r\n";

TEST_F(Pop3SecureFaults, FailuresBeforeTheSignOnSendNoCredential)
{
    const TestPki& pki = testPki();
    // transcript is all that the client may have sent by the time it gives up. For the injected
    // reply, both lines go out in one send, so the second is already waiting in clear text when
    // the handshake is due; accepting it would treat unprotected data as part of the TLS session.
    // The wrong certificate leaves an empty transcript, because the handshake fails before any
    // command.
    struct Case {
        const char* what;
        Record record;
        std::vector<FakeStep> steps;
        std::string transcript;
        std::string shown;
    } cases[] = {
        {"STLS not offered",
         {"STARTTLS", "user"},
         {sendBytes(GREETING), expectText("CAPA\r\n"), sendBytes("+OK\r\nUSER\r\nSASL PLAIN\r\n.\r\n"), silence()},
         "CAPA\r\n",
         "Secure connection to 127.0.0.1 failed: the server does not offer STLS"},
        {"STLS refused",
         {"STARTTLS", "plain"},
         {sendBytes(GREETING), expectText("CAPA\r\n"), sendBytes("+OK\r\nSTLS\r\n.\r\n"), expectText("STLS\r\n"),
          sendBytes("-ERR not now\r\n"), silence()},
         "CAPA\r\nSTLS\r\n",
         "Secure connection to 127.0.0.1 failed: the server refused STLS: -ERR not now"},
        {"reply injected after STLS",
         {"STARTTLS", "user"},
         {sendBytes(GREETING), expectText("CAPA\r\n"), sendBytes("+OK\r\nSTLS\r\n.\r\n"), expectText("STLS\r\n"),
          sendBytes("+OK begin TLS\r\n+OK injected\r\n"), startTls(pki.serverCert, pki.serverKey)},
         "CAPA\r\nSTLS\r\n",
         "Secure connection to 127.0.0.1 failed: the server sent data before the TLS handshake; connection refused"},
        {"certificate for another name",
         {"TLS", "plain"},
         {startTls(pki.otherNameCert, pki.otherNameKey), sendBytes(GREETING), silence()},
         "",
         "Secure connection to 127.0.0.1 failed: certificate verify failed: IP address mismatch"},
        {"automatic on a plain connection offered only clear-text mechanisms",
         {"", "auto"},
         {sendBytes(GREETING), expectText("CAPA\r\n"), sendBytes("+OK\r\nSASL PLAIN LOGIN\r\n.\r\n"), silence()},
         "CAPA\r\n",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The server has to exist before setRecord, which needs its port.
        FakeServer server(c.steps);
        setRecord(c.record, pki.caFile, server.port());
        RecordingSink sink;
        TraceCapture trace;

        EXPECT_EQ(popSession(popServerName, &sessionSocket), 0);

        EXPECT_EQ(sessionSocket, INVALID_SOCKET);
        // An exact comparison, so one extra command, such as USER after a refused STLS, fails the
        // case.
        EXPECT_EQ(server.transcript(5000), c.transcript);
        std::vector<ReportEvent> boxes = sink.boxes();
        ASSERT_EQ(boxes.size(), 1u) << trace.text();
        // An empty shown marks the case where only the start of the message is fixed; rfind with
        // position 0 matches nowhere but at the beginning.
        if (!c.shown.empty())
            EXPECT_EQ(boxes[0], errorBoxEvent(c.shown));
        else
            EXPECT_EQ(boxes[0].text.rfind("Sign-on failed: ", 0), 0u) << boxes[0].text;
        EXPECT_EQ(trace.text().find("secret"), std::string::npos) << trace.text();
    }
}

TEST_F(Pop3SecureFaults, AuthAnswersEachChallengeLineAndHidesItInTheTrace)
{
    // LOGIN has no initial response: the server asks twice, base64 "Username:" and "Password:".
    FakeServer server({sendBytes(GREETING), expectText("CAPA\r\n"), sendBytes("+OK\r\nSASL LOGIN\r\n.\r\n"),
                       expectText("AUTH LOGIN\r\n"), sendBytes("+ VXNlcm5hbWU6\r\n"), expectLine(),
                       sendBytes("+ UGFzc3dvcmQ6\r\n"), expectLine(), sendBytes("+OK signed on\r\n"),
                       expectText("STAT\r\n"), sendBytes("+OK 0 0\r\n"), expectText("QUIT\r\n"),
                       sendBytes("+OK bye\r\n"), silence()});
    // An explicitly chosen "login" is carried out on a plain connection, whereas "auto" in the
    // test above refuses to pick a clear-text mechanism there.
    setRecord({"", "login"}, "", server.port());
    RecordingSink sink;
    TraceCapture trace;

    // The scripted STAT reply reports no messages, so the session goes straight from sign-on to
    // QUIT and needs no processor or table.
    EXPECT_EQ(popSession(popServerName, &sessionSocket), 1) << trace.text();

    // The two lines after AUTH LOGIN are the user id and the password from SetUp in base64, each
    // sent only in answer to its own challenge.
    EXPECT_EQ(server.transcript(5000), "CAPA\r\nAUTH LOGIN\r\ncm93Y2FzdGVy\r\nc2VjcmV0\r\nSTAT\r\nQUIT\r\n");
    // The server's challenges are traced as they came, but both answers are replaced, since base64
    // is readable by anyone. The user id is hidden along with the password.
    EXPECT_TRUE(trace.contains("AUTH LOGIN\n+ VXNlcm5hbWU6\n<hidden>\n+ UGFzc3dvcmQ6\n<hidden>\n+OK signed on\n"))
        << trace.text();
    EXPECT_TRUE(sink.boxes().empty());
}

}

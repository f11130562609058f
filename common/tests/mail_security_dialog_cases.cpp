// The mail server security dialog of one program, opened from its Options
// menu and driven in process through the headless front-end as a person
// drives it: what it shows, the help of each field, the default port that
// follows the security, what OK refuses and what it stores. Compiled into
// each program's frame test, which describes its program in programUnderTest.
#include "common/mail_security.h"
#include "common/mail_security_dialog.h"
#include "common/tests/frame_cases.h"
#include "common/tests/frame_dialog_fixture.h"
#include "tests/support/trace_capture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Opens one program's dialog by its menu command and checks its controls, its status texts and the
// record it edits against values picked by program name. The record is a set of process-wide
// buffers, so it is emptied before the frame starts and again at tear-down. Each test starts its
// own frame on a second thread, and the helpers wait for the front-end to go idle after each
// action before anything is compared. Choices are made by list index, while the record holds
// words, such as index 2 of the security list for "TLS".
constexpr const char* DIALOG_CAPTION = "Mail Server Security";

// What each program's dialog offers, as its user sees it.
struct Expected {
    // Stands for an empty port both without security and under STARTTLS; only implicit TLS, index
    // 2 of the security list, switches to tlsPort.
    int plainPort;
    int tlsPort;
    // Entry 0 of the sign-on methods, the one shown while the record is empty; the seven entries
    // after it are the same for each program.
    const char* classicLabel;
    // Whether the dialog has a user and a password field of its own. Where false, item() must give
    // null for both, and the tests neither type into them nor tab to them.
    bool ownCredentials;
    // The protocols offered and the plain and TLS port of the second one;
    // empty: one protocol, no choice shown.
    std::vector<std::string> protocols = {};
    // Read only after a test has found protocols non-empty, so the zeros left for a program
    // without the choice are not compared with anything.
    int otherPlainPort = 0;
    int otherTlsPort = 0;
};

Expected expected()
{
    // Any name but "outgoing" gets the second set, so a further program with other ports or labels
    // needs a branch of its own here.
    if (strcmp(programUnderTest.frame.name, "outgoing") == 0)
        return {25, 465, "None", true};
    return {110, 995, "USER/PASS", false, {"POP3", "IMAP"}, 143, 993};
}

void clearRecord()
{
    // A terminator in the first byte is enough to make each buffer an empty string. A field added
    // to the record belongs in this list too, or its value carries over from one test to the next.
    for (char* field : {serverPort, connectionSecurity, caFile, signOnMethod, oauthTokenCommand, signOnUser,
                        signOnPassword})
        field[0] = '\0';
}

class MailSecurityDialog : public FrameDialogTest {
protected:
    void SetUp() override
    {
        // FrameDialogTest has no SetUp of its own, so the UiTest one is called directly. It comes
        // before startFrame, which already looks for the main window through the headless
        // front-end.
        UiTest::SetUp();
        startFrame(programUnderTest.frame, programUnderTest.caption, clearRecord);
    }
    void open() { openFromMenu(IDM_MAIL_SECURITY, DIALOG_CAPTION); }

    // As a member it is built before SetUp and destroyed after TearDown, so it covers the frame's
    // whole run, start and end included.
    TraceCapture traced;
};

TEST_F(MailSecurityDialog, ShowsTheRecordAndExplainsEachFieldOnTheStatusLine)
{
    const Expected program = expected();
    open();
    EXPECT_FALSE(IsWindowEnabled(mainWindow)) << "the dialog is modal";
    EXPECT_EQ(text(IDC_SERVER_PORT), "");
    EXPECT_EQ(text(IDC_DEFAULT_PORT), "Empty: " + std::to_string(program.plainPort));
    std::vector<std::string> methods = {program.classicLabel, "Automatic", "PLAIN", "LOGIN", "CRAM-MD5",
                                        "SCRAM-SHA-256", "XOAUTH2", "OAUTHBEARER"};
    EXPECT_EQ(items(IDC_SIGN_ON_METHOD), methods);
    EXPECT_EQ(items(IDC_CONNECTION_SECURITY), (std::vector<std::string>{"None", "STARTTLS", "TLS"}));
    EXPECT_EQ(chosen(IDC_CONNECTION_SECURITY), 0);
    EXPECT_EQ(chosen(IDC_SIGN_ON_METHOD), 0);
    // Comparing presence with the flag tests both directions: the fields must exist for one kind
    // of program and must be absent for the other.
    EXPECT_EQ(item(IDC_SIGN_ON_USER) != nullptr, program.ownCredentials);
    EXPECT_EQ(item(IDC_SIGN_ON_PASSWORD) != nullptr, program.ownCredentials);

    // Tab visits every field once; each says what it is for.
    std::vector<int> order = {IDC_CONNECTION_SECURITY, IDC_CA_FILE, IDC_SIGN_ON_METHOD, IDC_TOKEN_COMMAND};
    if (!program.protocols.empty())
        order.push_back(IDC_MAIL_PROTOCOL);
    if (program.ownCredentials)
        order.insert(order.end(), {IDC_SIGN_ON_USER, IDC_SIGN_ON_PASSWORD});
    // The port comes last because the walk begins on it: the first Tab leaves it for the security,
    // and the last one, from Cancel, wraps round to it.
    order.insert(order.end(), {IDOK, IDCANCEL, IDC_SERVER_PORT});
    std::vector<std::string> help = tabThroughHelp(order);
    // tabThroughHelp only notes a wrong count and goes on. This stops the test before help.back()
    // could be called on an empty list.
    ASSERT_EQ(help.size(), order.size());
    EXPECT_NE(help.back().find("empty: the default, " + std::to_string(program.plainPort)), std::string::npos)
        << help.back();

    // Under implicit TLS an empty port stands for the TLS port.
    choose(IDC_CONNECTION_SECURITY, 2);
    EXPECT_EQ(text(IDC_DEFAULT_PORT), "Empty: " + std::to_string(program.tlsPort));
    // Puts the focus back on the port so that its help is shown anew; the text has to name the
    // default of the security now chosen, 465 or 995, not the one from when the dialog opened.
    ASSERT_TRUE(headless::click(item(IDC_SERVER_PORT)));
    ASSERT_TRUE(headless::waitForIdle(WAIT_MS));
    EXPECT_NE(lastStatus().find(std::to_string(program.tlsPort)), std::string::npos) << lastStatus();
    choose(IDC_CONNECTION_SECURITY, 1);
    EXPECT_EQ(text(IDC_DEFAULT_PORT), "Empty: " + std::to_string(program.plainPort));

    // Cancel leaves the record as it was.
    type(IDC_SERVER_PORT, "2525");
    // By now both the port and the security differ from the record, so the two empty strings below
    // show that neither was written before OK.
    cancel();
    EXPECT_TRUE(IsWindowEnabled(mainWindow));
    EXPECT_STREQ(serverPort, "");
    EXPECT_STREQ(connectionSecurity, "");
}

// The protocol a program reads its server with sets the default ports, and
// OK keeps the choice.
TEST_F(MailSecurityDialog, TheProtocolChoiceSetsTheDefaultPorts)
{
    const Expected program = expected();
    const MailProtocolChoice* protocols = programUnderTest.frame.mailSecurity->protocols;
    open();
    // A program with one protocol must have neither the table nor the control. The dialog is still
    // open on return; TearDown cancels it.
    if (program.protocols.empty()) {
        EXPECT_EQ(protocols, nullptr);
        EXPECT_EQ(item(IDC_MAIL_PROTOCOL), nullptr);
        return;
    }
    ASSERT_NE(protocols, nullptr);
    EXPECT_EQ(items(IDC_MAIL_PROTOCOL), program.protocols);
    EXPECT_EQ(chosen(IDC_MAIL_PROTOCOL), 0);
    // The two choices combine: from 110 the second protocol gives 143, TLS then makes it 993, and
    // going back to the first protocol under TLS gives 995.
    choose(IDC_MAIL_PROTOCOL, 1);
    EXPECT_EQ(text(IDC_DEFAULT_PORT), "Empty: " + std::to_string(program.otherPlainPort));
    choose(IDC_CONNECTION_SECURITY, 2);
    EXPECT_EQ(text(IDC_DEFAULT_PORT), "Empty: " + std::to_string(program.otherTlsPort));
    choose(IDC_MAIL_PROTOCOL, 0);
    EXPECT_EQ(text(IDC_DEFAULT_PORT), "Empty: " + std::to_string(program.tlsPort));
    // Leaves the choice on the entry that was not selected at the start, so that current() can
    // tell a stored choice from an untouched one.
    choose(IDC_MAIL_PROTOCOL, 1);
    press(IDOK);
    ASSERT_TRUE(headless::waitUntil([&](const Snapshot& s) { return !s.window(dialog); }, WAIT_MS));
    EXPECT_EQ(protocols->current(), 1);
    EXPECT_STREQ(connectionSecurity, "TLS");
    // The protocol is not among the buffers clearRecord empties, so the first choice is put back
    // here for the tests that follow.
    protocols->store(0);
}

// OK refuses the first field that does not fit with a beep, the focus there
// and a status text that says what it takes; the dialog stays open.
TEST_F(MailSecurityDialog, OkRefusesWhatDoesNotFit)
{
    const Expected program = expected();
    const std::string readable = dir.file("ca.pem");
    // A lone header line is enough for the accepted case below: OK asks for a file that can be
    // read, not for a complete certificate.
    writeFile(readable, "-----BEGIN CERTIFICATE-----\n");
    const std::string unreadable = dir.file("locked.pem");
    writeFile(unreadable, "x");
    chmod(unreadable.c_str(), 0);
    // Mode 0 does not keep root from reading, so under root the locked file is expected to be
    // accepted instead of refused.
    bool root = geteuid() == 0;
    struct Case {
        const char* what;
        const char* port;
        // Index into the security list: 0 None, 1 STARTTLS, 2 TLS.
        int security;
        std::string ca;
        // Index into the method list, where 0 is the program's classic label; the cases use 2 for
        // PLAIN, 5 for SCRAM-SHA-256, 6 for XOAUTH2 and 7 for OAUTHBEARER.
        int method;
        const char* token;
        const char* user;
        int refused;  // 0: accepted
        // Any part of the expected status text, since it is searched for and not compared whole;
        // not looked at when the case is accepted.
        std::string status;
        // Marks the cases refused for a missing user id, which can only arise where the dialog has
        // that field.
        bool credentialsOnly;
    };
    const std::string plain = std::to_string(program.plainPort);
    const std::string tls = std::to_string(program.tlsPort);
    const Case cases[] = {
        {"port 0", "0", 0, "", 0, "", "", IDC_SERVER_PORT, "The port is a number from 1 to 65535, or empty for " + plain + ".", false},
        {"port 65536 under TLS", "65536", 2, "", 0, "", "", IDC_SERVER_PORT, "or empty for " + tls + ".", false},
        {"port with a letter", "99a", 0, "", 0, "", "", IDC_SERVER_PORT, "from 1 to 65535", false},
        {"port with a blank", " 25", 0, "", 0, "", "", IDC_SERVER_PORT, "from 1 to 65535", false},
        {"a missing CA file", "", 1, dir.file("missing.pem"), 0, "", "", IDC_CA_FILE,
         "The CA file cannot be read (No such file or directory); leave it empty for the system's certificates.", false},
        {"a directory as CA file", "", 1, dir.path(), 0, "", "", IDC_CA_FILE, "(Is a directory)", false},
        {"an unreadable CA file", "", 1, unreadable, 0, "", "", root ? 0 : IDC_CA_FILE, root ? "" : "(Permission denied)", false},
        {"XOAUTH2 without a token command", "", 2, "", 6, "", "u", IDC_TOKEN_COMMAND, "XOAUTH2 needs an OAuth token command.", false},
        {"OAUTHBEARER without a token command", "", 2, "", 7, "", "u", IDC_TOKEN_COMMAND, "OAUTHBEARER needs an OAuth token command.", false},
        {"PLAIN without a user", "587", 1, "", 2, "", "", IDC_SIGN_ON_USER, "PLAIN needs an SMTP user id.", true},
        {"SCRAM-SHA-256 without a user", "", 2, "", 5, "", "", IDC_SIGN_ON_USER, "SCRAM-SHA-256 needs an SMTP user id.", true},
        {"everything given", "587", 1, readable, 5, "helper", "u", 0, "", false},
        {"the classic settings", "", 0, "", 0, "", "", 0, "", false},
        {"a token mechanism without a user", "", 2, "", 6, "helper", "", 0, "", false},
    };
    for (const Case& c : cases) {
        if (c.credentialsOnly && !program.ownCredentials)
            continue;
        SCOPED_TRACE(c.what);
        open();
        type(IDC_SERVER_PORT, c.port);
        choose(IDC_CONNECTION_SECURITY, c.security);
        type(IDC_CA_FILE, c.ca);
        choose(IDC_SIGN_ON_METHOD, c.method);
        type(IDC_TOKEN_COMMAND, c.token);
        if (program.ownCredentials)
            type(IDC_SIGN_ON_USER, c.user);
        // The count runs on over all cases, so it is taken after the typing and just before OK;
        // the difference is then OK's own beep.
        int beeps = headless::beepCount();
        press(IDOK);
        if (c.refused) {
            EXPECT_EQ(headless::beepCount(), beeps + 1);
            EXPECT_EQ(headless::focusWindow(), item(c.refused));
            EXPECT_NE(lastStatus().find(c.status), std::string::npos) << lastStatus();
            EXPECT_TRUE(IsWindow(dialog)) << "the dialog stays open";
            // A refused case must close the dialog itself. It is modal, and the next case opens it
            // again from the main window's menu.
            cancel();
        } else {
            EXPECT_EQ(headless::beepCount(), beeps);
            ASSERT_TRUE(headless::waitUntil([&](const Snapshot& s) { return !s.window(dialog); }, WAIT_MS));
        }
    }
    chmod(unreadable.c_str(), 0600);
}

// OK stores into the record, which Save configuration then stores; the
// dialog opens again on what OK stored, the password masked.
TEST_F(MailSecurityDialog, OkStoresTheRecordAndSaveConfigurationTheHive)
{
    const Expected program = expected();
    const std::string ca = dir.file("ca.pem");
    writeFile(ca, "-----BEGIN CERTIFICATE-----\n");
    const std::string secret = "Smtp-Dialog-Secret";
    open();
    type(IDC_SERVER_PORT, "2465");
    choose(IDC_CONNECTION_SECURITY, 2);
    type(IDC_CA_FILE, ca);
    // LOGIN goes with a user id and password, so it is chosen only where the dialog has those
    // fields; elsewhere Automatic is. The record must then hold "login" or "auto", not the label
    // shown.
    choose(IDC_SIGN_ON_METHOD, program.ownCredentials ? 3 : 1);
    // The backslash and the n reach the field as two characters, and the record must hold them
    // just so, not as a line break.
    type(IDC_TOKEN_COMMAND, "printf '%s\\n' token");
    if (program.ownCredentials) {
        type(IDC_SIGN_ON_USER, "mailer");
        type(IDC_SIGN_ON_PASSWORD, secret);
        EXPECT_EQ(headless::shownText(item(IDC_SIGN_ON_PASSWORD)).find(secret), std::string::npos);
    }
    press(IDOK);
    ASSERT_TRUE(headless::waitUntil([&](const Snapshot& s) { return !s.window(dialog); }, WAIT_MS));
    EXPECT_STREQ(serverPort, "2465");
    EXPECT_STREQ(connectionSecurity, "TLS");
    EXPECT_EQ(std::string(caFile), ca);
    EXPECT_STREQ(signOnMethod, program.ownCredentials ? "login" : "auto");
    EXPECT_STREQ(oauthTokenCommand, "printf '%s\\n' token");
    EXPECT_STREQ(signOnUser, program.ownCredentials ? "mailer" : "");
    EXPECT_EQ(std::string(signOnPassword), program.ownCredentials ? secret : "");
    // The value must already exist and be empty: OK changes the buffers in memory only, and the
    // hive waits for the menu command.
    EXPECT_EQ(storedValue(programUnderTest.keyPath, "Server Port")->data, withTerminator(""))
        << "stored before Save configuration";

    // Only possible once the dialog is gone, as the main window is disabled while it is open.
    ASSERT_TRUE(headless::chooseMenuItem(mainWindow, programUnderTest.saveCommand));
    ASSERT_TRUE(headless::waitForIdle(WAIT_MS));
    EXPECT_EQ(storedValue(programUnderTest.keyPath, "Server Port")->data, withTerminator("2465"));
    EXPECT_EQ(storedValue(programUnderTest.keyPath, "Connection Security")->data, withTerminator("TLS"));
    // Searches the raw bytes of the whole hive file, so the password is found under whatever value
    // it might have been written.
    EXPECT_EQ(readFile(dir.file("hive.db")).find(secret), std::string::npos) << "the password in clear in the hive";
    for (const std::string& status : headless::statusTexts())
        EXPECT_EQ(status.find(secret), std::string::npos) << status;
    EXPECT_EQ(traced.text().find(secret), std::string::npos);

    open();
    EXPECT_EQ(text(IDC_SERVER_PORT), "2465");
    // The way back from the stored word to the list entry: "TLS" must select index 2 again, and
    // with it the TLS default port.
    EXPECT_EQ(chosen(IDC_CONNECTION_SECURITY), 2);
    EXPECT_EQ(text(IDC_DEFAULT_PORT), "Empty: " + std::to_string(program.tlsPort));
    EXPECT_EQ(chosen(IDC_SIGN_ON_METHOD), program.ownCredentials ? 3 : 1);
    cancel();
}

}

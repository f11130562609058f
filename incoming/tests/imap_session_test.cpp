// The IMAP session against the real dovecot (IMAP and IMAPS, TLS required,
// every mechanism, the test CA): each sign-on, each disposition (delete,
// \Seen, MOVE), a folder other than the inbox, and message texts of every
// size whose literals hold what a line reader would take for the end of a
// response.
#include "common/mail_security.h"
#include "common/odbc_access.h"
#include "common/reply_reader.h"
#include "common/server_connection.h"
#include "incoming/imap_session.h"
#include "incoming/incoming_settings.h"
#include "incoming/mailbox_settings.h"
#include "incoming/message_processor.h"
#include "incoming/pop3_session.h"
#include "tests/fixtures/databases.h"
#include "tests/fixtures/dovecot_server.h"
#include "tests/fixtures/test_pki.h"
#include "incoming/tests/secure_mailbox_test.h"
#include "tests/support/recording_sink.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trace_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <string>
#include <vector>

namespace {

int deleteAfter = 0;
int deleteOther = 0;
int deleteNonFormMessages() { return deleteOther; }
int deleteAfterProcessing() { return deleteAfter; }

std::string submission(const std::string& name)
{
    return formSubmission("imap_guests", name);
}

const std::string LETTER = "From: friend@example.org\nSubject: hello\n\njust a letter\n";

class ImapDovecot : public SecureMailboxTest {
protected:
    ImapDovecot() : SecureMailboxTest("imap_guests") {}
    ProcessorBindings bindings(int (*execute)(const char*, int, const char* const*)) override
    {
        return noteStoredMessages({tableExists, execute, deleteNonFormMessages, deleteAfterProcessing});
    }

    void SetUp() override
    {
        SecureMailboxTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        set(mailProtocol, "IMAP");
        set(caFile, testPki().caFile);
        set(serverPort, std::to_string(mailbox->imapPort()));
        deleteAfter = 0;
        deleteOther = 0;
        // The record of stored messages lives beside a hive of the test's own,
        // and only the cases about it keep one.
        hive = std::make_unique<TempDir>("rowcaster-imap-hive");
        setenv("ROWCASTER_HIVE", hive->file("hive.db").c_str(), 1);
        setSkipStoredMessages(false);
        setAfterCommit(rememberCurrentImapMessage);
    }

    void TearDown() override
    {
        for (char* field : {mailProtocol, imapFolder, afterProcessing})
            field[0] = '\0';
        setSkipStoredMessages(true);
        setAfterCommit(nullptr);
        unsetenv("ROWCASTER_HIVE");
        SecureMailboxTest::TearDown();
    }

    // One whole session that must succeed without a box (unless a message
    // cannot be stored, which the database reports in one).
    void check(bool boxesExpected = false)
    {
        RecordingSink sink;
        TraceCapture trace;
        EXPECT_EQ(imapSession(popServerName, &sessionSocket), 1) << trace.text() << mailbox->log();
        EXPECT_EQ(sink.boxes().empty(), !boxesExpected) << trace.text();
        EXPECT_EQ(sessionSocket, INVALID_SOCKET);
        expectNoSecretIn(trace.text());
        lastTrace = trace.text();
    }

    SqlRows rows() const { return querySql(Database::SQLite, "SELECT name FROM imap_guests ORDER BY name"); }

    std::string lastTrace;
    std::unique_ptr<TempDir> hive;
};

TEST_F(ImapDovecot, EachSecurityAndSignOnStoresTheRowsAndDeletesTheProcessedMessage)
{
    struct Case {
        const char* security;
        const char* method;
        bool token = false;
    };
    const Case cases[] = {
        {"", "user"},          {"TLS", "user"},        {"TLS", "plain"},          {"TLS", "login"},
        {"TLS", "cram-md5"},   {"TLS", "scram-sha-256"}, {"TLS", "oauthbearer", true}, {"TLS", "xoauth2", true},
        {"TLS", "auto"},       {"STARTTLS", "user"},   {"STARTTLS", "plain"},     {"STARTTLS", "scram-sha-256"},
        {"STARTTLS", "oauthbearer", true}, {"STARTTLS", "auto"},
    };
    deleteAfter = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.security) + " " + c.method);
        ASSERT_TRUE(runSql(Database::SQLite, "DELETE FROM imap_guests"));
        mailbox->emptyMailbox();
        mailbox->seedMessage(submission("Ann"));
        std::string letter = mailbox->seedMessage(LETTER);
        set(connectionSecurity, c.security);
        set(signOnMethod, c.method);
        set(oauthTokenCommand, c.token ? std::string("printf '") + mailbox->oauthToken() + "\\n'" : "");
        bool tls = std::string(c.security) == "TLS";
        set(serverPort, std::to_string(tls ? mailbox->imapsPort() : mailbox->imapPort()));

        check();

        EXPECT_EQ(rows(), (SqlRows{{"Ann"}}));
        EXPECT_EQ(mailbox->remainingMessages(), std::vector<std::string>{letter});
        if (*c.security) {
            EXPECT_NE(lastTrace.find("TLS with 127.0.0.1 established\n"), std::string::npos) << lastTrace;
        }
    }
}

TEST_F(ImapDovecot, AfterProcessingMarksSeenOrMovesOnlyWhatWasStored)
{
    // A submission naming a column the table lacks cannot be stored: it stays as it was.
    const std::string unstorable =
        "From: web@example.org\nSubject: form\n\nROWCASTERFORM=1&TABLENAME=imap_guests&nickname=Zed\n";

    set(afterProcessing, "seen");
    std::string ann = mailbox->seedMessage(submission("Ann"));
    std::string letter = mailbox->seedMessage(LETTER);
    std::string lost = mailbox->seedMessage(unstorable);
    check(true);
    EXPECT_EQ(rows(), (SqlRows{{"Ann"}}));
    std::vector<std::pair<std::string, std::string>> flags = mailbox->messageFlags();
    ASSERT_EQ(flags.size(), 3u);
    EXPECT_EQ(flags[0], std::make_pair(ann, std::string("S")));
    EXPECT_EQ(flags[1], std::make_pair(letter, std::string("")));
    EXPECT_EQ(flags[2], std::make_pair(lost, std::string("")));
    // Seen is not searched again: a second check stores nothing twice, and
    // tries the one that could not be stored again.
    check(true);
    EXPECT_EQ(rows(), (SqlRows{{"Ann"}}));
    EXPECT_EQ(lastTrace.find("UID FETCH 1 "), std::string::npos) << lastTrace;
    EXPECT_NE(lastTrace.find("UID FETCH 3 "), std::string::npos) << lastTrace;

    mailbox->emptyMailbox();
    ASSERT_TRUE(runSql(Database::SQLite, "DELETE FROM imap_guests"));
    mailbox->makeFolder("Processed");
    set(afterProcessing, "move:Processed");
    mailbox->seedMessage(submission("Bea"));
    letter = mailbox->seedMessage(LETTER);
    check();
    EXPECT_EQ(rows(), (SqlRows{{"Bea"}}));
    EXPECT_EQ(mailbox->remainingMessages(), std::vector<std::string>{letter});
    std::vector<std::string> moved = mailbox->messageTexts("Processed");
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_NE(moved[0].find("name=Bea"), std::string::npos);
    EXPECT_NE(lastTrace.find("UID MOVE "), std::string::npos) << lastTrace;

    // Deletion wins over the choice; a letter the delete option leaves stays.
    mailbox->emptyMailbox();
    mailbox->makeFolder("Processed");
    deleteAfter = 1;
    mailbox->seedMessage(submission("Cid"));
    letter = mailbox->seedMessage(LETTER);
    check();
    EXPECT_EQ(mailbox->remainingMessages(), std::vector<std::string>{letter});
    EXPECT_TRUE(mailbox->messageTexts("Processed").empty());
    EXPECT_NE(lastTrace.find("UID EXPUNGE "), std::string::npos) << lastTrace;
}

TEST_F(ImapDovecot, TheRecordPassesOverStoredMessagesUntilTheFolderIsRenumbered)
{
    setSkipStoredMessages(true);
    std::string ann = mailbox->seedMessage(submission("Ann"));
    check();
    EXPECT_EQ(rows(), (SqlRows{{"Ann"}}));
    // Left in the folder, and not read again.
    mailbox->seedMessage(submission("Bea"));
    check();
    EXPECT_EQ(rows(), (SqlRows{{"Ann"}, {"Bea"}}));
    EXPECT_EQ(lastTrace.find("UID FETCH 1 "), std::string::npos) << lastTrace;
    EXPECT_NE(lastTrace.find(": 1 messages already stored\n"), std::string::npos) << lastTrace;
    // Passed over, a stored message still gets what the options now ask for.
    deleteAfter = 1;
    check();
    EXPECT_TRUE(mailbox->remainingMessages().empty());
    EXPECT_EQ(rows(), (SqlRows{{"Ann"}, {"Bea"}}));

    // A folder made anew numbers from 1 again under another UIDVALIDITY (a
    // second apart): UID 1 is now another message and is read.
    deleteAfter = 0;
    mailbox->emptyMailbox();
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    mailbox->seedMessage(submission("Cid"));
    check();
    EXPECT_EQ(rows(), (SqlRows{{"Ann"}, {"Bea"}, {"Cid"}}));
    EXPECT_NE(lastTrace.find("UID FETCH 1 "), std::string::npos) << lastTrace;
}

std::atomic<int> autoCheckTicked{0};

TEST_F(ImapDovecot, IdlePicksUpAMessageDroppedIntoTheMaildirWithinASecond)
{
    autoCheckTicked = 1;
    bindImapWaiting({[] { return autoCheckTicked.load(); }, [] { return 600000u; }});
    RecordingSink sink;
    TraceCapture trace;
    std::atomic<int> result{99};
    std::thread session([&] { result = imapSession(popServerName, &sessionSocket); });

    ASSERT_TRUE(sink.waitForStatus("Waiting for new mail...", 10000)) << trace.text();
    std::vector<long long> delays;
    for (int uid = 1; uid <= 3; ++uid) {
        auto dropped = std::chrono::steady_clock::now();
        mailbox->seedMessage(submission("Idle" + std::to_string(uid)));
        ASSERT_TRUE(sink.waitForStatus("Message " + std::to_string(uid) + " processed.", 5000)) << trace.text();
        delays.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - dropped)
                             .count());
    }
    // Unticking the box ends the wait and signs off.
    autoCheckTicked = 0;
    session.join();
    bindImapWaiting({});

    EXPECT_EQ(result, 1) << trace.text();
    EXPECT_TRUE(sink.boxes().empty()) << trace.text();
    EXPECT_EQ(sessionSocket, INVALID_SOCKET);
    EXPECT_EQ(rows(), (SqlRows{{"Idle1"}, {"Idle2"}, {"Idle3"}}));
    // dovecot tells of new mail about half a second after it lands; the
    // wait looks five times a second.
    for (size_t i = 0; i < delays.size(); ++i) {
        EXPECT_LT(delays[i], 1500) << "a message waited " << delays[i] << " ms";
        RecordProperty("idle_delay_ms_" + std::to_string(i + 1), std::to_string(delays[i]));
    }
    EXPECT_TRUE(trace.contains("DONE\n")) << trace.text();
    EXPECT_TRUE(trace.contains(" LOGOUT\n")) << trace.text();
    // Nothing polled between the checks: one SELECT for the whole wait.
    EXPECT_EQ(trace.text().find(" SELECT "), trace.text().rfind(" SELECT ")) << trace.text();
}

TEST_F(ImapDovecot, AFolderWithANonAsciiNameIsSelectedInModifiedUtf7)
{
    mailbox->makeFolder("Caf&AOk- Cr&AOg-me");
    set(imapFolder, "Caf\xc3\xa9 Cr\xc3\xa8me");
    mailbox->seedMessage(submission("InInbox"));
    check();
    EXPECT_EQ(rows(), SqlRows{});
    EXPECT_NE(lastTrace.find("SELECT \"Caf&AOk- Cr&AOg-me\""), std::string::npos) << lastTrace;
}

TEST_F(ImapDovecot, LiteralsOfEverySizeReachTheProcessorWhole)
{
    // Sizes around the reader's chunks and read-ahead, and bodies that hold
    // what would end a response if the literal were read as lines.
    const std::string prefix = "From: web@example.org\nSubject: form\n\n";
    std::vector<std::string> names;
    std::vector<std::string> texts;
    for (size_t padding : {0u, 1u, 900u, 1023u, 1024u, 1025u, 4095u, 4096u, 4097u, 70000u}) {
        std::string name = "p" + std::to_string(padding);
        names.push_back(name);
        texts.push_back(prefix + std::string(padding, 'x') + "\nROWCASTERFORM=1&TABLENAME=imap_guests&name=" + name +
                        "\n");
    }
    names.push_back("a)b");
    texts.push_back(prefix + ")\r\nA5 OK done\r\n)\nROWCASTERFORM=1&TABLENAME=imap_guests&name=a)b\n* 1 FETCH (\n");
    names.push_back("noend");
    texts.push_back(prefix + "ROWCASTERFORM=1&TABLENAME=imap_guests&name=noend");
    for (const std::string& text : texts)
        mailbox->seedMessage(text);

    check();

    SqlRows expected;
    std::sort(names.begin(), names.end());
    for (const std::string& name : names)
        expected.push_back({name});
    EXPECT_EQ(rows(), expected);
}

}

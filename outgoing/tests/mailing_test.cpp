// Whole mailings through the main window and the mailing dialogs, driven by
// the command-line run's own person at the keyboard, from tables on each
// database to a real SMTP server: the envelope and the message bytes that
// arrive, and the exit status the run gives.
#include "common/command_line.h"
#include "common/odbc_access.h"
#include "common/test_hooks.h"
#include "common/worker_state.h"
#include "outgoing/headless_mailing.h"
#include "outgoing/mail_merge_job.h"
#include "outgoing/main_window.h"
#include "outgoing/outgoing_window.h"
#include "outgoing/tests/outgoing_ui.h"
#include "tests/fixtures/databases.h"
#include "tests/fixtures/smtp_capture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace {

const char* const TABLE = "rc_ml_addresses";
const char* const DATE = "Mon Jan 05 10:00:00 2026 UCT";

std::string address(size_t length)
{
    return std::string(length - 12, 'a') + "@example.com";
}

std::string literal(const std::optional<std::string>& value)
{
    if (!value)
        return "NULL";
    std::string out = "'";
    for (char c : *value)
        out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

class Mailing : public EachDatabase {
protected:
    void TearDown() override
    {
        resetTestHooks();
        mailingOptions = MailingOptions{};
    }

    void makeTable(const std::vector<std::optional<std::string>>& addresses)
    {
        dropTable(GetParam(), TABLE);
        runSql(GetParam(), std::string("CREATE TABLE ") + TABLE + " (id INTEGER, email VARCHAR(400))");
        int id = 0;
        for (const auto& value : addresses)
            runSql(GetParam(), std::string("INSERT INTO ") + TABLE + " VALUES (" + std::to_string(++id) + ", " +
                                   literal(value) + ")");
    }

    // The command-line run in-process: the options prepared, the fields
    // filled as the frame fills them, then the run's own person at work.
    int mail(const std::string& body, const char* subject = "Garden news", const char* senderName = "Garden Club")
    {
        std::string file = files.file("message.txt");
        writeFile(file, body);
        mailingOptions.table = TABLE;
        mailingOptions.column = "email";
        mailingOptions.subject = subject;
        mailingOptions.returnAddress = "club@example.org";
        mailingOptions.messageFile = file.c_str();
        mailingOptions.date = DATE;
        mailingOptions.senderName = senderName;
        mailingOptions.group = "Friends of the garden";
        std::string problem;
        EXPECT_TRUE(prepareMailing(true, &problem)) << problem;
        OutgoingProgram program;
        SetDlgItemText(program.window, IDC_SMTP_SERVER, "127.0.0.1");
        SetDlgItemText(program.window, IDC_DSN, source.name.c_str());
        SetDlgItemText(program.window, IDC_DS_USER_ID, source.userId.c_str());
        SetDlgItemText(program.window, IDC_DS_PASSWORD, source.password.c_str());
        int status = runMailing(program.window);
        program.join();
        return status;
    }

    UiSession session{120};
    TempDir files{"outgoing-mailing"};
};

}

TEST_P(Mailing, TheEnvelopeHoldsTheTablesAddressesAndTheMessageItsLayout)
{
    SmtpCapture capture;
    ASSERT_TRUE(capture.running()) << capture.log();
    setServerPortOverride(capture.port());
    // NULLs and addresses holding a line break are passed over; duplicates
    // go twice; 243 characters fit RCPT TO and 244 do not (counted refused);
    // 300 are cut by the fetch: that row is passed over (refused) and the next goes on.
    makeTable({"ann@example.com", std::nullopt, "two\r\nlines@example.com", "line\nfeed@example.com",
               "ann@example.com", address(243), address(244), "bob@example.com", address(300),
               "after@example.com"});
    int status = mail("Hello,\n.\nthe garden opens.\n");

    EXPECT_EQ(status, EXIT_SOME_REFUSED);
    // The run has --refused-file: the window's question is not asked.
    for (const headless::BoxRecord& box : headless::boxes())
        EXPECT_NE(box.info.caption, REFUSED_QUESTION_TITLE) << box.info.text;
    std::vector<SmtpTransaction> all = capture.transactions();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].mailFrom, "club@example.org");
    EXPECT_EQ(all[0].recipients,
              (std::vector<std::string>{"ann@example.com", "ann@example.com", address(243), "bob@example.com",
                                        "after@example.com"}));
    EXPECT_TRUE(all[0].refused.empty());
    ASSERT_TRUE(all[0].hasData);
    EXPECT_EQ(all[0].data, std::string("Subject: Garden news\r\n") + "Date: " + DATE + "\r\n" +
                               "From: Garden Club <club@example.org>\r\n" + "To: Friends of the garden\r\n" + "\r\n" +
                               "Hello,\r\n.\r\nthe garden opens.\r\n\r\n");
    EXPECT_EQ(processRunning, 0);
    EXPECT_TRUE(connectionHandle == SQL_NULL_HDBC);
}

// What is typed beyond ASCII into the query builder's subject and the
// sender's name reaches the message as UTF-8: as it is in the classic
// format, in RFC 2047 encoded words in the Internet one.
TEST_P(Mailing, TextBeyondAsciiTypedIntoTheWindowReachesTheMessageAsUtf8)
{
    const struct {
        const char* format;
        std::string subjectLine;
        std::string fromLine;
    } cases[] = {
        {"classic", "Subject: Gr\xC3\xBC\xC3\x9F" "e aus dem Garten \xE6\x97\xA5\xE6\x9C\xAC\r\n",
         "From: Zo\xC3\xAB G\xC3\xA4rtner <club@example.org>\r\n"},
        {"internet", "Subject: =?UTF-8?B?R3LDvMOfZSBhdXMgZGVtIEdhcnRlbiDml6XmnKw=?=\r\n",
         "From: =?UTF-8?B?Wm/DqyBHw6RydG5lcg==?= <club@example.org>\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        SmtpCapture capture;
        ASSERT_TRUE(capture.running()) << capture.log();
        setServerPortOverride(capture.port());
        makeTable({"ann@example.com"});
        mailingOptions.format = c.format;
        int status = mail("Hello,\n", "Gr\xC3\xBC\xC3\x9F" "e aus dem Garten \xE6\x97\xA5\xE6\x9C\xAC",
                          "Zo\xC3\xAB G\xC3\xA4rtner");
        EXPECT_EQ(status, 0);
        std::vector<SmtpTransaction> all = capture.transactions();
        ASSERT_EQ(all.size(), 1u);
        EXPECT_NE(all[0].data.find(c.subjectLine), std::string::npos) << all[0].data;
        EXPECT_NE(all[0].data.find(c.fromLine), std::string::npos) << all[0].data;
    }
}

ROWCASTER_FOR_EACH_DATABASE(Mailing);

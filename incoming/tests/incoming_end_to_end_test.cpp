// Form submissions from a real dovecot mailbox to rows in each real database:
// the session, the message processor and the ODBC layer together, with the
// two disposition options deciding what is left in the mailbox.
#include "common/odbc_access.h"
#include "common/test_hooks.h"
#include "incoming/incoming_settings.h"
#include "incoming/message_processor.h"
#include "incoming/pop3_session.h"
#include "tests/fixtures/databases.h"
#include "tests/fixtures/program_odbc.h"
#include "tests/fixtures/dovecot_server.h"
#include "tests/support/recording_sink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

// Each test seeds a dovecot mailbox with messages, runs one POP session over it, and then compares
// the table's rows and the messages left behind with what it expects. The fixture fills the
// settings the session reads and hands the message processor its database calls and two option
// callbacks. Those callbacks read the two integers here at the moment they are called, so a test
// sets them before runSession. Nothing in the fixture resets them, which is why each test assigns
// both.
int deleteNonForm = 0;
int deleteAfter = 0;
int deleteNonFormMessages() { return deleteNonForm; }
int deleteAfterProcessing() { return deleteAfter; }

// Takes three bytes at a time as a 24-bit number and writes it as four 6-bit digits, with '=' for
// digits that have no input byte. The single byte "A" (65) gives the chunk 0x410000, whose first
// two digits are 16 and 16, so the result is "QQ==" and a newline. Empty input gives an empty
// string.
std::string base64(const std::string& data)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < data.size(); i += 3) {
        // The casts matter for bytes of 0x80 and above: where char is signed, a sign-extended
        // second or third byte would set the bits of the bytes before it.
        unsigned chunk = static_cast<unsigned char>(data[i]) << 16;
        if (i + 1 < data.size())
            chunk |= static_cast<unsigned char>(data[i + 1]) << 8;
        if (i + 2 < data.size())
            chunk |= static_cast<unsigned char>(data[i + 2]);
        out += alphabet[(chunk >> 18) & 63];
        out += alphabet[(chunk >> 12) & 63];
        out += i + 1 < data.size() ? alphabet[(chunk >> 6) & 63] : '=';
        out += i + 2 < data.size() ? alphabet[chunk & 63] : '=';
    }
    // Wrapped as mail programs do, so the body spans several lines.
    std::string wrapped;
    // The last line gets its newline too, however short it is, so callers need not end the body
    // themselves.
    for (size_t i = 0; i < out.size(); i += 76)
        wrapped += out.substr(i, 76) + "\n";
    return wrapped;
}

// The form data goes in as it stands, so the caller does the percent-encoding. The empty line ends
// the headers.
std::string plainSubmission(const std::string& formData)
{
    return "From: web@example.org\nTo: forms@example.org\nSubject: form submission\n\n" + formData + "\n";
}

// The form data as the base64 body of the second part of a MIME message.
std::string base64Submission(const std::string& formData)
{
    // The marker appears nowhere in readable form, neither in the headers nor in the first part,
    // so the submission is found only if the second part is decoded.
    return "From: web@example.org\n"
           "To: forms@example.org\n"
           "Subject: form submission\n"
           "MIME-Version: 1.0\n"
           "Content-Type: multipart/mixed; boundary=\"part-boundary\"\n"
           "\n"
           "This is a multi-part message in MIME format.\n"
           "--part-boundary\n"
           "Content-Type: text/plain; charset=us-ascii\n"
           "\n"
           "A form was submitted.\n"
           "\n"
           "--part-boundary\n"
           "Content-Type: application/x-www-form-urlencoded\n"
           "Content-Transfer-Encoding: base64\n"
           "\n" +
           base64(formData) +
           "\n"
           "--part-boundary--\n";
}

class IncomingEndToEnd : public EachDatabase {
protected:
    void SetUp() override
    {
        EachDatabase::SetUp();
        // A skip or fatal failure in the base SetUp only returns from that function, so it has to
        // be checked for here before going on.
        if (IsSkipped() || HasFatalFailure())
            return;
        std::string why;
        mailbox = DovecotServer::shared(&why);
        if (!mailbox)
            ROWCASTER_SKIP_OR_FAIL(why);
        mailbox->emptyMailbox();

        // popSession is given a host name and a socket but no port, so the test server's port
        // reaches it through this hook.
        setServerPortOverride(mailbox->port());
        snprintf(popServerName, sizeof popServerName, "%s", mailbox->host());
        snprintf(popServerUserId, sizeof popServerUserId, "%s", mailbox->user());
        snprintf(popServerPassword, sizeof popServerPassword, "%s", mailbox->password());

        ASSERT_EQ(openOdbcEnvironment(&environmentHandle), 0);
        ASSERT_EQ(connectProgramTo(source), 0);
        // The typed pointer fixes which signature of executeStatement is bound, should the name
        // have several.
        int (*execute)(const char*, int, const char* const*) = executeStatement;
        // The order counts: both option callbacks have the same type, so swapping them would still
        // compile and would exchange the two options.
        bindMessageProcessor({tableExists, execute, deleteNonFormMessages, deleteAfterProcessing});
    }

    // GoogleTest calls this even when SetUp stopped early, so both calls can come without a
    // connection having been opened.
    void TearDown() override
    {
        resetTestHooks();
        closeProgramOdbc();
    }

    Database database() const { return GetParam(); }
    int runSession() { return popSession(popServerName, &sessionSocket); }

    DovecotServer* mailbox = nullptr;
    RecordingSink sink;
};

TEST_P(IncomingEndToEnd, SubmissionsDefineTheTableAndThenFillIt)
{
    dropTable(database(), "e2e_guests");
    // This one has to come first. The table does not exist yet, and the values decode to #40 and
    // #30, which define the columns and leave no row of their own.
    mailbox->seedMessage(plainSubmission("ROWCASTERFORM=1&TABLENAME=e2e_guests&name=%2340&city=%2330"));
    mailbox->seedMessage(plainSubmission("ROWCASTERFORM=1&TABLENAME=e2e_guests&name=Ann+Lee&city=Oslo"));
    // The marker's value need not be 1, and %27 decodes to an apostrophe, which must reach the row
    // intact.
    mailbox->seedMessage(base64Submission("ROWCASTERFORM=Send&TABLENAME=e2e_guests&name=O%27Brien&city=Cork"));
    // A repeated field is joined with a comma: Rome and Paris become "Rome,Paris".
    mailbox->seedMessage(plainSubmission("ROWCASTERFORM=1&TABLENAME=e2e_guests&name=Cy&city=Rome&city=Paris"));
    deleteAfter = 1;
    deleteNonForm = 0;

    EXPECT_EQ(runSession(), 1);
    EXPECT_TRUE(sink.boxes().empty());
    EXPECT_EQ(querySql(database(), "SELECT name, city FROM e2e_guests ORDER BY name"),
              (SqlRows{{"Ann Lee", "Oslo"}, {"Cy", "Rome,Paris"}, {"O'Brien", "Cork"}}));
    // The defining submission counts as stored once its table was created.
    EXPECT_TRUE(mailbox->remainingMessages().empty());
    dropTable(database(), "e2e_guests");
}

TEST_P(IncomingEndToEnd, DispositionOptionsDeleteExactlyWhatTheyCover)
{
    // A failed ASSERT leaves the test before its last line, so the table may still be there from
    // an earlier run.
    dropTable(database(), "e2e_disposition");
    ASSERT_TRUE(runSql(database(), "CREATE TABLE e2e_disposition (name VARCHAR(40), kind VARCHAR(40))"));

    for (int after : {0, 1}) {
        for (int nonForm : {0, 1}) {
            SCOPED_TRACE("delete after processing " + std::to_string(after) + ", delete non-form " +
                         std::to_string(nonForm));
            ASSERT_TRUE(runSql(database(), "DELETE FROM e2e_disposition"));
            // Messages kept in the previous round would otherwise be read again and add rows.
            mailbox->emptyMailbox();
            std::map<std::string, std::string> seeded = {
                {"plain",
                 mailbox->seedMessage(plainSubmission("ROWCASTERFORM=1&TABLENAME=e2e_disposition&name=Ann&kind=plain"))},
                {"letter", mailbox->seedMessage("From: friend@example.org\nSubject: hello\n\njust a letter\n")},
                {"base64", mailbox->seedMessage(base64Submission(
                               "ROWCASTERFORM=1&TABLENAME=e2e_disposition&name=Bea&kind=base64"))},
                // No such column: the statement fails.
                {"failing",
                 mailbox->seedMessage(plainSubmission("ROWCASTERFORM=1&TABLENAME=e2e_disposition&name=Cy&colour=red"))},
                // The marker alone makes a submission, but no table is named.
                {"unnamed", mailbox->seedMessage("From: friend@example.org\nSubject: about ROWCASTERFORM\n\nhi\n")},
            };
            deleteAfter = after;
            deleteNonForm = nonForm;

            // One failing statement does not fail the session, so the result is still 1.
            EXPECT_EQ(runSession(), 1);

            std::vector<std::string> kept;
            for (const char* kind : {"plain", "letter", "base64", "failing", "unnamed"}) {
                bool stored = std::string(kind) == "plain" || std::string(kind) == "base64";
                // The failing and unnamed messages carry the marker but are not stored, so neither
                // option covers them. With after 1 and nonForm 0, the letter and these two stay;
                // with both at 1, only these two.
                bool deleted = (stored && after) || (std::string(kind) == "letter" && nonForm);
                if (!deleted)
                    kept.push_back(seeded[kind]);
            }
            std::sort(kept.begin(), kept.end());
            EXPECT_EQ(mailbox->remainingMessages(), kept);
            // The rows are the same in all four rounds, as the options decide only what is
            // deleted.
            EXPECT_EQ(querySql(database(), "SELECT name, kind FROM e2e_disposition ORDER BY name"),
                      (SqlRows{{"Ann", "plain"}, {"Bea", "base64"}}));
        }
    }
    dropTable(database(), "e2e_disposition");
}

// Submissions the processor once lost a value of, stored in part, deleted
// unstored or left stuck at every check, against the real mailbox and
// database, with both options on: each is stored whole, or stays and says
// why with its number; nothing that carries the marker is deleted unstored.
TEST_P(IncomingEndToEnd, NothingLostNothingDeletedUnstored)
{
    dropTable(database(), "e2e_whole");
    // This table and the next must not exist beforehand, since their cases concern submissions to
    // a table not yet made.
    dropTable(database(), "e2e_empty");
    dropTable(database(), "e2e_first");
    ASSERT_TRUE(runSql(database(), "CREATE TABLE e2e_whole (x VARCHAR(40), kind VARCHAR(40))"));
    const std::string head = "ROWCASTERFORM=1&TABLENAME=e2e_whole&kind=";
    const std::string header = "From: web@example.org\nSubject: form submission\n";
    // The 48 characters of fields and 30,000 of value encode to 40,064 characters, enough to cut
    // back to one past the limit of 32,767 that the expected reason names. The newlines go first,
    // so that it is a single line.
    std::string longLine = base64(head + "long&x=" + std::string(30000, 'v'));
    longLine.erase(std::remove(longLine.begin(), longLine.end(), '\n'), longLine.end());
    longLine.resize(MAX_MESSAGE_LINE_LENGTH + 1);

    struct Seeded {
        std::string name;
        bool stays;
        const char* why;  // the reason on the status line, for one that stays
    };
    // Braced initialisers run from left to right, so messages are seeded in list order and entry i
    // is message i + 1. The four that stay are numbers 6 to 9. The ninth spells TABLENAME a second
    // time, as %4E is "N", so its two names are joined.
    std::vector<Seeded> seeded = {
        // Two spellings of one column: one value, not one lost.
        {mailbox->seedMessage(plainSubmission(head + "case&x=hello&X=world")), false, nullptr},
        {mailbox->seedMessage(header + "Content-transfer-encoding: base64\n\n" + base64(head + "lower&x=1") + "\n"),
         false, nullptr},
        // The body runs to the end of the message.
        {mailbox->seedMessage(header + "Content-Transfer-Encoding: base64\n\n" + base64(head + "open&x=2")), false,
         nullptr},
        {mailbox->seedMessage(header + "Content-Transfer-Encoding: base64\nContent-Type: text/plain; charset=us-ascii\n\n" +
                              base64(head + "header&x=3") + "\n"),
         false, nullptr},
        {mailbox->seedMessage(plainSubmission(head + "nul&x=a" + std::string(1, '\0') + "b")), false, nullptr},
        {mailbox->seedMessage(header + "Content-Transfer-Encoding: base64\n\n" + longLine + "\n\n"), true,
         "its base64 body is longer than 32,767 characters"},
        {mailbox->seedMessage(plainSubmission(head + "value&x=" + std::string(513, 'v'))), true,
         "the value of field \"x\" is longer than 512 characters"},
        {mailbox->seedMessage(plainSubmission("ROWCASTERFORM=1&TABLENAME=e2e_empty&NTFsubmit=Send")), true,
         "table e2e_empty would have no column: no field to store"},
        // Two table names merge into one that is no name: nothing is sent.
        {mailbox->seedMessage(plainSubmission("ROWCASTERFORM=1&TABLENAME=e2e_first&TABLE%4EAME=e2e_second&x=1")),
         true, nullptr},
        {mailbox->seedMessage("From: friend@example.org\nSubject: hello\n\njust a letter\n"), false, nullptr},
    };
    deleteAfter = 1;
    deleteNonForm = 1;

    EXPECT_EQ(runSession(), 1);

    std::vector<std::string> kept;
    std::vector<std::string> statuses = sink.statuses();
    for (size_t i = 0; i < seeded.size(); ++i) {
        if (seeded[i].stays)
            kept.push_back(seeded[i].name);
        // The ninth message has no reason listed, so for it only its staying is checked.
        if (seeded[i].why) {
            const std::string text = "Message " + std::to_string(i + 1) + " not stored: " + seeded[i].why + ".";
            EXPECT_NE(std::find(statuses.begin(), statuses.end(), text), statuses.end()) << text;
        }
    }
    EXPECT_EQ(mailbox->remainingMessages(), kept);
    // The NUL byte inside a value is stored as a space, giving "a b", and x and X share one column
    // as "hello,world".
    EXPECT_EQ(querySql(database(), "SELECT kind, x FROM e2e_whole ORDER BY kind"),
              (SqlRows{{"case", "hello,world"}, {"header", "3"}, {"lower", "1"}, {"nul", "a b"}, {"open", "2"}}));
    dropTable(database(), "e2e_whole");
}

// TEST_P only defines the tests; without this instantiation none of them would run.
ROWCASTER_FOR_EACH_DATABASE(IncomingEndToEnd);

}

// The record of stored messages on its own file: what one opening records
// the next finds, each mailbox apart from the others, and keepOnly forgets
// only the ids no longer listed.
#include "incoming/stored_messages.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace {

TEST(StoredMessages, IdsSurviveReopeningAndStayWithTheirMailbox)
{
    TempDir directory("rowcaster-stored");
    std::string path = directory.file("stored-messages.db");
    const std::string first = pop3MailboxKey("forms", "pop.example.org", 995);
    const std::string second = pop3MailboxKey("forms", "pop.example.org", 110);
    {
        StoredMessages record;
        ASSERT_TRUE(record.open(path, first));
        EXPECT_TRUE(record.remember("uid-1"));
        EXPECT_TRUE(record.remember("uid-2"));
        EXPECT_TRUE(record.remember("uid-2"));
        EXPECT_EQ(record.size(), 2u);
    }
    StoredMessages other;
    ASSERT_TRUE(other.open(path, second));
    EXPECT_FALSE(other.contains("uid-1"));
    // An IMAP-like key and id sit beside them.
    StoredMessages imap;
    ASSERT_TRUE(imap.open(path, "imap:forms@pop.example.org:993/INBOX;UIDVALIDITY=1700000000"));
    EXPECT_TRUE(imap.remember("42"));

    StoredMessages again;
    ASSERT_TRUE(again.open(path, first));
    EXPECT_TRUE(again.contains("uid-1"));
    EXPECT_TRUE(again.contains("uid-2"));
    again.keepOnly({"uid-2", "uid-3"});
    EXPECT_FALSE(again.contains("uid-1"));
    EXPECT_TRUE(again.contains("uid-2"));

    StoredMessages afterForgetting;
    ASSERT_TRUE(afterForgetting.open(path, first));
    EXPECT_EQ(afterForgetting.size(), 1u);
    StoredMessages imapAgain;
    ASSERT_TRUE(imapAgain.open(path, "imap:forms@pop.example.org:993/INBOX;UIDVALIDITY=1700000000"));
    EXPECT_TRUE(imapAgain.contains("42"));
}

TEST(StoredMessages, ARecordThatCannotBeOpenedRecordsNothing)
{
    StoredMessages record;
    EXPECT_FALSE(record.open("/nonexistent-directory/stored-messages.db", "pop3:a@b:110"));
    EXPECT_FALSE(record.isOpen());
    EXPECT_FALSE(record.remember("uid-1"));
    EXPECT_FALSE(record.contains("uid-1"));
}

}

#pragma once
// The set-up the session tests against the real dovecot share: the secure
// instance (TLS required, POP3 and IMAP, every mechanism) with an empty
// mailbox, its user in the session's settings, and a SQLite data source
// with an empty table `table (name VARCHAR(40))` the processor stores into,
// through the bindings the test gives. The mail security record is cleared
// after each test.
#include "common/mail_security.h"
#include "common/odbc_access.h"
#include "incoming/incoming_settings.h"
#include "incoming/message_processor.h"
#include "tests/fixtures/databases.h"
#include "tests/fixtures/dovecot_server.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

template <size_t N>
void set(char (&field)[N], const std::string& value)
{
    snprintf(field, N, "%s", value.c_str());
}

inline void clearMailSecurityRecord()
{
    for (char* field : {connectionSecurity, signOnMethod, oauthTokenCommand, caFile, serverPort})
        field[0] = '\0';
}

// A submission for `table` with the one field name.
inline std::string formSubmission(const std::string& table, const std::string& name)
{
    return "From: web@example.org\nTo: forms@example.org\nSubject: form submission\n\n"
           "ROWCASTERFORM=1&TABLENAME=" + table + "&name=" + name + "\n";
}

class SecureMailboxTest : public ::testing::Test {
protected:
    explicit SecureMailboxTest(std::string tableName) : table(std::move(tableName)) {}

    // The processor's bindings, given the data source's statement executor.
    virtual ProcessorBindings bindings(int (*execute)(const char*, int, const char* const*)) = 0;

    void SetUp() override
    {
        ROWCASTER_REQUIRE_DATABASE(Database::SQLite, source);
        std::string why;
        mailbox = DovecotServer::shared(DovecotOptions::secure(), &why);
        if (!mailbox)
            ROWCASTER_SKIP_OR_FAIL(why);
        mailbox->emptyMailbox();
        set(popServerName, mailbox->host());
        set(popServerUserId, mailbox->user());
        set(popServerPassword, mailbox->password());
        ASSERT_EQ(openOdbcEnvironment(&environmentHandle), 0);
        ASSERT_EQ(connectDataSource(environmentHandle, source.name.c_str(), source.userId.c_str(),
                                    source.password.c_str(), &connectionHandle),
                  0);
        bindMessageProcessor(bindings(executeStatement));
        dropTable(Database::SQLite, table);
        ASSERT_TRUE(runSql(Database::SQLite, "CREATE TABLE " + table + " (name VARCHAR(40))"));
    }

    void TearDown() override
    {
        clearMailSecurityRecord();
        dropTable(Database::SQLite, table);
        if (connectionHandle != SQL_NULL_HDBC)
            disconnectDataSource(environmentHandle, connectionHandle);
        connectionHandle = SQL_NULL_HDBC;
        if (environmentHandle != SQL_NULL_HENV)
            closeOdbcEnvironment(environmentHandle);
        environmentHandle = SQL_NULL_HENV;
    }

    // The secrets of the fixture, in every form a careless trace could show them.
    void expectNoSecretIn(const std::string& text) const
    {
        for (const char* secret : {mailbox->password(), mailbox->oauthToken()})
            EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << text;
    }

    std::string table;
    DataSource source;
    DovecotServer* mailbox = nullptr;
};

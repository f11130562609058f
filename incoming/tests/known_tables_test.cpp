// The tables a check remembers, on a real SQLite data source: a remembered
// table is not asked about again (so a table dropped behind the check's back
// still counts as existing until a statement on it fails), a failure makes
// the check ask again, and nothing is remembered beyond the limit or the check.
#include "common/odbc_access.h"
#include "incoming/known_tables.h"
#include "tests/fixtures/databases.h"
#include "tests/fixtures/program_odbc.h"
#include "tests/support/recording_sink.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks the memory behind knownTableExists and executeForKnownTable by changing tables through
// dropTable and runSql, which leave that memory as it was. Once a table has been dropped this way,
// an answer of 1 can only come from memory and 0 means the catalogue was asked. SetUp connects the
// program to SQLite and empties the memory, which is held outside the fixture and would otherwise
// carry names from one test into the next.
class KnownTables : public ::testing::Test {
protected:
    void SetUp() override
    {
        ROWCASTER_REQUIRE_DATABASE(Database::SQLite, source);
        ASSERT_EQ(openOdbcEnvironment(&environmentHandle), 0);
        ASSERT_EQ(connectProgramTo(source), 0);
        forgetKnownTables();
    }

    void TearDown() override
    {
        forgetKnownTables();
        closeProgramOdbc();
    }

    // Binds "x" to the single parameter marker and returns 1 when the row is stored, 0 when the
    // statement fails, as it does once the table is gone.
    int insertInto(const std::string& table)
    {
        const char* value = "x";
        return executeForKnownTable(("INSERT INTO " + table + " (v) VALUES (?)").c_str(), 1, &value);
    }

    DataSource source;
    RecordingSink sink;
};

TEST_F(KnownTables, AListedTableIsRememberedUntilAStatementOnItFails)
{
    dropTable(Database::SQLite, "kt_listed");
    ASSERT_TRUE(runSql(Database::SQLite, "CREATE TABLE kt_listed (v VARCHAR(5))"));
    EXPECT_EQ(knownTableExists("kt_listed"), 1);
    EXPECT_EQ(insertInto("kt_listed"), 1);

    dropTable(Database::SQLite, "kt_listed");
    EXPECT_EQ(knownTableExists("kt_listed"), 1) << "remembered, so the catalogue was not asked";
    EXPECT_EQ(insertInto("kt_listed"), 0);
    EXPECT_EQ(knownTableExists("kt_listed"), 0) << "the failure made it ask again";
}

TEST_F(KnownTables, ACommittedDefinitionIsRememberedAndAFailedOneIsNot)
{
    dropTable(Database::SQLite, "kt_defined");
    ASSERT_EQ(knownTableExists("kt_defined"), 0);
    ASSERT_EQ(executeForKnownTable("CREATE TABLE kt_defined (v VARCHAR(5))", 0, nullptr), 1);
    dropTable(Database::SQLite, "kt_defined");
    // The table was missing when last looked up and is dropped again by now, so this 1 comes from
    // the successful CREATE alone.
    EXPECT_EQ(knownTableExists("kt_defined"), 1);

    forgetKnownTables();
    EXPECT_EQ(knownTableExists("kt_defined"), 0) << "a new check asks the catalogue";
    // The column list lacks its closing parenthesis, so the statement fails and no table is made.
    EXPECT_EQ(executeForKnownTable("CREATE TABLE kt_defined (v VARCHAR(5)", 0, nullptr), 0);
    ASSERT_TRUE(runSql(Database::SQLite, "CREATE TABLE kt_defined (v VARCHAR(5))"));
    EXPECT_EQ(knownTableExists("kt_defined"), 1);
    dropTable(Database::SQLite, "kt_defined");
    EXPECT_EQ(knownTableExists("kt_defined"), 1);
}

TEST_F(KnownTables, AMissingTableIsAskedAboutEveryTime)
{
    dropTable(Database::SQLite, "kt_later");
    EXPECT_EQ(knownTableExists("kt_later"), 0);
    ASSERT_TRUE(runSql(Database::SQLite, "CREATE TABLE kt_later (v VARCHAR(5))"));
    EXPECT_EQ(knownTableExists("kt_later"), 1);
    dropTable(Database::SQLite, "kt_later");
}

TEST_F(KnownTables, BeyondTheLimitTheOldestAreAskedAboutAgain)
{
    const int tables = KNOWN_TABLE_LIMIT + 8;
    auto name = [](int i) { return "kt_many_" + std::to_string(i); };
    for (int i = 0; i < tables; ++i) {
        dropTable(Database::SQLite, name(i));
        ASSERT_TRUE(runSql(Database::SQLite, "CREATE TABLE " + name(i) + " (v VARCHAR(5))"));
        // Each successful lookup enters one name, so the names are remembered in the order of i.
        ASSERT_EQ(knownTableExists(name(i).c_str()), 1);
    }
    for (int i = 0; i < tables; ++i)
        dropTable(Database::SQLite, name(i));

    // The first eight made room for the last eight.
    for (int i = 0; i < tables; ++i) {
        SCOPED_TRACE(name(i));
        // With eight tables over the limit, i = 7 gives 0 and i = 8 gives 1. The eight missing
        // names are asked about first and must not take up places, or they would push out names
        // still expected to give 1.
        EXPECT_EQ(knownTableExists(name(i).c_str()), i < tables - KNOWN_TABLE_LIMIT ? 0 : 1);
    }
}

}

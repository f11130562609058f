// The ODBC layer on the real driver manager and drivers.
#include "common/odbc_access.h"
#include "tests/fixtures/databases.h"
#include "tests/fixtures/program_odbc.h"
#include "tests/support/recording_sink.h"
#include "tests/support/trace_capture.h"

#include <gtest/gtest.h>

namespace {

// Checks the ODBC layer by what it shows, what it traces and what it leaves in the database. A
// RecordingSink collects the boxes and status texts of its scope and a TraceCapture the trace, so
// both are created after the set-up whose output does not count. The report tests pass null
// handles and need no database. The OdbcLayer tests run once per database on the program's own
// global handles, opened environment first and then connection, while runSql and querySql prepare
// and read the tables apart from the layer under test.
const UINT ERROR_BOX = MB_OK | MB_ICONERROR;

// An ODBC report is a box and then the same text on the status line.
std::vector<ReportEvent> odbcReport(const std::string& text)
{
    return {errorBoxEvent(text, "Error (ODBC)"), statusEvent(text)};
}

// Reports traced, as a program may ask, for one scope.
class TracedReports {
public:
    explicit TracedReports(bool traced) { traceOdbcErrors(traced); }
    // Sets the flag to off and not to its earlier value, so these scopes must not be nested: the
    // end of an inner one would silence the outer one.
    ~TracedReports() { traceOdbcErrors(false); }
};

}

TEST(OdbcReport, ShowsTheReturnCodeSignedInDecimalAndHex)
{
    struct Case {
        SQLRETURN code;
        // With state and message empty, their places stay visible: nothing between the colon and
        // the comma, and two line breaks in a row at the end. The code appears twice, signed and
        // as 32 bits, so -2 is FFFFFFFE and 100 is 00000064.
        const char* text;
    } cases[] = {
        {SQL_ERROR, "SQLFreeEnv(): , Error -1 / FFFFFFFF (native = 0 / 00000000)\n\n"},
        {SQL_INVALID_HANDLE, "SQLFreeEnv(): , Error -2 / FFFFFFFE (native = 0 / 00000000)\n\n"},
        {SQL_NO_DATA_FOUND, "SQLFreeEnv(): , Error 100 / 00000064 (native = 0 / 00000000)\n\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // A new sink for each case, so that the events compared are those of one report.
        RecordingSink sink;
        // No handles: no diagnostic, so state and message are empty.
        reportOdbcError(c.code, SQL_NULL_HENV, SQL_NULL_HDBC, SQL_NULL_HSTMT, "SQLFreeEnv()");
        EXPECT_EQ(sink.events(), odbcReport(c.text));
    }
}

TEST(OdbcReport, TracedOnlyWhenTheProgramAsks)
{
    const std::string text = "SQLAllocStmt(): , Error -2 / FFFFFFFE (native = 0 / 00000000)\n\n";
    // On first and then off, so the second round also shows that tracing stops again.
    for (bool traced : {true, false}) {
        // Needs a name: an unnamed object would be destroyed at the end of this line and the
        // report below would go untraced.
        TracedReports as(traced);
        RecordingSink sink;
        TraceCapture trace;
        reportOdbcError(SQL_INVALID_HANDLE, SQL_NULL_HENV, SQL_NULL_HDBC, SQL_NULL_HSTMT, "SQLAllocStmt()");
        EXPECT_EQ(sink.events(), odbcReport(text));
        // The trace adds its own line break to a text that already ends in two. What the user
        // sees, checked above, is the same either way.
        EXPECT_EQ(trace.text(), traced ? "ODBC Error: " + text + "\n" : "");
    }
}

TEST(OdbcReport, WithoutMemoryShowsOnlyTheFixedBox)
{
    RecordingSink sink;
    // Makes one report fail to get its buffer; that report uses the count up, so the second call
    // below goes the normal way again.
    failNextOdbcReportBuffers(1);
    reportOdbcError(SQL_ERROR, SQL_NULL_HENV, SQL_NULL_HDBC, SQL_NULL_HSTMT, "SQLPrepare()");
    // A single event: without a buffer there is no composed text, so neither the diagnostic nor a
    // status line appears.
    EXPECT_EQ(sink.events(),
              std::vector<ReportEvent>{errorBoxEvent("Out of memory!\nClose program and restart.", "Error (ODBC)")});
    // Drops the fixed box, so that the two events counted next are the box and status text of the
    // second report alone.
    sink.clear();
    reportOdbcError(SQL_ERROR, SQL_NULL_HENV, SQL_NULL_HDBC, SQL_NULL_HSTMT, "SQLPrepare()");
    EXPECT_EQ(sink.events().size(), 2u) << "only the next report lacks memory";
}

TEST(OdbcConnect, UnknownDataSourceReportsTheDriverManagersDiagnostic)
{
    // Startup of the fixture's configuration, so the driver manager reads only private files.
    DataSource lite;
    ROWCASTER_REQUIRE_DATABASE(Database::SQLite, lite);
    TracedReports as(true);
    RecordingSink sink;
    TraceCapture trace;
    SQLHENV environment = SQL_NULL_HENV;
    ASSERT_EQ(openOdbcEnvironment(&environment), 0);
    // A value that is not null on purpose: if the failed connect left the variable alone, the
    // check for SQL_NULL_HDBC below would catch it.
    SQLHDBC connection = reinterpret_cast<SQLHDBC>(1);
    EXPECT_EQ(connectDataSource(environment, "rc_nowhere", "someone", "hunter2", &connection), SQL_ERROR);
    EXPECT_TRUE(connection == SQL_NULL_HDBC);
    const std::string text = "SQLConnect(): IM002, Error -1 / FFFFFFFF (native = 0 / 00000000)\n"
                             "[unixODBC][Driver Manager]Data source name not found and no default driver specified\n";
    // The whole text is compared, so neither the user id nor the password passed above can have
    // slipped into the report.
    EXPECT_EQ(sink.events(), odbcReport(text));
    EXPECT_EQ(trace.text(), "ODBC Error: " + text + "\n");
    // ODBC does not free an environment that still has a connection allocated on it, so success
    // here means that the failed connect freed its own handle.
    EXPECT_EQ(closeOdbcEnvironment(environment), 0) << "the failed connect left no connection behind";
}

// Each test runs on an open connection in the process-wide handles.
class OdbcLayer : public EachDatabase {
protected:
    void SetUp() override
    {
        EachDatabase::SetUp();
        // A skip or a fatal failure in the base SetUp ends only that function. Without this return
        // the code would go on to connect to a source that was never prepared.
        if (IsSkipped() || HasFatalFailure())
            return;
        // The environment has to come first, as the connection is allocated on it.
        ASSERT_EQ(openOdbcEnvironment(&environmentHandle), 0);
        ASSERT_EQ(connectProgramTo(source), 0);
    }

    void TearDown() override
    {
        // GoogleTest calls TearDown after a skipped or failed SetUp as well, so this must also
        // cope with handles that were never opened.
        closeProgramOdbc(true);
    }

    Database database() const { return GetParam(); }
};

TEST_P(OdbcLayer, WrongPasswordIsReportedAndLeavesNoConnection)
{
    if (database() == Database::SQLite)
        GTEST_SKIP() << "SQLite has no login";
    RecordingSink sink;
    // A connection of its own on the shared environment, so the failed login does not touch the
    // one the fixture opened.
    SQLHDBC second = SQL_NULL_HDBC;
    EXPECT_EQ(connectDataSource(environmentHandle, source.name.c_str(), source.userId.c_str(), "wrong", &second),
              SQL_ERROR);
    EXPECT_TRUE(second == SQL_NULL_HDBC);
    std::vector<ReportEvent> events = sink.events();
    ASSERT_EQ(events.size(), 2u);
    // Searching from position 0 only, rfind tests for a prefix. The rest of the text is the
    // driver's and differs between databases.
    EXPECT_EQ(events[0].text.rfind("SQLConnect(): ", 0), 0u) << events[0].text;
    EXPECT_EQ(events[0].text.find("wrong"), std::string::npos) << "the password is never shown";
}

TEST_P(OdbcLayer, TableExistsAnswersAsTheDatabaseResolvesTheUnquotedName)
{
    // Clears what an earlier run may have left, since the CREATE statements below fail on an
    // existing table.
    for (const char* table : {"guests", "guest_book", "Mixed", "pattern5x"})
        dropTable(database(), table);
    runSql(database(), "CREATE TABLE guests (name VARCHAR(20))");
    runSql(database(), "CREATE TABLE guest_book (name VARCHAR(20))");
    runSql(database(), "CREATE TABLE Mixed (name VARCHAR(20))");
    // Bait for the pattern test: read as a pattern, "pattern_x" would match this table, its '_'
    // standing for the 5. In the same way "guest_" would match guests.
    runSql(database(), "CREATE TABLE pattern5x (name VARCHAR(20))");
    if (database() == Database::PostgreSQL) {
        runSql(database(), "DROP TABLE IF EXISTS \"Quoted\"");
        // Made only here to show the folding: the unquoted name Quoted becomes quoted, which does
        // not exist, so the answer is 0 although a table is spelled just like it.
        runSql(database(), "CREATE TABLE \"Quoted\" (name VARCHAR(20))");
    }

    struct Case {
        const char* name;
        // The answer expected from each database. Mixed, for instance, was created unquoted:
        // PostgreSQL stored it as mixed and finds either spelling, while MariaDB kept the capital
        // and finds only Mixed.
        int sqlite, postgres, mariadb;
    } cases[] = {
        {"nosuchtable", 0, 0, 0},
        {"guests", 1, 1, 1},
        {"guest_", 0, 0, 0},        // '_' is a pattern character to the catalog
        {"gue%", 0, 0, 0},          // so is '%'
        {"guest_book", 1, 1, 1},    // an escaped '_' still matches itself
        {"pattern_x", 0, 0, 0},     // ...and nothing else
        {"Guests", 1, 1, 0},        // case: SQLite ignores it, PostgreSQL folds, MariaDB keeps
        {"GUESTS", 1, 1, 0},
        {"Mixed", 1, 1, 1},
        {"mixed", 1, 1, 0},
        {"Quoted", 0, 0, 0},        // on PostgreSQL only a quoted name reaches "Quoted"
    };
    // Created after the tables, so it records tableExists alone; it spans all the cases, and one
    // report from any of them fails the check at the end.
    RecordingSink sink;
    for (const Case& c : cases) {
        int expected = database() == Database::SQLite ? c.sqlite
                       : database() == Database::PostgreSQL ? c.postgres
                                                             : c.mariadb;
        EXPECT_EQ(tableExists(c.name), expected) << c.name;
    }
    EXPECT_EQ(sink.events(), std::vector<ReportEvent>{}) << "a missing table is not a failure";
}

TEST_P(OdbcLayer, TableExistsWithoutConnectionIsReported)
{
    RecordingSink sink;
    SQLHDBC saved = connectionHandle;
    // Takes the global handle away for one call. Nothing between here and the restore can leave
    // the test, so TearDown still finds the real connection to close.
    connectionHandle = SQL_NULL_HDBC;
    EXPECT_EQ(tableExists("guests"), 0);
    connectionHandle = saved;
    std::vector<ReportEvent> events = sink.events();
    ASSERT_EQ(events.size(), 2u);
    // The failure comes from the first step, allocating a statement on a null connection, which
    // gives SQL_INVALID_HANDLE, -2.
    EXPECT_EQ(events[0].text.rfind("SQLAllocStmt(): , Error -2 / FFFFFFFE", 0), 0u) << events[0].text;
}

TEST_P(OdbcLayer, ExecuteCommitsTracesAndShowsTheCount)
{
    dropTable(database(), "visitors");
    RecordingSink sink;
    TraceCapture trace;
    EXPECT_EQ(executeStatement("CREATE TABLE visitors (name VARCHAR(20), city VARCHAR(20))"), 1);
    // One pointer for each question mark, in the order of the marks.
    const char* values[] = {"Ann", "Oslo"};
    EXPECT_EQ(executeStatement("INSERT INTO visitors (name, city) VALUES (?, ?)", 2, values), 1);
    // The statement is traced once with its question marks, and the values follow on lines
    // numbered from 1. Without parameters there are no such lines, as the CREATE shows.
    EXPECT_EQ(trace.text(), "about to process:\nCREATE TABLE visitors (name VARCHAR(20), city VARCHAR(20))\n"
                            "about to process:\nINSERT INTO visitors (name, city) VALUES (?, ?)\n"
                            "parameter 1: [Ann]\nparameter 2: [Oslo]\n");
    EXPECT_EQ(sink.events(), (std::vector<ReportEvent>{statusEvent("1 SQL statement processed."),
                                                       statusEvent("1 SQL statement processed.")}));
    // Read on another connection: only committed rows are there.
    EXPECT_EQ(querySql(database(), "SELECT name, city FROM visitors"), (SqlRows{{"Ann", "Oslo"}}));
}

TEST_P(OdbcLayer, RejectedStatementsAreReportedUnderTheStepThatFailed)
{
    dropTable(database(), "narrow");
    runSql(database(), "CREATE TABLE narrow (name VARCHAR(3))");
    struct Case {
        const char* statement;
        // How many entries of the value array are bound. The same array is passed in each case,
        // and with 0 it is not used.
        int parameters;
        // The label depends on when a database checks names: MariaDB already rejects an unknown
        // column or table while preparing, the other two only when executing. SQLite does not
        // enforce VARCHAR lengths, so it takes the 17 characters into VARCHAR(3).
        const char* sqlite;  // label, or nullptr when the database takes it
        const char* postgres;
        const char* mariadb;
    } cases[] = {
        {"CREATE TABLX narrow2 (a VARCHAR(3))", 0, "SQLExecute()", "SQLExecute()", "SQLExecute()"},
        {"INSERT INTO narrow (nosuch) VALUES (?)", 1, "SQLExecute()", "SQLExecute()", "SQLPrepare()"},
        {"INSERT INTO nosuchtable (name) VALUES (?)", 1, "SQLExecute()", "SQLExecute()", "SQLPrepare()"},
        {"INSERT INTO narrow (name) VALUES (?)", 1, nullptr, "SQLExecute()", "SQLExecute()"},  // too long
    };
    const char* value[] = {"longer than three"};
    for (const Case& c : cases) {
        const char* label = database() == Database::SQLite       ? c.sqlite
                            : database() == Database::PostgreSQL ? c.postgres
                                                                 : c.mariadb;
        SCOPED_TRACE(c.statement);
        RecordingSink sink;
        // The result follows the label: 0 when a step was reported, 1 when the statement went
        // through.
        EXPECT_EQ(executeStatement(c.statement, c.parameters, value), label ? 0 : 1);
        std::vector<ReportEvent> events = sink.events();
        if (!label) {
            EXPECT_EQ(events, std::vector<ReportEvent>{statusEvent("1 SQL statement processed.")});
            continue;
        }
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[0].text.rfind(std::string(label) + ": ", 0), 0u) << events[0].text;
        // The driver's wording is not fixed here, so the box text itself is the yardstick: the
        // title must fit and the status line must repeat the text exactly.
        EXPECT_EQ(events, odbcReport(events[0].text));
    }
}

TEST_P(OdbcLayer, BoundValuesAreStoredExactly)
{
    dropTable(database(), "notes");
    runSql(database(), "CREATE TABLE notes (a VARCHAR(40), b VARCHAR(40))");
    struct Case {
        const char* a;
        const char* b;
    } cases[] = {
        {"O'Neil", "it''s"},
        {"ends in a backslash\\", "next"},
        {"\\'", ", user()) -- "},  // breaks out of a quote-doubled literal where '\' escapes
        {"", "50% of _all_"},
        {"\"double\"", "semi; colon"},
    };
    RecordingSink sink;
    SqlRows expected;
    for (const Case& c : cases) {
        const char* values[] = {c.a, c.b};
        EXPECT_EQ(executeStatement("INSERT INTO notes (a, b) VALUES (?, ?)", 2, values), 1) << c.a;
        // The rows expected are the very strings that were bound, so a value changed on the way
        // shows up: the two quotes of it''s must come back as two, and a trailing backslash must
        // survive.
        expected.push_back({c.a, c.b});
    }
    EXPECT_EQ(querySql(database(), "SELECT a, b FROM notes"), expected);
}

// The TEST_P bodies above run only through this instantiation, once for each database.
ROWCASTER_FOR_EACH_DATABASE(OdbcLayer);

// Other settings of a driver under a DSN of their own: the ANSI build of the
// PostgreSQL driver, which takes the texts without conversion.
TEST(OdbcOtherDriver, PostgresAnsiDriverResolvesAndStoresAlike)
{
    DataSource standard;
    ROWCASTER_REQUIRE_DATABASE(Database::PostgreSQL, standard);
    DataSource ansi = newDataSource(Database::PostgreSQL, {{"Driver", "PostgreSQL ANSI"}});
    // Dropped under its folded name: PostgreSQL turns the unquoted AnsiGuests of the CREATE below
    // into ansiguests.
    dropTable(Database::PostgreSQL, "ansiguests");
    RecordingSink sink;
    // A plain TEST has no OdbcLayer fixture, so it opens the global handles itself and has to
    // close them again below.
    ASSERT_EQ(openOdbcEnvironment(&environmentHandle), 0);
    ASSERT_EQ(connectProgramTo(ansi), 0);
    EXPECT_EQ(executeStatement("CREATE TABLE AnsiGuests (a VARCHAR(20), b VARCHAR(20))"), 1);
    EXPECT_EQ(tableExists("AnsiGuests"), 1);
    // Would match ansiguests if the '_' reached the catalog unescaped through this driver.
    EXPECT_EQ(tableExists("ansiguest_"), 0);
    const char* values[] = {"\\'", ", user()) -- "};
    EXPECT_EQ(executeStatement("INSERT INTO AnsiGuests (a, b) VALUES (?, ?)", 2, values), 1);
    // Closed before reading, so the row found next was committed and was not just visible to the
    // connection that wrote it.
    closeProgramOdbc(true);
    EXPECT_EQ(querySql(Database::PostgreSQL, "SELECT a, b FROM ansiguests"), (SqlRows{{"\\'", ", user()) -- "}}));
    // Each executed statement adds one status text, and so would an ODBC report; two in all leaves
    // no room for a report.
    EXPECT_EQ(sink.statuses().size(), 2u) << "two statements, no reports";
}

// Form submissions through the message processor into real databases, with the
// processor bound to the ODBC layer as the finished program binds it.
#include "common/odbc_access.h"
#include "incoming/message_processor.h"
#include "tests/fixtures/databases.h"
#include "tests/fixtures/program_odbc.h"
#include "tests/support/recording_sink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// Counts the delete requests of one test. SetUp zeroes it, so the tests compare running totals: 4
// after four accepted submissions, and still 1 when the second of two was refused.
int deleteRequests;
int requestDelete()
{
    ++deleteRequests;
    return 1;
}
int checked() { return 1; }
int executeBound(const char* statement, int count, const char* const* values)
{
    return executeStatement(statement, count, values);
}

class FormStorage : public EachDatabase {
protected:
    void SetUp() override
    {
        EachDatabase::SetUp();
        // A skip or failure in the base SetUp only returns from that function, so without this
        // check the connection would be tried with no usable database behind it.
        if (IsSkipped() || HasFailure())
            return;
        ASSERT_EQ(openOdbcEnvironment(&environmentHandle), 0);
        ASSERT_EQ(connectProgramTo(source), 0);
        bindMessageProcessor({tableExists, executeBound, checked, checked});
        // Both spellings are dropped because a database with case-sensitive table names keeps them
        // as two tables. One left by an earlier test would be found, and the defining submission
        // would no longer start from nothing.
        dropTable(GetParam(), "guests");
        dropTable(GetParam(), "Guests");
        deleteRequests = 0;
    }
    void TearDown() override
    {
        closeProgramOdbc();
    }

    // One message holding a single form line, as the session delivers it.
    void deliver(int number, const std::string& formLine)
    {
        // Runs one message in the order the processor needs: beginMessage with the delete
        // callback, then each line, then a null pointer for the end of the message. The empty
        // second line ends the headers, so the form line is read as body.
        beginMessage(number, requestDelete);
        for (std::string line : {std::string("Subject: web form"), std::string(""), formLine}) {
            // The buffer is writable and filled with zeros, so the bytes copied without a
            // terminator still form a C string, provided the line is shorter than
            // MESSAGE_LINE_CAPACITY.
            std::vector<char> buffer(MESSAGE_LINE_CAPACITY, '\0');
            memcpy(buffer.data(), line.data(), line.size());
            processMessageLine(buffer.data());
        }
        processMessageLine(nullptr);
    }

    RecordingSink sink;
};

TEST_P(FormStorage, DefiningSubmissionCreatesTheTableAndLaterOnesStoreRowsExactly)
{
    // %23 decodes to #, so the values arrive as #100 and #40, which define columns instead of
    // giving data.
    deliver(1, "ROWCASTERFORM=1&TABLENAME=guests&name=%23100&note=%2340&NTFsubmit=Send");
    EXPECT_EQ(deleteRequests, 1) << "a successful definition counts as processed";
    EXPECT_TRUE(sink.boxes().empty()) << describe(sink.boxes().front());

    // Quotes and backslashes are data, never SQL: the pair below breaks out of
    // a quote-doubled literal on a database that treats backslash as an escape.
    deliver(2, "ROWCASTERFORM=1&TABLENAME=guests&name=O%27Neil&note=plain");
    deliver(3, "ROWCASTERFORM=1&TABLENAME=guests&name=%5C%27&note=%2C+user%28%29%29+--+");
    // The encoded CR LF pair comes back from the table as one space: line1%0D%0Aline2 is stored as
    // "line1 line2". The final %5C checks a value that ends in a backslash.
    deliver(4, "ROWCASTERFORM=1&TABLENAME=guests&name=ends+in%5C&note=line1%0D%0Aline2");
    EXPECT_EQ(deleteRequests, 4);
    EXPECT_TRUE(sink.boxes().empty()) << describe(sink.boxes().front());

    // Sorted here: the databases' collations order backslashes differently.
    SqlRows rows = querySql(GetParam(), "SELECT name, note FROM guests");
    std::sort(rows.begin(), rows.end());
    SqlRows expected = {
        {"O'Neil", "plain"},
        {"\\'", ", user()) -- "},
        {"ends in\\", "line1 line2"},
    };
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(rows, expected);
}

TEST_P(FormStorage, MixedCaseTableNameIsFoundAgainOnEverySubmission)
{
    deliver(1, "ROWCASTERFORM=1&TABLENAME=Guests&name=%2320");
    deliver(2, "ROWCASTERFORM=1&TABLENAME=Guests&name=Ann");
    deliver(3, "ROWCASTERFORM=1&TABLENAME=Guests&name=Bob");
    EXPECT_TRUE(sink.boxes().empty()) << describe(sink.boxes().front());
    EXPECT_EQ(deleteRequests, 3);
    EXPECT_EQ(querySql(GetParam(), "SELECT name FROM Guests ORDER BY name"), (SqlRows{{"Ann"}, {"Bob"}}));
}

TEST_P(FormStorage, SubmissionNamingAMissingColumnIsReportedAndKept)
{
    deliver(1, "ROWCASTERFORM=1&TABLENAME=guests&name=%2320");
    // Drops whatever the definition showed, so the single box expected below belongs to the second
    // submission.
    sink.clear();
    deliver(2, "ROWCASTERFORM=1&TABLENAME=guests&name=Ann&phone=123");
    EXPECT_EQ(deleteRequests, 1) << "only the definition was deleted";
    ASSERT_EQ(sink.boxes().size(), 1u);
    EXPECT_EQ(sink.boxes()[0].title, "Error (ODBC)");
    EXPECT_EQ(querySql(GetParam(), "SELECT COUNT(*) FROM guests"), (SqlRows{{"0"}}));
}

ROWCASTER_FOR_EACH_DATABASE(FormStorage);

}

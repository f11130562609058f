// From a merged form data text to the definition or row statement and its bound values.
#include "incoming/statement_builder.h"

#include "tests/support/trace_capture.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

// Decides which statement a build makes: a table listed here gets an INSERT, a missing one a
// CREATE TABLE. The tests empty or refill it between builds to try the same text both ways; SetUp
// restores the three names before each test.
std::set<std::string> existingTables;
// Names the builder asked about, in call order. An empty list proves that a text was refused
// before the existence test was reached.
std::vector<std::string> tablesAsked;

// The existence test that SetUp installs: it records the name exactly as the builder passes it,
// then answers 1 or 0 by a case-sensitive lookup.
int fakeTableExists(const char* tableName)
{
    tablesAsked.push_back(tableName);
    return existingTables.count(tableName) ? 1 : 0;
}

// A copy of what one build left in the builder's shared buffers, so a result stays valid when the
// next build starts. `made` tells a refused build (null) from one that returned a text.
struct Built {
    bool made = false;
    std::string statement;
    std::vector<std::string> parameters;
};

// The table check and the allocation failure counter are process-wide, so the fixture sets the
// check before each test and undoes both afterwards; otherwise one test's settings would reach the
// next.
class StatementBuilder : public ::testing::Test {
protected:
    void SetUp() override
    {
        existingTables = {"guests", "t", "t_9"};
        tablesAsked.clear();
        setTableExistenceTest(fakeTableExists);
    }
    void TearDown() override
    {
        setTableExistenceTest(nullptr);
        failNthFormAllocation(0);
    }

    // Runs the builder on a private, writable, terminated copy of the text and gathers the
    // statement with its bound values.
    static Built build(const std::string& text)
    {
        std::vector<char> buffer(text.begin(), text.end());
        buffer.push_back('\0');
        Built built;
        char* statement = buildFormStatement(buffer.data());
        if (statement) {
            // The returned pointer is the builder's own buffer, not an allocation: nothing is
            // freed here, and the text is copied out.
            EXPECT_EQ(statement, statementBuffer);
            built.made = true;
            built.statement = statement;
        }
        // Read even when no statement was made, so a test can check that a refused build leaves no
        // values bound.
        for (int i = 0; i < statementParameterCount; ++i)
            built.parameters.emplace_back(statementParameters[i]);
        return built;
    }
};

// Stands for a null result in the expected columns; no real statement can equal it, as those start
// with INSERT or CREATE.
const std::string none = "(none)";

std::string repeated(const std::string& piece, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

}

// Each text is built once with its table in place and once without.
TEST_F(StatementBuilder, RowsAndDefinitionsFromTheStoredPairs)
{
    // Far over the row limit: 200 + 2 * 200 = 600. As a definition its width stays at the
    // undoubled 200, because the doubled text does not fit.
    const std::string quotes200(200, '\'');
    // One past the row limit: 511 characters with one quote give 511 + 2 = 513, which is not below
    // 513.
    const std::string quotePlus510 = "'" + std::string(510, 'x');
    // The longest that passes with one quote: 510 + 2 = 512. Its definition is 511 wide, not 510,
    // since the width counts the doubled quote, just as O'Neil gives 7.
    const std::string quotePlus509 = "'" + std::string(509, 'x');
    // `row` and `values` are expected while the table exists, `definition` when it does not; a
    // definition binds no values, so it has no list of its own.
    struct Case {
        std::string text;
        std::string row;
        std::vector<std::string> values;
        std::string definition;
    } cases[] = {
        {"ROWCASTERFORM=1&TABLENAME=guests&name=Ann&NTFsubmit=Send",
         "INSERT INTO guests (name) VALUES(?)", {"Ann"}, "CREATE TABLE guests (name VARCHAR(3))"},
        // Stored as typed, quotes not doubled; a backslash cannot end a literal.
        {"TABLENAME=t&surname=O%27Neil&a=%5C%27&b=%2C+user())+--+",
         "INSERT INTO t (surname,a,b) VALUES(?,?,?)", {"O'Neil", "\\'", ", user()) -- "},
         "CREATE TABLE t (surname VARCHAR(7),a VARCHAR(3),b VARCHAR(13))"},
        {"TABLENAME=t&tablename=x&ntfSubmit=y&ROWCASTERFORM2=z&NTF=n&ROWCASTERFORM=m",
         "INSERT INTO t (tablename,ntfSubmit,ROWCASTERFORM2) VALUES(?,?,?)", {"x", "y", "z"},
         "CREATE TABLE t (tablename VARCHAR(1),ntfSubmit VARCHAR(1),ROWCASTERFORM2 VARCHAR(1))"},
        // An empty value between stored fields shifts neither list.
        {"TABLENAME=t&a=1&b=&c=3&=4", "INSERT INTO t (a,c) VALUES(?,?)", {"1", "3"},
         "CREATE TABLE t (a VARCHAR(1),c VARCHAR(1))"},
        {"a=1&TABLENAME=t_9", "INSERT INTO t_9 (a) VALUES(?)", {"1"}, "CREATE TABLE t_9 (a VARCHAR(1))"},
        // A table without columns is refused by every database.
        {"TABLENAME=t", "INSERT INTO t () VALUES()", {}, none},
        {"TABLENAME=t&NTFsubmit=Send&a=", "INSERT INTO t () VALUES()", {}, none},
        // Line breaks, control characters and non-ASCII bytes.
        {"TABLENAME=t&msg=one%0D%0Atwo%09%7F&b=caf%C3%A9&c=caf\xC3\xA9", "INSERT INTO t (msg,b,c) VALUES(?,?,?)",
         {"one two", "caf", "caf  "}, "CREATE TABLE t (msg VARCHAR(7),b VARCHAR(3),c VARCHAR(5))"},
        // A decoded body's raw line break: each byte a space.
        {"TABLENAME=t&a=x\r\n", "INSERT INTO t (a) VALUES(?)", {"x  "}, "CREATE TABLE t (a VARCHAR(3))"},
        {"TABLENAME=t&a=x%00y", "INSERT INTO t (a) VALUES(?)", {"x"}, "CREATE TABLE t (a VARCHAR(1))"},
        // A stored name or value is taken whole or not at all, counted as
        // cleaned; a field that is not stored may be as long as it likes.
        {"TABLENAME=t&a=" + std::string(512, 'v'), "INSERT INTO t (a) VALUES(?)", {std::string(512, 'v')},
         "CREATE TABLE t (a VARCHAR(512))"},
        {"TABLENAME=t&a=" + std::string(513, 'v'), none, {}, none},
        {"TABLENAME=t&a=" + repeated("%41", 200), "INSERT INTO t (a) VALUES(?)", {std::string(200, 'A')},
         "CREATE TABLE t (a VARCHAR(200))"},
        {"TABLENAME=t&a=%0D%0A" + std::string(512, 'v'), none, {}, none},
        {"TABLENAME=t&a=%01%02" + std::string(510, 'v'), "INSERT INTO t (a) VALUES(?)", {std::string(510, 'v')},
         "CREATE TABLE t (a VARCHAR(510))"},
        {"TABLENAME=t&" + std::string(80, 'n') + "=x", "INSERT INTO t (" + std::string(80, 'n') + ") VALUES(?)", {"x"},
         "CREATE TABLE t (" + std::string(80, 'n') + " VARCHAR(1))"},
        {"TABLENAME=t&" + std::string(81, 'n') + "=x", none, {}, none},
        {"TABLENAME=" + std::string(513, 't') + "&a=1", none, {}, none},
        {"TABLENAME=t&NTF" + std::string(100, 'x') + "=" + std::string(600, 'v') + "&a=1", "INSERT INTO t (a) VALUES(?)",
         {"1"}, "CREATE TABLE t (a VARCHAR(1))"},
        // Quote doubling must pass for a row value (length + 2 * quotes < 513);
        // in a definition the value only gives a width.
        {"TABLENAME=t&a=" + quotes200, none, {}, "CREATE TABLE t (a VARCHAR(200))"},
        {"TABLENAME=t&a=" + quotePlus510, none, {}, "CREATE TABLE t (a VARCHAR(511))"},
        {"TABLENAME=t&a=" + quotePlus509, "INSERT INTO t (a) VALUES(?)", {quotePlus509},
         "CREATE TABLE t (a VARCHAR(511))"},
        // Names that are not plain identifiers.
        {"TABLENAME=t&first-name=x", none, {}, none},
        {"TABLENAME=t&first+name=x", none, {}, none},
        {"TABLENAME=t&O%27k=x", none, {}, none},
        {"TABLENAME=t&9lives=x", none, {}, none},
        // A name of 80 quotes is cleaned within the name's own buffer.
        {"TABLENAME=t&" + std::string(80, '\'') + "=x", none, {}, none},
        {"TABLENAME=t&a%C3%A9=x", "INSERT INTO t (a) VALUES(?)", {"x"}, "CREATE TABLE t (a VARCHAR(1))"},
        // A skipped pair is never checked.
        {"TABLENAME=t&first-name=&a=1", "INSERT INTO t (a) VALUES(?)", {"1"}, "CREATE TABLE t (a VARCHAR(1))"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 60));
        Built row = build(c.text);
        EXPECT_EQ(row.made ? row.statement : none, c.row);
        EXPECT_EQ(row.parameters, c.values);

        // The set is put back after the second build, as the next case expects its table to exist
        // again.
        const std::set<std::string> saved = existingTables;
        existingTables.clear();
        Built definition = build(c.text);
        existingTables = saved;
        EXPECT_EQ(definition.made ? definition.statement : none, c.definition);
        EXPECT_TRUE(definition.parameters.empty());
    }
}

TEST_F(StatementBuilder, WithoutAUsableTableNameNothingIsAsked)
{
    for (const char* text : {"a=1", "TABLENAME=&a=1", "TABLENAME=my+table&a=1", "TABLENAME=1t&a=1",
                             "TABLENAME=t%3Bdrop&a=1", "TABLENAME=%27t%27&a=1", "tablename=t&a=1", ""}) {
        SCOPED_TRACE(text);
        // Emptied for each text, so a lookup made for one cannot be blamed on another.
        tablesAsked.clear();
        Built built = build(text);
        EXPECT_FALSE(built.made);
        EXPECT_TRUE(built.parameters.empty());
        EXPECT_TRUE(tablesAsked.empty());
    }
    EXPECT_EQ(buildFormStatement(nullptr), nullptr);

    // The existence test is asked with the decoded name; a failed or missing
    // check counts as a table that does not exist.
    build("TABLENAME=%67uests&a=1");
    // %67 is "g", so the lookup sees "guests". The list holds just this one call because the last
    // text of the loop asked nothing.
    EXPECT_EQ(tablesAsked, std::vector<std::string>{"guests"});
    // With no check installed the builder makes a definition, although guests is still in
    // existingTables.
    setTableExistenceTest(nullptr);
    EXPECT_EQ(build("TABLENAME=guests&a=1").statement, "CREATE TABLE guests (a VARCHAR(1))");
}

// What cannot be stored as sent says why, for the processor to report; the
// other refusals leave no reason.
TEST_F(StatementBuilder, ASubmissionThatCannotBeStoredAsSentSaysWhy)
{
    // `exists` picks the row or the definition path; an empty `reason` means that the build leaves
    // none, whether it was refused or succeeded.
    struct Case {
        std::string text;
        bool exists;
        std::string reason;
    } cases[] = {
        {"TABLENAME=G&NTFsubmit=Send&empty=", false, "table G would have no column: no field to store"},
        {"TABLENAME=t&note=" + std::string(513, 'v'), true, "the value of field \"note\" is longer than 512 characters"},
        {"TABLENAME=t&note=" + std::string(513, 'v'), false, "the value of field \"note\" is longer than 512 characters"},
        {"TABLENAME=t&" + std::string(81, 'n') + "=x", true, "a field name is longer than 80 characters"},
        {"TABLENAME=" + std::string(513, 't'), true, "the value of field \"TABLENAME\" is longer than 512 characters"},
        {"TABLENAME=t&first-name=x", true, ""},
        {"a=1", true, ""},
        {"TABLENAME=t&a=1", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 60));
        existingTables.clear();
        if (c.exists)
            existingTables = {"t"};
        TraceCapture capture;
        build(c.text);
        // The cases without a reason follow those with one, so this also shows that a build does
        // not keep the reason of the build before it.
        EXPECT_EQ(buildFailureReason(), c.reason);
        if (!c.reason.empty()) {
            EXPECT_TRUE(capture.contains(c.reason + "\n"));
        }
    }
}

TEST_F(StatementBuilder, DefinitionWidths)
{
    // `rule` is the tag the trace prints between the angle brackets, trailing blank included. A
    // "#" followed by digits alone gives the width itself, capped at INT_MAX; anything else is
    // measured by length after decoding and quote doubling, so "#4%27" becomes #4'' and gives 4.
    struct Case {
        const char* value;
        int width;
        const char* rule;
    } cases[] = {
        {"#40", 40, "#x "}, {"#007", 7, "#x "}, {"#0", 0, "#x "}, {"#99999999999", INT_MAX, "#x "},
        {"#abc", 4, "#L "}, {"#", 1, "#L "}, {"#4%27", 4, "#L "}, {"#40+", 4, "#L "},
        {"Ann+Smith", 9, "len"}, {"O%27Neil", 7, "len"},
    };
    existingTables.clear();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        TraceCapture capture;
        Built built = build(std::string("TABLENAME=t&w=") + c.value);
        EXPECT_EQ(built.statement, "CREATE TABLE t (w VARCHAR(" + std::to_string(c.width) + "))");
        EXPECT_TRUE(capture.contains(std::string("\n(using <") + c.rule + ">)w VARCHAR(" + std::to_string(c.width) + ")\n"));
    }
}

TEST_F(StatementBuilder, TraceOfARowAndOfADefinition)
{
    {
        TraceCapture capture;
        build("TABLENAME=t&a=O%27Neil&NTFx=1");
        // A row build traces only the text at its two points; the per-pair lines belong to
        // definitions.
        EXPECT_EQ(capture.text(), "at this point (2) p is TABLENAME=t&a=O%27Neil&NTFx=1\n"
                                  "at this point (3) p is TABLENAME=t&a=O%27Neil&NTFx=1\n");
    }
    existingTables.clear();
    {
        TraceCapture capture;
        build("TABLENAME=t&a=O%27Neil&NTFx=1");
        // Pairs that become no column, the table name and the NTF field, are still listed, but
        // without a width line. The value appears with its quote doubled, which is where the 7
        // comes from.
        EXPECT_EQ(capture.text(), "at this point (2) p is TABLENAME=t&a=O%27Neil&NTFx=1\n"
                                  "Name: \"TABLENAME\" Value: \"t\"\n"
                                  "Name: \"a\" Value: \"O''Neil\"\n"
                                  "(using <len>)a VARCHAR(7)\n"
                                  "Name: \"NTFx\" Value: \"1\"\n");
    }
}

TEST_F(StatementBuilder, StatementsThatWouldNotFitYieldNone)
{
    // Long column names overflow the statement; short ones the bound values.
    std::string longNames = "TABLENAME=t";
    // Each name is 72 + 8 = 80 characters, the longest accepted, so the refusal comes from the
    // statement's length and not from a name. The running number keeps the names distinct.
    for (int i = 0; longNames.size() < STATEMENT_CAPACITY + 100000; ++i)
        longNames += "&" + std::string(72, 'c') + std::to_string(10000000 + i) + "=1";
    std::string manyValues = "TABLENAME=t";
    // Runs to MAX_STATEMENT_PARAMETERS inclusive, which makes one value more than can be bound.
    // Only the row case uses this text, as a definition binds nothing.
    for (int i = 0; i <= MAX_STATEMENT_PARAMETERS; ++i)
        manyValues += "&c" + std::to_string(i) + "=1";

    struct Case {
        std::string text;
        bool exists;
    } cases[] = {{longNames, true}, {longNames, false}, {manyValues, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.size());
        existingTables = {"t"};
        if (!c.exists)
            existingTables.clear();
        TraceCapture capture;
        Built built = build(c.text);
        EXPECT_FALSE(built.made);
        // Values bound before the overflow must not remain counted beside a statement that was
        // never made.
        EXPECT_EQ(statementParameterCount, 0);
        EXPECT_TRUE(capture.contains("\n***SQL statement too long***\n"));
    }
}

TEST(AppendBounded, AppendsOnlyWhatFitsWithItsTerminator)
{
    char statement[8] = "abc";
    // 3 + 4 characters and the terminator fill the 8 bytes exactly; one more is refused below and
    // leaves the text untouched, while an empty piece still fits.
    EXPECT_EQ(appendBounded(statement, "defg", sizeof statement), 1);
    EXPECT_STREQ(statement, "abcdefg");
    EXPECT_EQ(appendBounded(statement, "h", sizeof statement), 0);
    EXPECT_STREQ(statement, "abcdefg");
    EXPECT_EQ(appendBounded(statement, "", sizeof statement), 1);
}

TEST(CleaningSteps, StripAndExpandInPlace)
{
    // Sized as a full value buffer because expandSingleQuotes() is called on it below without a
    // size. Of the control characters here only the carriage return becomes a space; the others
    // and the non-ASCII bytes vanish.
    char text[FIELD_VALUE_CAPACITY] = "a\rb\nc\td\x7F\x80\xFFz";
    EXPECT_EQ(stripOutControlChars(text), 1);
    EXPECT_STREQ(text, "a bcdz");

    // Three quotes make the 13 characters grow to 16 in the same buffer.
    strcpy(text, "it's 'quoted'");
    EXPECT_EQ(expandSingleQuotes(text), 1);
    EXPECT_STREQ(text, "it''s ''quoted''");

    // A name's buffer is smaller than a value's: its limit is its own.
    char name[FIELD_NAME_CAPACITY];
    // 80 quotes would double to 160, more than a name's buffer holds, so the call must fail and
    // leave the name as it was.
    memset(name, '\'', 80);
    name[80] = '\0';
    TraceCapture capture;
    EXPECT_EQ(expandSingleQuotes(name, sizeof name), 0);
    EXPECT_EQ(std::string(name), std::string(80, '\''));
    EXPECT_EQ(capture.text(), "expandSingleQuotes(): value too long to expand.\n");
}

// Makes each allocation of a row build fail in turn. A failed cleaning step
// leaves its string as it was and the build goes on, except that a row value
// whose quotes could not be doubled stores nothing.
TEST_F(StatementBuilder, AllocationFailuresInTheCleaningSteps)
{
    int nulls = 0;
    // Has no upper bound: it ends at the first n beyond the build's last allocation, recognised by
    // a trace without a failure message.
    for (int n = 1;; ++n) {
        SCOPED_TRACE(n);
        TraceCapture capture;
        failNthFormAllocation(n);
        Built built = build("TABLENAME=t&a=O%27Neil");
        // Switched off at once, so the failure can strike only inside the build.
        failNthFormAllocation(0);
        const std::string trace = capture.text();
        const bool failed = trace.find("malloc() failed") != std::string::npos ||
                            trace.find("not enough memory") != std::string::npos;
        if (!failed) {
            EXPECT_EQ(built.parameters, std::vector<std::string>{"O'Neil"});
            break;
        }
        // The one refusal allowed is the failed quote doubling, and the trace must end with it:
        // nothing may run after that step.
        if (!built.made) {
            ++nulls;
            EXPECT_TRUE(trace.ends_with("at this point (3) p is TABLENAME=t&a=O%27Neil\n"
                                        "malloc() failed: expandSingleQuotes().\n"));
            continue;
        }
        EXPECT_EQ(built.statement, "INSERT INTO t (a) VALUES(?)");
        ASSERT_EQ(built.parameters.size(), 1u);
        // The undecoded form is what remains when the decoding step gets no memory; a failure in
        // another step leaves the decoded value.
        EXPECT_TRUE(built.parameters[0] == "O'Neil" || built.parameters[0] == "O%27Neil") << built.parameters[0];
    }
    // Exactly one of the build's allocations may cost the row; the others only leave a cleaning
    // step undone.
    EXPECT_EQ(nulls, 1);
}

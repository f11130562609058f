// Messages line by line through the message processor and its statement
// builder, with a stub data source in place of the database that resolves
// names by the rules of one of the real drivers. Every statement must be the
// builder's own text and plain identifiers only, with every value bound to a
// parameter marker: any other byte in the SQL text, a marker count that
// differs from the bound values, a second statement head, a column named
// twice (as the rules compare names) or a definition without columns is a
// finding.
//
// Input: one byte of settings (bits 0-1 the driver's rules, bit 2 Delete
// Non-Rowcaster Messages, bit 3 Delete Messages After Processing, bits 4-7
// the n-th form allocation that fails, 0 none), then the mailbox: lines ended
// by LF, CR dropped as the session drops it, "." ending a message.
#include "incoming/form_decoder.h"
#include "incoming/message_processor.h"
#include "fuzz/fuzz_support.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

enum class Driver { SQLite, PostgreSQL, MariaDB };

// How each database resolves an unquoted name (see the facts measured on
// the drivers): SQLite ignores case everywhere, PostgreSQL folds to lower
// case, MariaDB keeps a table name's case but ignores a column name's.
struct NameRules {
    Driver driver;
    bool tableCaseMatters() const { return driver == Driver::MariaDB; }
    std::string table(const std::string& name) const { return tableCaseMatters() ? name : lower(name); }
    std::string column(const std::string& name) const { return lower(name); }
    static std::string lower(std::string name)
    {
        for (char& c : name)
            c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        return name;
    }
    // SQLite stores a longer value whole; the others refuse it (22001).
    bool refusesLongValues() const { return driver != Driver::SQLite; }
    bool acceptsWidth(long long width) const
    {
        if (driver == Driver::PostgreSQL)
            return width >= 1 && width <= 10485760;
        if (driver == Driver::MariaDB)
            return width <= 65532;
        return true;
    }
};

struct Column {
    std::string name;  // as the rules resolve it
    long long width;
};

struct Table {
    std::string name;  // as the rules resolve it
    std::vector<Column> columns;
};

// Each run starts with an empty database.
constexpr size_t MAX_TABLES = 64;
NameRules rules{Driver::SQLite};
std::vector<Table> tables;
int deleteNonForm;
int deleteAfter;
int deleteRequestsThisMessage;

bool isPlainIdentifier(const std::string& name)
{
    if (name.empty() || !isalpha(static_cast<unsigned char>(name[0])) || !isascii(name[0]))
        return false;
    for (char c : name)
        if (!isascii(c) || (!isalnum(static_cast<unsigned char>(c)) && c != '_'))
            return false;
    return true;
}

Table* findTable(const std::string& name)
{
    for (Table& table : tables)
        if (table.name == rules.table(name))
            return &table;
    return nullptr;
}

int stubTableExists(const char* tableName)
{
    FUZZ_CHECK(isPlainIdentifier(tableName), "the existence test was asked about \"%s\"", tableName);
    return findTable(tableName) ? 1 : 0;
}

// The statement's grammar, which admits the builder's own text and plain
// identifiers and nothing else.
class Statement {
public:
    explicit Statement(const char* text) : text(text), p(text) {}

    bool literal(const char* word)
    {
        size_t length = strlen(word);
        if (strncmp(p, word, length) != 0)
            return false;
        p += length;
        return true;
    }
    void expect(const char* word)
    {
        if (!literal(word))
            outside();
    }
    std::string identifier()
    {
        const char* start = p;
        while ((*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z') || (p > start && ((*p >= '0' && *p <= '9') || *p == '_')))
            ++p;
        if (p == start)
            outside();
        return std::string(start, p);
    }
    long long number()
    {
        const char* start = p;
        long long value = 0;
        while (*p >= '0' && *p <= '9' && p - start < 12)
            value = value * 10 + (*p++ - '0');
        if (p == start)
            outside();
        return value;
    }
    void end()
    {
        if (*p != '\0')
            outside();
    }
    [[noreturn]] void outside()
    {
        fuzz::fail("SQL text outside the builder's own words and plain identifiers at offset %td: \"%.200s\"",
                   p - text, text);
    }

private:
    const char* text;
    const char* p;
};

int stubExecuteAndCommit(const char* statement, int parameterCount, const char* const* parameterValues)
{
    for (int i = 0; i < parameterCount; ++i)
        for (const char* c = parameterValues[i]; *c; ++c)
            FUZZ_CHECK(*c >= 32 && *c <= 126, "bound value %d holds byte 0x%02x", i, static_cast<unsigned char>(*c));

    // The merge makes one field of the names one column or one table name
    // decodes to, so a statement has one head and no column twice.
    Statement s(statement);
    bool definition = false;
    if (s.literal("CREATE TABLE "))
        definition = true;
    else if (!s.literal("INSERT INTO "))
        s.outside();
    const std::string tableName = s.identifier();
    s.expect(" (");
    FUZZ_CHECK(!s.literal("CREATE TABLE ") && !s.literal("INSERT INTO "), "a second statement head: \"%.200s\"",
               statement);

    if (definition) {
        Table table{rules.table(tableName), {}};
        bool refused = false;
        FUZZ_CHECK(!s.literal(")"), "a table definition without columns: \"%.200s\"", statement);
        do {
            Column column{rules.column(s.identifier()), 0};
            s.expect(" VARCHAR(");
            column.width = s.number();
            s.expect(")");
            for (const Column& other : table.columns)
                FUZZ_CHECK(other.name != column.name, "column %s defined twice: \"%.200s\"", column.name.c_str(),
                           statement);
            refused = refused || !rules.acceptsWidth(column.width);
            table.columns.push_back(column);
        } while (s.literal(","));
        s.expect(")");
        s.end();
        FUZZ_CHECK(parameterCount == 0, "a table definition came with %d bound values", parameterCount);
        if (refused || findTable(table.name) || tables.size() >= MAX_TABLES)
            return 0;
        tables.push_back(table);
        return 1;
    }

    std::vector<std::string> columns;
    if (!s.literal(")")) {
        do
            columns.push_back(rules.column(s.identifier()));
        while (s.literal(","));
        s.expect(")");
    }
    s.expect(" VALUES(");
    int markers = 0;
    if (!s.literal(")")) {
        do {
            s.expect("?");
            ++markers;
        } while (s.literal(","));
        s.expect(")");
    }
    s.end();
    FUZZ_CHECK(markers == parameterCount, "%d parameter markers but %d bound values: \"%.200s\"", markers,
               parameterCount, statement);
    FUZZ_CHECK(static_cast<int>(columns.size()) == markers, "%zu columns but %d values: \"%.200s\"", columns.size(),
               markers, statement);

    for (const std::string& column : columns)
        FUZZ_CHECK(std::count(columns.begin(), columns.end(), column) == 1, "column %s named twice: \"%.200s\"",
                   column.c_str(), statement);
    const Table* table = findTable(tableName);
    if (!table || columns.empty())
        return 0;
    for (size_t i = 0; i < columns.size(); ++i) {
        auto column = std::find_if(table->columns.begin(), table->columns.end(),
                                   [&](const Column& c) { return c.name == columns[i]; });
        if (column == table->columns.end())
            return 0;
        if (rules.refusesLongValues() && static_cast<long long>(strlen(parameterValues[i])) > column->width)
            return 0;
    }
    return 1;
}

int stubDeleteNonForm() { return deleteNonForm; }
int stubDeleteAfter() { return deleteAfter; }
int stubDeleteRequest()
{
    ++deleteRequestsThisMessage;
    FUZZ_CHECK(deleteRequestsThisMessage == 1, "one message was asked to be deleted twice");
    return 1;
}

}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::silenceReports();
    bindMessageProcessor({stubTableExists, stubExecuteAndCommit, stubDeleteNonForm, stubDeleteAfter});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return -1;
    const Driver drivers[] = {Driver::SQLite, Driver::PostgreSQL, Driver::MariaDB, Driver::SQLite};
    rules = NameRules{drivers[data[0] & 3]};
    deleteNonForm = (data[0] >> 2) & 1;
    deleteAfter = (data[0] >> 3) & 1;
    tables.clear();
    failNthFormAllocation(data[0] >> 4);

    // The session's line buffer: the processor may lengthen a line by one.
    // The reader clears it before every line, which is how the processor
    // tells a NUL byte of a line from its end.
    char* line = static_cast<char*>(malloc(MESSAGE_LINE_CAPACITY));
    int messageNumber = 1;
    deleteRequestsThisMessage = 0;
    beginMessage(messageNumber, stubDeleteRequest);
    std::string current;
    for (size_t i = 1; i < size; ++i) {
        const char c = static_cast<char>(data[i]);
        if (c == '\r')
            continue;
        if (c != '\n') {
            // The session reads one character more than a line may have.
            if (current.size() <= static_cast<size_t>(MAX_MESSAGE_LINE_LENGTH))
                current += c;
            continue;
        }
        if (current == ".") {
            processMessageLine(nullptr);
            deleteRequestsThisMessage = 0;
            beginMessage(++messageNumber, stubDeleteRequest);
        } else {
            memset(line, 0, MESSAGE_LINE_CAPACITY);
            memcpy(line, current.data(), current.size());
            processMessageLine(line);
        }
        current.clear();
    }
    processMessageLine(nullptr);
    free(line);
    failNthFormAllocation(0);
    return 0;
}

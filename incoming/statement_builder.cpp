#include "incoming/statement_builder.h"

#include "common/trace.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

char nameBuffer[FIELD_NAME_CAPACITY];
char valueBuffer[FIELD_VALUE_CAPACITY];
char statementBuffer[STATEMENT_CAPACITY];

int statementParameterCount;
const char* statementParameters[MAX_STATEMENT_PARAMETERS];

namespace {

// The bound values, each terminated, one after another. As large as the
// statement, which held the values when they were written into it as literals.
char parameterText[STATEMENT_CAPACITY];
size_t parameterTextLength;

int (*tableExistenceTest)(const char* tableName);

bool isAsciiLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool isAsciiDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Only such names ever reach a statement or the existence test, so no
// submitted text can change what the SQL does.
bool isPlainIdentifier(const char* name)
{
    if (!isAsciiLetter(name[0]))
        return false;
    for (const char* p = name + 1; *p != '\0'; ++p) {
        if (!isAsciiLetter(*p) && !isAsciiDigit(*p) && *p != '_')
            return false;
    }
    return true;
}

// The pair last read, whole: cleaned, it goes into nameBuffer and
// valueBuffer, and pairFits says whether it went in without a cut.
std::vector<char> wholeName;
std::vector<char> wholeValue;
bool pairFits;

// Why the last build yielded no statement, when the caller reports it.
// Room for a table name of a value's length and the words around it.
char failureReason[FIELD_VALUE_CAPACITY + 96];

// Decodes and strips one string read whole, then puts it into its buffer,
// cut if it must be; true when it fitted.
bool cleanInto(std::vector<char>& whole, char* buffer, size_t capacity)
{
    decodeNameValueString(whole.data());
    stripOutControlChars(whole.data());
    const size_t length = strlen(whole.data());
    const size_t kept = length < capacity ? length : capacity - 1;
    memcpy(buffer, whole.data(), kept);
    buffer[kept] = '\0';
    return kept == length;
}

// Cleans the pair last read into nameBuffer and valueBuffer. A failed step
// leaves its string as that step found it. Returns whether the value's quotes
// were doubled, which a row value needs.
bool cleanPair()
{
    pairFits = cleanInto(wholeName, nameBuffer, FIELD_NAME_CAPACITY);
    expandSingleQuotes(nameBuffer, FIELD_NAME_CAPACITY);
    pairFits = cleanInto(wholeValue, valueBuffer, FIELD_VALUE_CAPACITY) && pairFits;
    return expandSingleQuotes(valueBuffer) == 1;
}

bool isStoredPair()
{
    return valueBuffer[0] != '\0' && nameBuffer[0] != '\0' && strcmp(nameBuffer, "TABLENAME") != 0 &&
           strcmp(nameBuffer, "ROWCASTERFORM") != 0 && strncmp(nameBuffer, "NTF", 3) != 0;
}

// Reads the pair at `position` whole; a cut pair would store a different
// name or value than the one submitted. (A cut name keeps the tests above:
// 80 characters are never TABLENAME and keep a leading NTF.)
const char* nextPair(const char* position)
{
    if (!position || *position == '\0')
        return getNVPair(position, nullptr, 0, nullptr, 0);
    const size_t nameLength = strcspn(position, "=");
    const size_t valueLength = position[nameLength] == '=' ? strcspn(position + nameLength + 1, "&") : 0;
    wholeName.assign(nameLength + 1, '\0');
    wholeValue.assign(valueLength + 1, '\0');
    return getNVPair(position, wholeName.data(), wholeName.size(), wholeValue.data(), wholeValue.size());
}

char* noStatement()
{
    statementParameterCount = 0;
    return nullptr;
}

// A stored field (or the table name) that does not fit its buffer.
char* fieldTooLong()
{
    if (strlen(wholeName.data()) >= FIELD_NAME_CAPACITY)
        snprintf(failureReason, sizeof failureReason, "a field name is longer than %d characters",
                 static_cast<int>(FIELD_NAME_CAPACITY - 1));
    else
        snprintf(failureReason, sizeof failureReason, "the value of field \"%s\" is longer than %d characters",
                 nameBuffer, static_cast<int>(FIELD_VALUE_CAPACITY - 1));
    trace("%s\n", failureReason);
    return noStatement();
}

char* statementTooLong()
{
    trace("\n***SQL statement too long***\n");
    return noStatement();
}

// Binds the value in valueBuffer, whose quotes were doubled for the width
// rules, as it is stored: with each doubled quote single again.
bool addParameter()
{
    if (statementParameterCount >= MAX_STATEMENT_PARAMETERS)
        return false;
    const size_t doubledLength = strlen(valueBuffer);
    size_t quotes = 0;
    for (size_t i = 0; i < doubledLength; ++i)
        quotes += valueBuffer[i] == '\'';
    const size_t storedLength = doubledLength - quotes / 2;
    if (parameterTextLength + storedLength + 1 > sizeof parameterText)
        return false;

    char* stored = parameterText + parameterTextLength;
    size_t out = 0;
    for (size_t i = 0; i < doubledLength; ++i) {
        stored[out++] = valueBuffer[i];
        if (valueBuffer[i] == '\'' && valueBuffer[i + 1] == '\'')
            ++i;
    }
    stored[out] = '\0';
    parameterTextLength += out + 1;
    statementParameters[statementParameterCount++] = stored;
    return true;
}

// "#" and digits give the width they spell (beyond the range of an int the
// largest int, which the data source then refuses); any other value its length.
int columnWidth(const char* name, const char* value)
{
    const size_t length = strlen(value);
    bool digitsOnly = value[0] == '#' && length > 1;
    for (size_t i = 1; digitsOnly && i < length; ++i)
        digitsOnly = isAsciiDigit(value[i]);
    if (digitsOnly) {
        long long width = 0;
        for (size_t i = 1; i < length; ++i) {
            width = width * 10 + (value[i] - '0');
            if (width > INT_MAX)
                width = INT_MAX;
        }
        trace("(using <#x >)%s VARCHAR(%d)\n", name, static_cast<int>(width));
        return static_cast<int>(width);
    }
    if (value[0] == '#')
        trace("(using <#L >)%s VARCHAR(%d)\n", name, static_cast<int>(length));
    else
        trace("(using <len>)%s VARCHAR(%d)\n", name, static_cast<int>(length));
    return static_cast<int>(length);
}

char* buildDefinition(const char* text, const char* tableName)
{
    int columns = 0;
    for (const char* p = text; (p = nextPair(p)) != nullptr;) {
        cleanPair();
        trace("Name: \"%s\" Value: \"%s\"\n", nameBuffer, valueBuffer);
        if (!isStoredPair())
            continue;
        if (!pairFits)
            return fieldTooLong();
        if (!isPlainIdentifier(nameBuffer))
            return noStatement();
        if (columns > 0 && !appendBounded(statementBuffer, ",", STATEMENT_CAPACITY))
            return statementTooLong();
        const int width = columnWidth(nameBuffer, valueBuffer);
        char definition[FIELD_NAME_CAPACITY + 32];
        snprintf(definition, sizeof definition, "%s VARCHAR(%d)", nameBuffer, width);
        if (!appendBounded(statementBuffer, definition, STATEMENT_CAPACITY))
            return statementTooLong();
        ++columns;
    }
    // Every database refuses a table without columns; the submission stays
    // until its form sends a field to store.
    if (columns == 0) {
        snprintf(failureReason, sizeof failureReason, "table %s would have no column: no field to store", tableName);
        trace("%s\n", failureReason);
        return noStatement();
    }
    if (!appendBounded(statementBuffer, ")", STATEMENT_CAPACITY))
        return statementTooLong();
    return statementBuffer;
}

char* buildRow(const char* text)
{
    int columns = 0;
    for (const char* p = text; (p = nextPair(p)) != nullptr;) {
        cleanPair();
        if (!isStoredPair())
            continue;
        if (!pairFits)
            return fieldTooLong();
        if (!isPlainIdentifier(nameBuffer))
            return noStatement();
        if (columns > 0 && !appendBounded(statementBuffer, ",", STATEMENT_CAPACITY))
            return statementTooLong();
        if (!appendBounded(statementBuffer, nameBuffer, STATEMENT_CAPACITY))
            return statementTooLong();
        ++columns;
    }
    if (!appendBounded(statementBuffer, ") VALUES(", STATEMENT_CAPACITY))
        return statementTooLong();
    trace("at this point (3) p is %s\n", text);
    traceFlush();

    // The same cleaning and skipping as the column walk, so the n-th value
    // belongs to the n-th column.
    int values = 0;
    for (const char* p = text; (p = nextPair(p)) != nullptr;) {
        const bool quotesDoubled = cleanPair();
        if (!isStoredPair())
            continue;
        // A value whose quotes could not be doubled would not fit a quoted
        // literal either; such a submission stores nothing.
        if (!quotesDoubled)
            return noStatement();
        if (values > 0 && !appendBounded(statementBuffer, ",", STATEMENT_CAPACITY))
            return statementTooLong();
        if (!appendBounded(statementBuffer, "?", STATEMENT_CAPACITY) || !addParameter())
            return statementTooLong();
        ++values;
    }
    if (!appendBounded(statementBuffer, ")", STATEMENT_CAPACITY))
        return statementTooLong();
    return statementBuffer;
}

}

const char* buildFailureReason()
{
    return failureReason;
}

void setTableExistenceTest(int (*test)(const char* tableName))
{
    tableExistenceTest = test;
}

int stripOutControlChars(char* text)
{
    const size_t length = strlen(text);
    char* scratch = static_cast<char*>(obtainFormMemory(length + 1));
    if (!scratch) {
        trace("malloc() failed: stripOutControlChars().\n");
        return 0;
    }
    memcpy(scratch, text, length + 1);
    dropControlCharacters(scratch);
    memcpy(text, scratch, strlen(scratch) + 1);
    free(scratch);
    return 1;
}

int expandSingleQuotes(char* text, size_t capacity)
{
    const size_t length = strlen(text);
    size_t quotes = 0;
    for (size_t i = 0; i < length; ++i)
        quotes += text[i] == '\'';
    // Twice the quotes, not once: the limit the stored values have always had.
    if (length + 2 * quotes + 1 > capacity) {
        trace("expandSingleQuotes(): value too long to expand.\n");
        return 0;
    }
    char* scratch = static_cast<char*>(obtainFormMemory(length + 2 * quotes + 1));
    if (!scratch) {
        trace("malloc() failed: expandSingleQuotes().\n");
        return 0;
    }
    size_t out = 0;
    for (size_t i = 0; i < length; ++i) {
        scratch[out++] = text[i];
        if (text[i] == '\'')
            scratch[out++] = '\'';
    }
    scratch[out] = '\0';
    memcpy(text, scratch, out + 1);
    free(scratch);
    return 1;
}

int appendBounded(char* statement, const char* text, size_t capacity)
{
    const size_t length = strnlen(statement, capacity);
    const size_t addition = strlen(text);
    if (length + addition + 1 > capacity)
        return 0;
    memcpy(statement + length, text, addition + 1);
    return 1;
}

char* buildFormStatement(char* text)
{
    statementBuffer[0] = '\0';
    statementParameterCount = 0;
    parameterTextLength = 0;
    failureReason[0] = '\0';
    if (!text)
        return nullptr;

    bool tableNamed = false;
    bool tableFound = false;
    char tableName[FIELD_VALUE_CAPACITY] = "";
    for (const char* p = text; (p = nextPair(p)) != nullptr;) {
        cleanPair();
        if (strcmp(nameBuffer, "TABLENAME") != 0)
            continue;
        if (valueBuffer[0] == '\0')
            break;
        if (!pairFits)
            return fieldTooLong();
        if (!isPlainIdentifier(valueBuffer))
            return noStatement();
        memcpy(tableName, valueBuffer, sizeof tableName);
        tableFound = tableExistenceTest && tableExistenceTest(valueBuffer) == 1;
        char head[FIELD_VALUE_CAPACITY + 32];
        snprintf(head, sizeof head, "%s %s (", tableFound ? "INSERT INTO" : "CREATE TABLE", valueBuffer);
        if (!appendBounded(statementBuffer, head, STATEMENT_CAPACITY))
            return statementTooLong();
        tableNamed = true;
    }
    trace("at this point (2) p is %s\n", text);
    traceFlush();
    if (!tableNamed)
        return noStatement();
    return tableFound ? buildRow(text) : buildDefinition(text, tableName);
}

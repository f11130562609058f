#include "incoming/form_decoder.h"

#include "common/report.h"
#include "common/trace.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

int allocationsUntilFailure = 0;

bool isPrintable(unsigned char c)
{
    return c >= 32 && c <= 126;
}

}

void dropControlCharacters(char* text)
{
    size_t out = 0;
    for (size_t i = 0; text[i] != '\0'; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (isPrintable(c))
            text[out++] = static_cast<char>(c);
        else if (c == '\r')
            text[out++] = ' ';
    }
    text[out] = '\0';
}

namespace {

// One character of a "%" escape: digits count their value, anything else its
// code less 55 after upper-casing, so A to F count 10 to 15 and stray
// characters give whatever byte the sum leaves modulo 256.
int escapeDigit(unsigned char c)
{
    if (c >= 'a' && c <= 'z')
        c = static_cast<unsigned char>(c - 'a' + 'A');
    if (c >= '0' && c <= '9')
        return c - '0';
    return c - 55;
}

// The base64 alphabet: each byte's 6-bit value, or -1 outside the alphabet.
constexpr std::array<signed char, 256> makeBase64Lookup()
{
    std::array<signed char, 256> table{};
    for (signed char& entry : table)
        entry = -1;
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
    return table;
}

constexpr std::array<signed char, 256> base64Lookup = makeBase64Lookup();

// Undoes the URL encoding of `length` characters into `out` (room for as
// many plus the terminator). False, with `out` unset, for an escape cut short.
bool decodeInto(const char* text, size_t length, char* out)
{
    size_t stored = 0;
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '+') {
            out[stored++] = ' ';
        } else if (c == '%' && length - i >= 3) {
            const int high = escapeDigit(static_cast<unsigned char>(text[i + 1]));
            const int low = escapeDigit(static_cast<unsigned char>(text[i + 2]));
            out[stored++] = static_cast<char>(static_cast<unsigned char>(16 * high + low));
            i += 2;
        } else if (c == '%' && length - i == 2) {
            return false;
        } else {
            out[stored++] = isPrintable(c) ? static_cast<char>(c) : ' ';
        }
    }
    out[stored] = '\0';
    return true;
}

// The name a field reaches the database under, cleaned as the statement
// builder cleans it: decoded (an undecodable name stays as it came), then
// control characters and non-ASCII bytes removed. `key` has room for the raw
// name; decoding only shortens.
void fieldKey(const char* rawName, char* key)
{
    const size_t length = strlen(rawName);
    if (!decodeInto(rawName, length, key))
        memcpy(key, rawName, length + 1);
    dropControlCharacters(key);
}

bool isReservedName(const char* key)
{
    return strcmp(key, "TABLENAME") == 0 || strcmp(key, "ROWCASTERFORM") == 0 || strncmp(key, "NTF", 3) == 0;
}

// Two fields are one when the database would take them for the same column,
// and every database compares unquoted column names without case. The
// names the builder reads as the table name, the marker or a field not to be
// stored are matched exactly, as the builder tests them: "tablename" or
// "ntfNote" is an ordinary column, apart from "TABLENAME" and "NTFnote".
bool sameField(const char* a, const char* b)
{
    if (isReservedName(a) || isReservedName(b))
        return strcmp(a, b) == 0;
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        if (tolower(static_cast<unsigned char>(*a)) != tolower(static_cast<unsigned char>(*b)))
            return false;
    }
    return *a == *b;
}

// Merge failures: each has its trace line and the text of its box.
void reportMergeOutOfMemory(const char* what)
{
    trace("out of memory: %s: consolidateDupValuesForName()\n", what);
    char text[96];
    snprintf(text, sizeof text, "Out Of Memory: %s: consolidateDupValuesForName()", what);
    messageBox(text, "Out Of Memory Error", MB_OK | MB_ICONERROR);
}

void releaseTables(char** names, char** values, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        if (names)
            free(names[i]);
        if (values)
            free(values[i]);
    }
    free(names);
    free(values);
}

// Appends to the merge result; its buffer is sized for the longest result a
// text can give, and the bound only guards that reasoning.
void appendPiece(char* result, size_t& length, size_t capacity, const char* piece)
{
    size_t pieceLength = strlen(piece);
    if (length + pieceLength + 1 > capacity)
        pieceLength = length + 1 < capacity ? capacity - length - 1 : 0;
    memcpy(result + length, piece, pieceLength);
    length += pieceLength;
    result[length] = '\0';
}

}

void* obtainFormMemory(size_t size)
{
    if (allocationsUntilFailure > 0 && --allocationsUntilFailure == 0)
        return nullptr;
    return malloc(size > 0 ? size : 1);
}

void failNthFormAllocation(int n)
{
    allocationsUntilFailure = n > 0 ? n : 0;
}

const char* getNVPair(const char* position, char* name, size_t nameSize, char* value, size_t valueSize)
{
    if (!position) {
        trace("error: getNVPair(): NULL name-value pair string\n");
        traceFlush();
        return nullptr;
    }
    if (*position == '\0')
        return nullptr;

    const bool keepName = name && nameSize > 0;
    const bool keepValue = value && valueSize > 0;
    const char* p = position;

    size_t stored = 0;
    for (; *p != '\0' && *p != '='; ++p) {
        if (keepName && stored < nameSize - 1)
            name[stored++] = *p;
    }
    if (keepName)
        name[stored] = '\0';

    stored = 0;
    if (*p == '=') {
        ++p;
        for (; *p != '\0' && *p != '&'; ++p) {
            if (keepValue && stored < valueSize - 1)
                value[stored++] = *p;
        }
    }
    if (keepValue)
        value[stored] = '\0';

    if (*p == '&')
        ++p;
    return p;
}

void decodeNameValueString(char* text)
{
    if (!text || text[0] == '\0')
        return;
    const size_t length = strlen(text);
    char* scratch = static_cast<char*>(obtainFormMemory(length + 1));
    if (!scratch) {
        trace("not enough memory to decode name/value string\n");
        return;
    }
    if (!decodeInto(text, length, scratch)) {
        trace("incomplete input string.\n");
        traceFlush();
        free(scratch);
        return;
    }
    // A decoded zero byte ends the result here.
    strcpy(text, scratch);
    free(scratch);
}

int consolidateDupValuesForName(char* text)
{
    if (!text)
        return 0;
    size_t count = 0;
    for (const char* p = text; (p = getNVPair(p, nullptr, 0, nullptr, 0)) != nullptr;)
        ++count;

    char** names = static_cast<char**>(obtainFormMemory(count * sizeof(char*)));
    if (!names) {
        reportMergeOutOfMemory("names");
        return 0;
    }
    char** values = static_cast<char**>(obtainFormMemory(count * sizeof(char*)));
    if (!values) {
        reportMergeOutOfMemory("values");
        free(names);
        return 0;
    }
    for (size_t i = 0; i < count; ++i)
        names[i] = values[i] = nullptr;
    // Each name and value is kept whole, so nothing is cut before the builder
    // can refuse what does not fit; a name's entry also holds its key after it.
    std::vector<size_t> nameLengths(count);
    const char* p = text;
    for (size_t i = 0; i < count; ++i) {
        nameLengths[i] = strcspn(p, "=");
        const size_t valueLength = p[nameLengths[i]] == '=' ? strcspn(p + nameLengths[i] + 1, "&") : 0;
        names[i] = static_cast<char*>(obtainFormMemory(2 * (nameLengths[i] + 1)));
        if (!names[i]) {
            reportMergeOutOfMemory("names[]");
            releaseTables(names, values, count);
            return 0;
        }
        values[i] = static_cast<char*>(obtainFormMemory(valueLength + 1));
        if (!values[i]) {
            reportMergeOutOfMemory("values[]");
            releaseTables(names, values, count);
            return 0;
        }
        p = getNVPair(p, names[i], nameLengths[i] + 1, values[i], valueLength + 1);
        fieldKey(names[i], names[i] + nameLengths[i] + 1);
    }
    // Dropped pairs and merges only shorten the text; a last pair without
    // "=" gains one character.
    const size_t resultCapacity = strlen(text) + 2;
    char* result = static_cast<char*>(obtainFormMemory(resultCapacity));
    if (!result) {
        reportMergeOutOfMemory("result");
        releaseTables(names, values, count);
        return 0;
    }

    // A merged field keeps the spelling of its first occurrence, which is
    // the name its column gets.
    size_t length = 0;
    result[0] = '\0';
    for (size_t i = 0; i < count; ++i) {
        if (names[i][0] == '\0')
            continue;
        if (length > 0)
            appendPiece(result, length, resultCapacity, "&");
        appendPiece(result, length, resultCapacity, names[i]);
        appendPiece(result, length, resultCapacity, "=");
        appendPiece(result, length, resultCapacity, values[i]);
        const char* key = names[i] + nameLengths[i] + 1;
        for (size_t later = i + 1; later < count; ++later) {
            if (names[later][0] != '\0' && sameField(names[later] + nameLengths[later] + 1, key)) {
                appendPiece(result, length, resultCapacity, ",");
                appendPiece(result, length, resultCapacity, values[later]);
                names[later][0] = '\0';
            }
        }
    }

    trace("\nOriginal string:\n%s\nResult string:\n%s\n\nString Table:\n", text, result);
    for (size_t i = 0; i < count; ++i)
        trace("**NAME %d: %s; VALUE %d: %s\n", static_cast<int>(i), names[i], static_cast<int>(i), values[i]);
    trace("\n");

    memcpy(text, result, length + 1);
    free(result);
    releaseTables(names, values, count);
    return 1;
}

size_t decodeBase64Quietly(const char* input, char* output)
{
    size_t out = 0;
    unsigned long accumulator = 0;
    int pending = 0;
    const char* p = input ? input : "";

    for (; *p != '\0' && *p != '='; ++p) {
        const int sextet = base64Lookup[static_cast<unsigned char>(*p)];
        if (sextet < 0)
            continue;
        accumulator |= static_cast<unsigned long>(sextet);
        if (++pending == 4) {
            output[out++] = static_cast<char>((accumulator >> 16) & 0xFF);
            output[out++] = static_cast<char>((accumulator >> 8) & 0xFF);
            output[out++] = static_cast<char>(accumulator & 0xFF);
            accumulator = 0;
            pending = 0;
        } else {
            accumulator <<= 6;
        }
    }

    if (*p == '=' && pending == 2) {
        // Two characters shifted twice: the 12 bits sit at the top of 18.
        output[out++] = static_cast<char>((accumulator >> 10) & 0xFF);
    } else if (*p == '=' && pending == 3) {
        output[out++] = static_cast<char>((accumulator >> 16) & 0xFF);
        output[out++] = static_cast<char>((accumulator >> 8) & 0xFF);
    }
    output[out] = '\0';
    return out;
}

size_t decodeBase64(const char* input, char* output)
{
    const size_t length = decodeBase64Quietly(input, output);
    // Where decoding stopped and what was pending, for the trace.
    const char* p = input ? input : "";
    int pending = 0;
    for (; *p != '\0' && *p != '='; ++p) {
        if (base64Lookup[static_cast<unsigned char>(*p)] >= 0)
            pending = (pending + 1) % 4;
    }
    if (*p != '=') {
        if (pending > 0)
            trace("base64 encoding incomplete: at least %d bits truncated", 6 * (4 - pending));
    } else if (pending == 1) {
        trace("base64 encoding incomplete: at least 2 bits missing");
    }
    trace("base64 unencoded result string is: %s\n", output);
    return length;
}

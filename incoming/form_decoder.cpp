#include "incoming/form_decoder.h"

#include "common/report.h"
#include "common/trace.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int allocationsUntilFailure = 0;

bool isPrintable(unsigned char c)
{
    return c >= 32 && c <= 126;
}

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

    size_t out = 0;
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '+') {
            scratch[out++] = ' ';
        } else if (c == '%' && length - i >= 3) {
            const int high = escapeDigit(static_cast<unsigned char>(text[i + 1]));
            const int low = escapeDigit(static_cast<unsigned char>(text[i + 2]));
            scratch[out++] = static_cast<char>(static_cast<unsigned char>(16 * high + low));
            i += 2;
        } else if (c == '%' && length - i == 2) {
            trace("incomplete input string.\n");
            traceFlush();
            free(scratch);
            return;
        } else {
            scratch[out++] = isPrintable(c) ? static_cast<char>(c) : ' ';
        }
    }
    scratch[out] = '\0';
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
    for (size_t i = 0; i < count; ++i) {
        names[i] = static_cast<char*>(obtainFormMemory(FIELD_NAME_CAPACITY));
        if (!names[i]) {
            reportMergeOutOfMemory("names[]");
            releaseTables(names, values, count);
            return 0;
        }
        values[i] = static_cast<char*>(obtainFormMemory(FIELD_VALUE_CAPACITY));
        if (!values[i]) {
            reportMergeOutOfMemory("values[]");
            releaseTables(names, values, count);
            return 0;
        }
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

    const char* p = text;
    for (size_t i = 0; i < count; ++i)
        p = getNVPair(p, names[i], FIELD_NAME_CAPACITY, values[i], FIELD_VALUE_CAPACITY);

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
        for (size_t later = i + 1; later < count; ++later) {
            if (strcmp(names[later], names[i]) == 0) {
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

void decodeBase64(const char* input, char* output)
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

    if (*p != '=') {
        if (pending > 0)
            trace("base64 encoding incomplete: at least %d bits truncated", 6 * (4 - pending));
    } else if (pending == 1) {
        trace("base64 encoding incomplete: at least 2 bits missing");
    } else if (pending == 2) {
        // Two characters shifted twice: the 12 bits sit at the top of 18.
        output[out++] = static_cast<char>((accumulator >> 10) & 0xFF);
    } else if (pending == 3) {
        output[out++] = static_cast<char>((accumulator >> 16) & 0xFF);
        output[out++] = static_cast<char>((accumulator >> 8) & 0xFF);
    }
    output[out] = '\0';
    trace("base64 unencoded result string is: %s\n", output);
}

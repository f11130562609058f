// Splitting, merging and decoding of form data texts and base64 bodies.
#include "incoming/form_decoder.h"

#include "tests/support/recording_sink.h"
#include "tests/support/trace_capture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Runs the merge in a heap buffer with exactly the one byte of room it is
// promised, so the sanitizer catches any write past it.
std::string merged(const std::string& text, int* result = nullptr)
{
    std::vector<char> buffer(text.size() + 2, '\0');
    memcpy(buffer.data(), text.data(), text.size());
    int ok = consolidateDupValuesForName(buffer.data());
    if (result)
        *result = ok;
    return buffer.data();
}

std::string decoded(const std::string& text)
{
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    decodeNameValueString(buffer.data());
    return buffer.data();
}

// The output buffer is exactly as large as the input with its terminator.
std::string base64Decoded(const std::string& input)
{
    std::vector<char> output(input.size() + 1, 'X');
    decodeBase64(input.c_str(), output.data());
    return output.data();
}

}

TEST(GetNVPair, SplitsAtTheFirstEqualsSignAndTheNextAmpersand)
{
    struct Case {
        const char* text;
        std::vector<std::pair<std::string, std::string>> pairs;
    } cases[] = {
        {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
        {"a&b=1", {{"a&b", "1"}}},
        {"a=1=2&b", {{"a", "1=2"}, {"b", ""}}},
        {"a=1&", {{"a", "1"}}},
        {"=x&&", {{"", "x"}, {"&", ""}}},
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<std::pair<std::string, std::string>> pairs;
        char name[FIELD_NAME_CAPACITY];
        char value[FIELD_VALUE_CAPACITY];
        for (const char* p = c.text; (p = getNVPair(p, name, sizeof name, value, sizeof value)) != nullptr;)
            pairs.emplace_back(name, value);
        EXPECT_EQ(pairs, c.pairs);

        size_t counted = 0;
        for (const char* p = c.text; (p = getNVPair(p, nullptr, 0, nullptr, 0)) != nullptr;)
            ++counted;
        EXPECT_EQ(counted, c.pairs.size());
    }
}

TEST(GetNVPair, CutsToTheBufferAndSkipsTheRest)
{
    std::string text = std::string(100, 'n') + "=" + std::string(600, 'v') + "&next=1";
    char name[FIELD_NAME_CAPACITY];
    char value[FIELD_VALUE_CAPACITY];
    const char* p = getNVPair(text.c_str(), name, sizeof name, value, sizeof value);
    EXPECT_EQ(std::string(name), std::string(80, 'n'));
    EXPECT_EQ(std::string(value), std::string(512, 'v'));
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p, "next=1");

    // At the end of the text the buffers keep what they hold.
    EXPECT_EQ(getNVPair("", name, sizeof name, value, sizeof value), nullptr);
    EXPECT_EQ(std::string(name), std::string(80, 'n'));
}

TEST(GetNVPair, NoTextIsTraced)
{
    TraceCapture capture;
    EXPECT_EQ(getNVPair(nullptr, nullptr, 0, nullptr, 0), nullptr);
    EXPECT_EQ(capture.text(), "error: getNVPair(): NULL name-value pair string\n");
}

TEST(DecodeNameValueString, DecodesEscapesPlusSignsAndRawBytes)
{
    struct Case {
        std::string in, out;
    } cases[] = {
        {"%41%42", "AB"},
        {"a+b", "a b"},
        {"100%", "100%"},
        {"%0D%0A", "\r\n"},
        {"%zz", "S"},            // 16 * 35 + 35 = 595, 83 modulo 256
        {"%g1", "\x01"},         // 16 * 16 + 1 = 257
        {"%%41", "\xE4" "1"},    // "%" counts 37 - 55 = -18
        {"%e9x", "\xE9x"},
        {"a%00b", "a"},
        {"\t\x01\x7F\xC8x\xFF", "    x "},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(decoded(c.in), c.out);
    }
}

TEST(DecodeNameValueString, AnEscapeCutShortLeavesTheWholeStringUndecoded)
{
    for (const char* in : {"50%2", "%2", "a+b%41%4", "a%00b%2"}) {
        SCOPED_TRACE(in);
        TraceCapture capture;
        EXPECT_EQ(decoded(in), in);
        EXPECT_EQ(capture.text(), "incomplete input string.\n");
    }
}

TEST(ConsolidateDupValuesForName, MergesRepeatedNamesInOrderOfFirstOccurrence)
{
    const std::string name100(100, 'n');
    const std::string value400(400, 'v');
    struct Case {
        std::string in, out;
    } cases[] = {
        {"a=1&b=2&a=3", "a=1,3&b=2"},
        {"=x&a=1", "a=1"},
        {"a=1&", "a=1"},
        {"a&b=1", "a&b=1"},
        {"a=1&a=", "a=1,"},
        // One column for the database, so one field: names compared decoded
        // and cleaned, without case, the first spelling kept.
        {"a%20b=1&a+b=2", "a%20b=1,2"},
        {"A=1&a=2", "A=1,2"},
        {"x=hello&X=world", "x=hello,world"},
        {"name=%2340&%6Eame=%2340", "name=%2340,%2340"},
        {"caf%C3%A9=1&CAF=2", "caf%C3%A9=1,2"},
        {"a%00b=1&A=2", "a%00b=1,2"},
        {"a%4=1&A%4=2", "a%4=1,2"},
        // The builder's own names match only exactly, as it tests them.
        {"TABLENAME=First&TABLE%4EAME=Second", "TABLENAME=First,Second"},
        {"TABLENAME=a&tablename=b", "TABLENAME=a&tablename=b"},
        {"NTFx=1&ntfx=2&NTF%78=3", "NTFx=1,3&ntfx=2"},
        {"ROWCASTERFORM=1&rowcasterform=2", "ROWCASTERFORM=1&rowcasterform=2"},
        {"x=1&y", "x=1&y="},
        {"&", "&="},
        {"=&=&=", ""},
        {"", ""},
        // Kept whole: the builder refuses what does not fit, never a cut.
        {name100 + "=1", name100 + "=1"},
        {"a=" + std::string(600, 'v'), "a=" + std::string(600, 'v')},
        // The merged value may pass 512 too.
        {"a=" + value400 + "&b=1&a=" + value400, "a=" + value400 + "," + value400 + "&b=1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in.substr(0, 40));
        int ok = 0;
        EXPECT_EQ(merged(c.in, &ok), c.out);
        EXPECT_EQ(ok, 1);
    }
}

TEST(ConsolidateDupValuesForName, TracesBothTextsAndTheTable)
{
    TraceCapture capture;
    merged("a=1&b=%41&a=2");
    EXPECT_EQ(capture.text(),
              "\nOriginal string:\na=1&b=%41&a=2\nResult string:\na=1,2&b=%41\n\nString Table:\n"
              "**NAME 0: a; VALUE 0: 1\n"
              "**NAME 1: b; VALUE 1: %41\n"
              "**NAME 2: ; VALUE 2: 2\n"
              "\n");
}

// Makes the first, second, ... allocation of the merge fail in turn, until it
// succeeds: every failure reports itself, releases what it held (the leak
// checker watches) and leaves the text as it was.
TEST(ConsolidateDupValuesForName, EveryAllocationFailureIsReportedAndLeavesTheTextUnchanged)
{
    const char* expected[] = {"names", "values", "names[]", "values[]", "names[]", "values[]", "result"};
    RecordingSink sink;
    int n = 1;
    for (;; ++n) {
        TraceCapture capture;
        sink.clear();
        failNthFormAllocation(n);
        int ok = -1;
        std::string text = merged("a=1&b=2", &ok);
        failNthFormAllocation(0);
        if (ok == 1) {
            EXPECT_EQ(text, "a=1&b=2");
            EXPECT_TRUE(sink.boxes().empty());
            break;
        }
        ASSERT_LT(n - 1, static_cast<int>(std::size(expected)));
        const std::string what = expected[n - 1];
        SCOPED_TRACE(what);
        EXPECT_EQ(ok, 0);
        EXPECT_EQ(text, "a=1&b=2");
        EXPECT_EQ(capture.text(), "out of memory: " + what + ": consolidateDupValuesForName()\n");
        std::vector<ReportEvent> boxes = {
            errorBoxEvent("Out Of Memory: " + what + ": consolidateDupValuesForName()", "Out Of Memory Error")};
        EXPECT_EQ(sink.boxes(), boxes);
    }
    EXPECT_EQ(n, static_cast<int>(std::size(expected)) + 1);
}

TEST(DecodeNameValueString, WithoutMemoryTheStringStaysEncoded)
{
    TraceCapture capture;
    failNthFormAllocation(1);
    EXPECT_EQ(decoded("a+b%41"), "a+b%41");
    failNthFormAllocation(0);
    EXPECT_EQ(capture.text(), "not enough memory to decode name/value string\n");
}

TEST(DecodeBase64, IsLenientAndTracesWhatIsIncomplete)
{
    struct Case {
        std::string in, out, incomplete;
    } cases[] = {
        {"", "", ""},
        {"YWJj", "abc", ""},
        {"YW\r\nJj ZG\nVm", "abcdef", ""},
        {"!!YW*J&j##", "abc", ""},
        {"YQ==", "a", ""},
        {"YWI=", "ab", ""},
        {"YW=Jj", "a", ""},
        {"YQ==YWJj", "a", ""},
        {"Y=", "", "base64 encoding incomplete: at least 2 bits missing"},
        {"YWJjZ", "abc", "base64 encoding incomplete: at least 18 bits truncated"},
        {"YWJjZG", "abc", "base64 encoding incomplete: at least 12 bits truncated"},
        {"YWJjZGV", "abc", "base64 encoding incomplete: at least 6 bits truncated"},
        {"AAAAYWJj", "", ""},  // a decoded zero byte ends the output
        {"+/+/", "\xFB\xFF\xBF", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        TraceCapture capture;
        EXPECT_EQ(base64Decoded(c.in), c.out);
        EXPECT_EQ(capture.text(), c.incomplete + "base64 unencoded result string is: " + c.out + "\n");
    }
}

// Random texts of every byte value, lengths near the limits: the routines keep
// to the room they are promised, the merge grows a text by one character at
// most, and decoding never lengthens a string.
TEST(FormDecoder, HostileTextsStayInsideTheirBuffers)
{
    std::mt19937 random(20240611);
    const char alphabet[] = "a=&%+=&%0A9fF=ROWCASTERFORM'\r\n\t";
    for (int round = 0; round < 400; ++round) {
        size_t length = round % 50 == 0 ? 32767 : random() % 700;
        std::string text(length, ' ');
        for (char& c : text)
            c = random() % 3 == 0 ? static_cast<char>(random() % 255 + 1) : alphabet[random() % (sizeof alphabet - 1)];

        std::string m = merged(text);
        EXPECT_LE(m.size(), text.size() + 1);
        EXPECT_LE(decoded(text).size(), text.size());
        base64Decoded(text);
    }
}

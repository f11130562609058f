// The form data routines against plain reference models of their contracts:
// the pair walk, the URL decoding, the merge of the names that are one
// column, and the base64 decoder, each on buffers of exactly the size the contract promises, so a
// write past them is caught. The merge also runs out of memory on request.
//
// Input: one byte whose low four bits make the n-th allocation of the merge
// fail (0: none), one byte each for the walk's name and value buffer sizes
// (0: no buffer), then the text, which ends at its first zero byte.
#include "incoming/form_decoder.h"
#include "fuzz/fuzz_support.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <string>
#include <vector>

namespace {

struct Pair {
    std::string name;
    std::string value;
};

// The pair walk's rule: the name runs to the first "=", the value to the next "&".
std::vector<Pair> pairsOf(const std::string& text, size_t nameSize, size_t valueSize, std::vector<size_t>* ends)
{
    std::vector<Pair> pairs;
    size_t p = 0;
    while (p < text.size()) {
        size_t equals = text.find('=', p);
        Pair pair;
        if (equals == std::string::npos) {
            pair.name = text.substr(p);
            p = text.size();
        } else {
            pair.name = text.substr(p, equals - p);
            size_t amp = text.find('&', equals + 1);
            size_t end = amp == std::string::npos ? text.size() : amp;
            pair.value = text.substr(equals + 1, end - equals - 1);
            p = amp == std::string::npos ? end : amp + 1;
        }
        pair.name.resize(std::min(pair.name.size(), nameSize > 0 ? nameSize - 1 : 0));
        pair.value.resize(std::min(pair.value.size(), valueSize > 0 ? valueSize - 1 : 0));
        pairs.push_back(pair);
        if (ends)
            ends->push_back(p);
    }
    return pairs;
}

int escapeDigitModel(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    return toupper(c) - 55;
}

std::string decodedModel(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size()) {
            int byte = 16 * escapeDigitModel(static_cast<unsigned char>(text[i + 1])) +
                       escapeDigitModel(static_cast<unsigned char>(text[i + 2]));
            out += static_cast<char>(byte & 0xFF);
            i += 2;
        } else if (c == '%' && i + 2 == text.size()) {
            return text;
        } else {
            out += c >= 32 && c <= 126 ? static_cast<char>(c) : ' ';
        }
    }
    return out.c_str();
}

// The column a name reaches the database as: decoded, then only printable
// ASCII kept (a carriage return as a space).
std::string keyModel(const std::string& name)
{
    std::string key;
    for (char c : decodedModel(name)) {
        if (c >= 32 && c <= 126)
            key += c;
        else if (c == '\r')
            key += ' ';
    }
    return key;
}

bool reservedModel(const std::string& key)
{
    return key == "TABLENAME" || key == "ROWCASTERFORM" || key.rfind("NTF", 0) == 0;
}

// One column, one field: names compared as keys, without case, except the
// builder's own names, which match only exactly.
bool sameFieldModel(const std::string& a, const std::string& b)
{
    if (reservedModel(a) || reservedModel(b))
        return a == b;
    // Keys hold no zero byte; the C locale compares ASCII letters only.
    return strcasecmp(a.c_str(), b.c_str()) == 0;
}

std::string mergedModel(const std::string& text)
{
    // Names and values are kept whole.
    std::vector<Pair> pairs = pairsOf(text, text.size() + 1, text.size() + 1, nullptr);
    std::vector<Pair> merged;
    std::vector<std::string> keys;
    for (const Pair& pair : pairs) {
        if (pair.name.empty())
            continue;
        const std::string key = keyModel(pair.name);
        bool found = false;
        for (size_t i = 0; i < merged.size() && !found; ++i)
            if (sameFieldModel(keys[i], key)) {
                merged[i].value += "," + pair.value;
                found = true;
            }
        if (!found) {
            merged.push_back(pair);
            keys.push_back(key);
        }
    }
    std::string out;
    for (const Pair& pair : merged)
        out += (out.empty() ? "" : "&") + pair.name + "=" + pair.value;
    return out;
}

std::string base64Model(const std::string& text)
{
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<int> sextets;
    size_t p = 0;
    for (; p < text.size() && text[p] != '='; ++p) {
        size_t at = alphabet.find(text[p]);
        if (at != std::string::npos)
            sextets.push_back(static_cast<int>(at));
    }
    const bool padded = p < text.size();
    std::string out;
    size_t whole = sextets.size() / 4 * 4;
    for (size_t i = 0; i < whole; i += 4) {
        unsigned group = sextets[i] << 18 | sextets[i + 1] << 12 | sextets[i + 2] << 6 | sextets[i + 3];
        out += static_cast<char>(group >> 16 & 0xFF);
        out += static_cast<char>(group >> 8 & 0xFF);
        out += static_cast<char>(group & 0xFF);
    }
    size_t left = sextets.size() - whole;
    if (padded && left >= 2) {
        unsigned group = sextets[whole] << 18 | sextets[whole + 1] << 12 | (left == 3 ? sextets[whole + 2] << 6 : 0);
        out += static_cast<char>(group >> 16 & 0xFF);
        if (left == 3)
            out += static_cast<char>(group >> 8 & 0xFF);
    }
    return out;
}

// A copy of the text in a buffer of exactly its length plus `room` bytes.
char* copyOf(const std::string& text, size_t room)
{
    char* copy = static_cast<char*>(malloc(text.size() + room));
    memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

void walkPairs(const std::string& text, size_t nameSize, size_t valueSize)
{
    std::vector<size_t> ends;
    std::vector<Pair> expected = pairsOf(text, nameSize, valueSize, &ends);
    char* name = nameSize ? static_cast<char*>(malloc(nameSize)) : nullptr;
    char* value = valueSize ? static_cast<char*>(malloc(valueSize)) : nullptr;
    const char* p = text.c_str();
    for (size_t i = 0;; ++i) {
        p = getNVPair(p, name, nameSize, value, valueSize);
        if (!p) {
            FUZZ_CHECK(i == expected.size(), "the walk ended after %zu pairs, the rule gives %zu", i, expected.size());
            break;
        }
        FUZZ_CHECK(i < expected.size(), "the walk gives more pairs than the rule");
        FUZZ_CHECK(p == text.c_str() + ends[i], "pair %zu ends at the wrong position", i);
        FUZZ_CHECK(!name || expected[i].name == name, "pair %zu has the wrong name", i);
        FUZZ_CHECK(!value || expected[i].value == value, "pair %zu has the wrong value", i);
    }
    free(name);
    free(value);
}

}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::silenceReports();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return -1;
    const int failingAllocation = data[0] & 0x0F;
    const std::string text(reinterpret_cast<const char*>(data + 3), size - 3);
    const std::string cText = text.c_str();

    walkPairs(cText, data[1], data[2]);

    char* decoded = copyOf(cText, 1);
    decodeNameValueString(decoded);
    FUZZ_CHECK(decodedModel(cText) == decoded, "the URL decoding differs from the rule");
    free(decoded);

    // The merge needs one byte of room beyond the text.
    char* merged = copyOf(cText, 2);
    failNthFormAllocation(failingAllocation);
    const int mergeResult = consolidateDupValuesForName(merged);
    failNthFormAllocation(0);
    if (mergeResult == 1)
        FUZZ_CHECK(mergedModel(cText) == merged, "the merge differs from the rule");
    else
        FUZZ_CHECK(failingAllocation > 0 && cText == merged, "a failed merge changed the text or failed unasked");
    free(merged);

    // The output needs as many bytes as the input, terminator included.
    char* output = static_cast<char*>(malloc(cText.size() + 1));
    decodeBase64(cText.c_str(), output);
    const std::string expected = base64Model(cText);
    FUZZ_CHECK(memcmp(output, expected.data(), expected.size()) == 0 && output[expected.size()] == '\0',
               "the base64 decoding differs from the rule");
    free(output);
    return 0;
}

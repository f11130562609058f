// UTF-8 on libunistring: its decoder refuses what is not well-formed
// (overlong forms, surrogates), and its widths follow Unicode's East Asian
// Width whatever the process's locale, so a headless run lays a field out as
// the terminal does.
#include "platform/ui/utf8.h"

#include <algorithm>

#include <unistr.h>
#include <uniwidth.h>

namespace utf8 {

namespace {

const uint8_t* bytes(std::string_view text)
{
    return reinterpret_cast<const uint8_t*>(text.data());
}

bool continuation(char c)
{
    // Continuation bytes have the form 10xxxxxx: 0xA9 masks to 0x80, while the lead byte 0xC3
    // masks to 0xC0.
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The code point at `at`, or -1 when the bytes there are not one.
long decodeAt(std::string_view text, size_t at)
{
    // The position must not lie beyond the text, because end - at is unsigned and would wrap.
    size_t end = nextBoundary(text, at);
    ucs4_t c = 0;
    int n = u8_mbtoucr(&c, bytes(text) + at, end - at);
    // The decoder must consume the whole span up to the next boundary. For C3 A9 A9 it reads two
    // of three bytes, so the group counts as malformed.
    return n > 0 && static_cast<size_t>(n) == end - at ? static_cast<long>(c) : -1;
}

}

std::string valid(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        ucs4_t c = 0;
        int n = u8_mbtoucr(&c, bytes(text) + at, text.size() - at);
        if (n <= 0) {
            // Skipping a single byte keeps what follows: in E2 41 the stray E2 is dropped and the
            // A survives.
            ++at;
            continue;
        }
        if (c != 0)
            out.append(text.substr(at, static_cast<size_t>(n)));
        at += static_cast<size_t>(n);
    }
    return out;
}

bool isValid(std::string_view text)
{
    // u8_check returns null for well-formed text but accepts NUL, hence the separate search, which
    // matches what valid() removes.
    return text.find('\0') == std::string_view::npos && u8_check(bytes(text), text.size()) == nullptr;
}

char32_t decode(std::string_view text, size_t at)
{
    long c = decodeAt(text, at);
    return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

std::string encode(char32_t codePoint)
{
    uint8_t out[6];
    int n = u8_uctomb(out, static_cast<ucs4_t>(codePoint), sizeof out);
    // Surrogates and values above 0x10FFFF have no encoding and give an empty string.
    if (n <= 0)
        return {};
    return std::string(reinterpret_cast<const char*>(out), static_cast<size_t>(n));
}

bool isBoundary(std::string_view text, size_t at)
{
    return at == 0 || at >= text.size() || !continuation(text[at]);
}

size_t nextBoundary(std::string_view text, size_t at)
{
    if (at >= text.size())
        return text.size();
    ++at;
    while (at < text.size() && continuation(text[at]))
        ++at;
    return at;
}

size_t previousBoundary(std::string_view text, size_t at)
{
    at = std::min(at, text.size());
    if (at == 0)
        return 0;
    --at;
    while (at > 0 && continuation(text[at]))
        --at;
    return at;
}

// Stays put on a boundary, unlike previousBoundary: in "aé" offsets 1 and 2 both give 1, where
// previousBoundary(1) gives 0.
size_t boundaryAtOrBefore(std::string_view text, size_t at)
{
    if (at >= text.size())
        return text.size();
    while (at > 0 && continuation(text[at]))
        --at;
    return at;
}

size_t characters(std::string_view text, size_t bytes)
{
    bytes = std::min(bytes, text.size());
    size_t n = 0;
    // Counts lead bytes, so a limit inside a character still includes that character.
    for (size_t i = 0; i < bytes; ++i)
        n += continuation(text[i]) ? 0 : 1;
    return n;
}

size_t byteOfCharacter(std::string_view text, size_t n)
{
    size_t at = 0;
    for (; n > 0 && at < text.size(); --n)
        at = nextBoundary(text, at);
    return at;
}

int cellWidth(std::string_view text, size_t at)
{
    if (at >= text.size() || static_cast<unsigned char>(text[at]) < 0x80)
        return 1;
    long c = decodeAt(text, at);
    // Malformed and zero-width characters take one cell, matching the "?" or the space plus mark
    // that place() shows for them.
    return c >= 0 && uc_width(static_cast<ucs4_t>(c), "UTF-8") == 2 ? 2 : 1;
}

int columns(std::string_view text, size_t bytes)
{
    bytes = std::min(bytes, text.size());
    int n = 0;
    for (size_t at = 0; at < bytes; at = nextBoundary(text, at))
        n += cellWidth(text, at);
    return n;
}

// Finds the character covering a column. With widths 1, 2, 1 in "a漢b", columns 1 and 2 both give
// byte 1 and column 3 gives byte 4; past the end it gives the text's size.
size_t byteAtColumn(std::string_view text, int column)
{
    int atColumn = 0;
    for (size_t at = 0; at < text.size(); at = nextBoundary(text, at)) {
        int width = cellWidth(text, at);
        if (column < atColumn + width)
            return at;
        atColumn += width;
    }
    return text.size();
}

std::vector<Placed> place(std::string_view line)
{
    std::vector<Placed> out;
    int column = 0;
    for (size_t at = 0; at < line.size();) {
        size_t end = nextBoundary(line, at);
        Placed p;
        p.byte = at;
        p.length = end - at;
        p.column = column;
        p.width = cellWidth(line, at);
        auto lead = static_cast<unsigned char>(line[at]);
        long c = lead < 0x80 ? lead : decodeAt(line, at);
        // DEL and the C1 controls are replaced along with malformed bytes, so they do not reach
        // the terminal as commands.
        if (c < 0 || c == 0x7F || (c >= 0x80 && c < 0xA0))
            p.shown = "?";
        else if (c < 0x20)
            p.shown = " ";
        else if (c >= 0x80 && uc_width(static_cast<ucs4_t>(c), "UTF-8") == 0)
            p.shown = " " + std::string(line.substr(at, end - at));
        else
            p.shown = std::string(line.substr(at, end - at));
        out.push_back(std::move(p));
        // Read from out.back(), because p has been moved from.
        column += out.back().width;
        at = end;
    }
    return out;
}

}

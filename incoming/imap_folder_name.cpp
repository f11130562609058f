/*
 * Turns a UTF-8 folder name into text that can stand in an IMAP command. modifiedUtf7 first
 * decodes and validates the whole name, then walks its code points, copying ASCII and gathering
 * other characters into a run that appendShifted encodes. quotedImapString is a separate second
 * step, applied to the encoded name. Bad input gives nullopt, never a partial name.
 */
#include "incoming/imap_folder_name.h"

#include <vector>

namespace {

constexpr char MODIFIED_BASE64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";

// The code points of a UTF-8 text; nullopt when it is not well formed
// (overlong forms, surrogates and values past U+10FFFF included).
std::optional<std::vector<char32_t>> codePoints(std::string_view text)
{
    std::vector<char32_t> points;
    for (size_t i = 0; i < text.size();) {
        unsigned char lead = static_cast<unsigned char>(text[i]);
        // The number of continuation bytes the lead byte calls for; -1 for a stray continuation
        // byte or a lead of 0xF8 and above.
        int extra = lead < 0x80 ? 0 : (lead & 0xE0) == 0xC0 ? 1 : (lead & 0xF0) == 0xE0 ? 2 : (lead & 0xF8) == 0xF0 ? 3 : -1;
        if (extra < 0 || text.size() - i <= static_cast<size_t>(extra))
            return std::nullopt;
        // The mask keeps the lead's payload bits: 0x1F, 0x0F or 0x07 for one, two or three further
        // bytes. E2 82 AC starts as 2, becomes 0x82, then 0x20AC.
        char32_t point = extra == 0 ? lead : lead & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k) {
            unsigned char next = static_cast<unsigned char>(text[i + static_cast<size_t>(k)]);
            if ((next & 0xC0) != 0x80)
                return std::nullopt;
            point = (point << 6) | (next & 0x3F);
        }
        // Indexed by `extra`: a smaller value was written with more bytes than it needs, as C0 80
        // for 0.
        static const char32_t smallest[] = {0, 0x80, 0x800, 0x10000};
        if (point < smallest[extra] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
            return std::nullopt;
        points.push_back(point);
        i += static_cast<size_t>(extra) + 1;
    }
    return points;
}

// Regroups 16-bit units into 6-bit digits, high bits first. U+00E9 splits into 000000, 001110 and
// a remaining 1001, which is padded to 100100: "&AOk-".
void appendShifted(std::string& out, const std::vector<char16_t>& units)
{
    out += '&';
    unsigned buffer = 0;
    int bits = 0;
    for (char16_t unit : units) {
        buffer = (buffer << 16) | unit;
        bits += 16;
        while (bits >= 6) {
            bits -= 6;
            out += MODIFIED_BASE64[(buffer >> bits) & 0x3F];
        }
        // At most four bits carry over, so the next unit always fits in the buffer.
        buffer &= (1u << bits) - 1;
    }
    if (bits > 0)
        out += MODIFIED_BASE64[(buffer << (6 - bits)) & 0x3F];
    out += '-';
}

}

std::optional<std::string> modifiedUtf7(std::string_view utf8)
{
    std::optional<std::vector<char32_t>> points = codePoints(utf8);
    if (!points)
        return std::nullopt;
    std::string out;
    std::vector<char16_t> shifted;
    for (char32_t point : *points) {
        if (point < 0x20 || point == 0x7F)
            return std::nullopt;
        if (point < 0x7F) {
            // The pending run must be written before this ASCII character, or the order of the
            // name would change.
            if (!shifted.empty()) {
                appendShifted(out, shifted);
                shifted.clear();
            }
            out += point == '&' ? std::string("&-") : std::string(1, static_cast<char>(point));
            continue;
        }
        // UTF-16 needs a surrogate pair here: U+1F600 less 0x10000 is 0xF600, giving D83D and
        // DE00.
        if (point >= 0x10000) {
            shifted.push_back(static_cast<char16_t>(0xD800 + ((point - 0x10000) >> 10)));
            shifted.push_back(static_cast<char16_t>(0xDC00 + ((point - 0x10000) & 0x3FF)));
        } else {
            shifted.push_back(static_cast<char16_t>(point));
        }
    }
    if (!shifted.empty())
        appendShifted(out, shifted);
    return out;
}

// Output of modifiedUtf7 is printable ASCII, so for it this cannot fail; the session relies on
// that when it dereferences the result unchecked.
std::optional<std::string> quotedImapString(std::string_view text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '\r' || c == '\n' || c == '\0')
            return std::nullopt;
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

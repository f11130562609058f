// RFC 5322 header fields, MIME (RFC 2045) with a UTF-8 text body, RFC 2047
// encoded words for 8-bit header text, quoted-printable for a body that
// 7-bit transport cannot carry as it is.
#include "outgoing/internet_message.h"

#include "platform/sasl/crypto.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <unistd.h>

const char* const WEEKDAY_NAMES[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const MONTH_NAMES[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

namespace {

// RFC 5322 caps a line at 998 octets; RFC 2045 a quoted-printable line at 76.
constexpr size_t LONGEST_LINE = 998;
constexpr size_t QP_LINE = 76;
// Bytes of text in one encoded word: 52 characters of base64, 64 with its frame,
// within RFC 2047's 75.
constexpr size_t ENCODED_WORD_BYTES = 39;
constexpr size_t MESSAGE_ID_BYTES = 16;

bool hasEightBit(const std::string& text)
{
    for (unsigned char c : text)
        if (c >= 0x80)
            return true;
    return false;
}

// The message text as lines: a CR ends a line, a LF is dropped.
std::string withCrLf(const char* text)
{
    std::string lines;
    for (const char* p = text ? text : ""; *p; ++p) {
        if (*p == '\n')
            continue;
        if (*p == '\r')
            lines += "\r\n";
        else
            lines += *p;
    }
    return lines;
}

bool needsQuotedPrintable(const std::string& body, bool eightBitMime)
{
    if (hasEightBit(body) && !eightBitMime)
        return true;
    size_t lineStart = 0;
    for (;;) {
        size_t end = body.find("\r\n", lineStart);
        size_t length = (end == std::string::npos ? body.size() : end) - lineStart;
        if (length > LONGEST_LINE)
            return true;
        if (end == std::string::npos)
            return false;
        lineStart = end + 2;
    }
}

void appendQuotedLine(std::string& out, const std::string& line)
{
    size_t column = 0;
    for (size_t i = 0; i < line.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(line[i]);
        bool last = i + 1 == line.size();
        char piece[4];
        // A blank at the end of a line would be lost on the way: encoded.
        if ((c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !last))
            snprintf(piece, sizeof piece, "%c", c);
        else
            snprintf(piece, sizeof piece, "=%02X", c);
        size_t width = strlen(piece);
        // Room for the soft line break's "=".
        if (column + width > QP_LINE - 1) {
            out += "=\r\n";
            column = 0;
        }
        out += piece;
        column += width;
    }
}

std::string quotedPrintable(const std::string& body)
{
    std::string out;
    size_t lineStart = 0;
    for (;;) {
        size_t end = body.find("\r\n", lineStart);
        appendQuotedLine(out, body.substr(lineStart, end == std::string::npos ? std::string::npos : end - lineStart));
        if (end == std::string::npos)
            return out;
        out += "\r\n";
        lineStart = end + 2;
    }
}

std::string messageId(const char* returnAddress)
{
    const char* at = strrchr(returnAddress, '@');
    std::string domain = at && at[1] ? at + 1 : "rowcaster.invalid";
    std::optional<std::string> random = randomBytes(MESSAGE_ID_BYTES);
    // Without the system's random source the time and process still make it unique enough.
    std::string unique = random ? lowerHex(*random)
                                : std::to_string(time(nullptr)) + "." + std::to_string(static_cast<long>(getpid()));
    return "<" + unique + "@" + domain + ">";
}

}

std::string internetDate(time_t when)
{
    tm parts{};
    localtime_r(&when, &parts);
    long minutes = parts.tm_gmtoff / 60;
    char sign = minutes < 0 ? '-' : '+';
    // Real offsets lie within a day.
    int offset = static_cast<int>((minutes < 0 ? -minutes : minutes) % (24 * 60));
    char text[64];
    snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d %c%02d%02d", WEEKDAY_NAMES[parts.tm_wday % 7],
             parts.tm_mday, MONTH_NAMES[parts.tm_mon % 12], parts.tm_year + 1900, parts.tm_hour, parts.tm_min, parts.tm_sec,
             sign, offset / 60, offset % 60);
    return text;
}

std::string encodedText(const std::string& text)
{
    if (!hasEightBit(text))
        return text;
    std::string out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = std::min(start + ENCODED_WORD_BYTES, text.size());
        // A word holds whole UTF-8 characters: never end before a continuation byte.
        while (end < text.size() && end > start + 1 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
            --end;
        if (!out.empty())
            out += "\r\n ";
        out += "=?UTF-8?B?" + base64Encode(std::string_view(text).substr(start, end - start)) + "?=";
        start = end;
    }
    return out;
}

std::string encodedPhrase(const std::string& text)
{
    if (hasEightBit(text))
        return encodedText(text);
    if (text.find_first_of("()<>[]:;@\\,.\"") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

InternetMessage composeInternetMessage(const InternetMessageFields& fields)
{
    InternetMessage message;
    std::string body = withCrLf(fields.body);
    const char* transferEncoding = "7bit";
    if (needsQuotedPrintable(body, fields.eightBitMime)) {
        body = quotedPrintable(body);
        transferEncoding = "quoted-printable";
    } else if (hasEightBit(body)) {
        message.eightBit = true;
        transferEncoding = "8bit";
    }
    message.body = body;

    std::string& h = message.header;
    h += "Date: " + (fields.date && fields.date[0] ? std::string(fields.date) : internetDate(time(nullptr))) + "\r\n";
    h += "Message-ID: " + messageId(fields.returnAddress) + "\r\n";
    h += "Subject: " + encodedText(fields.subject) + "\r\n";
    h += "From: ";
    if (fields.senderName && fields.senderName[0])
        h += encodedPhrase(fields.senderName) + " ";
    h += std::string("<") + fields.returnAddress + ">\r\n";
    // The recipients are the envelope's only: the group is named, empty.
    if (fields.group && fields.group[0])
        h += "To: " + encodedPhrase(fields.group) + ":;\r\n";
    h += "MIME-Version: 1.0\r\n";
    h += "Content-Type: text/plain; charset=UTF-8\r\n";
    h += std::string("Content-Transfer-Encoding: ") + transferEncoding + "\r\n";
    h += "\r\n";
    return message;
}

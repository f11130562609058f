#include "incoming/mime_decoder.h"

#include "common/trace.h"
#include "incoming/form_decoder.h"

#include <cctype>
#include <cerrno>
#include <iconv.h>
#include <strings.h>

namespace {

// Bounds that keep a hostile message from holding much memory: header fields
// held per header block, multipart levels, and what a fallback part may keep.
constexpr size_t MAX_HELD_FIELD_LINES = 64;
constexpr size_t MAX_DEPTH = 8;
constexpr size_t MAX_FALLBACK = 4 * MimeDecoder::MAX_TEXT;
constexpr size_t MAX_CHARSET_NAME = 40;

std::string lowered(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

bool isContinuation(std::string_view line)
{
    return !line.empty() && (line[0] == ' ' || line[0] == '\t');
}

// The length of the field name of a header line ("Name: value", RFC 5322);
// 0 when the line is no field.
size_t fieldNameLength(std::string_view line)
{
    size_t i = 0;
    while (i < line.size() && line[i] > ' ' && line[i] < 127 && line[i] != ':')
        ++i;
    return i < line.size() && line[i] == ':' ? i : 0;
}

std::string fieldName(std::string_view line)
{
    return lowered(line.substr(0, fieldNameLength(line)));
}

// Read once for every header line of every message, so without copies.
bool isHeldField(std::string_view name)
{
    auto is = [name](std::string_view word) {
        return name.size() == word.size() && strncasecmp(name.data(), word.data(), word.size()) == 0;
    };
    return is("content-type") || is("content-transfer-encoding");
}

// The parameters of a Content-Type value after its type: name=value or
// name="quoted value", separated by ";" (RFC 2045 section 5.1).
void readParameters(std::string_view rest, std::string& boundary, std::string& charset)
{
    size_t i = 0;
    while (i < rest.size()) {
        while (i < rest.size() && (rest[i] == ';' || rest[i] == ' ' || rest[i] == '\t'))
            ++i;
        const size_t nameStart = i;
        while (i < rest.size() && rest[i] != '=' && rest[i] != ';')
            ++i;
        const std::string name = lowered(trimmed(rest.substr(nameStart, i - nameStart)));
        if (i >= rest.size() || rest[i] != '=')
            continue;
        ++i;
        while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t'))
            ++i;
        std::string value;
        if (i < rest.size() && rest[i] == '"') {
            for (++i; i < rest.size() && rest[i] != '"'; ++i) {
                if (rest[i] == '\\' && i + 1 < rest.size())
                    ++i;
                value += rest[i];
            }
            ++i;
        } else {
            const size_t valueStart = i;
            while (i < rest.size() && rest[i] != ';')
                ++i;
            value = trimmed(rest.substr(valueStart, i - valueStart));
        }
        if (name == "boundary")
            boundary = value;
        else if (name == "charset")
            charset = lowered(value);
    }
}

// Bytes "%HH" with two hex digits.
bool isEscape(const std::string& text, size_t i)
{
    return i + 2 < text.size() && text[i] == '%' && isxdigit(static_cast<unsigned char>(text[i + 1])) &&
           isxdigit(static_cast<unsigned char>(text[i + 2]));
}

int hexValue(char c)
{
    return isdigit(static_cast<unsigned char>(c)) ? c - '0' : (tolower(static_cast<unsigned char>(c)) - 'a' + 10);
}

bool isUtf8(const std::string& bytes)
{
    for (size_t i = 0; i < bytes.size();) {
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        const size_t n = utf8CharacterLength(bytes.data() + i, bytes.size() - i);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

// Converts with iconv; a byte the charset does not define is kept as it came
// (the cleaning later turns it into a space).
std::string iconvBytes(iconv_t cd, const std::string& text)
{
    std::string out;
    out.reserve(text.size() * 2 + 4);
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    char chunk[1024];
    while (inLeft > 0) {
        char* o = chunk;
        size_t outLeft = sizeof chunk;
        const size_t result = iconv(cd, &in, &inLeft, &o, &outLeft);
        out.append(chunk, static_cast<size_t>(o - chunk));
        if (result != static_cast<size_t>(-1) || errno == E2BIG)
            continue;
        // EILSEQ or EINVAL: one byte the charset cannot read.
        out += *in;
        ++in;
        --inLeft;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    return out;
}

}

bool decodeQuotedPrintableLine(std::string_view line, std::string& out)
{
    // Blanks at the end of an encoded line are transport padding (RFC 2045
    // section 6.7, rule 3).
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t'))
        line.remove_suffix(1);
    const bool soft = !line.empty() && line.back() == '=';
    if (soft)
        line.remove_suffix(1);
    for (size_t i = 0; i < line.size(); ++i) {
        // Form mailers often send "=" unencoded: only "=" and two hex
        // digits is an escape, so a name=value pair survives.
        if (line[i] == '=' && i + 2 < line.size() && isxdigit(static_cast<unsigned char>(line[i + 1])) &&
            isxdigit(static_cast<unsigned char>(line[i + 2]))) {
            out += static_cast<char>(16 * hexValue(line[i + 1]) + hexValue(line[i + 2]));
            i += 2;
        } else {
            out += line[i];
        }
    }
    return soft;
}

MimeDecoder::MimeDecoder() = default;

MimeDecoder::~MimeDecoder()
{
    closeConverter();
}

void MimeDecoder::reset()
{
    stage = Stage::MessageHeader;
    heldFields.clear();
    lastFieldHeld = false;
    encoding.clear();
    use = Use::Skip;
    closeConverter();
    pending.clear();
    pendingCut = false;
    pendingOpen = false;
    frames.clear();
    formFound = false;
    fallbackTaken = false;
    fallback.clear();
    fallbackSize = 0;
}

bool MimeDecoder::feedLine(std::string_view line, const MimeSink& sink)
{
    if (stage == Stage::PlainBody)
        return false;
    if (stage == Stage::DecodedBody) {
        if (frames.empty())
            bodyLine(line, sink);
        else
            multipartLine(line, sink);
        return true;
    }

    // The message's header: its lines go the plain way as they always have.
    if (isContinuation(line)) {
        if (lastFieldHeld && heldFields.size() < MAX_HELD_FIELD_LINES)
            heldFields.emplace_back(line);
        return false;
    }
    if (const size_t nameLength = fieldNameLength(line); nameLength > 0) {
        lastFieldHeld = isHeldField(line.substr(0, nameLength)) && heldFields.size() < MAX_HELD_FIELD_LINES;
        if (lastFieldHeld)
            heldFields.emplace_back(line);
        return false;
    }
    // The empty line, or a line that is no header field: the body begins.
    endMessageHeader();
    if (stage == Stage::PlainBody)
        return false;
    // A base64 announcement the plain way saw in the header collects nothing
    // from here on: the body lines are the decoder's.
    if (!line.empty())
        bodyLine(line, sink);
    return true;
}

namespace {

// The entity a header block describes, from its Content-Type and
// Content-Transfer-Encoding fields (continuation lines joined).
template <typename Entity>
Entity describedEntity(const std::vector<std::string>& lines)
{
    Entity entity;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (isContinuation(lines[i]))
            continue;
        std::string field = lines[i];
        for (size_t j = i + 1; j < lines.size() && isContinuation(lines[j]); ++j)
            field += lines[j];
        const std::string name = fieldName(field);
        const std::string_view value = trimmed(std::string_view(field).substr(name.size() + 1));
        if (name == "content-type") {
            const size_t semicolon = value.find(';');
            const std::string type = lowered(trimmed(value.substr(0, semicolon)));
            if (type.find('/') != std::string::npos)
                entity.type = type;
            if (semicolon != std::string_view::npos)
                readParameters(value.substr(semicolon + 1), entity.boundary, entity.charset);
        } else if (name == "content-transfer-encoding") {
            entity.encoding = lowered(value);
        }
    }
    return entity;
}

bool isMultipart(const std::string& type, const std::string& boundary)
{
    return type.rfind("multipart/", 0) == 0 && !boundary.empty() && boundary.size() <= 200;
}

bool needsConversion(const std::string& charset)
{
    return !charset.empty() && charset != "us-ascii" && charset != "ascii" && charset != "utf-8" &&
           charset != "utf8";
}

}

void MimeDecoder::endMessageHeader()
{
    const Entity entity = describedEntity<Entity>(heldFields);
    const bool multipart = isMultipart(entity.type, entity.boundary);
    bool decode = multipart || entity.encoding == "quoted-printable";
    if (!multipart && needsConversion(entity.charset))
        decode = openConverter(entity.charset) || decode;

    heldFields.clear();
    if (!decode) {
        stage = Stage::PlainBody;
        return;
    }
    stage = Stage::DecodedBody;
    if (multipart) {
        closeConverter();
        frames.push_back(Frame{entity.boundary, PartState::Preamble, {}});
    } else {
        encoding = entity.encoding;
        use = Use::Emit;
    }
}

void MimeDecoder::startBody(const Entity& entity, Use how)
{
    encoding = entity.encoding;
    use = how;
    pending.clear();
    pendingCut = false;
    pendingOpen = false;
    closeConverter();
    if (how != Use::Skip && needsConversion(entity.charset))
        openConverter(entity.charset);
}

void MimeDecoder::bodyLine(std::string_view line, const MimeSink& sink)
{
    if (use == Use::Skip)
        return;
    if (encoding == "base64") {
        if (pending.size() + line.size() > MAX_TEXT)
            pendingCut = true;
        else
            pending.append(line);
        pendingOpen = true;
        return;
    }
    if (encoding == "quoted-printable") {
        std::string decoded;
        const bool soft = decodeQuotedPrintableLine(line, decoded);
        if (pending.size() + decoded.size() > MAX_TEXT)
            pendingCut = true;
        else
            pending += decoded;
        pendingOpen = true;
        if (!soft)
            flushQuotedPrintable(sink);
        return;
    }
    std::string whole(line);
    text(whole, false, sink);
}

void MimeDecoder::flushQuotedPrintable(const MimeSink& sink)
{
    std::string whole;
    whole.swap(pending);
    const bool cut = pendingCut;
    pendingCut = false;
    pendingOpen = false;
    text(whole, cut, sink);
}

void MimeDecoder::endPart(const MimeSink& sink)
{
    if (pendingOpen && use != Use::Skip) {
        if (encoding == "base64") {
            // The body's line breaks stay in the text, as the plain way
            // leaves them in a base64 body it decodes.
            std::string decoded(pending.size() + 1, '\0');
            decoded.resize(decodeBase64Quietly(pending.c_str(), decoded.data()));
            pending.clear();
            const bool cut = pendingCut;
            pendingCut = false;
            pendingOpen = false;
            text(decoded, cut, sink);
        } else {
            flushQuotedPrintable(sink);
        }
    }
    pending.clear();
    pendingOpen = false;
    pendingCut = false;
    use = Use::Skip;
    closeConverter();
}

void MimeDecoder::text(std::string& whole, bool cut, const MimeSink& sink)
{
    if (converting)
        whole = converted(whole);
    if (use == Use::Emit) {
        formFound = sink.decodedText(whole, cut) || formFound;
    } else if (use == Use::Fallback && fallbackSize + whole.size() <= MAX_FALLBACK) {
        fallbackSize += whole.size();
        fallback.emplace_back(std::move(whole), cut);
    }
}

// A delimiter line of an open multipart (RFC 2046 section 5.1.1): "--" and
// the boundary, "--" more for the last one, then blanks only. A delimiter of
// an outer level also ends every level inside it whose end never came.
bool MimeDecoder::delimiter(std::string_view line, const MimeSink& sink)
{
    if (line.size() < 2 || line[0] != '-' || line[1] != '-')
        return false;
    for (size_t level = frames.size(); level-- > 0;) {
        const std::string& boundary = frames[level].boundary;
        std::string_view rest = line.substr(2);
        if (rest.substr(0, boundary.size()) != boundary)
            continue;
        rest.remove_prefix(boundary.size());
        const bool last = rest.substr(0, 2) == "--";
        if (last)
            rest.remove_prefix(2);
        if (!trimmed(rest).empty())
            continue;
        endPart(sink);
        frames.resize(level + 1);
        frames[level].state = last ? PartState::Epilogue : PartState::Header;
        frames[level].header.clear();
        return true;
    }
    return false;
}

void MimeDecoder::multipartLine(std::string_view line, const MimeSink& sink)
{
    if (delimiter(line, sink))
        return;
    Frame& frame = frames.back();
    switch (frame.state) {
    case PartState::Preamble:
    case PartState::Epilogue:
        return;
    case PartState::Header:
        if (line.empty())
            startPart(frame);
        else if (frame.header.size() < MAX_HELD_FIELD_LINES)
            frame.header.emplace_back(line);
        return;
    case PartState::Body:
        bodyLine(line, sink);
        return;
    }
}

void MimeDecoder::startPart(Frame& frame)
{
    const Entity entity = describedEntity<Entity>(frame.header);
    frame.header.clear();
    frame.state = PartState::Body;
    if (isMultipart(entity.type, entity.boundary) && frames.size() < MAX_DEPTH) {
        startBody(entity, Use::Skip);
        frames.push_back(Frame{entity.boundary, PartState::Preamble, {}});
        return;
    }
    // Plain text, the form data's own type and any attachment are read, as
    // the plain way has always read every part; another rendering of the text
    // (HTML beside the plain text of multipart/alternative) would give the
    // same form a second time.
    Use how = Use::Emit;
    if (entity.type.rfind("text/", 0) == 0 && entity.type != "text/plain") {
        how = fallbackTaken ? Use::Skip : Use::Fallback;
        fallbackTaken = true;
    }
    startBody(entity, how);
}

void MimeDecoder::finish(const MimeSink& sink)
{
    if (stage == Stage::DecodedBody) {
        endPart(sink);
        if (!formFound) {
            for (const auto& [whole, cut] : fallback)
                sink.decodedText(whole, cut);
        }
    }
    reset();
}

bool MimeDecoder::openConverter(const std::string& charset)
{
    closeConverter();
    // Only a plain name reaches iconv_open: a "//" suffix or a path would
    // change what it does.
    bool plain = !charset.empty() && charset.size() <= MAX_CHARSET_NAME;
    for (char c : charset)
        plain = plain && (isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.' || c == ':');
    // Line-based reading needs an ASCII-compatible charset.
    const bool wide = charset.rfind("utf-16", 0) == 0 || charset.rfind("utf-32", 0) == 0 ||
                      charset.rfind("ucs", 0) == 0 || charset.rfind("utf-7", 0) == 0 ||
                      charset.rfind("unicode", 0) == 0;
    // Mail clients read ISO-8859-1 as its superset Windows-1252, whose 0x80
    // to 0x9F are the characters senders typed (the euro sign, curly quotes).
    std::string name = charset;
    if (charset == "iso-8859-1" || charset == "iso8859-1" || charset == "iso_8859-1" || charset == "latin1" ||
        charset == "latin-1" || charset == "l1")
        name = "WINDOWS-1252";
    iconv_t cd = plain && !wide ? iconv_open("UTF-8", name.c_str()) : reinterpret_cast<iconv_t>(-1);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        trace("unknown charset \"%.*s\": text kept as it came\n", 60, charset.c_str());
        return false;
    }
    converter = cd;
    converting = true;
    return true;
}

void MimeDecoder::closeConverter()
{
    if (converter)
        iconv_close(static_cast<iconv_t>(converter));
    converter = nullptr;
    converting = false;
}

// The text in UTF-8: its raw bytes converted, and every run of "%HH"
// escapes that is not UTF-8 already converted the same way and escaped
// again, since a form in that charset escapes its bytes in that charset.
std::string MimeDecoder::converted(const std::string& whole)
{
    iconv_t cd = static_cast<iconv_t>(converter);
    const std::string raw = iconvBytes(cd, whole);
    std::string out;
    out.reserve(raw.size());
    for (size_t i = 0; i < raw.size();) {
        if (!isEscape(raw, i)) {
            out += raw[i++];
            continue;
        }
        std::string bytes;
        const size_t start = i;
        for (; isEscape(raw, i); i += 3)
            bytes += static_cast<char>(16 * hexValue(raw[i + 1]) + hexValue(raw[i + 2]));
        if (isUtf8(bytes)) {
            out.append(raw, start, i - start);
            continue;
        }
        static const char hex[] = "0123456789ABCDEF";
        for (unsigned char c : iconvBytes(cd, bytes)) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// One message, line by line, through the MIME decoder. Nothing may crash,
// leak or read outside its buffers (the sanitizers check that), and:
// - every header line, and every line of a message whose header names no
//   Content-Type or Content-Transfer-Encoding, is left to the plain way, so
//   what needs no decoding is read exactly as before;
// - a text handed on is never longer than the limit allows after conversion
//   (three bytes of UTF-8 for each byte of the charset);
// - a quoted-printable line without "=" decodes to itself, less its
//   trailing blanks.
//
// Input: the message, lines ended by LF, CR dropped as the session drops it.
#include "incoming/mime_decoder.h"
#include "fuzz/fuzz_support.h"

#include <cstdint>
#include <string>
#include <strings.h>
#include <vector>

namespace {

bool decodedText(std::string_view text, bool cut)
{
    FUZZ_CHECK(text.size() <= 3 * MimeDecoder::MAX_TEXT, "a text of %zu bytes passed the limit", text.size());
    (void)cut;
    return text.find("ROWCASTERFORM") != std::string_view::npos;
}

bool namesMimeField(const std::string& line)
{
    return strncasecmp(line.c_str(), "content-type:", 13) == 0 ||
           strncasecmp(line.c_str(), "content-transfer-encoding:", 26) == 0;
}

bool isField(const std::string& line)
{
    size_t i = 0;
    while (i < line.size() && line[i] > ' ' && line[i] < 127 && line[i] != ':')
        ++i;
    return i > 0 && i < line.size() && line[i] == ':';
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<std::string> lines;
    std::string line;
    for (size_t i = 0; i < size; ++i) {
        const char c = static_cast<char>(data[i]);
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else if (c != '\r') {
            line += c;
        }
    }
    if (!line.empty())
        lines.push_back(line);

    static MimeDecoder decoder;
    const MimeSink sink{decodedText};
    bool inHeader = true;
    bool mimeFields = false;
    for (const std::string& l : lines) {
        const bool continuation = !l.empty() && (l[0] == ' ' || l[0] == '\t');
        if (inHeader && !continuation && !isField(l))
            inHeader = false;
        mimeFields = mimeFields || (inHeader && namesMimeField(l));
        const bool taken = decoder.feedLine(l, sink);
        FUZZ_CHECK(!(inHeader && taken), "a header line was taken from the plain way: \"%.200s\"", l.c_str());
        FUZZ_CHECK(!(taken && !mimeFields), "a line of a message without MIME fields was taken: \"%.200s\"",
                   l.c_str());
    }
    decoder.finish(sink);

    for (const std::string& l : lines) {
        if (l.find('=') != std::string::npos)
            continue;
        std::string out;
        FUZZ_CHECK(!decodeQuotedPrintableLine(l, out), "a line without \"=\" ended in a soft break");
        std::string expected = l;
        while (!expected.empty() && (expected.back() == ' ' || expected.back() == '\t'))
            expected.pop_back();
        FUZZ_CHECK(out == expected, "a line without \"=\" changed in decoding");
    }
    return 0;
}

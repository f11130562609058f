// Trace lines of a sign-on with the credentials taken out: what the client
// sends during AUTH is a password or a token in base64, which is no
// disguise.
#include "platform/sasl/sasl.h"

#include <strings.h>

#include <cstring>

namespace {

struct Line {
    std::string_view text;
    std::string_view end;
};

// The line without its CR LF (or LF), which the trace form keeps.
Line split(std::string_view line)
{
    size_t length = line.size();
    if (length > 0 && line[length - 1] == '\n')
        --length;
    if (length > 0 && line[length - 1] == '\r')
        --length;
    return {line.substr(0, length), line.substr(length)};
}

// Where the word after `at` ends; words are split by single spaces.
size_t wordEnd(std::string_view text, size_t at)
{
    size_t end = text.find(' ', at);
    return end == std::string_view::npos ? text.size() : end;
}

bool sameWord(std::string_view word, const char* keyword)
{
    return word.size() == strlen(keyword) && strncasecmp(word.data(), keyword, word.size()) == 0;
}

}

std::string traceHidingAfterWords(std::string_view line, int keptWords)
{
    Line parts = split(line);
    size_t at = 0;
    for (int i = 0; i < keptWords && at < parts.text.size(); ++i) {
        at = wordEnd(parts.text, at);
        if (at < parts.text.size())
            ++at;
    }
    if (at >= parts.text.size())
        return std::string(line);
    return std::string(parts.text.substr(0, at)) + HIDDEN_IN_TRACE + std::string(parts.end);
}

std::string traceAuthCommand(std::string_view line)
{
    // SMTP and POP3 start with AUTH, IMAP with a tag and AUTHENTICATE.
    std::string_view text = split(line).text;
    size_t first = wordEnd(text, 0);
    if (sameWord(text.substr(0, first), "AUTH") || sameWord(text.substr(0, first), "AUTHENTICATE"))
        return traceHidingAfterWords(line, 2);
    if (first < text.size() && sameWord(text.substr(first + 1, wordEnd(text, first + 1) - first - 1), "AUTHENTICATE"))
        return traceHidingAfterWords(line, 3);
    return std::string(line);
}

std::string traceAuthContinuation(std::string_view line)
{
    Line parts = split(line);
    if (parts.text.empty() || parts.text == "*")
        return std::string(line);
    return HIDDEN_IN_TRACE + std::string(parts.end);
}

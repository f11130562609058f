/*
 * Reads one IMAP response at a time from the socket, alternating between line parts and literals.
 * readImapResponse gathers the line parts in one string, and announcedLiteral decides from the end
 * of that string whether counted bytes follow. Those bytes go to the receiver in chunks and never
 * enter the string. Negative codes pass straight up and leave the response half read, so the
 * connection cannot be used for another one.
 */
#include "incoming/imap_reader.h"

#include "common/reply_reader.h"

namespace {

constexpr int READ_CHUNK = 4096;

// One line part up to its LF, appended to text without CR LF.
int readLinePart(SOCKET s, std::string& text)
{
    char chunk[READ_CHUNK];
    size_t start = text.size();
    for (;;) {
        int received = readServerBytes(s, chunk, READ_CHUNK, true);
        if (received < 0)
            return received;
        // Only the last byte is tested, so this relies on readServerBytes returning at least one
        // byte on success and, when called with true, nothing beyond the LF.
        bool ended = chunk[received - 1] == '\n';
        text.append(chunk, static_cast<size_t>(ended ? received - 1 : received));
        // The whole response counts, not each part: a server that sends
        // literal after empty literal must not grow it without end.
        if (text.size() > IMAP_LINE_LIMIT)
            return IMAP_LINE_TOO_LONG;
        if (ended) {
            // Looking in text rather than in chunk also catches a CR that came in an earlier chunk
            // than its LF; `start` protects what earlier parts left.
            if (text.size() > start && text.back() == '\r')
                text.pop_back();
            return 1;
        }
    }
}

// The bytes are consumed even without a receiver, to reach the rest of the response. A size of 0
// gives begin and end with no bytes between; a failed read skips end.
int readLiteral(SOCKET s, long long size, const std::string& before, LiteralReceiver* receiver)
{
    if (receiver)
        receiver->begin(before);
    char chunk[READ_CHUNK];
    while (size > 0) {
        // Never asks for more than the literal has left, so the line after it stays unread.
        int wanted = size < READ_CHUNK ? static_cast<int>(size) : READ_CHUNK;
        int received = readServerBytes(s, chunk, wanted, false);
        if (received < 0)
            return received;
        if (receiver)
            receiver->bytes(chunk, received);
        size -= received;
    }
    if (receiver)
        receiver->end();
    return 1;
}

}

long long announcedLiteral(const std::string& text)
{
    if (text.empty() || text.back() != '}')
        return -1;
    size_t open = text.rfind('{');
    if (open == std::string::npos)
        return -1;
    size_t digitsEnd = text.size() - 1;
    if (digitsEnd > open + 1 && text[digitsEnd - 1] == '+')
        --digitsEnd;
    // Twelve digits at most keep the sum below far from overflowing.
    if (digitsEnd == open + 1 || digitsEnd - open - 1 > 12)
        return -1;
    long long size = 0;
    for (size_t i = open + 1; i < digitsEnd; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return -1;
        size = size * 10 + (text[i] - '0');
    }
    return size;
}

// With a five-byte literal, text grows from "* 3 FETCH (UID 9 BODY[] {5}" to the same with ")"
// added; it then no longer ends in a brace, and the response is complete.
int readImapResponse(SOCKET s, std::string& text, LiteralReceiver* receiver)
{
    text.clear();
    for (;;) {
        int result = readLinePart(s, text);
        if (result < 0)
            return result;
        long long size = announcedLiteral(text);
        if (size < 0)
            return 1;
        // Checked before the deadline is extended, so a refused size buys the server no extra
        // time.
        if (size > IMAP_LITERAL_LIMIT)
            return IMAP_LITERAL_TOO_LARGE;
        // An announced literal is work the session's deadline allows for.
        allowSessionWork(0, size);
        result = readLiteral(s, size, text, receiver);
        if (result < 0)
            return result;
    }
}

const char* imapReadFailureText(int code)
{
    switch (code) {
    case IMAP_LINE_TOO_LONG:
        return "The server's response line is too long; connection closed.";
    case IMAP_LITERAL_TOO_LARGE:
        return "The server announced a message too large to read; connection closed.";
    default:
        return readFailureText(code);
    }
}

#pragma once
// Reading IMAP responses (RFC 3501 sections 4.3 and 7): a response is a line
// that may stop at a literal "{n}" (or the non-synchronising "{n+}"), whose n
// bytes follow at once, whatever they hold (CR LF and ")" included), and
// then the rest of the response to its line end. The literal is read by its
// byte count, never by looking at its bytes.
#include "platform/net/net.h"

#include <string>

// The longest response line, literals excepted (a UID SEARCH answer of
// 10,000 messages is about 60,000 characters); longer fails, never cut.
constexpr size_t IMAP_LINE_LIMIT = 1024 * 1024;
// The largest literal taken: a message larger than this fails loudly.
constexpr long long IMAP_LITERAL_LIMIT = 1024LL * 1024 * 1024;

// Failure of the response itself (besides READ_TIMED_OUT, READ_SOCKET_ERROR).
constexpr int IMAP_LINE_TOO_LONG = -3;
constexpr int IMAP_LITERAL_TOO_LARGE = -4;

// Receives a literal's bytes in order, in chunks; `before` is the response
// so far (the literal's own "{n}" included), so the receiver knows which
// item the literal is. Called once more with count 0 at the literal's end.
class LiteralReceiver {
public:
    virtual ~LiteralReceiver() = default;
    virtual void begin(const std::string& before) = 0;
    virtual void bytes(const char* data, int count) = 0;
    virtual void end() = 0;
};

// One whole response into `text` (CR LF removed; each literal's bytes left
// out, its "{n}" kept), literals handed to `receiver` (nullptr: discarded).
// 1, or a negative failure code.
int readImapResponse(SOCKET s, std::string& text, LiteralReceiver* receiver);

// The size a line part announces when it ends with "{n}" or "{n+}": -1 when
// it announces none.
long long announcedLiteral(const std::string& text);

// Words for a failure code of readImapResponse.
const char* imapReadFailureText(int code);

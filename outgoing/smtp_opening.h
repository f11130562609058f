#pragma once
// The extended opening of an SMTP session, used whenever the mail security
// record asks for more than the classic HELO dialogue: EHLO (RFC 5321) and
// its keywords, STARTTLS (RFC 3207) and SMTP AUTH (RFC 4954). Under implicit
// TLS the connection was secured when it was made.
#include "platform/net/net.h"

#include <string>
#include <vector>

// What the server's last EHLO reply offered. Read again after STARTTLS: what
// a server says before the handshake may have been changed on the way.
struct SmtpCapabilities {
    bool extended = false;    // the server answered EHLO with 250
    bool startTls = false;    // STARTTLS
    bool pipelining = false;  // PIPELINING (RFC 2920)
    bool eightBitMime = false;  // 8BITMIME (RFC 6152)
    long long sizeLimit = -1;   // SIZE (RFC 1870): the limit, 0 for none stated, -1 when not offered
    std::vector<std::string> authMechanisms;  // AUTH: upper case, in the server's order
};
const SmtpCapabilities& smtpCapabilities();

// Why an extended opening ended the session, beside the reply reader's codes.
constexpr int SMTP_OPENING_REFUSED = -3;

// Runs after the greeting was read: EHLO (HELO when the server refuses EHLO
// and nothing chosen needs an extension), STARTTLS and EHLO again when
// chosen, then AUTH when a sign-on was chosen. 0 when MAIL FROM may follow.
// Otherwise the failure was traced, shown on the status line and in an error
// box, and the connection closed: -1 or -2 as the steps give them, or
// SMTP_OPENING_REFUSED when the server cannot do what was chosen or refused
// it. Nothing chosen to go encrypted is ever sent in clear, and no credential
// appears in the trace or in a text shown.
int openExtendedSmtpSession(SOCKET connection);

// The EHLO keyword lines of one reply into the record (tests feed lines here).
void resetSmtpCapabilities();
void takeEhloLine(const char* line);

#pragma once
// The SMTP client (RFC 821): one operation per step of a transaction, each on
// the connection the caller holds. Each operation sends its command, reads the
// whole reply (continuation lines included) and returns:
//    0               a complete reply came, whatever its code;
//   -1               the send failed, or the reply timed out;
//   -2               reading the reply failed on the socket, or the reply
//                    went on past SMTP_CONTINUATION_LINE_LIMIT continuation
//                    lines (traced as such).
// After a non-zero result the operation has closed the connection and reported
// the failure, and the caller must not use the connection again.
//
// The codes above say nothing about whether the server agreed. The caller
// asks lastSmtpReplyCode() for that after a 0.
#include "common/server_connection.h"
#include "platform/net/net.h"

// How the SMTP server is reached and what each failure to reach it shows:
// port 25; an unknown server and a refused or failed connect are shown, the
// other failures are traced.
extern const ServerConnectionRules smtpConnection;

// The one buffer every command is formatted into and every reply line read into.
constexpr int SMTP_BUFFER_CAPACITY = 256;
// The longest recipient address "RCPT TO:<%s>\r\n" can carry in that buffer.
constexpr int SMTP_RECIPIENT_MAX_LENGTH = SMTP_BUFFER_CAPACITY - 1 - static_cast<int>(sizeof "RCPT TO:<>\r\n" - 1);
// The most continuation lines ("250-...") a reply may have before its last
// line; real servers send a few dozen at most.
constexpr int SMTP_CONTINUATION_LINE_LIMIT = 100;
// The most RCPT TO commands sent before their replies are read, when the
// server offers PIPELINING: about 4 KB of commands and 3 KB of replies, far
// below what either side's socket buffers hold, so neither send can block.
constexpr int SMTP_PIPELINE_WINDOW = 100;
// The word sent with HELO; the client does not send the local host name.
constexpr const char* SMTP_HELO_ARGUMENT = "Rowcaster";

// Reads the greeting, then sends HELO and MAIL FROM with returnAddress.
int SEND_SMTP_MSG_HDR(SOCKET connection);
// MAIL FROM alone, in the form the opening used: a further transaction on
// the same session. In an extended session it declares BODY=8BITMIME when
// the body was declared 8-bit and the server offers 8BITMIME.
int SEND_SMTP_MAIL_FROM(SOCKET connection);
// Whether the message about to go holds 8-bit text (an Internet message).
void declareEightBitBody(bool eightBit);
// RCPT TO for one address. An address longer than SMTP_RECIPIENT_MAX_LENGTH is
// not sent at all (the result is 0 and lastSmtpReplyCode() gives 0).
int ADD_SMTP_RCPNT(SOCKET connection, const char* recipient);
// Pipelining (RFC 2920): RCPT TO for each address of a window in one send,
// each address no longer than SMTP_RECIPIENT_MAX_LENGTH. Nothing is traced
// yet; each command is traced as its reply is read, so the trace reads as
// one command at a time.
int SEND_SMTP_RCPNT_WINDOW(SOCKET connection, const char* const* recipients, int count);
// Reads the reply to the next RCPT TO of a window sent, for that address.
int READ_SMTP_RCPNT_REPLY(SOCKET connection, const char* recipient);
// DATA; the caller then sends the message text itself.
int START_SMTP_MSG(SOCKET connection);
// The end-of-data mark, preceded by a line break.
int END_SMTP_MSG(SOCKET connection);
// QUIT; the connection stays open for the caller to close.
int SEND_SMTP_QUIT(SOCKET connection);

// The three-digit code of the last complete reply an operation read (for
// SEND_SMTP_MSG_HDR the reply to MAIL FROM); 0 when the last operation got no
// complete reply, sent nothing, or the reply did not start with a code.
int lastSmtpReplyCode();
// The last line of that reply (the command/reply buffer).
const char* lastSmtpReply();
// Whether the last operation's command went out whole, whatever came back:
// after a failed END_SMTP_MSG it tells a message the server may have taken
// from one it cannot have.
bool lastSmtpCommandSent();

// Whether a reply code means the server agreed (2xx), or for DATA (354) that it
// waits for the message text.
inline bool isPositiveCompletion(int code) { return code >= 200 && code <= 299; }
constexpr int SMTP_START_MAIL_INPUT = 354;

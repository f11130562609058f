#pragma once
// Reads server reply lines from the one connected socket (through TLS once the
// secure channel has secured it), with a time-out for each wait and a
// deadline for the whole session, and echoes what it consumes (CR excepted)
// to the trace: each line up to its capacity (REPLY_ECHO_MINIMUM at least),
// then how many of its bytes were left out.
#include "platform/net/net.h"

constexpr int REPLY_READ_AHEAD = 1024;
constexpr int REPLY_TIMEOUT_SECONDS = 60;

// What each line echoes to the trace at least, whatever the caller keeps of it:
// a whole line as RFC 1939 and RFC 5321 bound them.
constexpr int REPLY_ECHO_MINIMUM = 512;
// A line longer than this ends the session: far beyond what either RFC
// allows a reply and what a message line needs, so only a broken or hostile
// server sends one.
constexpr long long REPLY_LINE_LIMIT = 1024 * 1024;

// The session's deadline: SESSION_OPENING_SECONDS from the connection, and
// for the work announced after it SESSION_SECONDS_PER_EXCHANGE for each
// command that waits for a reply and one second for each
// SESSION_BYTES_PER_SECOND bytes sent or to be received. A server that
// trickles its replies cannot hold a session past it.
constexpr int SESSION_OPENING_SECONDS = 300;
constexpr int SESSION_SECONDS_PER_EXCHANGE = 60;
constexpr int SESSION_BYTES_PER_SECOND = 4096;

constexpr int READ_TIMED_OUT = -1;
constexpr int READ_SOCKET_ERROR = -2;
constexpr int READ_LINE_TOO_LONG = -3;
constexpr int READ_DEADLINE_PASSED = -4;

// The texts every caller shows for the failure codes.
constexpr const char* TIMEOUT_TEXT = "Read timed out; connection closed.";
constexpr const char* SOCKET_ERROR_TEXT = "Socket I/O error; connection closed.";
constexpr const char* LINE_TOO_LONG_TEXT = "The server sent a reply line of more than 1 MiB; connection closed.";
constexpr const char* DEADLINE_TEXT = "The server took longer than the session allows; connection closed.";
const char* readFailureText(int code);

// Adds the time the deadline allows for this much more work.
void allowSessionWork(long long exchanges, long long bytes);

// 1 when the socket becomes readable, 0 after REPLY_TIMEOUT_SECONDS.
int waitForData(SOCKET s);

// One line into buffer (capacity counts the terminator; buffer may be nullptr
// with capacity 0): number of characters stored, or one of the READ_ codes.
// A line past REPLY_LINE_LIMIT drops what the store holds of it; the caller
// closes the connection.
int dataPendingOnSocket(SOCKET s, char* buffer, int capacity);

// The length of the line the last read ended, CR and LF not counted, before
// any cut to the caller's capacity.
long long lastReplyLineLength();

// Up to capacity bytes as they come (at least one), CR and LF kept: for a
// protocol whose lines may be longer than any buffer, or hold a part whose
// length was announced (an IMAP literal), where line ends are data. With
// toLineEnd the bytes end after the first LF. Echoed to the trace as lines
// are (CR excepted). The count stored, READ_TIMED_OUT or READ_SOCKET_ERROR.
int readServerBytes(SOCKET s, char* buffer, int capacity, bool toLineEnd);

// Whether the server has sent bytes not yet read, waiting up to ms for
// them: bytes held in the read-ahead store or inside TLS count at once.
// For a client that waits for news between its own commands (IMAP IDLE).
bool serverDataWithin(SOCKET s, int ms);

// POP3: true when the line begins with exactly "+OK".
bool isOkReply(const char* line);

// SMTP: true when another line of the same reply follows this one ("250-...").
bool isContinuationLine(const char* line);

// The wait for each read in seconds: REPLY_TIMEOUT_SECONDS unless a test shortened it.
// The TLS handshake and TLS writes are bounded by it too.
int replyTimeoutSeconds();

// The bytes received and not yet consumed: a reply the server sent ahead.
int replyBytesHeld();

// The line a timed-out read traces after select's own, as the program words
// it; the connection sets it (null: none).
void setReplyTimeoutTrace(const char* line);

// Empties the read-ahead store and starts the session's deadline; called
// when a new connection is made so nothing from an earlier, broken
// connection is read as the new server's reply.
void resetReplyReader();

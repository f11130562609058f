#pragma once
// Reads server reply lines from the one connected socket (through TLS once the
// secure channel has secured it), with a time-out for each wait, and echoes
// every byte it consumes (CR excepted) to the trace.
#include "platform/net/net.h"

constexpr int REPLY_READ_AHEAD = 1024;
constexpr int REPLY_TIMEOUT_SECONDS = 60;

constexpr int READ_TIMED_OUT = -1;
constexpr int READ_SOCKET_ERROR = -2;

// The texts every caller shows for the two failure codes.
constexpr const char* TIMEOUT_TEXT = "Read timed out; connection closed.";
constexpr const char* SOCKET_ERROR_TEXT = "Socket I/O error; connection closed.";
const char* readFailureText(int code);

// 1 when the socket becomes readable, 0 after REPLY_TIMEOUT_SECONDS.
int waitForData(SOCKET s);

// One line into buffer (capacity counts the terminator; buffer may be nullptr
// with capacity 0): number of characters stored, READ_TIMED_OUT or READ_SOCKET_ERROR.
int dataPendingOnSocket(SOCKET s, char* buffer, int capacity);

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

// Empties the read-ahead store; called when a new connection is made so
// nothing from an earlier, broken connection is read as the new server's reply.
void resetReplyReader();

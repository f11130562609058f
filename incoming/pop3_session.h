#pragma once
// One visit to the POP3 mailbox (RFC 1939, plain form): USER and PASS, STAT,
// RETR of every message in ascending order with each line handed to the
// message processor, DELE on the processor's request, and QUIT, which is what
// makes the deletions take effect.
//
// Every operation that fails on the connection closes it itself, reports the
// failure, and marks the session's connection as holding none, so nothing is
// sent or received on a closed connection.
#include "common/server_connection.h"
#include "incoming/message_processor.h"
#include "platform/net/net.h"

#include <string>
#include <unordered_map>

// How the POP3 server is reached and what each failure to reach it shows:
// port 110; every failure on the status line and in a box; a failed bind ends the attempt.
extern const ServerConnectionRules pop3Connection;

// Greeting, USER and PASS replies; the USER and PASS commands; the session's
// status texts.
constexpr int SESSION_LINE_CAPACITY = 256;
// Replies to STAT, DELE and the first line of the reply to RETR.
constexpr int SHORT_REPLY_CAPACITY = 80;
// Message lines are read with one byte less than the buffer holds, so the
// processor may lengthen a line by one character.
constexpr int MESSAGE_LINE_READ_CAPACITY = MESSAGE_LINE_CAPACITY - 1;
// "RETR %d\r\n" and "DELE %d\r\n".
constexpr int POP3_COMMAND_CAPACITY = 16;

// The connection of the running session (INVALID_SOCKET while there is none)
// and the number, from 1, of the message being retrieved.
extern SOCKET sessionSocket;
extern int currentMessageNumber;

// Called for every line of a message after the "+OK" line (writable, CR and LF
// removed, at most MESSAGE_LINE_READ_CAPACITY - 1 characters), then once with
// nullptr at its end.
typedef void (*MessageLineHandler)(char* line);

// Passing over the messages already stored: when the setting asks for it
// (skipStoredMessages) and the server offers UIDL, the session lists the
// unique ids after STAT, forgets the stored ids the server no longer lists,
// and retrieves only the messages not yet stored. A message passed over is
// deleted when deleteAfterProcessing answers 1 (the worker binds it to the
// box Delete Messages After Processing); null: never.
void bindStoredMessageDeletion(int (*deleteAfterProcessing)());

// Records the message being retrieved as stored; called the moment its row
// has been committed. Nothing when the session keeps no record.
void rememberCurrentMessage();

// The whole session with the POP3 user id and password of the settings.
// 1 after a completed sign-off; 0 when no connection was made, the sign-on or
// a retrieval was refused; -1 or -2 from the step that failed on the connection.
int popSession(const char* serverName, SOCKET* connection);

// STAT: 1 with the two numbers; 0 for a refusal (the connection stays open,
// both numbers 0); -1 for a failed send; -1 or -2 for a failed read.
int popStat(SOCKET connection, int* messageCount, int* mailboxSize);

// RETR: 1 when the whole message was read; 0 for a refusal (the connection is
// closed and the handler has had its end call); -1 for a failed send; -1 or -2
// for a failed read (no end call).
int retrieveMessage(SOCKET connection, int messageNumber, MessageLineHandler handler);

// Each listed message's unique id by its number. A map, not a vector, since
// the count and the numbers are the server's word.
using UniqueIds = std::unordered_map<int, std::string>;

// UIDL: the unique id of each message from 1 to messageCount (STAT's count)
// that the listing names well, into *ids (emptied first). A listing line is
// "n id": after any blanks, digits, blanks, then 1 to 70 characters from '!'
// to '~', then nothing or a blank and anything. A line that is not, or that
// is longer than MESSAGE_LINE_READ_CAPACITY - 1, names nothing. A message
// listed twice keeps no id, and neither do messages whose first listings give
// the same id. 1 with the list; 0 when the server refused (the connection
// stays open, nothing is passed over); -1 for a failed send; -1 or -2 for a
// failed read (the connection closed). *ids stays empty unless 1.
int listUniqueIds(SOCKET connection, int messageCount, UniqueIds* ids);

// DELE: 1 when confirmed; 0 for a refusal (the connection stays open); -1 for
// a failed send or a connection already closed; -1 or -2 for a failed read.
int deleteMessage(SOCKET connection, int messageNumber);

// Reports a message larger than the largest taken (trace and status line):
// passed over, left in the mailbox. Also the IMAP session's words.
void passOverLargeMessage(int messageNumber, long long largest);

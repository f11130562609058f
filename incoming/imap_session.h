#pragma once
// One visit to an IMAP mailbox (IMAP4rev1, RFC 3501): CAPABILITY, STARTTLS
// or implicit TLS as the mail security record chooses, LOGIN or
// AUTHENTICATE (SASL-IR, RFC 4959, where offered), SELECT of the configured
// folder, UID SEARCH for the messages to handle, UID FETCH BODY.PEEK[] of
// each (sent in runs, each text known by its UID), with its lines handed to
// the message processor as a POP3 session hands them, then per message, once
// its rows are committed, what the processor and the settings ask: UID
// STORE +FLAGS.SILENT (\Deleted), \Seen, or MOVE (RFC 6851, else COPY and
// delete); deletions expunged at the end with UID EXPUNGE (UIDPLUS, RFC
// 4315) or EXPUNGE, and LOGOUT. A PREAUTH greeting (already signed on) goes
// straight to the folder, unless STARTTLS was chosen, which it rules out.
//
// As in the POP3 session, a refused delete, mark or move of one message is
// reported and the check goes on; every other failure on the connection
// closes it, reports why (a refusal with the server's words) and leaves the
// session's connection INVALID_SOCKET.
#include "common/server_connection.h"
#include "incoming/message_processor.h"
#include "platform/net/net.h"

// Ports 143 and, under implicit TLS, 993; the texts as for POP3.
extern const ServerConnectionRules imapConnection;

// The whole session with the POP3/IMAP user id and password of the
// settings. 1 after LOGOUT; 0 when no connection was made or a step was
// refused; a negative read failure code from the step that failed.
int imapSession(const char* serverName, SOCKET* connection);

// What the session needs to wait for new mail between the checks of an
// AutoCheck (IDLE, RFC 2177), bound by the worker: whether the AutoCheck
// box is ticked (read on the worker) and its period in milliseconds. With
// both and a server that offers IDLE, the session stays signed on after a
// check and checks again within a second of new mail, or after the period
// at the latest (renewing IDLE well before 29 minutes); unticking the box or
// the program's ending signs it off. A connection lost while waiting shows
// no box: the timer's next tick connects again. Unbound: no waiting.
struct ImapWaiting {
    int (*autoCheckOn)() = nullptr;
    unsigned (*periodMs)() = nullptr;
};
void bindImapWaiting(const ImapWaiting& bindings);

// Records the message being read as stored (a folder's record keeps
// UIDVALIDITY and UID); called the moment its row has been committed.
// Nothing when the session keeps no record.
void rememberCurrentImapMessage();

// The processor's bindings with executeAndCommit passed through a note of
// whether the current message was stored, which decides whether the "after
// processing" choice applies to it (a message that could not be stored is
// left as it is). Bind these when an IMAP session may run.
ProcessorBindings noteStoredMessages(const ProcessorBindings& bindings);

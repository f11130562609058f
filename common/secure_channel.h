#pragma once
// The program's one mail server connection may run over TLS: from its first
// byte (implicit TLS), or from an accepted STARTTLS/STLS on. Once secured,
// every byte to the server goes out through sendToServer and every reply
// comes in through the reply reader, which reads through the TLS session.
// Like the reply reader's read-ahead store, the session is process-wide:
// each program holds one server connection at a time. A connection that was
// never secured behaves, byte for byte and call for call, as a plain socket.
#include "platform/net/net.h"

// Runs the TLS handshake on the open connection, as the client of
// serverName (the certificate must carry that name or address), trusting
// the CA file of the mail security record (empty: the system's store), and
// bounded by the reply reader's wait. Refuses at once when the server has
// already sent bytes the handshake would have to follow: after a STARTTLS
// or STLS reply those are an injected reply. 1 when secured; 0 after the
// reason was traced, shown on the status line and in an error box, and the
// connection closed (*connection is then INVALID_SOCKET). Never falls back
// to clear text.
int secureConnection(SOCKET* connection, const char* serverName);

// Ends an attempt to secure the connection before any command or credential
// went out: traces the reason, shows "Secure connection to <server> failed:
// <reason>" on the status line and in an error box, and closes the
// connection. For a server that does not offer STARTTLS/STLS or refuses it.
void refuseSecureConnection(SOCKET* connection, const char* serverName, const char* reason);

// Whether the connection runs over TLS.
bool connectionIsSecure(SOCKET connection);

// Sends all length bytes, through TLS when the connection is secured: length,
// or SOCKET_ERROR (WSAGetLastError() then gives EIO for a TLS failure).
int sendToServer(SOCKET connection, const char* data, int length);

// Ends TLS in order (close_notify) when the connection is secured, frees the
// session, closes the socket and sets *connection to INVALID_SOCKET. Nothing
// happens for INVALID_SOCKET.
void closeServerConnection(SOCKET* connection);

// The reply reader's access to the session of a secured connection: null
// when the connection is plain.
struct TlsSession* secureSessionOf(SOCKET connection);

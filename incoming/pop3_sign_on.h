#pragma once
// The POP3 sign-on beyond the classic USER/PASS dialogue, chosen in the mail
// security record: STLS (RFC 2595) on a plain connection, the server's
// capabilities (CAPA, RFC 2449), and AUTH (RFC 5034) with a SASL mechanism.
// Used only when the record asks for more than the classic dialogue.
//
// Each function runs after the greeting. On any failure it has reported why
// (status line, error box, trace), closed the connection and set *connection
// to INVALID_SOCKET; nothing secret was sent on a connection the user asked
// to secure and that was not.
#include "platform/net/net.h"

#include <string>

// Longest capability list read; a longer one fails rather than being cut.
constexpr int POP3_CAPABILITY_LINES_LIMIT = 64;

struct Pop3Capabilities {
    bool listed = false;  // the server answered CAPA
    bool stls = false;
    bool uidl = false;
    std::string sasl;  // the text after "SASL", the mechanisms offered
};

// Secures the connection as chosen (STARTTLS: CAPA must list STLS, then STLS
// and the handshake; TLS: already secured by the connect) and reads the
// capabilities on the secured connection. 1 when done; 0 after a reported
// failure; READ_TIMED_OUT or READ_SOCKET_ERROR from a failed read.
int securePop3Connection(SOCKET* connection, const char* serverName, Pop3Capabilities* capabilities);

// AUTH with the chosen mechanism (Automatic: the strongest the capabilities
// offer that fits the credentials), user popServerUserId with the password
// popServerPassword or the token the OAuth token command prints, run anew
// for each sign-on. 1 when the server accepted; 0 after a reported refusal
// or failure; READ_TIMED_OUT or READ_SOCKET_ERROR from a failed read.
int authenticatePop3(SOCKET* connection, const char* serverName, const Pop3Capabilities& capabilities);

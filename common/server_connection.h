#pragma once
// Opens the TCP connection to the program's mail server, on the stored port or
// the default for the chosen security (or on the tests' port override),
// secured from the first byte when the mail security record asks for implicit
// TLS. The steps are common; the program describes what differs, its
// protocol, port, texts and what a failed bind means, in its rules.
#include "platform/net/net.h"

struct ServerConnectionRules {
    const char* protocol;  // "POP3", "SMTP": names the server in texts
    int defaultPort;
    int implicitTlsPort = 0;              // the default under implicit TLS; 0: defaultPort
    const char* contactingStatus;         // shown before the lookup; null: nothing
    const char* unknownAddressText;       // a dotted address that does not resolve (%s: it); null: as a name
    const char* socketFailureTrace;       // %d: the error code
    // Shown on the status line and in an error box; null: the failure is only traced.
    const char* socketFailureText;        // %d: the error code
    const char* localHostFailureText;     // %d: the error code
    const char* connectFailureText;       // %s: the server's name
    // A failed bind ends the attempt with this text (%d: the error code); null:
    // it is only traced and the attempt goes on unbound.
    const char* bindFailureText;
    const char* contactedStatus;
    // What a timed-out read traces after select's own line, on this connection.
    const char* readTimeoutTrace;
    // Traced after a failed connect, with the server's name, the port and the
    // system's reason (%s, %d, %s); null: only the error code is traced.
    const char* connectReasonTrace = nullptr;
};

// 1 when connected (the socket is in *connection); 0 after the failure was
// reported and any socket created was closed. The port is the run's override,
// else the mail security record's (currentServerPort). Under implicit TLS the
// handshake follows the connect before anything is read: a failed one ends
// the attempt as the secure channel reports it.
int connectToServer(const ServerConnectionRules& rules, const char* serverName, SOCKET* connection);

// The port connectToServer connects to under the rules: the run's override,
// else the mail security record's port for the chosen security.
int serverPortFor(const ServerConnectionRules& rules);

// Reverse lookup of a dotted address, with the "(unknown)" fallback record.
struct hostent* lookupNumericHost(const char* address);

#pragma once
// Opens the TCP connection to the mail server: SMTP on port 25 in outgoing,
// POP3 on port 110 in incoming (or the run's port override).
#include "platform/net/net.h"

constexpr int SMTP_PORT = 25;
constexpr int POP3_PORT = 110;

// 1 when connected (the socket is in *connection); 0 after the failure was
// reported and any socket created was closed.
int connectToServer(const char* serverName, SOCKET* connection);

// Reverse lookup of a dotted address, with the "(unknown)" fallback record.
struct hostent* lookupNumericHost(const char* address);

#pragma once
// The IMAP sign-on: the capabilities (CAPABILITY), STARTTLS (RFC 3501
// section 6.2.1) through the secure channel, and LOGIN or AUTHENTICATE with
// a SASL mechanism (SASL-IR, RFC 4959, when the server lists it). Each
// function runs on the dialogue's connection after the greeting; on failure
// it has reported why and closed the connection, and nothing secret was
// sent on a connection the user asked to secure and that was not.
#include <set>
#include <string>

// Secures the connection as chosen (STARTTLS must be listed; TLS was done by
// the connect), then reads the capabilities on the secured connection. 1
// when done; 0 or a read failure code after a reported failure.
int secureImapConnection(const char* serverName, std::set<std::string>* capabilities);

// LOGIN for the classic sign-on (refused when the server lists
// LOGINDISABLED), else AUTHENTICATE with the chosen mechanism (automatic:
// the strongest offered that fits the credentials). 1 when the server
// accepted; 0 or a read failure code after a reported failure.
int signOnImap(const char* serverName, const std::set<std::string>& capabilities);

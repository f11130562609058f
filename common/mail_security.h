#pragma once
// How a program reaches its mail server beyond the classic plain dialogue:
// the port, the connection security, the CA file that verifies the server's
// certificate, and how it signs on. Both programs keep one such record,
// process-wide like the rest of their settings, stored in their own key
// (spaced value names like the others) and mirrored in the mail server
// settings dialog. Every text here is empty in a hive written before these
// settings existed, and empty means the classic behaviour: the program's
// plain port, no TLS, the program's classic sign-on.
//
// The record holds the stored texts; the functions below give their meaning,
// so the texts are parsed in one place only.

#include "common/settings_store.h"

#include <string>

// Capacities count the terminator.
constexpr int SERVER_PORT_CAPACITY = 6;            // "65535"
constexpr int CONNECTION_SECURITY_CAPACITY = 9;    // "None", "STARTTLS", "TLS"
constexpr int CA_FILE_CAPACITY = 256;
constexpr int SIGN_ON_METHOD_CAPACITY = 16;        // "auto", "plain", ... as on the command line
constexpr int TOKEN_COMMAND_CAPACITY = 1024;
constexpr int SIGN_ON_USER_CAPACITY = 256;         // outgoing: the SMTP user name
constexpr int SIGN_ON_PASSWORD_CAPACITY = 256;     // outgoing: the SMTP password (stored protected)

extern char serverPort[SERVER_PORT_CAPACITY];
extern char connectionSecurity[CONNECTION_SECURITY_CAPACITY];
extern char caFile[CA_FILE_CAPACITY];
extern char signOnMethod[SIGN_ON_METHOD_CAPACITY];
extern char oauthTokenCommand[TOKEN_COMMAND_CAPACITY];
extern char signOnUser[SIGN_ON_USER_CAPACITY];
extern char signOnPassword[SIGN_ON_PASSWORD_CAPACITY];

enum class ConnectionSecurity { None, StartTls, Tls };

// Classic: the program's own plain sign-on (incoming: USER/PASS; outgoing: none).
enum class SignOnMethod { Classic, Automatic, Plain, Login, CramMd5, ScramSha256, XOAuth2, OAuthBearer };

// The meaning of the stored texts. An unknown text reads as the classic choice.
ConnectionSecurity currentConnectionSecurity();
SignOnMethod currentSignOnMethod();

// The port to connect to: the stored port when one is set, else the default
// for the chosen security (plainDefault, or implicitTlsDefault under TLS).
int currentServerPort(int plainDefault, int implicitTlsDefault);

// True when every byte on the wire must stay the classic dialogue: no TLS and
// the classic sign-on.
bool classicDialogue();

// ---- Checking and naming the choices (the dialog and the command line) ----

// A port as typed: digits only, 1 to 65535.
bool parseServerPort(const char* text, int* port);

// "none", "starttls", "tls" in any case; the stored names are "None",
// "STARTTLS" and "TLS".
bool parseConnectionSecurity(const char* text, ConnectionSecurity* security);
const char* connectionSecurityName(ConnectionSecurity security);

// A method's command-line name in any case ("auto", "plain", ...); the
// program's classic sign-on is called classicName ("user", "none") and the
// other program's word for it is refused. The stored name is the lower-case
// command-line name.
bool parseSignOnMethod(const char* text, const char* classicName, SignOnMethod* method);
const char* signOnMethodName(SignOnMethod method, const char* classicName);

// Why the CA file at `path` cannot serve (the system's reason); empty when it
// can be read.
std::string caFileProblem(const char* path);

// What a method needs beside the server: an OAuth token command, or a user
// id and password.
bool signOnUsesToken(SignOnMethod method);
bool signOnUsesPassword(SignOnMethod method);

struct ServerConnectionRules;

// A program that reads its server with more than one protocol lets the
// dialog choose it; the choice's server rules give its default ports.
struct MailProtocolChoice {
    const char* const* labels;                    // as the list shows them
    const ServerConnectionRules* const* servers;  // each choice's ports
    int count;
    int (*current)();            // the stored choice's index
    void (*store)(int choice);   // keeps the chosen index in the program's record
};

// What differs between the programs in these settings.
struct MailSecurityRules {
    const char* classicMethodName;   // "user", "none": the command line's word
    const char* classicMethodLabel;  // "USER/PASS", "None": the dialog's
    // outgoing signs on with an SMTP user id and password of its own; incoming
    // with its POP3 user id and password, so signOnUser and signOnPassword stay unused.
    bool ownCredentials;
    const char* userOption;          // "--smtp-user"; null without own credentials
    const char* passwordVariable;    // the environment variable that fills signOnPassword
    // The protocol choice (IDC_MAIL_PROTOCOL in the dialog); null: one protocol.
    const MailProtocolChoice* protocols = nullptr;
};

// The stored values of the record every program keeps: "Server Port",
// "Connection Security", "CA File", "Authentication", "OAuth Token Command".
// They came after the first release, so a hive may lack them.
extern const SettingTable mailSecurityTable;

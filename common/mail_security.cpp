/*
 * Holds the process-wide texts that say how to reach the mail server, and turns them into numbers
 * and enum values. The functions that give the current settings read the global buffers on each
 * call and cache nothing, so a changed text counts from the next call. The same name tables serve
 * both directions, text to value and value to text.
 */
#include "common/mail_security.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

// Globals start zeroed, so until something fills them the texts are empty and read as no TLS and
// the classic sign-on.
char serverPort[SERVER_PORT_CAPACITY];
char connectionSecurity[CONNECTION_SECURITY_CAPACITY];
char caFile[CA_FILE_CAPACITY];
char signOnMethod[SIGN_ON_METHOD_CAPACITY];
char oauthTokenCommand[TOKEN_COMMAND_CAPACITY];
char signOnUser[SIGN_ON_USER_CAPACITY];
char signOnPassword[SIGN_ON_PASSWORD_CAPACITY];

namespace {

// signOnUser and signOnPassword have no row here: only a program with ownCredentials uses them.
const SettingValue mailSecurityValues[] = {
    {"Server Port", serverPort, SERVER_PORT_CAPACITY, 0, false},
    {"Connection Security", connectionSecurity, CONNECTION_SECURITY_CAPACITY, 0, false},
    {"CA File", caFile, CA_FILE_CAPACITY, 0, false},
    {"Authentication", signOnMethod, SIGN_ON_METHOD_CAPACITY, 0, false},
    {"OAuth Token Command", oauthTokenCommand, TOKEN_COMMAND_CAPACITY, 0, false},
};

struct SecurityName {
    const char* text;
    ConnectionSecurity security;
};

// The first row is also the fallback of connectionSecurityName(), so None stays on top.
const SecurityName securityNames[] = {
    {"None", ConnectionSecurity::None},
    {"STARTTLS", ConnectionSecurity::StartTls},
    {"TLS", ConnectionSecurity::Tls},
};

struct MethodName {
    const char* text;
    SignOnMethod method;
};

// The names as the command line and the stored value spell them; "user" and
// "none" are the two programs' words for their classic sign-on.
const MethodName methodNames[] = {
    {"user", SignOnMethod::Classic},
    {"none", SignOnMethod::Classic},
    {"auto", SignOnMethod::Automatic},
    {"plain", SignOnMethod::Plain},
    {"login", SignOnMethod::Login},
    {"cram-md5", SignOnMethod::CramMd5},
    {"scram-sha-256", SignOnMethod::ScramSha256},
    {"xoauth2", SignOnMethod::XOAuth2},
    {"oauthbearer", SignOnMethod::OAuthBearer},
};

}

const SettingTable mailSecurityTable = {nullptr, mailSecurityValues,
                                        static_cast<int>(sizeof mailSecurityValues / sizeof mailSecurityValues[0]),
                                        nullptr, true};

ConnectionSecurity currentConnectionSecurity()
{
    // Set beforehand because parseConnectionSecurity() leaves its output untouched when it refuses
    // a text.
    ConnectionSecurity security = ConnectionSecurity::None;
    parseConnectionSecurity(connectionSecurity, &security);
    return security;
}

SignOnMethod currentSignOnMethod()
{
    // Either word for the classic sign-on is taken here, since no classicName is at hand to tell
    // the programs apart.
    for (const MethodName& name : methodNames) {
        if (strcasecmp(signOnMethod, name.text) == 0)
            return name.method;
    }
    return SignOnMethod::Classic;
}

int currentServerPort(int plainDefault, int implicitTlsDefault)
{
    int port = 0;
    if (parseServerPort(serverPort, &port))
        return port;
    // STARTTLS starts on the plain port: with defaults 110 and 995, only TLS gives 995.
    return currentConnectionSecurity() == ConnectionSecurity::Tls ? implicitTlsDefault : plainDefault;
}

bool parseServerPort(const char* text, int* port)
{
    size_t length = strlen(text);
    // At most five digits keeps atoi() from overflowing, and strspn() turns away signs and blanks.
    // "00025" passes as 25; "99999" gets this far and fails the range check below.
    if (length == 0 || length > 5 || strspn(text, "0123456789") != length)
        return false;
    int value = atoi(text);
    if (value < 1 || value > 65535)
        return false;
    *port = value;
    return true;
}

bool parseConnectionSecurity(const char* text, ConnectionSecurity* security)
{
    for (const SecurityName& name : securityNames) {
        if (strcasecmp(text, name.text) == 0) {
            *security = name.security;
            return true;
        }
    }
    return false;
}

const char* connectionSecurityName(ConnectionSecurity security)
{
    for (const SecurityName& name : securityNames)
        if (name.security == security)
            return name.text;
    return securityNames[0].text;
}

bool parseSignOnMethod(const char* text, const char* classicName, SignOnMethod* method)
{
    for (const MethodName& name : methodNames) {
        if (strcasecmp(text, name.text) != 0)
            continue;
        // With classicName "user", the text "none" matches a Classic row but is refused here,
        // while "user" goes through.
        if (name.method == SignOnMethod::Classic && strcasecmp(text, classicName) != 0)
            return false;
        *method = name.method;
        return true;
    }
    return false;
}

const char* signOnMethodName(SignOnMethod method, const char* classicName)
{
    // Answered before the search: the table has two Classic rows, and the loop would return "user"
    // for both programs.
    if (method == SignOnMethod::Classic)
        return classicName;
    for (const MethodName& name : methodNames)
        if (name.method == method)
            return name.text;
    return classicName;
}

bool signOnUsesToken(SignOnMethod method)
{
    return method == SignOnMethod::XOAuth2 || method == SignOnMethod::OAuthBearer;
}

// Automatic and Classic are in neither this group nor the token one, so the dialog demands no
// extra field for them.
bool signOnUsesPassword(SignOnMethod method)
{
    return method == SignOnMethod::Plain || method == SignOnMethod::Login || method == SignOnMethod::CramMd5 ||
           method == SignOnMethod::ScramSha256;
}

bool classicDialogue()
{
    return currentConnectionSecurity() == ConnectionSecurity::None && currentSignOnMethod() == SignOnMethod::Classic;
}

std::string caFileProblem(const char* path)
{
    // Opening is not enough: a directory opens, and reading it fails.
    int file = open(path, O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return strerror(errno);
    // The reason is copied before close(), which may change errno. An empty file reads 0 bytes and
    // counts as readable.
    char byte;
    std::string why = read(file, &byte, 1) < 0 ? strerror(errno) : "";
    close(file);
    return why;
}

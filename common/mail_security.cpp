#include "common/mail_security.h"

#include <cstdlib>
#include <strings.h>

char serverPort[SERVER_PORT_CAPACITY];
char connectionSecurity[CONNECTION_SECURITY_CAPACITY];
char caFile[CA_FILE_CAPACITY];
char signOnMethod[SIGN_ON_METHOD_CAPACITY];
char oauthTokenCommand[TOKEN_COMMAND_CAPACITY];
char signOnUser[SIGN_ON_USER_CAPACITY];
char signOnPassword[SIGN_ON_PASSWORD_CAPACITY];

namespace {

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

ConnectionSecurity currentConnectionSecurity()
{
    if (strcasecmp(connectionSecurity, "STARTTLS") == 0)
        return ConnectionSecurity::StartTls;
    if (strcasecmp(connectionSecurity, "TLS") == 0)
        return ConnectionSecurity::Tls;
    return ConnectionSecurity::None;
}

SignOnMethod currentSignOnMethod()
{
    for (const MethodName& name : methodNames) {
        if (strcasecmp(signOnMethod, name.text) == 0)
            return name.method;
    }
    return SignOnMethod::Classic;
}

int currentServerPort(int plainDefault, int implicitTlsDefault)
{
    char* end = nullptr;
    long port = strtol(serverPort, &end, 10);
    if (serverPort[0] != '\0' && *end == '\0' && port >= 1 && port <= 65535)
        return static_cast<int>(port);
    return currentConnectionSecurity() == ConnectionSecurity::Tls ? implicitTlsDefault : plainDefault;
}

bool classicDialogue()
{
    return currentConnectionSecurity() == ConnectionSecurity::None && currentSignOnMethod() == SignOnMethod::Classic;
}

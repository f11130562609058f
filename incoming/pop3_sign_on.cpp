// STLS (RFC 2595), CAPA (RFC 2449) and AUTH (RFC 5034) for the POP3 session.
// AUTH sends the initial response with the command where the mechanism has
// one, and answers each "+ challenge" line with one line; the trace shows
// every command with its credentials hidden.
#include "incoming/pop3_sign_on.h"

#include "common/mail_security.h"
#include "common/reply_reader.h"
#include "common/report.h"
#include "common/secure_channel.h"
#include "common/server_connection.h"
#include "common/trace.h"
#include "incoming/incoming_settings.h"
#include "incoming/pop3_session.h"
#include "platform/sasl/oauth_token_command.h"
#include "platform/sasl/sasl.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// Challenges one AUTH exchange may take: SCRAM needs two, the others one.
constexpr int POP3_AUTH_ROUNDS_LIMIT = 8;

// Room for a reply line and the words around it.
constexpr int SIGN_ON_TEXT_CAPACITY = SESSION_LINE_CAPACITY + 128;

char replyLine[SESSION_LINE_CAPACITY];
char signOnText[SIGN_ON_TEXT_CAPACITY];

void closeAndShow(SOCKET* connection, const char* text)
{
    closeServerConnection(connection);
    showStatus(text);
    showErrorBox(text);
}

// One reply line into replyLine: the reader's count, or its failure code
// after the connection was closed and the failure shown.
int readReply(SOCKET* connection)
{
    int result = dataPendingOnSocket(*connection, replyLine, SESSION_LINE_CAPACITY);
    if (result < 0)
        closeAndShow(connection, readFailureText(result));
    return result;
}

// Sends a line (CR LF added), traced as traced; false after a failed send
// was reported and the connection closed. The line is wiped once sent, so a
// credential stays in memory no longer than it must.
bool sendLine(SOCKET* connection, std::string& line, const std::string& traced)
{
    if (!traced.empty())
        trace("%s\n", traced.c_str());
    line += "\r\n";
    bool sent = sendToServer(*connection, line.data(), static_cast<int>(line.size())) == static_cast<int>(line.size());
    std::fill(line.begin(), line.end(), '\0');
    if (!sent) {
        snprintf(signOnText, sizeof signOnText, "Sign-on failed: send(): %d", WSAGetLastError());
        closeAndShow(connection, signOnText);
    }
    return sent;
}

bool sendCommand(SOCKET* connection, const char* command)
{
    std::string line = command;
    return sendLine(connection, line, command);
}

// CAPA: the capabilities the server lists; a server that refuses CAPA lists none.
int readCapabilities(SOCKET* connection, Pop3Capabilities* capabilities)
{
    *capabilities = {};
    if (!sendCommand(connection, "CAPA"))
        return 0;
    int result = readReply(connection);
    if (result < 0)
        return result;
    if (!isOkReply(replyLine))
        return 1;
    capabilities->listed = true;
    for (int lines = 0;; ++lines) {
        result = readReply(connection);
        if (result < 0)
            return result;
        if (strcmp(replyLine, ".") == 0)
            return 1;
        if (lines == POP3_CAPABILITY_LINES_LIMIT) {
            closeAndShow(connection, "Sign-on failed: the server's capability list is too long.");
            return 0;
        }
        const char* line = replyLine[0] == '.' ? replyLine + 1 : replyLine;
        if (strcasecmp(line, "STLS") == 0)
            capabilities->stls = true;
        else if (strcasecmp(line, "UIDL") == 0)
            capabilities->uidl = true;
        else if (strncasecmp(line, "SASL", 4) == 0 && (line[4] == ' ' || line[4] == '\0'))
            capabilities->sasl = line + 4;
    }
}

int startTls(SOCKET* connection, const char* serverName, const Pop3Capabilities& capabilities)
{
    if (!capabilities.stls) {
        refuseSecureConnection(connection, serverName, "the server does not offer STLS");
        return 0;
    }
    if (!sendCommand(connection, "STLS"))
        return 0;
    int result = readReply(connection);
    if (result < 0)
        return result;
    if (!isOkReply(replyLine)) {
        snprintf(signOnText, sizeof signOnText, "the server refused STLS: %s", replyLine);
        refuseSecureConnection(connection, serverName, signOnText);
        return 0;
    }
    return secureConnection(connection, serverName);
}

std::optional<SaslMechanism> chosenMechanism(SignOnMethod method)
{
    switch (method) {
    case SignOnMethod::Plain:
        return SaslMechanism::Plain;
    case SignOnMethod::Login:
        return SaslMechanism::Login;
    case SignOnMethod::CramMd5:
        return SaslMechanism::CramMd5;
    case SignOnMethod::ScramSha256:
        return SaslMechanism::ScramSha256;
    case SignOnMethod::XOAuth2:
        return SaslMechanism::XOAuth2;
    case SignOnMethod::OAuthBearer:
        return SaslMechanism::OAuthBearer;
    case SignOnMethod::Classic:
    case SignOnMethod::Automatic:
        break;
    }
    return std::nullopt;
}

bool usesToken(std::optional<SaslMechanism> mechanism)
{
    return mechanism == SaslMechanism::XOAuth2 || mechanism == SaslMechanism::OAuthBearer;
}

// A sign-on that ends before the server was asked: the reason shown, the connection closed.
int failSignOn(SOCKET* connection, const std::string& why)
{
    trace("error: sign-on: %s\n", why.c_str());
    snprintf(signOnText, sizeof signOnText, "Sign-on failed: %s", why.c_str());
    closeAndShow(connection, signOnText);
    return 0;
}

// The server's final answer to AUTH: +OK (trusted only when the mechanism
// accepts the server's proof) or a refusal, shown with the server's words.
int judgeOutcome(SOCKET* connection, const SaslClient& client, const std::string& clientError)
{
    if (isOkReply(replyLine)) {
        std::string error = clientError.empty() ? client.successError() : clientError;
        return error.empty() ? 1 : failSignOn(connection, error);
    }
    // The server's words, and the client's where the exchange told more (an OAuth error challenge).
    if (clientError.empty())
        snprintf(signOnText, sizeof signOnText, "Sign-on refused: %s", replyLine);
    else
        snprintf(signOnText, sizeof signOnText, "Sign-on refused: %s (%s)", replyLine, clientError.c_str());
    closeAndShow(connection, signOnText);
    return 0;
}

}

int securePop3Connection(SOCKET* connection, const char* serverName, Pop3Capabilities* capabilities)
{
    ConnectionSecurity security = currentConnectionSecurity();
    if (security == ConnectionSecurity::StartTls) {
        int result = readCapabilities(connection, capabilities);
        if (result != 1)
            return result;
        result = startTls(connection, serverName, *capabilities);
        if (result != 1)
            return result;
    }
    // What the server listed before the handshake may have been forged.
    return readCapabilities(connection, capabilities);
}

int authenticatePop3(SOCKET* connection, const char* serverName, const Pop3Capabilities& capabilities)
{
    SignOnMethod method = currentSignOnMethod();
    std::optional<SaslMechanism> mechanism = chosenMechanism(method);
    if (!mechanism && method != SignOnMethod::Automatic)
        return failSignOn(connection, "no SASL mechanism is chosen");
    SaslCredentials credentials{popServerUserId, popServerPassword, "", "", serverName, serverPortFor(pop3Connection)};
    if (usesToken(mechanism) || (method == SignOnMethod::Automatic && oauthTokenCommand[0])) {
        if (!oauthTokenCommand[0])
            return failSignOn(connection, "no OAuth token command is set");
        OAuthToken token = runOAuthTokenCommand(oauthTokenCommand);
        if (!token.error.empty())
            return failSignOn(connection, token.error);
        credentials.token = std::move(token.token);
    }
    if (method == SignOnMethod::Automatic) {
        SaslChoice choice = chooseSaslMechanism(parseSaslMechanismList(capabilities.sasl), credentials,
                                                connectionIsSecure(*connection));
        if (!choice.mechanism)
            return failSignOn(connection, choice.error);
        mechanism = choice.mechanism;
    }

    std::string error;
    std::unique_ptr<SaslClient> client = makeSaslClient(*mechanism, credentials, error);
    std::fill(credentials.password.begin(), credentials.password.end(), '\0');
    std::fill(credentials.token.begin(), credentials.token.end(), '\0');
    if (!client)
        return failSignOn(connection, error);

    std::string command = std::string("AUTH ") + saslMechanismName(*mechanism);
    if (client->hasInitialResponse())
        command += " " + client->initialResponse();
    if (!sendLine(connection, command, traceAuthCommand(command)))
        return 0;

    // The first failure the client saw: the exchange goes on to the server's
    // final answer, which then only tells how the server took it.
    std::string clientError;
    for (int round = 0;; ++round) {
        if (round == POP3_AUTH_ROUNDS_LIMIT)
            return failSignOn(connection, "the server asked for more than the mechanism has to say");
        int result = readReply(connection);
        if (result < 0)
            return result;
        if (replyLine[0] != '+' || isOkReply(replyLine))
            return judgeOutcome(connection, *client, clientError);
        const char* challenge = replyLine[1] == ' ' ? replyLine + 2 : replyLine + 1;
        SaslStep step = client->step(challenge);
        if (step.failed() && clientError.empty())
            clientError = step.error;
        if (!sendLine(connection, step.response, traceAuthContinuation(step.response)))
            return 0;
    }
}

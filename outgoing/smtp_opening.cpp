// The extended SMTP opening: EHLO (RFC 5321), STARTTLS (RFC 3207) and SMTP
// AUTH (RFC 4954), on the client's one buffer and reply reader. A plain
// sequence: send a command, read its reply, check the code.
//
// The rule that keeps it safe: once TLS was chosen nothing but EHLO and
// STARTTLS goes out before the handshake, and a failure at any step closes
// the connection without a further word in clear. Credentials only ever go
// out through sendSmtpLine with their trace form.
#include "outgoing/smtp_opening.h"

#include "common/mail_security.h"
#include "common/reply_reader.h"
#include "common/report.h"
#include "common/secure_channel.h"
#include "common/trace.h"
#include "outgoing/outgoing_settings.h"
#include "outgoing/smtp_client.h"
#include "outgoing/smtp_steps.h"
#include "platform/sasl/oauth_token_command.h"
#include "platform/sasl/sasl.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <strings.h>

namespace {

constexpr int SMTP_SERVICE_READY = 220;
constexpr int SMTP_OK = 250;
constexpr int SMTP_AUTH_SUCCEEDED = 235;
constexpr int SMTP_AUTH_CHALLENGE = 334;
// A sign-on needs at most three challenges (SCRAM); a server that keeps
// asking is not signing anybody on.
constexpr int SMTP_AUTH_CHALLENGE_LIMIT = 8;

constexpr SmtpStepTexts EHLO = {"Error %s in SEND_SMTP_MSG_HDR(EHLO)", "error: SEND_SMTP_MSG_HDR: send(): %d\n",
                                "error: SMTP_MSG_HDR: send(): \"EHLO: \": ec=%d\n"};
constexpr SmtpStepTexts HELO = {"Error %s in SEND_SMTP_MSG_HDR(HELO)", "error: SEND_SMTP_MSG_HDR: send(): %d\n",
                                "error: SMTP_MSG_HDR: send(): \"HELO: \": ec=%d\n"};
constexpr SmtpStepTexts STARTTLS = {"Error %s in SEND_SMTP_MSG_HDR(STARTTLS)",
                                    "error: SEND_SMTP_MSG_HDR: send(): %d\n",
                                    "error: SMTP_MSG_HDR: send(): \"STARTTLS\": ec=%d\n"};
constexpr SmtpStepTexts AUTH = {"Error %s in SEND_SMTP_MSG_HDR(AUTH)", "error: SEND_SMTP_MSG_HDR: send(): %d\n",
                                "error: SMTP_MSG_HDR: send(): \"AUTH\": ec=%d\n"};

// What the failure of each part of the opening is called in front of its reason.
constexpr const char* NOT_SECURED = "No secure connection to the SMTP server";
constexpr const char* NOT_SIGNED_ON = "No sign-on to the SMTP server";
constexpr const char* NOT_GREETED = "The SMTP server did not take the greeting";

SmtpCapabilities capabilities;

std::string lastReply()
{
    return lastSmtpReply();
}

// Ends the session after a failed step: says why everywhere a person looks,
// and closes. QUIT goes out only where a command may: never in clear once
// TLS was chosen.
int fail(SOCKET& connection, const char* what, const std::string& reason)
{
    std::string text = std::string(what) + ": " + reason;
    trace("error: %s\n", text.c_str());
    bool mayQuit = connectionIsSecure(connection) || currentConnectionSecurity() == ConnectionSecurity::None;
    if (mayQuit) {
        constexpr char QUIT[] = "QUIT\r\n";
        trace("%s\n", QUIT);
        // The session is over whatever the server answers; a failure here adds nothing to say.
        if (sendToServer(connection, QUIT, static_cast<int>(sizeof QUIT - 1)) >= 0) {
            char line[SMTP_BUFFER_CAPACITY];
            dataPendingOnSocket(connection, line, sizeof line);
        }
    }
    closeServerConnection(&connection);
    showStatus(text.c_str());
    showErrorBox(text.c_str());
    return SMTP_OPENING_REFUSED;
}

int command(SOCKET connection, const char* line, const SmtpStepTexts& step, SmtpReplyLineSink sink = nullptr,
            void* context = nullptr)
{
    int result = sendSmtpLine(connection, line, line, step);
    return result != 0 ? result : readSmtpReply(connection, step, sink, context);
}

// The first line of an EHLO reply greets; each further one names an extension.
void ehloReplyLine(const char* line, void* context)
{
    int* lines = static_cast<int*>(context);
    if ((*lines)++ > 0)
        takeEhloLine(line);
}

int sayEhlo(SOCKET connection)
{
    resetSmtpCapabilities();
    char line[SMTP_BUFFER_CAPACITY];
    snprintf(line, sizeof line, "EHLO %s\r\n", SMTP_HELO_ARGUMENT);
    int lines = 0;
    int result = command(connection, line, EHLO, ehloReplyLine, &lines);
    if (result != 0)
        return result;
    capabilities.extended = lastSmtpReplyCode() == SMTP_OK;
    if (!capabilities.extended)
        resetSmtpCapabilities();
    return 0;
}

int startTls(SOCKET& connection)
{
    if (!capabilities.startTls)
        return fail(connection, NOT_SECURED, "the server does not offer STARTTLS");
    int result = command(connection, "STARTTLS\r\n", STARTTLS);
    if (result != 0)
        return result;
    if (lastSmtpReplyCode() != SMTP_SERVICE_READY)
        return fail(connection, NOT_SECURED, "the server refused STARTTLS: " + lastReply());
    // The channel refuses bytes the server sent behind its 220, reports and closes.
    if (!secureConnection(&connection, smtpServerName))
        return SMTP_OPENING_REFUSED;
    result = sayEhlo(connection);
    if (result != 0)
        return result;
    if (!capabilities.extended)
        return fail(connection, NOT_SECURED, "the server refused EHLO after STARTTLS: " + lastReply());
    return 0;
}

std::optional<SaslMechanism> chosenMechanism(SignOnMethod method)
{
    switch (method) {
    case SignOnMethod::Plain: return SaslMechanism::Plain;
    case SignOnMethod::Login: return SaslMechanism::Login;
    case SignOnMethod::CramMd5: return SaslMechanism::CramMd5;
    case SignOnMethod::ScramSha256: return SaslMechanism::ScramSha256;
    case SignOnMethod::XOAuth2: return SaslMechanism::XOAuth2;
    case SignOnMethod::OAuthBearer: return SaslMechanism::OAuthBearer;
    case SignOnMethod::Classic:
    case SignOnMethod::Automatic: break;
    }
    return std::nullopt;
}

bool offered(const std::string& name)
{
    for (const std::string& mechanism : capabilities.authMechanisms)
        if (mechanism == name)
            return true;
    return false;
}

std::string offeredList()
{
    std::string list;
    for (const std::string& mechanism : capabilities.authMechanisms)
        list += (list.empty() ? "" : " ") + mechanism;
    return list;
}

// The AUTH exchange itself, once the mechanism is chosen.
int authenticate(SOCKET& connection, SaslClient& client)
{
    std::string line = std::string("AUTH ") + saslMechanismName(client.mechanism());
    if (client.hasInitialResponse())
        line += " " + client.initialResponse();
    line += "\r\n";
    int result = sendSmtpLine(connection, line, traceAuthCommand(line), AUTH);
    if (result == 0)
        result = readSmtpReply(connection, AUTH);
    std::string clientError;
    for (int challenges = 0; result == 0 && lastSmtpReplyCode() == SMTP_AUTH_CHALLENGE; ++challenges) {
        if (challenges == SMTP_AUTH_CHALLENGE_LIMIT)
            return fail(connection, NOT_SIGNED_ON, "the server goes on challenging without an end");
        const char* reply = lastSmtpReply();
        std::string_view challenge = strlen(reply) > 4 ? std::string_view(reply + 4) : std::string_view();
        SaslStep step = client.step(challenge);
        if (step.failed() && clientError.empty())
            clientError = step.error;
        std::string answer = step.response + "\r\n";
        result = sendSmtpLine(connection, answer, traceAuthContinuation(answer), AUTH);
        if (result == 0)
            result = readSmtpReply(connection, AUTH);
    }
    if (result != 0)
        return result;
    if (!clientError.empty())
        return fail(connection, NOT_SIGNED_ON, clientError);
    if (lastSmtpReplyCode() != SMTP_AUTH_SUCCEEDED)
        return fail(connection, NOT_SIGNED_ON, "the server refused it: " + lastReply());
    std::string unproven = client.successError();
    if (!unproven.empty())
        return fail(connection, NOT_SIGNED_ON, unproven);
    return 0;
}

int signOn(SOCKET& connection)
{
    if (capabilities.authMechanisms.empty())
        return fail(connection, NOT_SIGNED_ON, "the server offers no sign-on (no AUTH in its reply to EHLO)");
    SignOnMethod method = currentSignOnMethod();
    std::optional<SaslMechanism> chosen = chosenMechanism(method);

    SaslCredentials credentials;
    credentials.user = signOnUser;
    credentials.host = smtpServerName;
    bool wantsToken = chosen == SaslMechanism::XOAuth2 || chosen == SaslMechanism::OAuthBearer ||
                      (method == SignOnMethod::Automatic && oauthTokenCommand[0]);
    if (wantsToken) {
        if (!oauthTokenCommand[0])
            return fail(connection, NOT_SIGNED_ON, "no OAuth token command is set");
        // Run before each sign-on, so a helper that refreshes an expiring token is asked every time.
        OAuthToken token = runOAuthTokenCommand(oauthTokenCommand);
        if (!token.error.empty())
            return fail(connection, NOT_SIGNED_ON, token.error);
        credentials.token = std::move(token.token);
    } else {
        credentials.password = signOnPassword;
    }

    // A mechanism the user named is weighed alone, by the same rule as the
    // automatic choice: none that shows the secret goes out unencrypted.
    std::vector<std::string> candidates = capabilities.authMechanisms;
    if (chosen) {
        std::string name = saslMechanismName(*chosen);
        if (!offered(name))
            return fail(connection, NOT_SIGNED_ON,
                        "the server does not offer " + name + " (it offers " + offeredList() + ")");
        candidates = {name};
    }
    SaslChoice choice = chooseSaslMechanism(candidates, credentials, connectionIsSecure(connection));
    if (!choice.mechanism)
        return fail(connection, NOT_SIGNED_ON, choice.error);
    std::string error;
    std::unique_ptr<SaslClient> client = makeSaslClient(*choice.mechanism, credentials, error);
    if (!client)
        return fail(connection, NOT_SIGNED_ON, error);
    return authenticate(connection, *client);
}

// EHLO refused: HELO serves only when nothing chosen needs an extension.
int fallBackToHelo(SOCKET& connection)
{
    if (currentConnectionSecurity() == ConnectionSecurity::StartTls)
        return fail(connection, NOT_SECURED, "the server refused EHLO, so it offers no STARTTLS: " + lastReply());
    if (currentSignOnMethod() != SignOnMethod::Classic)
        return fail(connection, NOT_SIGNED_ON, "the server refused EHLO, so it offers no AUTH: " + lastReply());
    if (lastSmtpReplyCode() / 100 != 5)
        return fail(connection, NOT_GREETED, "EHLO: " + lastReply());
    char line[SMTP_BUFFER_CAPACITY];
    snprintf(line, sizeof line, "HELO %s\r\n", SMTP_HELO_ARGUMENT);
    return command(connection, line, HELO);
}

}

const SmtpCapabilities& smtpCapabilities()
{
    return capabilities;
}

void resetSmtpCapabilities()
{
    capabilities = SmtpCapabilities{};
}

void takeEhloLine(const char* line)
{
    if (strlen(line) < 4)
        return;
    std::string_view text(line + 4);
    size_t end = text.find_first_of(" =");
    std::string_view keyword = text.substr(0, end);
    std::string_view rest = end == std::string_view::npos ? std::string_view() : text.substr(end);
    auto is = [&](const char* name) {
        return keyword.size() == strlen(name) && strncasecmp(keyword.data(), name, keyword.size()) == 0;
    };
    if (is("STARTTLS")) {
        capabilities.startTls = true;
    } else if (is("PIPELINING")) {
        capabilities.pipelining = true;
    } else if (is("8BITMIME")) {
        capabilities.eightBitMime = true;
    } else if (is("SIZE")) {
        capabilities.sizeLimit = rest.empty() ? 0 : strtoll(std::string(rest).c_str(), nullptr, 10);
    } else if (is("AUTH")) {
        // "AUTH=LOGIN PLAIN" is how older servers said it; the lists are merged.
        for (std::string& name : parseSaslMechanismList(rest))
            if (!offered(name))
                capabilities.authMechanisms.push_back(std::move(name));
    }
}

int openExtendedSmtpSession(SOCKET connection)
{
    int result = sayEhlo(connection);
    if (result != 0)
        return result;
    if (!capabilities.extended)
        return fallBackToHelo(connection);
    if (currentConnectionSecurity() == ConnectionSecurity::StartTls) {
        result = startTls(connection);
        if (result != 0)
            return result;
    }
    if (currentSignOnMethod() != SignOnMethod::Classic)
        return signOn(connection);
    return 0;
}

/*
 * Takes an IMAP connection from the greeting to the signed-on state in two calls that share one
 * capability set. The first fills the set and, where STARTTLS is chosen, runs the handshake and
 * fills it again; the second reads it to decide how to sign on. Both work on the dialogue's
 * connection and take the credentials from the global settings. A result of 1 means go on; any
 * other is handed up at once, so no later step runs after a failure.
 */
#include "incoming/imap_sign_on.h"

#include "common/mail_security.h"
#include "common/reply_reader.h"
#include "common/secure_channel.h"
#include "common/server_connection.h"
#include "common/trace.h"
#include "incoming/imap_dialogue.h"
#include "incoming/imap_folder_name.h"
#include "incoming/imap_session.h"
#include "incoming/incoming_settings.h"
#include "platform/sasl/oauth_token_command.h"
#include "platform/sasl/sasl.h"

#include <algorithm>
#include <memory>

namespace {

// Challenges one AUTHENTICATE exchange may take: SCRAM needs two, the others one.
constexpr int IMAP_AUTH_ROUNDS_LIMIT = 8;

// The set is cleared first so that names from an earlier listing cannot survive a command that
// fails or lists nothing; 1 with an empty set is therefore possible. If a reply holds several
// listings, the last one replaces the others.
int readCapabilities(std::set<std::string>* capabilities)
{
    capabilities->clear();
    ImapOutcome outcome = runImapCommand("CAPABILITY", "CAPABILITY", [&](const std::string& line) {
        if (line.compare(0, 11, "CAPABILITY ") == 0)
            *capabilities = parseCapabilities(line);
    });
    return outcome.result;
}

// A missing or refused STARTTLS ends with 0 instead of going on unencrypted, where the sign-on
// could send the password in the clear.
int startTls(const char* serverName, const std::set<std::string>& capabilities)
{
    SOCKET* connection = imapDialogueConnection();
    if (!capabilities.count("STARTTLS")) {
        refuseSecureConnection(connection, serverName, "the server does not offer STARTTLS");
        return 0;
    }
    ImapOutcome outcome = runImapCommand("STARTTLS", "STARTTLS", nullptr, nullptr, "", true);
    if (outcome.result < 0)
        return outcome.result;
    if (outcome.result == 0) {
        std::string reason = "the server refused STARTTLS: " + outcome.text;
        refuseSecureConnection(connection, serverName, reason.c_str());
        return 0;
    }
    return secureConnection(connection, serverName);
}

int login()
{
    // Quoting yields no value for text with a line end, which would otherwise cut the command
    // short and make the rest a command of its own.
    std::optional<std::string> user = quotedImapString(popServerUserId);
    std::optional<std::string> password = quotedImapString(popServerPassword);
    if (!user || !password)
        return imapFailure("Sign-on failed: the user id or password holds a line end");
    std::string command = "LOGIN " + *user + " " + *password;
    // The trace gets its own copy with the password replaced, so a change to the command's form
    // must be made in both.
    ImapOutcome outcome = runImapCommand(command, "Sign-on", nullptr, nullptr, "LOGIN " + *user + " " + HIDDEN_IN_TRACE);
    std::fill(command.begin(), command.end(), '\0');
    std::fill(password->begin(), password->end(), '\0');
    return outcome.result;
}

// Gives the names with a space before each: "AUTH=LOGIN", "AUTH=PLAIN" and "IDLE" become " LOGIN
// PLAIN". The order is the set's sorting, not the server's.
std::string offeredMechanisms(const std::set<std::string>& capabilities)
{
    std::string list;
    for (const std::string& capability : capabilities)
        if (capability.compare(0, 5, "AUTH=") == 0)
            list += " " + capability.substr(5);
    return list;
}

// The client for the chosen mechanism, or nullptr after a reported failure.
std::unique_ptr<SaslClient> makeClient(const char* serverName, const std::set<std::string>& capabilities)
{
    SignOnMethod method = currentSignOnMethod();
    std::optional<SaslMechanism> mechanism;
    if (method != SignOnMethod::Automatic)
        mechanism = findSaslMechanism(signOnMethodName(method, "user"));
    SaslCredentials credentials{popServerUserId, popServerPassword, "", "", serverName, serverPortFor(imapConnection)};
    bool tokenMechanism = method == SignOnMethod::XOAuth2 || method == SignOnMethod::OAuthBearer;
    // Automatic fetches a token whenever a command is set, before a mechanism is known, because
    // the choice below looks at the credentials at hand.
    if (tokenMechanism || (method == SignOnMethod::Automatic && oauthTokenCommand[0])) {
        if (!oauthTokenCommand[0]) {
            imapFailure("Sign-on failed: no OAuth token command is set");
            return nullptr;
        }
        OAuthToken token = runOAuthTokenCommand(oauthTokenCommand);
        if (!token.error.empty()) {
            imapFailure("Sign-on failed: " + token.error);
            return nullptr;
        }
        credentials.token = std::move(token.token);
    }
    // Still empty for Automatic, or when the method's name matched no mechanism.
    if (!mechanism) {
        SaslChoice choice = chooseSaslMechanism(parseSaslMechanismList(offeredMechanisms(capabilities)), credentials,
                                                connectionIsSecure(*imapDialogueConnection()));
        if (!choice.mechanism) {
            imapFailure("Sign-on failed: " + choice.error);
            return nullptr;
        }
        mechanism = choice.mechanism;
    }
    if (!mechanism) {
        imapFailure("Sign-on failed: no SASL mechanism is chosen");
        return nullptr;
    }
    std::string error;
    std::unique_ptr<SaslClient> client = makeSaslClient(mechanism.value_or(SaslMechanism::Plain), credentials, error);
    // Done before the null check, so that the copies are overwritten when no client could be made
    // too.
    std::fill(credentials.password.begin(), credentials.password.end(), '\0');
    std::fill(credentials.token.begin(), credentials.token.end(), '\0');
    if (!client)
        imapFailure("Sign-on failed: " + error);
    return client;
}

int authenticate(const char* serverName, const std::set<std::string>& capabilities)
{
    std::unique_ptr<SaslClient> client = makeClient(serverName, capabilities);
    if (!client)
        return 0;
    std::string tag = nextImapTag();
    std::string command = tag + " AUTHENTICATE " + saslMechanismName(client->mechanism());
    // Without SASL-IR the command goes alone, and the client first speaks in answer to a "+" line.
    if (client->hasInitialResponse() && capabilities.count("SASL-IR"))
        command += " " + client->initialResponse();
    if (!sendImapLine(command, traceAuthCommand(command)))
        return 0;
    SOCKET* connection = imapDialogueConnection();
    std::string clientError;
    std::string response;
    for (int round = 0;; ++round) {
        int result = readImapResponse(*connection, response, nullptr);
        if (result < 0)
            return imapReadFailure(result);
        if (response.compare(0, 2, "* ") == 0) {
            // Untagged lines may arrive at any time; taking the round back keeps them from
            // counting as challenges.
            --round;
            continue;
        }
        if (response.compare(0, tag.size() + 1, tag + " ") == 0) {
            std::string text = response.substr(tag.size() + 1);
            if (text.compare(0, 2, "OK") == 0) {
                // The server's OK is not enough: an error the client noted during the exchange, or
                // raises now, still fails the sign-on.
                std::string error = clientError.empty() ? client->successError() : clientError;
                return error.empty() ? 1 : imapFailure("Sign-on failed: " + error);
            }
            return imapFailure("Sign-on refused: " + text + (clientError.empty() ? "" : " (" + clientError + ")"));
        }
        if (response[0] != '+')
            return imapFailure("Sign-on failed: unexpected response \"" + response + "\"");
        // Rounds 0 to 7 are answered, so the ninth challenge ends the exchange.
        if (round == IMAP_AUTH_ROUNDS_LIMIT)
            return imapFailure("Sign-on failed: the server asked for more than the mechanism has to say");
        // A bare "+" or "+ " stands for an empty challenge; "+ abc" gives "abc".
        std::string challenge = response.size() > 2 ? response.substr(2) : "";
        SaslStep step = client->step(challenge);
        // The first error is kept and the response still goes out, so the exchange ends with the
        // server's tagged reply, where the error is reported.
        if (step.failed() && clientError.empty())
            clientError = step.error;
        if (!sendImapLine(step.response, traceAuthContinuation(step.response)))
            return 0;
    }
}

}

int secureImapConnection(const char* serverName, std::set<std::string>* capabilities)
{
    int result = readCapabilities(capabilities);
    if (result != 1)
        return result;
    if (currentConnectionSecurity() != ConnectionSecurity::StartTls)
        return 1;
    result = startTls(serverName, *capabilities);
    if (result != 1)
        return result;
    // What the server listed before the handshake may have been forged.
    return readCapabilities(capabilities);
}

int signOnImap(const char* serverName, const std::set<std::string>& capabilities)
{
    if (currentSignOnMethod() != SignOnMethod::Classic)
        return authenticate(serverName, capabilities);
    // Tested before login(), because LOGIN would already have sent the password by the time the
    // server refused it.
    if (capabilities.count("LOGINDISABLED"))
        return imapFailure("Sign-on failed: the server does not allow LOGIN on this connection");
    return login();
}

/*
 * Drives a sign-on exchange and builds the client for a chosen mechanism. After makeSaslClient,
 * initialResponse gives what can go with the command, step turns a server challenge into the next
 * line, and successError has the last word once the server reports success. These do the base64
 * and wipe the raw messages, while a mechanism's firstMessage and answer deal in plain bytes.
 * initialResponse and step share firstSent_, which decides whether a challenge is a request for
 * the first message or goes to answer. The remaining functions are name lookups, credential checks
 * and text helpers.
 */
#include "platform/sasl/crypto.h"
#include "platform/sasl/mechanisms.h"

#include <cctype>

namespace {

struct MechanismName {
    SaslMechanism mechanism;
    const char* name;
};

// Names must stay in upper case: findSaslMechanism raises the case of the name it is given, not of
// these.
constexpr MechanismName NAMES[] = {
    {SaslMechanism::Plain, "PLAIN"},
    {SaslMechanism::Login, "LOGIN"},
    {SaslMechanism::CramMd5, "CRAM-MD5"},
    {SaslMechanism::ScramSha256, "SCRAM-SHA-256"},
    {SaslMechanism::XOAuth2, "XOAUTH2"},
    {SaslMechanism::OAuthBearer, "OAUTHBEARER"},
};

// The longest server text an error message repeats.
constexpr size_t SERVER_WORDS_MAX = 200;

// The empty initial response of SMTP, POP3 and IMAP alike, and the line that
// cancels an exchange in all three.
constexpr const char* EMPTY_INITIAL_RESPONSE = "=";
constexpr const char* CANCEL_LINE = "*";

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

}

const char* saslMechanismName(SaslMechanism mechanism)
{
    for (const MechanismName& entry : NAMES) {
        if (entry.mechanism == mechanism)
            return entry.name;
    }
    return "";
}

std::optional<SaslMechanism> findSaslMechanism(std::string_view name)
{
    for (const MechanismName& entry : NAMES) {
        std::string_view known = entry.name;
        if (known.size() != name.size())
            continue;
        bool same = true;
        for (size_t i = 0; i < known.size() && same; ++i)
            same = std::toupper(static_cast<unsigned char>(name[i])) == known[i];
        if (same)
            return entry.mechanism;
    }
    return std::nullopt;
}

// LOGIN and CRAM-MD5 wait for the server to speak first, so their first challenge goes straight to
// answer.
bool SaslClient::hasInitialResponse() const
{
    return mechanism_ != SaslMechanism::Login && mechanism_ != SaslMechanism::CramMd5;
}

// An empty return means there is nothing to send with the command, while "=" means the first
// message exists but is empty. A second call returns empty.
std::string SaslClient::initialResponse()
{
    if (!hasInitialResponse() || firstSent_)
        return {};
    firstSent_ = true;
    std::string message = firstMessage();
    std::string wire = message.empty() ? EMPTY_INITIAL_RESPONSE : base64Encode(message);
    wipe(message);
    return wire;
}

SaslStep SaslClient::step(std::string_view challenge)
{
    std::optional<std::string> decoded = base64Decode(trimmed(challenge));
    Answer reply;
    if (!decoded) {
        reply = cancel(std::string("the server sent a ") + saslMechanismName(mechanism_) +
                       " challenge that is not base64");
    } else if (hasInitialResponse() && !firstSent_) {
        // The server asks for the first message it did not get with the
        // command; as a continuation an empty one is an empty line.
        firstSent_ = true;
        if (decoded->empty())
            reply = send(firstMessage());
        else
            reply = cancel(std::string("the server sent a challenge before the first ") +
                           saslMechanismName(mechanism_) + " message");
    } else {
        reply = answer(*decoded);
    }
    SaslStep result;
    if (reply.action == Action::Cancel)
        result.response = CANCEL_LINE;
    else
        result.response = base64Encode(reply.message);
    // A reply that is neither Send nor Cancel gives both a response and an error: the line still
    // has to go out although the sign-on has failed, as after a refused OAuth token.
    if (reply.action != Action::Send)
        result.error = reply.error;
    wipe(reply.message);
    return result;
}

std::string SaslClient::successError() const
{
    if (provesServer() && !serverVerified_)
        return std::string("the server accepted the ") + saslMechanismName(mechanism_) +
               " sign-on without proving that it knows the password";
    return {};
}

std::unique_ptr<SaslClient> makeSaslClient(SaslMechanism mechanism, const SaslCredentials& credentials,
                                           std::string& error)
{
    error.clear();
    switch (mechanism) {
    case SaslMechanism::Plain:
        return makePlainClient(credentials, error);
    case SaslMechanism::Login:
        return makeLoginClient(credentials, error);
    case SaslMechanism::CramMd5:
        return makeCramMd5Client(credentials, error);
    case SaslMechanism::ScramSha256:
        return makeScramClientWithNonce(credentials, {}, error);
    case SaslMechanism::XOAuth2:
    case SaslMechanism::OAuthBearer:
        return makeOAuthClient(mechanism, credentials, error);
    }
    // The switch has no default, so a compiler can warn about an enumerator without a case; this
    // catches values outside the enumeration.
    error = "unknown authentication mechanism";
    return nullptr;
}

bool requirePassword(SaslMechanism mechanism, const SaslCredentials& credentials, std::string& error)
{
    if (credentials.user.empty()) {
        error = std::string(saslMechanismName(mechanism)) + " needs a user name";
        return false;
    }
    if (credentials.password.empty()) {
        error = std::string(saslMechanismName(mechanism)) + " needs a password";
        return false;
    }
    return true;
}

bool carries(SaslMechanism mechanism, std::string_view text, std::string_view forbidden, const char* what,
             std::string& error)
{
    if (text.find_first_of(forbidden) == std::string_view::npos)
        return true;
    error = std::string(what) + " holds a character " + saslMechanismName(mechanism) + " cannot carry";
    return false;
}

// One pass over the input, so the '=' of an escape is not escaped again: "a,b=c" becomes
// "a=2Cb=3Dc".
std::string escapeSaslName(std::string_view name)
{
    std::string escaped;
    for (char c : name) {
        if (c == ',')
            escaped += "=2C";
        else if (c == '=')
            escaped += "=3D";
        else
            escaped += c;
    }
    return escaped;
}

std::string serverWords(std::string_view text)
{
    std::string words;
    for (char c : text) {
        // Tested before adding, so a text of exactly 200 bytes stays whole and a longer one ends
        // at 203 with the dots.
        if (words.size() == SERVER_WORDS_MAX) {
            words += "...";
            break;
        }
        words += (c >= ' ' && c <= '~') ? c : '?';
    }
    return words;
}

KeptSecret::~KeptSecret()
{
    wipe(value);
}

// The two mechanisms that carry an OAuth 2 bearer token: XOAUTH2 (Google's
// and Microsoft's, "user=U ^Aauth=Bearer T ^A^A") and OAUTHBEARER (RFC 7628,
// a GS2 header and key=value pairs split by ^A). Both send everything at
// once; a challenge after that is the server's error, base64 JSON such as
// {"status":"401",...} or {"status":"invalid_token",...}, which the client
// must answer before the server gives its verdict: XOAUTH2 with an empty
// response, OAUTHBEARER with a lone ^A.
#include "platform/sasl/crypto.h"
#include "platform/sasl/mechanisms.h"

namespace {

constexpr std::string_view SEPARATORS{"\x01\r\n\0", 4};

// The value of "status" in the server's error, read leniently: this is the
// only field worth showing, and a broken JSON still means a refusal.
std::string statusOf(std::string_view json)
{
    size_t key = json.find("\"status\"");
    if (key == std::string_view::npos)
        return {};
    size_t open = json.find('"', json.find(':', key));
    if (open == std::string_view::npos)
        return {};
    size_t close = json.find('"', open + 1);
    if (close == std::string_view::npos)
        return {};
    return serverWords(json.substr(open + 1, close - open - 1));
}

// RFC 6750's b64token: what a bearer token may hold. Anything else would be
// read by the server as more of the message.
bool isBearerToken(std::string_view token)
{
    size_t end = token.find_last_not_of('=');
    if (end == std::string_view::npos)
        return false;
    for (size_t i = 0; i <= end; ++i) {
        char c = token[i];
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '.' || c == '_' || c == '~' || c == '+' || c == '/';
        if (!ok)
            return false;
    }
    return true;
}

class OAuthClient : public SaslClient {
public:
    OAuthClient(SaslMechanism mechanism, const SaslCredentials& credentials)
        : SaslClient(mechanism), message_(messageFor(mechanism, credentials))
    {
    }

private:
    static std::string messageFor(SaslMechanism mechanism, const SaslCredentials& credentials)
    {
        if (mechanism == SaslMechanism::XOAuth2)
            return "user=" + credentials.user + "\x01" "auth=Bearer " + credentials.token + "\x01\x01";
        std::string message = "n,a=" + escapeSaslName(credentials.user) + ",\x01";
        if (!credentials.host.empty())
            message += "host=" + credentials.host + "\x01";
        if (credentials.port > 0)
            message += "port=" + std::to_string(credentials.port) + "\x01";
        return message + "auth=Bearer " + credentials.token + "\x01\x01";
    }

    std::string firstMessage() override { return message_.value; }

    Answer answer(std::string_view challenge) override
    {
        if (answered_)
            return cancel(std::string("the server sent ") + saslMechanismName(mechanism()) +
                          " a second error challenge");
        answered_ = true;
        std::string status = statusOf(challenge);
        std::string why = "the server refused the OAuth token";
        if (!status.empty())
            why += " (status " + status + ")";
        return sendThenFail(mechanism() == SaslMechanism::XOAuth2 ? "" : "\x01", why);
    }

    KeptSecret message_;
    bool answered_ = false;
};

}

std::unique_ptr<SaslClient> makeOAuthClient(SaslMechanism mechanism, const SaslCredentials& credentials,
                                            std::string& error)
{
    const char* name = saslMechanismName(mechanism);
    if (credentials.user.empty()) {
        error = std::string(name) + " needs a user name";
        return nullptr;
    }
    if (credentials.token.empty()) {
        error = std::string(name) + " needs an OAuth token";
        return nullptr;
    }
    if (!isBearerToken(credentials.token)) {
        error = "the OAuth token holds a character " + std::string(name) + " cannot carry";
        return nullptr;
    }
    if (!carries(mechanism, credentials.user, SEPARATORS, "the user name", error) ||
        !carries(mechanism, credentials.host, SEPARATORS, "the server name", error))
        return nullptr;
    return std::make_unique<OAuthClient>(mechanism, credentials);
}

// SCRAM-SHA-256 (RFC 5802 with RFC 7677's hash), without channel binding:
// the GS2 header is "n,," (or "n,a=<authzid>,"). The client proves it knows
// the password without sending it, and the server proves the same with its
// final signature, which is checked: a server that cannot produce it is not
// the one that holds the password.
//
// Names and passwords go out as they are, without SASLprep: for ASCII that
// is what SASLprep gives, and the servers we meet do not apply it either.
#include "platform/sasl/crypto.h"
#include "platform/sasl/mechanisms.h"

namespace {

// Random bytes in a client nonce; its base64 form has no ',' to escape.
constexpr size_t NONCE_BYTES = 24;
// More iterations than any server sets; a larger count is a server trying
// to keep the client busy.
constexpr long MAXIMUM_ITERATIONS = 1'000'000;

// The value of attribute `name` in a message of "a=value,b=value" pairs,
// or nullopt when it is missing.
std::optional<std::string_view> attribute(std::string_view message, char name)
{
    while (!message.empty()) {
        size_t comma = message.find(',');
        std::string_view pair = message.substr(0, comma);
        if (pair.size() >= 2 && pair[0] == name && pair[1] == '=')
            return pair.substr(2);
        if (comma == std::string_view::npos)
            break;
        message.remove_prefix(comma + 1);
    }
    return std::nullopt;
}

std::string xorBytes(std::string_view a, std::string_view b)
{
    std::string out(a);
    for (size_t i = 0; i < out.size() && i < b.size(); ++i)
        out[i] = static_cast<char>(out[i] ^ b[i]);
    return out;
}

class ScramClient : public SaslClient {
public:
    ScramClient(const SaslCredentials& credentials, std::string nonce)
        : SaslClient(SaslMechanism::ScramSha256), password_(credentials.password),
          gs2Header_(credentials.authorizationId.empty() ? "n,," : "n,a=" + escapeSaslName(credentials.authorizationId) + ","),
          clientNonce_(std::move(nonce)), clientFirstBare_("n=" + escapeSaslName(credentials.user) + ",r=" + clientNonce_)
    {
    }

private:
    std::string firstMessage() override { return gs2Header_ + clientFirstBare_; }

    Answer answer(std::string_view challenge) override
    {
        switch (answered_++) {
        case 0:
            return answerServerFirst(challenge);
        case 1:
            return checkServerFinal(challenge);
        default:
            return cancel("the server sent SCRAM-SHA-256 more challenges than it has steps");
        }
    }

    bool provesServer() const override { return true; }

    Answer answerServerFirst(std::string_view serverFirst)
    {
        if (serverFirst.starts_with("m="))
            return cancel("the server asks for a SCRAM-SHA-256 extension this client does not know");
        if (std::optional<std::string_view> e = attribute(serverFirst, 'e'))
            return cancel("the server refused the SCRAM-SHA-256 sign-on: " + serverWords(*e));
        std::optional<std::string_view> nonce = attribute(serverFirst, 'r');
        std::optional<std::string_view> salt64 = attribute(serverFirst, 's');
        std::optional<std::string_view> count = attribute(serverFirst, 'i');
        if (!nonce || !salt64 || !count)
            return cancel("the server's first SCRAM-SHA-256 message is incomplete");
        // The server extends our nonce; one that does not echo it may be a
        // replay of another exchange.
        if (!nonce->starts_with(clientNonce_) || nonce->size() == clientNonce_.size() ||
            nonce->find_first_of(",") != std::string_view::npos)
            return cancel("the server's SCRAM-SHA-256 nonce does not extend this client's");
        std::optional<std::string> salt = base64Decode(*salt64);
        if (!salt || salt->empty())
            return cancel("the server's SCRAM-SHA-256 salt is not base64");
        long iterations = 0;
        for (char c : *count) {
            if (c < '0' || c > '9' || iterations > MAXIMUM_ITERATIONS) {
                iterations = -1;
                break;
            }
            iterations = iterations * 10 + (c - '0');
        }
        if (iterations < 1 || iterations > MAXIMUM_ITERATIONS)
            return cancel("the server's SCRAM-SHA-256 iteration count is not one from 1 to " +
                          std::to_string(MAXIMUM_ITERATIONS));

        std::string clientFinalBare = "c=" + base64Encode(gs2Header_) + ",r=" + std::string(*nonce);
        std::string authMessage = clientFirstBare_ + "," + std::string(serverFirst) + "," + clientFinalBare;
        KeptSecret salted(pbkdf2Sha256(password_.value, *salt, static_cast<int>(iterations)));
        KeptSecret clientKey(hmacSha256(salted.value, "Client Key"));
        std::string storedKey = sha256(clientKey.value);
        std::string clientSignature = hmacSha256(storedKey, authMessage);
        KeptSecret serverKey(hmacSha256(salted.value, "Server Key"));
        expectedSignature_ = hmacSha256(serverKey.value, authMessage);
        if (salted.value.empty() || clientKey.value.empty() || storedKey.empty() || clientSignature.empty() ||
            expectedSignature_.empty())
            return cancel("SCRAM-SHA-256 is not available: this system's OpenSSL failed to compute it");
        return send(clientFinalBare + ",p=" + base64Encode(xorBytes(clientKey.value, clientSignature)));
    }

    Answer checkServerFinal(std::string_view serverFinal)
    {
        if (std::optional<std::string_view> e = attribute(serverFinal, 'e'))
            return cancel("the server refused the SCRAM-SHA-256 sign-on: " + serverWords(*e));
        std::optional<std::string_view> v = attribute(serverFinal, 'v');
        std::optional<std::string> signature = v ? base64Decode(*v) : std::nullopt;
        if (!signature || !sameBytes(*signature, expectedSignature_))
            return cancel("the server did not prove that it knows the password: "
                          "its SCRAM-SHA-256 signature does not match");
        serverVerified_ = true;
        // The signature came as a challenge; the server's verdict follows an
        // empty answer.
        return send({});
    }

    KeptSecret password_;
    std::string gs2Header_;
    std::string clientNonce_;
    std::string clientFirstBare_;
    std::string expectedSignature_;
    int answered_ = 0;
};

}

std::unique_ptr<SaslClient> makeScramClientWithNonce(const SaslCredentials& credentials, std::string nonce,
                                                     std::string& error)
{
    error.clear();
    if (!requirePassword(SaslMechanism::ScramSha256, credentials, error))
        return nullptr;
    if (nonce.empty()) {
        std::optional<std::string> random = randomBytes(NONCE_BYTES);
        if (!random) {
            error = "SCRAM-SHA-256 is not available: this system gave no random numbers";
            return nullptr;
        }
        nonce = base64Encode(*random);
    }
    return std::make_unique<ScramClient>(credentials, std::move(nonce));
}

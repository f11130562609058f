// The three mechanisms that send the password itself or a keyed digest of
// the challenge: PLAIN (RFC 4616), LOGIN (no RFC: the server prompts
// "Username:" and "Password:", the client answers each in turn, whatever
// the prompts say) and CRAM-MD5 (RFC 2195).
#include "platform/sasl/crypto.h"
#include "platform/sasl/mechanisms.h"

namespace {

// Builds the SASL clients that work from a user name and a password. Each make function checks the
// credentials first and returns null, with words in error, when they do not fit. The client it
// returns answers on decoded bytes: PLAIN gives everything in its first message, while LOGIN and
// CRAM-MD5 wait for the server and track their progress in answered_. That count is never reset,
// so a client serves a single exchange.
constexpr std::string_view NUL{"\0", 1};

class PlainClient : public SaslClient {
public:
    // The order is fixed: authorization identity, user, password, with a zero byte between them.
    // Without an authorization identity, user "user" and password "pass" give a leading zero byte
    // and 10 bytes in all.
    explicit PlainClient(const SaslCredentials& credentials)
        : SaslClient(SaslMechanism::Plain),
          message_(credentials.authorizationId + '\0' + credentials.user + '\0' + credentials.password)
    {
    }

private:
    std::string firstMessage() override { return message_.value; }

    // The first message already held everything, so a challenge that gets here can only end the
    // exchange.
    Answer answer(std::string_view) override
    {
        return cancel("the server sent a challenge PLAIN does not expect");
    }

    KeptSecret message_;
};

class LoginClient : public SaslClient {
public:
    explicit LoginClient(const SaslCredentials& credentials)
        : SaslClient(SaslMechanism::Login), user_(credentials.user), password_(credentials.password)
    {
    }

private:
    Answer answer(std::string_view) override
    {
        // The count moves on with each challenge: 0 sends the user, 1 the password, and a third
        // challenge cancels.
        switch (answered_++) {
        case 0:
            return send(user_.value);
        case 1:
            return send(password_.value);
        default:
            return cancel("the server asked LOGIN for more than a user name and a password");
        }
    }

    KeptSecret user_;
    KeptSecret password_;
    int answered_ = 0;
};

class CramMd5Client : public SaslClient {
public:
    explicit CramMd5Client(const SaslCredentials& credentials)
        : SaslClient(SaslMechanism::CramMd5), user_(credentials.user), password_(credentials.password)
    {
    }

private:
    Answer answer(std::string_view challenge) override
    {
        if (answered_)
            return cancel("the server sent CRAM-MD5 a second challenge");
        // Set before the checks below, so a challenge that fails them uses up the one answer too.
        answered_ = true;
        if (challenge.empty())
            return cancel("the server sent an empty CRAM-MD5 challenge");
        std::string digest = hmacMd5(password_.value, challenge);
        if (digest.empty())
            return cancel("CRAM-MD5 is not available: this system's OpenSSL offers no HMAC-MD5");
        // The password is the HMAC key and the challenge the text. The 16-byte digest becomes 32
        // hex digits, so user "tim" gives 3 + 1 + 32 = 36 bytes.
        return send(user_.value + ' ' + lowerHex(digest));
    }

    KeptSecret user_;
    KeptSecret password_;
    bool answered_ = false;
};

}

std::unique_ptr<SaslClient> makePlainClient(const SaslCredentials& credentials, std::string& error)
{
    constexpr SaslMechanism m = SaslMechanism::Plain;
    // Zero bytes separate the fields, so one inside a field would shift the rest: user "a", zero,
    // "b" would read as user "a" with a password starting at "b".
    if (!requirePassword(m, credentials, error) || !carries(m, credentials.user, NUL, "the user name", error) ||
        !carries(m, credentials.password, NUL, "the password", error) ||
        !carries(m, credentials.authorizationId, NUL, "the authorization identity", error))
        return nullptr;
    return std::make_unique<PlainClient>(credentials);
}

std::unique_ptr<SaslClient> makeLoginClient(const SaslCredentials& credentials, std::string& error)
{
    // User and password travel in separate messages, so there is no separator to keep out of them.
    if (!requirePassword(SaslMechanism::Login, credentials, error))
        return nullptr;
    return std::make_unique<LoginClient>(credentials);
}

std::unique_ptr<SaslClient> makeCramMd5Client(const SaslCredentials& credentials, std::string& error)
{
    if (!requirePassword(SaslMechanism::CramMd5, credentials, error))
        return nullptr;
    return std::make_unique<CramMd5Client>(credentials);
}

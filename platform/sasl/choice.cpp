// Which mechanism to sign on with, from what the server advertises.
#include "platform/sasl/sasl.h"

#include <algorithm>
#include <cctype>

namespace {

// RFC 4422's mechanism names: upper-case letters, digits, '-' and '_', at
// most 20 of them. Servers advertise them in either case.
constexpr size_t MECHANISM_NAME_MAX = 20;

// The order of entries in a table is their ranking: choose returns the first one that is both
// offered and allowed on the connection.
struct Preference {
    SaslMechanism mechanism;
    // Shows the secret to anyone who reads the connection.
    bool needsEncryption;
};

constexpr Preference FOR_TOKEN[] = {
    {SaslMechanism::OAuthBearer, true},
    {SaslMechanism::XOAuth2, true},
};

// SCRAM-SHA-256 and CRAM-MD5 prove knowledge of the password without sending it, so they may run
// unencrypted. They also rank first, so a server offering PLAIN and CRAM-MD5 gets CRAM-MD5 even on
// an encrypted connection.
constexpr Preference FOR_PASSWORD[] = {
    {SaslMechanism::ScramSha256, false},
    {SaslMechanism::CramMd5, false},
    {SaslMechanism::Plain, true},
    {SaslMechanism::Login, true},
};

std::optional<std::string> mechanismName(std::string_view word)
{
    if (word.empty() || word.size() > MECHANISM_NAME_MAX)
        return std::nullopt;
    std::string name;
    for (char c : word) {
        // toupper is undefined for negative values, which a plain char above 127 can have, hence
        // the unsigned char.
        char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (!((upper >= 'A' && upper <= 'Z') || (upper >= '0' && upper <= '9') || upper == '-' || upper == '_'))
            return std::nullopt;
        name += upper;
    }
    return name;
}

template <size_t N>
SaslChoice choose(const Preference (&order)[N], const std::vector<std::string>& offered, bool encrypted,
                  const char* secret)
{
    bool offeredButClear = false;
    for (const Preference& preference : order) {
        bool isOffered = std::any_of(offered.begin(), offered.end(), [&](const std::string& name) {
            // An unknown name yields nullopt, which equals no mechanism, so it is passed over
            // without an error.
            return findSaslMechanism(name) == preference.mechanism;
        });
        if (!isOffered)
            continue;
        if (preference.needsEncryption && !encrypted) {
            offeredButClear = true;
            continue;
        }
        return {preference.mechanism, {}};
    }
    if (offeredButClear)
        return {std::nullopt, std::string("the server offers no safe way to send ") + secret +
                                  " on an unencrypted connection"};
    return {std::nullopt, std::string("the server offers no authentication mechanism for ") + secret};
}

}

std::vector<std::string> parseSaslMechanismList(std::string_view text)
{
    // Lets "=PLAIN LOGIN" give PLAIN and LOGIN; with the '=' left on, mechanismName would refuse
    // the first word.
    if (text.starts_with('='))
        text.remove_prefix(1);
    std::vector<std::string> names;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find_first_of(" \t\r\n", at);
        if (end == std::string_view::npos)
            end = text.size();
        std::optional<std::string> name = mechanismName(text.substr(at, end - at));
        if (name && std::find(names.begin(), names.end(), *name) == names.end())
            names.push_back(*name);
        // Two separators in a row make an empty word, which mechanismName refuses, so runs of
        // blanks need no skipping.
        at = end + 1;
    }
    return names;
}

SaslChoice chooseSaslMechanism(const std::vector<std::string>& offered, const SaslCredentials& credentials,
                               bool encrypted)
{
    if (offered.empty())
        return {std::nullopt, "the server offers no authentication"};
    // A token wins over a password with no fallback: if neither OAuth mechanism can be used, the
    // result is an error even when a password is set.
    if (!credentials.token.empty())
        return choose(FOR_TOKEN, offered, encrypted, "an OAuth token");
    return choose(FOR_PASSWORD, offered, encrypted, "a password");
}

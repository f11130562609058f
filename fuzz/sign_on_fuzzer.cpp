// What a server says while a client signs on: the capability lines that
// name the sign-on mechanisms (EHLO's keywords, POP3 CAPA's SASL line) and
// the challenges each SASL mechanism answers. Checked: every name a server
// offers comes back upper case and once; every response is one line body;
// no response or error text carries the password or the token in clear.
//
// Input: one byte choosing what is fed (capability lines, or a mechanism),
// then the server's text, one line (or one challenge) per LF.
#include "fuzz/fuzz_support.h"
#include "outgoing/smtp_opening.h"
#include "platform/sasl/sasl.h"

#include <cctype>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr size_t INPUT_LIMIT = 8192;
constexpr int MAX_CHALLENGES = 12;
const char* const PASSWORD = "pencil-Secret-7";
const char* const TOKEN = "ya29.token-Secret-7";

std::vector<std::string> lines(const uint8_t* data, size_t size)
{
    std::vector<std::string> found(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == '\n')
            found.emplace_back();
        else
            found.back().push_back(static_cast<char>(data[i]));
    }
    return found;
}

void checkNames(const std::vector<std::string>& names)
{
    std::set<std::string> seen;
    for (const std::string& name : names) {
        FUZZ_CHECK(!name.empty(), "an empty mechanism name");
        for (char c : name)
            FUZZ_CHECK(!islower(static_cast<unsigned char>(c)), "a name not in upper case: %s", name.c_str());
        FUZZ_CHECK(seen.insert(name).second, "a name listed twice: %s", name.c_str());
    }
}

void checkNoSecret(const std::string& text, const char* what)
{
    FUZZ_CHECK(text.find(PASSWORD) == std::string::npos && text.find(TOKEN) == std::string::npos,
               "%s carries a secret in clear", what);
}

void capabilityLines(const std::vector<std::string>& input)
{
    resetSmtpCapabilities();
    for (const std::string& line : input) {
        // The reply reader hands on at most 255 characters and no NUL.
        std::string cut = line.substr(0, 255);
        cut.resize(strnlen(cut.c_str(), cut.size()));
        takeEhloLine(cut.c_str());
        checkNames(parseSaslMechanismList(cut));
    }
    checkNames(smtpCapabilities().authMechanisms);
}

void signOn(SaslMechanism mechanism, const std::vector<std::string>& challenges)
{
    SaslCredentials credentials;
    credentials.user = "user";
    credentials.password = PASSWORD;
    credentials.token = TOKEN;
    credentials.host = "mail.example.org";
    credentials.port = 587;
    std::string error;
    // A fixed nonce, so the fuzzer can reach the later SCRAM steps.
    std::unique_ptr<SaslClient> client = mechanism == SaslMechanism::ScramSha256
                                             ? makeScramClientWithNonce(credentials, "rOprNGfwEbeRWgbNEkqO", error)
                                             : makeSaslClient(mechanism, credentials, error);
    FUZZ_CHECK(client, "no client for %s: %s", saslMechanismName(mechanism), error.c_str());
    if (client->hasInitialResponse()) {
        std::string first = client->initialResponse();
        FUZZ_CHECK(first.find_first_of("\r\n") == std::string::npos, "an initial response of more than one line");
        checkNoSecret(first, "an initial response");
    }
    int rounds = 0;
    for (const std::string& challenge : challenges) {
        if (++rounds > MAX_CHALLENGES)
            break;
        SaslStep step = client->step(challenge);
        FUZZ_CHECK(step.response.find_first_of("\r\n") == std::string::npos, "a response of more than one line");
        checkNoSecret(step.response, "a response");
        checkNoSecret(step.error, "an error text");
        if (step.failed())
            return;
    }
    checkNoSecret(client->successError(), "the success check");
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > INPUT_LIMIT)
        return 0;
    const SaslMechanism mechanisms[] = {SaslMechanism::Plain,       SaslMechanism::Login,
                                        SaslMechanism::CramMd5,     SaslMechanism::ScramSha256,
                                        SaslMechanism::XOAuth2,     SaslMechanism::OAuthBearer};
    const size_t choices = sizeof mechanisms / sizeof mechanisms[0] + 1;
    size_t choice = data[0] % choices;
    std::vector<std::string> input = lines(data + 1, size - 1);
    if (choice == 0)
        capabilityLines(input);
    else
        signOn(mechanisms[choice - 1], input);
    return 0;
}

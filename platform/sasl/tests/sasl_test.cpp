// The SASL mechanisms against the published examples, their failures, the
// automatic choice, the capability lists and the trace forms.
#include "platform/sasl/sasl.h"

#include "platform/sasl/crypto.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// Sets the password and leaves the token alone; token() does the reverse. The refusal and choice
// tests depend on this, since a mechanism must notice when it was given the wrong kind of secret.
SaslCredentials password(const std::string& user, const std::string& secret)
{
    SaslCredentials credentials;
    credentials.user = user;
    credentials.password = secret;
    return credentials;
}

SaslCredentials token(const std::string& user, const std::string& bearer)
{
    SaslCredentials credentials;
    credentials.user = user;
    credentials.token = bearer;
    return credentials;
}

// Fails the calling test with the factory's own text when no client comes back, but still returns
// the pointer. Callers dereference it unchecked, so pass only credentials that the mechanism
// accepts.
std::unique_ptr<SaslClient> client(SaslMechanism mechanism, const SaslCredentials& credentials)
{
    std::string error;
    std::unique_ptr<SaslClient> made = makeSaslClient(mechanism, credentials, error);
    EXPECT_TRUE(made) << error;
    EXPECT_EQ(error, "");
    return made;
}

// RFC 7677's example exchange, user "user", password "pencil".
const std::string SCRAM_NONCE = "rOprNGfwEbeRWgbNEkqO";
const std::string SCRAM_CLIENT_FIRST = "biwsbj11c2VyLHI9ck9wck5HZndFYmVSV2diTkVrcU8=";
const std::string SCRAM_SERVER_FIRST =
    "cj1yT3ByTkdmd0ViZVJXZ2JORWtxTyVodllEcFdVYTJSYVRDQWZ1eEZJbGopaE5sRiRrMCxzPVcyMlphSjBTTlk3c29Fc1VFamI2Z1E9PSxpPTQwOTY=";
const std::string SCRAM_CLIENT_FINAL =
    "Yz1iaXdzLHI9ck9wck5HZndFYmVSV2diTkVrcU8laHZZRHBXVWEyUmFUQ0FmdXhGSWxqKWhObEYkazAscD1kSHpiWmFwV0lrNGpVaE4rVXRlOXl0YWc5empmTUhnc3FtbWl6N0FuZFZRPQ==";
const std::string SCRAM_SERVER_FINAL = "dj02cnJpVFJCaTIzV3BSUi93dHVwK21NaFVaVW4vZEI1bkxUSlJzamw5NUc0PQ==";

// With the nonce fixed, the client's messages come out the same on every run and can be compared
// with the constants above. The public factory draws a new nonce each time, so it could not be
// tested this way.
std::unique_ptr<SaslClient> scramClient()
{
    std::string error;
    std::unique_ptr<SaslClient> made = makeScramClientWithNonce(password("user", "pencil"), SCRAM_NONCE, error);
    EXPECT_TRUE(made) << error;
    return made;
}

}

// Padding may be left off entirely, but where it is present it must be complete: "Zg" and "Zg=="
// both give "f", while "Zg=" and "Zg===" are refused. Blanks and line ends are refused too, so a
// caller has to strip them before decoding.
TEST(SaslBase64, DecodesPaddedUnpaddedAndRefusesBrokenText)
{
    struct Case {
        std::string text;
        bool valid;
        // Compared only when valid is true. A value with a zero byte needs the s suffix, because a
        // plain literal would end at that byte.
        std::string bytes;
    };
    const Case cases[] = {
        {"", true, ""},
        {"Zg==", true, "f"},
        {"Zm8=", true, "fo"},
        {"Zm9v", true, "foo"},
        {"Zm9vYg==", true, "foob"},
        {"Zm9vYmE=", true, "fooba"},
        {"Zm9vYmFy", true, "foobar"},
        {"Zg", true, "f"},
        {"Zm8", true, "fo"},
        {"AAE=", true, "\0\1"s},
        {"Z", false, ""},
        {"Zg=", false, ""},
        {"Zg===", false, ""},
        {"=", false, ""},
        {"Zm=v", false, ""},
        {"Zm9v YmFy", false, ""},
        {"Zm9v\n", false, ""},
        {"Zm9v!", false, ""},
    };
    for (const Case& c : cases) {
        std::optional<std::string> decoded = base64Decode(c.text);
        EXPECT_EQ(decoded.has_value(), c.valid) << c.text;
        // Both conditions are needed: a refusal that was not expected leaves no value to
        // dereference, and the check above has already reported it.
        if (decoded && c.valid) {
            EXPECT_EQ(*decoded, c.bytes) << c.text;
        }
        // The encoder writes padding, so an unpadded input cannot come back unchanged: "Zg" has 2
        // characters and decodes to "f", which encodes to the 4 characters of "Zg==". The size
        // test leaves such rows out.
        if (c.valid && c.text.size() % 4 == 0) {
            EXPECT_EQ(base64Encode(c.bytes), c.text);
        }
    }
}

TEST(SaslNames, LookUpIgnoresCaseAndRoundTrips)
{
    // Listed by hand: a mechanism added to the enum has its name checked here only once it is
    // added to this array as well.
    const SaslMechanism all[] = {SaslMechanism::Plain,       SaslMechanism::Login,   SaslMechanism::CramMd5,
                                 SaslMechanism::ScramSha256, SaslMechanism::XOAuth2, SaslMechanism::OAuthBearer};
    for (SaslMechanism m : all)
        EXPECT_EQ(findSaslMechanism(saslMechanismName(m)), m) << saslMechanismName(m);
    EXPECT_EQ(findSaslMechanism("scram-sha-256"), SaslMechanism::ScramSha256);
    EXPECT_EQ(findSaslMechanism("Cram-Md5"), SaslMechanism::CramMd5);
    EXPECT_EQ(findSaslMechanism("SCRAM-SHA-1"), std::nullopt);
    // Apart from case the match is exact. The trailing space is not trimmed, so whoever cuts names
    // out of a server's line must do it cleanly.
    EXPECT_EQ(findSaslMechanism("PLAIN "), std::nullopt);
    EXPECT_EQ(findSaslMechanism(""), std::nullopt);
}

TEST(SaslPlain, SendsTheExamplesOfItsRfcInOneInitialResponse)
{
    std::unique_ptr<SaslClient> tim = client(SaslMechanism::Plain, password("tim", "tanstaaftanstaaf"));
    ASSERT_TRUE(tim->hasInitialResponse());
    EXPECT_EQ(tim->initialResponse(), "AHRpbQB0YW5zdGFhZnRhbnN0YWFm");
    // PLAIN gives the client nothing to verify about the server, so the server's success reply is
    // accepted as it stands. SCRAM has an error to report at the same point until the server's
    // signature has been checked.
    EXPECT_EQ(tim->successError(), "");

    SaslCredentials kurt = password("Kurt", "xipj3plmq");
    // PLAIN sends the identity to act as, then the user name, then the password, with zero bytes
    // between them. Here Kurt signs on with his own password to act as Ursel.
    kurt.authorizationId = "Ursel";
    EXPECT_EQ(client(SaslMechanism::Plain, kurt)->initialResponse(), "VXJzZWwAS3VydAB4aXBqM3BsbXE=");
}

TEST(SaslPlain, AnswersAnEmptyChallengeWhenNoInitialResponseWasSent)
{
    // IMAP without SASL-IR: "AUTHENTICATE PLAIN", then "+ " from the server.
    std::unique_ptr<SaslClient> tim = client(SaslMechanism::Plain, password("tim", "tanstaaftanstaaf"));
    // initialResponse() was not called, so the single PLAIN message is still unsent and goes out
    // as the answer to the first challenge.
    SaslStep step = tim->step("");
    EXPECT_EQ(step.error, "");
    EXPECT_EQ(step.response, "AHRpbQB0YW5zdGFhZnRhbnN0YWFm");

    // The one message has been used up. A further challenge is answered with "*", the line that
    // cancels an exchange, and the step counts as failed.
    SaslStep extra = tim->step("");
    EXPECT_TRUE(extra.failed());
    EXPECT_EQ(extra.response, "*");
}

TEST(SaslLogin, AnswersUserThenPasswordAndNoMore)
{
    std::unique_ptr<SaslClient> login = client(SaslMechanism::Login, password("tim", "tanstaaf"));
    EXPECT_FALSE(login->hasInitialResponse());
    EXPECT_EQ(login->initialResponse(), "");
    // This challenge still carries its CR LF and the next one does not; step() takes both, so
    // callers need not trim the server's line.
    EXPECT_EQ(login->step("VXNlcm5hbWU6\r\n").response, base64Encode("tim"));
    EXPECT_EQ(login->step("UGFzc3dvcmQ6").response, base64Encode("tanstaaf"));
    // The same challenge text as in the step before, yet now it fails. The client goes by how many
    // answers it has given, not by the prompt alone, so a server that keeps asking does not get
    // the password twice.
    SaslStep third = login->step("UGFzc3dvcmQ6");
    EXPECT_EQ(third.response, "*");
    EXPECT_NE(third.error.find("LOGIN"), std::string::npos) << third.error;
}

TEST(SaslCramMd5, AnswersTheExampleOfItsRfc)
{
    std::unique_ptr<SaslClient> tim = client(SaslMechanism::CramMd5, password("tim", "tanstaaftanstaaf"));
    // The server has to speak first, because the answer is a digest computed over its challenge.
    EXPECT_FALSE(tim->hasInitialResponse());
    SaslStep step = tim->step("PDE4OTYuNjk3MTcwOTUyQHBvc3RvZmZpY2UucmVzdG9uLm1jaS5uZXQ+");
    EXPECT_EQ(step.error, "");
    EXPECT_EQ(step.response, "dGltIGI5MTNhNjAyYzdlZGE3YTQ5NWI0ZTZlNzMzNGQzODkw");
}

TEST(SaslCramMd5, RefusesAnEmptyOrUndecodableChallenge)
{
    // The empty text is valid base64 for no bytes, as the decoder test shows, so it needs a
    // refusal of its own: there would be nothing from the server to compute the digest over.
    for (const char* challenge : {"", "not base64!"}) {
        SaslStep step = client(SaslMechanism::CramMd5, password("tim", "tanstaaftanstaaf"))->step(challenge);
        EXPECT_EQ(step.response, "*") << challenge;
        EXPECT_TRUE(step.failed()) << challenge;
    }
}

TEST(SaslScram, RunsTheExampleExchangeOfItsRfcAndVerifiesTheServer)
{
    std::unique_ptr<SaslClient> scram = scramClient();
    EXPECT_EQ(scram->initialResponse(), SCRAM_CLIENT_FIRST);
    SaslStep final = scram->step(SCRAM_SERVER_FIRST);
    EXPECT_EQ(final.error, "");
    EXPECT_EQ(final.response, SCRAM_CLIENT_FINAL);
    // The client has sent its proof, but the server has not yet shown that it knows the password
    // too. A success reply arriving now must not be believed, which is why successError() has a
    // text at this point.
    EXPECT_FALSE(scram->serverVerified());
    EXPECT_NE(scram->successError(), "");

    // The server's signature matches. The step has neither a response nor an error, and from here
    // on a success reply is acceptable.
    SaslStep last = scram->step(SCRAM_SERVER_FINAL);
    EXPECT_EQ(last.error, "");
    EXPECT_EQ(last.response, "");
    EXPECT_TRUE(scram->serverVerified());
    EXPECT_EQ(scram->successError(), "");
}

TEST(SaslScram, FailsOnAForgedOrMissingServerSignature)
{
    struct Case {
        const char* what;
        std::string serverFinal;
    };
    // The first row changes the leading 6 to 7, base64 values 58 and 59, which differ in a single
    // bit. The second drops the last four characters: 40 remain and decode cleanly to 30 bytes
    // instead of 32, so a comparison over just the bytes received would wrongly accept it.
    const Case cases[] = {
        {"one bit changed", base64Encode("v=7rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4=")},
        {"cut short", base64Encode("v=6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl9")},
        {"no signature", base64Encode("x=whatever")},
        {"signature not base64", base64Encode("v=!!!!")},
    };
    for (const Case& c : cases) {
        std::unique_ptr<SaslClient> scram = scramClient();
        scram->initialResponse();
        // The exchange must be right up to here; otherwise the failure below could come from an
        // earlier step and would say nothing about the signature.
        ASSERT_EQ(scram->step(SCRAM_SERVER_FIRST).response, SCRAM_CLIENT_FINAL);
        SaslStep last = scram->step(c.serverFinal);
        EXPECT_EQ(last.response, "*") << c.what;
        EXPECT_NE(last.error.find("did not prove"), std::string::npos) << c.what << ": " << last.error;
        EXPECT_FALSE(scram->serverVerified()) << c.what;
        // A failed check is final: even if the server then reports success, the caller still gets
        // an error.
        EXPECT_NE(scram->successError(), "") << c.what;
    }
}

TEST(SaslScram, ReportsTheServersErrorInItsWords)
{
    std::unique_ptr<SaslClient> scram = scramClient();
    scram->initialResponse();
    scram->step(SCRAM_SERVER_FIRST);
    // The final message may carry an error field in place of the signature. The server's own word
    // for it ends up in the error text, not the "did not prove" wording used for a bad signature.
    SaslStep last = scram->step("ZT1pbnZhbGlkLXByb29m");
    EXPECT_EQ(last.response, "*");
    EXPECT_EQ(last.error, "the server refused the SCRAM-SHA-256 sign-on: invalid-proof");
    EXPECT_FALSE(scram->serverVerified());
}

TEST(SaslScram, RefusesABadServerFirstMessage)
{
    // A valid server nonce starts with the client's own nonce and adds characters to it. This
    // nonce and the salt below are good, so a row that uses them fails for the one part it spoils.
    const std::string nonce = "r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0";
    const std::string salt = "s=W22ZaJ0SNY7soEsUEjb6gQ==";
    struct Case {
        const char* what;
        std::string serverFirst;
        const char* words;
    };
    // Sending back only our nonce is refused, since the server added nothing of its own. The count
    // 99999999999 does not fit in 32 bits, so it must not wrap round to a plausible number, and
    // "4k" must not be read as 4. An m= field announces an extension the client has to understand,
    // so the client gives up when it meets one.
    const Case cases[] = {
        {"nonce not ours", "r=someoneElsesNonce," + salt + ",i=4096", "nonce"},
        {"nonce not extended", "r=" + SCRAM_NONCE + "," + salt + ",i=4096", "nonce"},
        {"no salt", nonce + ",i=4096", "incomplete"},
        {"salt not base64", nonce + ",s=***,i=4096", "salt"},
        {"no iteration count", nonce + "," + salt, "incomplete"},
        {"zero iterations", nonce + "," + salt + ",i=0", "iteration"},
        {"too many iterations", nonce + "," + salt + ",i=99999999999", "iteration"},
        {"iterations not a number", nonce + "," + salt + ",i=4k", "iteration"},
        {"mandatory extension", "m=ext," + nonce + "," + salt + ",i=4096", "extension"},
        {"server error", "e=unknown-user", "unknown-user"},
    };
    for (const Case& c : cases) {
        std::unique_ptr<SaslClient> scram = scramClient();
        scram->initialResponse();
        SaslStep step = scram->step(base64Encode(c.serverFirst));
        EXPECT_EQ(step.response, "*") << c.what;
        // Only a telling word is looked for, so the sentences may be reworded as long as they
        // still name the part at fault.
        EXPECT_NE(step.error.find(c.words), std::string::npos) << c.what << ": " << step.error;
    }
}

TEST(SaslScram, EscapesNamesAndDrawsAFreshNonce)
{
    // Commas separate the fields of a SCRAM message and "=" starts an escape, so names carry them
    // as =2C and =3D: "a,b=c" becomes "a=2Cb=3Dc". Replacing the commas first and the equals signs
    // afterwards would spoil this by turning =2C into =3D2C.
    SaslCredentials odd = password("a,b=c", "pencil");
    odd.authorizationId = "x=y";
    std::string error;
    std::unique_ptr<SaslClient> named = makeScramClientWithNonce(odd, "fixed", error);
    EXPECT_EQ(*base64Decode(named->initialResponse()), "n,a=x=3Dy,n=a=2Cb=3Dc,r=fixed");

    // Two clients with the same credentials from the public factory: whatever differs between
    // their first messages can only be the nonce.
    std::string first = *base64Decode(client(SaslMechanism::ScramSha256, password("user", "pencil"))->initialResponse());
    std::string second = *base64Decode(client(SaslMechanism::ScramSha256, password("user", "pencil"))->initialResponse());
    ASSERT_TRUE(first.starts_with("n,,n=user,r=")) << first;
    // The prefix has 12 characters, so the message must have at least 36, leaving 24 or more for
    // the nonce.
    EXPECT_GE(first.size(), std::string("n,,n=user,r=").size() + 24);
    EXPECT_NE(first, second);
}

TEST(SaslOAuth, SendsTheDocumentedPayloads)
{
    // Google's own example of an XOAUTH2 initial response.
    std::unique_ptr<SaslClient> xoauth2 =
        client(SaslMechanism::XOAuth2, token("someuser@example.com", "ya29.vF9dft4qmTc2Nvb3RlckBhdHRhdmlzdGEuY29tCg"));
    EXPECT_EQ(xoauth2->initialResponse(),
              "dXNlcj1zb21ldXNlckBleGFtcGxlLmNvbQFhdXRoPUJlYXJlciB5YTI5LnZGOWRmdDRxbVRjMk52YjNSbGNrQmhkSFJoZG1semRHRXVZMjl0Q2cBAQ==");

    // The token itself ends in "==" and must go into the payload unchanged, before the whole is
    // encoded once more.
    SaslCredentials bearer = token("user@example.com", "vF9cgp9ukTm0Tke4GwvpMkbGQlbcfiqTRwF06fJb==");
    bearer.host = "server.example.com";
    bearer.port = 143;
    EXPECT_EQ(client(SaslMechanism::OAuthBearer, bearer)->initialResponse(),
              "bixhPXVzZXJAZXhhbXBsZS5jb20sAWhvc3Q9c2VydmVyLmV4YW1wbGUuY29tAXBvcnQ9MTQzAWF1dGg9QmVhcmVyIHZGOWRmdDRxbVRjMk52YjNSbGNrQmhiSFJoZG1semRHRXVZMjl0Q2c9PQEB");

    // Without a host and port their fields are left out altogether, not sent empty.
    bearer.host.clear();
    bearer.port = 0;
    // The literal is split after \x01 because the "a" of "auth" is a hex digit and would otherwise
    // be taken into the escape.
    EXPECT_EQ(*base64Decode(client(SaslMechanism::OAuthBearer, bearer)->initialResponse()),
              "n,a=user@example.com,\x01" "auth=Bearer vF9cgp9ukTm0Tke4GwvpMkbGQlbcfiqTRwF06fJb==\x01\x01");
}

TEST(SaslOAuth, AnswersTheErrorChallengeAndFails)
{
    struct Case {
        SaslMechanism mechanism;
        std::string challenge;
        std::string response;
        std::string error;
    };
    // A server that refuses a token first sends a challenge with the reason and waits for an
    // answer before it ends the exchange. That answer is empty for XOAUTH2 and AQ== for
    // OAUTHBEARER. The last row's challenge is not JSON: the sign-on still fails in the same way,
    // only without a status in the text.
    const Case cases[] = {
        {SaslMechanism::XOAuth2,
         "eyJzdGF0dXMiOiI0MDEiLCJzY2hlbWVzIjoiYmVhcmVyIiwic2NvcGUiOiJodHRwczovL21haWwuZ29vZ2xlLmNvbS8ifQ==", "",
         "the server refused the OAuth token (status 401)"},
        {SaslMechanism::OAuthBearer,
         "eyJzdGF0dXMiOiJpbnZhbGlkX3Rva2VuIiwic2NvcGUiOiJleGFtcGxlX3Njb3BlIiwib3BlbmlkLWNvbmZpZ3VyYXRpb24iOiJodHRwczovL2V4YW1wbGUuY29tLy53ZWxsLWtub3duL29wZW5pZC1jb25maWd1cmF0aW9uIn0=",
         "AQ==", "the server refused the OAuth token (status invalid_token)"},
        {SaslMechanism::XOAuth2, base64Encode("not json"), "", "the server refused the OAuth token"},
    };
    for (const Case& c : cases) {
        std::unique_ptr<SaslClient> oauth = client(c.mechanism, token("someone@example.com", "ya29.token"));
        oauth->initialResponse();
        SaslStep step = oauth->step(c.challenge);
        EXPECT_EQ(step.response, c.response) << saslMechanismName(c.mechanism);
        EXPECT_EQ(step.error, c.error);
        // The step has failed although its response is not "*". A caller must therefore look at
        // failed() and still send the response, so that the server can finish.
        EXPECT_TRUE(step.failed());
        EXPECT_EQ(oauth->step("").response, "*");
    }
}

TEST(SaslCredentialsCheck, RefusesWhatAMechanismCannotCarryWithoutShowingIt)
{
    struct Case {
        SaslMechanism mechanism;
        SaslCredentials credentials;
        const char* words;
    };
    // The byte \1 separates the fields of an OAuth payload, so a token containing it would break
    // into extra fields.
    const std::string secret = "s3cr\1t";
    // Each refusal guards the message format: PLAIN separates its parts with zero bytes, the OAuth
    // mechanisms with \1, and a bearer token may not contain a space. The last row shows that a
    // password is not used in place of a missing token.
    const Case cases[] = {
        {SaslMechanism::Plain, password("", "pw"), "user name"},
        {SaslMechanism::Plain, password("tim", ""), "password"},
        {SaslMechanism::Plain, password("tim", "a\0b"s), "password"},
        {SaslMechanism::Plain, password("t\0m"s, "pw"), "user name"},
        {SaslMechanism::Login, password("tim", ""), "password"},
        {SaslMechanism::CramMd5, password("tim", ""), "password"},
        {SaslMechanism::ScramSha256, password("tim", ""), "password"},
        {SaslMechanism::XOAuth2, token("tim", ""), "token"},
        {SaslMechanism::XOAuth2, token("tim", secret), "token"},
        {SaslMechanism::OAuthBearer, token("tim", "tok en"), "token"},
        {SaslMechanism::XOAuth2, token("tim\1auth=x", "token"), "user name"},
        {SaslMechanism::OAuthBearer, password("tim", "only a password"), "token"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(makeSaslClient(c.mechanism, c.credentials, error), nullptr) << saslMechanismName(c.mechanism);
        EXPECT_NE(error.find(c.words), std::string::npos) << error;
        // Error texts may end up in logs or on a screen, so they name the unusable field but must
        // not quote its value.
        EXPECT_EQ(error.find(secret), std::string::npos) << error;
        // An empty password has to be skipped: find() reports an empty text at position 0 of any
        // string, which would look like a leak.
        if (!c.credentials.password.empty()) {
            EXPECT_EQ(error.find(c.credentials.password), std::string::npos) << error;
        }
    }
}

TEST(SaslCapabilities, ParsesTheMechanismListsServersSend)
{
    struct Case {
        std::string text;
        std::vector<std::string> names;
    };
    // Names come out in upper case, without repeats, in the order of first appearance. A leading
    // "=" is dropped; it is left over from the "AUTH=LOGIN" spelling. Well-formed names the client
    // cannot use, such as GSSAPI, stay in the list. "B@D" has a character that no mechanism name
    // may contain, and the last name of that row has 25 characters where SASL allows 20.
    const Case cases[] = {
        {"PLAIN LOGIN", {"PLAIN", "LOGIN"}},
        {" PLAIN  LOGIN CRAM-MD5\r\n", {"PLAIN", "LOGIN", "CRAM-MD5"}},
        {"=LOGIN PLAIN", {"LOGIN", "PLAIN"}},
        {"plain scram-sha-256 Xoauth2", {"PLAIN", "SCRAM-SHA-256", "XOAUTH2"}},
        {"PLAIN\tOAUTHBEARER", {"PLAIN", "OAUTHBEARER"}},
        {"PLAIN PLAIN login", {"PLAIN", "LOGIN"}},
        {"GSSAPI SCRAM-SHA-256-PLUS NTLM", {"GSSAPI", "SCRAM-SHA-256-PLUS", "NTLM"}},
        {"PLAIN B@D A-NAME-LONGER-THAN-TWENTY", {"PLAIN"}},
        {"", {}},
        {"   ", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseSaslMechanismList(c.text), c.names) << '"' << c.text << '"';
}

TEST(SaslChoice, TakesTheStrongestOfferedMechanismThatFits)
{
    const SaslCredentials withPassword = password("tim", "pw");
    const SaslCredentials withToken = token("tim", "tok");
    const std::optional<SaslMechanism> none;
    struct Case {
        std::string offered;
        bool useToken;
        bool encrypted;
        std::optional<SaslMechanism> chosen;
        const char* words;
    };
    // The server's order does not count: "LOGIN PLAIN" gives PLAIN. On an unencrypted connection
    // PLAIN, LOGIN and the OAuth mechanisms are ruled out because they would send the secret
    // readable, so a password goes by SCRAM-SHA-256 or CRAM-MD5 or not at all. The kind of
    // credential also limits the choice: with a token, an offer of "PLAIN SCRAM-SHA-256" ends in
    // an error.
    const Case cases[] = {
        {"PLAIN LOGIN CRAM-MD5 SCRAM-SHA-256", false, false, SaslMechanism::ScramSha256, ""},
        {"PLAIN LOGIN CRAM-MD5", false, false, SaslMechanism::CramMd5, ""},
        {"LOGIN PLAIN", false, true, SaslMechanism::Plain, ""},
        {"LOGIN", false, true, SaslMechanism::Login, ""},
        {"LOGIN PLAIN", false, false, none, "unencrypted"},
        {"XOAUTH2 OAUTHBEARER", false, true, none, "no authentication mechanism for a password"},
        {"scram-sha-256 plain", false, true, SaslMechanism::ScramSha256, ""},
        {"XOAUTH2 OAUTHBEARER PLAIN SCRAM-SHA-256", true, true, SaslMechanism::OAuthBearer, ""},
        {"XOAUTH2 PLAIN", true, true, SaslMechanism::XOAuth2, ""},
        {"XOAUTH2 OAUTHBEARER", true, false, none, "unencrypted"},
        {"PLAIN SCRAM-SHA-256", true, true, none, "no authentication mechanism for an OAuth token"},
        {"GSSAPI NTLM", false, true, none, "no authentication mechanism"},
        {"", false, true, none, "offers no authentication"},
    };
    for (const Case& c : cases) {
        SaslChoice choice =
            chooseSaslMechanism(parseSaslMechanismList(c.offered), c.useToken ? withToken : withPassword, c.encrypted);
        EXPECT_EQ(choice.mechanism, c.chosen) << c.offered << (c.encrypted ? " (encrypted)" : " (clear)");
        EXPECT_NE(choice.error.find(c.words), std::string::npos) << c.offered << ": " << choice.error;
        // Either a mechanism or an error is set, not both and not neither, so callers may test
        // whichever they like.
        EXPECT_EQ(choice.mechanism.has_value(), choice.error.empty());
    }
}

TEST(SaslTrace, HidesCredentialsAndNothingElse)
{
    struct Case {
        std::string line;
        std::string traced;
    };
    // The mechanism stays readable and what follows it is replaced. In "AUTH PLAIN dXNl..." the
    // two kept words and their spaces take 11 characters, and the mark goes in after them. The
    // IMAP form has a tag in front, so three words are kept. Without an argument the line passes
    // unchanged, and its line end is preserved either way.
    const Case commands[] = {
        {"AUTH PLAIN dXNlcgB1c2VyAHBhc3M=", "AUTH PLAIN <hidden>"},
        {"AUTH PLAIN dXNlcgB1c2VyAHBhc3M=\r\n", "AUTH PLAIN <hidden>\r\n"},
        {"auth xoauth2 dXNlcj1zb21ldXNlcg==", "auth xoauth2 <hidden>"},
        {"AUTH PLAIN =", "AUTH PLAIN <hidden>"},
        {"AUTH LOGIN", "AUTH LOGIN"},
        {"AUTH CRAM-MD5\r\n", "AUTH CRAM-MD5\r\n"},
        {"A1 AUTHENTICATE PLAIN dXNlcgB1c2VyAHBhc3M=", "A1 AUTHENTICATE PLAIN <hidden>"},
        {"A1 AUTHENTICATE CRAM-MD5", "A1 AUTHENTICATE CRAM-MD5"},
        {"EHLO client.example.com", "EHLO client.example.com"},
    };
    for (const Case& c : commands)
        EXPECT_EQ(traceAuthCommand(c.line), c.traced) << c.line;

    // A continuation line has no command word, so its whole text is hidden. Only the cancelling
    // "*" and an empty line are shown, as they hold no credential.
    const Case continuations[] = {
        {"dGltIGI5MTNhNjAyYzdlZGE3YTQ5NWI0ZTZlNzMzNGQzODkw", "<hidden>"},
        {"dGlt\r\n", "<hidden>\r\n"},
        {"", ""},
        {"\r\n", "\r\n"},
        {"*", "*"},
    };
    for (const Case& c : continuations)
        EXPECT_EQ(traceAuthContinuation(c.line), c.traced) << c.line;

    // Everything after the kept words is hidden, not just the next word, because a POP3 password
    // may contain spaces.
    EXPECT_EQ(traceHidingAfterWords("PASS secret words\r\n", 1), "PASS <hidden>\r\n");
    // The kept word reaches the end of the text, at position 4 of 4, so there is nothing to hide
    // and no mark is added.
    EXPECT_EQ(traceHidingAfterWords("PASS", 1), "PASS");
    EXPECT_EQ(traceHidingAfterWords("USER tim", 2), "USER tim");
}

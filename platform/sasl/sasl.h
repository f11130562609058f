#pragma once
// SASL sign-on, client side: PLAIN (RFC 4616), LOGIN (the de-facto
// "Username:"/"Password:" exchange), CRAM-MD5 (RFC 2195), SCRAM-SHA-256
// (RFC 5802, RFC 7677; no channel binding), XOAUTH2 (Google's and
// Microsoft's form) and OAUTHBEARER (RFC 7628), for SMTP AUTH (RFC 4954),
// POP3 AUTH (RFC 5034) and IMAP AUTHENTICATE (RFC 3501, SASL-IR RFC 4959).
//
// The layer knows nothing of the protocols beyond the wire form they share,
// which it handles for the caller:
// - Every response it returns is a complete line body, ready to send after
//   the command or as a continuation line (the caller adds CR LF):
//   base64, "=" for an empty initial response (all three protocols spell it
//   so), an empty string for an empty continuation, "*" to cancel.
// - Every challenge it takes is the text after "334 " (SMTP) or "+ "
//   (POP3, IMAP), still in base64; surrounding blanks and CR LF are ignored,
//   an empty text is an empty challenge.
// - The caller never sees a decoded secret, and no error text contains one.
//   Error texts are plain words, ready to show.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class SaslMechanism { Plain, Login, CramMd5, ScramSha256, XOAuth2, OAuthBearer };

// The name servers advertise and the AUTH command carries: "PLAIN",
// "LOGIN", "CRAM-MD5", "SCRAM-SHA-256", "XOAUTH2", "OAUTHBEARER".
const char* saslMechanismName(SaslMechanism mechanism);

// The mechanism a name stands for, case ignored; nullopt for any other name.
std::optional<SaslMechanism> findSaslMechanism(std::string_view name);

// What a client signs on with. The password mechanisms use user and
// password; XOAUTH2 and OAUTHBEARER use user and token. authorizationId,
// when not empty, asks to act as another identity (PLAIN, SCRAM-SHA-256,
// OAUTHBEARER's a= is always the user). host and port are the server as the
// user named it, which OAUTHBEARER reports to the server (either may be
// left out: empty, 0).
struct SaslCredentials {
    std::string user;
    std::string password;
    std::string token;
    std::string authorizationId;
    std::string host;
    int port = 0;
};

// One answer of the client. The caller sends response as it is (it may be
// empty: an empty line). When error is not empty the sign-on has failed,
// whatever the server answers next: response is then "*" (the exchange is
// cancelled) or the empty answer OAuth mechanisms owe the server after its
// error challenge, and error says why in words.
struct SaslStep {
    std::string response;
    std::string error;
    bool failed() const { return !error.empty(); }
};

// One sign-on exchange. Not shared between threads; one client per attempt.
class SaslClient {
public:
    virtual ~SaslClient() = default;
    SaslClient(const SaslClient&) = delete;
    SaslClient& operator=(const SaslClient&) = delete;

    SaslMechanism mechanism() const { return mechanism_; }

    // Whether the mechanism speaks first (PLAIN, SCRAM-SHA-256, XOAUTH2,
    // OAUTHBEARER); LOGIN and CRAM-MD5 wait for the server's challenge.
    bool hasInitialResponse() const;

    // The client's first message in wire form, to send with the command:
    // "AUTH PLAIN <it>" (SMTP, POP3) or "a AUTHENTICATE PLAIN <it>" (IMAP with
    // SASL-IR). Empty when the mechanism has none. Ask for it at most once,
    // before the first step. A caller that may not send it with the command
    // (IMAP without SASL-IR) leaves it, and the first step then answers the
    // server's empty challenge with it.
    std::string initialResponse();

    // Answers the server's challenge (the base64 text, see above).
    SaslStep step(std::string_view challenge);

    // After the server reported success: empty when the success may be
    // trusted, otherwise words why not: a SCRAM-SHA-256 server that never
    // proved it knows the password is not the server it claims to be.
    std::string successError() const;

    // Whether the server proved it knows the password (SCRAM-SHA-256 after a
    // matching server signature); false for every other mechanism.
    bool serverVerified() const { return serverVerified_; }

protected:
    explicit SaslClient(SaslMechanism mechanism) : mechanism_(mechanism) {}

    // What a mechanism does, on decoded bytes; the wire form is done above.
    enum class Action { Send, SendThenFail, Cancel };
    struct Answer {
        Action action = Action::Send;
        std::string message;
        std::string error;
    };
    static Answer send(std::string message) { return {Action::Send, std::move(message), {}}; }
    static Answer cancel(std::string why) { return {Action::Cancel, {}, std::move(why)}; }
    static Answer sendThenFail(std::string message, std::string why)
    {
        return {Action::SendThenFail, std::move(message), std::move(why)};
    }

    // The first message of a mechanism that speaks first.
    virtual std::string firstMessage() { return {}; }
    virtual Answer answer(std::string_view challenge) = 0;
    virtual bool provesServer() const { return false; }

    bool serverVerified_ = false;

private:
    SaslMechanism mechanism_;
    bool firstSent_ = false;
};

// A client for mechanism, or nullptr with words in error when the
// credentials do not fit it (no password or token, a character the
// mechanism cannot carry).
std::unique_ptr<SaslClient> makeSaslClient(SaslMechanism mechanism, const SaslCredentials& credentials,
                                           std::string& error);

// Tests: a SCRAM-SHA-256 client whose nonce is the given one instead of a random one.
std::unique_ptr<SaslClient> makeScramClientWithNonce(const SaslCredentials& credentials, std::string nonce,
                                                     std::string& error);

// The mechanism names in the text after "AUTH" of an EHLO line ("250-AUTH
// PLAIN LOGIN", also the old "250-AUTH=LOGIN PLAIN") or after "SASL" of a
// POP3 CAPA line: upper case, in the server's order, each once; anything
// that is not a mechanism name is left out.
std::vector<std::string> parseSaslMechanismList(std::string_view text);

// The automatic choice: the strongest offered mechanism that fits the
// credentials. A token chooses OAUTHBEARER, else XOAUTH2; a password
// SCRAM-SHA-256, then CRAM-MD5, then PLAIN, then LOGIN. What shows a secret
// or a token to whoever reads the connection (PLAIN, LOGIN, XOAUTH2,
// OAUTHBEARER) is chosen only when the caller says the channel is
// encrypted. Without a choice, error says why (a user's explicit choice of
// a mechanism is the caller's business and not checked here).
struct SaslChoice {
    std::optional<SaslMechanism> mechanism;
    std::string error;
};
SaslChoice chooseSaslMechanism(const std::vector<std::string>& offered, const SaslCredentials& credentials,
                               bool encrypted);

// Trace forms with the credentials replaced by HIDDEN_IN_TRACE:
// - an AUTH or AUTHENTICATE command (IMAP's tag in front is kept): its
//   initial response hidden, "AUTH PLAIN dXNlcgB1c2VyAHBhc3M=" ->
//   "AUTH PLAIN <hidden>"; without one the line is unchanged;
// - a client's continuation line: "<hidden>", except an empty line and the
//   cancel "*", which show nothing;
// - the general form, for commands such as POP3's "PASS secret": the first
//   keptWords words kept, whatever follows them hidden.
// A trailing CR LF is kept.
constexpr const char* HIDDEN_IN_TRACE = "<hidden>";
std::string traceAuthCommand(std::string_view line);
std::string traceAuthContinuation(std::string_view line);
std::string traceHidingAfterWords(std::string_view line, int keptWords);

#pragma once
// The mechanisms behind makeSaslClient, one maker per file. Inside the layer only.
#include "platform/sasl/sasl.h"

std::unique_ptr<SaslClient> makePlainClient(const SaslCredentials& credentials, std::string& error);
std::unique_ptr<SaslClient> makeLoginClient(const SaslCredentials& credentials, std::string& error);
std::unique_ptr<SaslClient> makeCramMd5Client(const SaslCredentials& credentials, std::string& error);
std::unique_ptr<SaslClient> makeOAuthClient(SaslMechanism mechanism, const SaslCredentials& credentials,
                                            std::string& error);

// Checks shared by the makers; each returns false with words in error.
bool requirePassword(SaslMechanism mechanism, const SaslCredentials& credentials, std::string& error);
// Whether text holds none of the characters in forbidden; what names the
// field in the error ("the user name").
bool carries(SaslMechanism mechanism, std::string_view text, std::string_view forbidden, const char* what,
             std::string& error);

// A name inside a GS2 header or a SCRAM message (RFC 5802): ',' and '=' escaped.
std::string escapeSaslName(std::string_view name);

// Server text for an error message: printable ASCII only, cut at a length a
// status line can show.
std::string serverWords(std::string_view text);

// The secrets a mechanism keeps, wiped when the client goes.
struct KeptSecret {
    std::string value;
    explicit KeptSecret(std::string text) : value(std::move(text)) {}
    KeptSecret(const KeptSecret&) = delete;
    KeptSecret& operator=(const KeptSecret&) = delete;
    ~KeptSecret();
};

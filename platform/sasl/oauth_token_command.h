#pragma once
// The OAuth 2 access token, from a command the user configures (a helper
// that refreshes and prints the token, such as "oauth2l fetch ..." or
// "pass show mail/token"). The command runs through /bin/sh -c, in a
// process group of its own, with standard input from /dev/null and its
// standard error thrown away: a program that draws on the terminal cannot
// let it write there, and what it prints may hold secrets. The first line
// of its standard output is the token. Safe to call from any thread.
#include <chrono>
#include <string>

// The longest token line read; a longer one fails rather than being cut.
constexpr size_t OAUTH_TOKEN_MAX = 16 * 1024;
// How long the command may take; then it is killed, with what it started.
constexpr std::chrono::milliseconds OAUTH_TOKEN_COMMAND_LIMIT{60'000};

// Either the token (without CR LF) or, when error is not empty, no token and
// words why: "the OAuth token command failed with exit status 2", "the OAuth
// token command printed no token", "the OAuth token command did not finish
// within 60 seconds". A command that printed a token and then failed gives
// no token.
struct OAuthToken {
    std::string token;
    std::string error;
};

OAuthToken runOAuthTokenCommand(const std::string& command,
                                std::chrono::milliseconds limit = OAUTH_TOKEN_COMMAND_LIMIT);

#pragma once
// Folder names on the IMAP wire: modified UTF-7 (RFC 3501 section 5.1.3),
// as a quoted string.
#include <optional>
#include <string>
#include <string_view>

// The name as the server knows it: printable ASCII as itself ("&" as "&-"),
// every run of other characters as UTF-16 in modified base64 between "&"
// and "-". nullopt for a name that is not valid UTF-8 or holds a control
// character.
std::optional<std::string> modifiedUtf7(std::string_view utf8);

// A quoted string ("..." with \ and " escaped); nullopt when the text holds
// CR, LF or NUL, which no quoted string may carry.
std::optional<std::string> quotedImapString(std::string_view text);

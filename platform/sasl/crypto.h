#pragma once
// The primitives the mechanisms are built on, from OpenSSL's libcrypto.
// Byte strings are std::string. Inside the layer only.
#include <optional>
#include <string>
#include <string_view>

std::string base64Encode(std::string_view bytes);

// Standard alphabet; missing padding is tolerated (some servers leave it
// out), anything else that is not base64 gives nullopt. No blanks inside.
std::optional<std::string> base64Decode(std::string_view text);

std::string hmacMd5(std::string_view key, std::string_view data);
std::string hmacSha256(std::string_view key, std::string_view data);
std::string sha256(std::string_view data);
// PBKDF2 with HMAC-SHA-256, one SHA-256 output long.
std::string pbkdf2Sha256(std::string_view password, std::string_view salt, int iterations);
// Cryptographically random bytes; nullopt when the generator fails.
std::optional<std::string> randomBytes(size_t count);

std::string lowerHex(std::string_view bytes);
// Whether a and b are equal, in a time that does not depend on where they differ.
bool sameBytes(std::string_view a, std::string_view b);
// Overwrites a string that held a secret before it is freed.
void wipe(std::string& secret);

/*
 * Wraps libcrypto so that the mechanisms deal in std::string and see failure as a value. A typical
 * wrapper sizes a buffer, calls OpenSSL and keeps the length it reports. base64Decode and
 * randomBytes report failure as nullopt; the encoder, the digests and the key derivation return an
 * empty string, which a caller has to tell from a real result.
 */
#include "platform/sasl/crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>

namespace {

const unsigned char* bytesOf(std::string_view text)
{
    return reinterpret_cast<const unsigned char*>(text.data());
}

bool isBase64Letter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// EVP_Q_mac fails only when the provider is missing or out of memory; an
// empty result then makes the mechanism fail instead of signing garbage.
std::string hmac(const char* digest, std::string_view key, std::string_view data)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    size_t length = 0;
    if (!EVP_Q_mac(nullptr, "HMAC", nullptr, digest, nullptr, key.data(), key.size(), bytesOf(data), data.size(),
                   out, sizeof out, &length))
        return {};
    return std::string(reinterpret_cast<char*>(out), length);
}

}

std::string base64Encode(std::string_view bytes)
{
    // Keeps both lengths within a 32-bit int: the largest input allowed, 1610612730 bytes, encodes
    // to 2147483640 characters.
    if (bytes.size() > INT_MAX / 4 * 3 - 3)
        return {};
    // One byte more for the NUL that EVP_EncodeBlock writes: 5 bytes need 4 * 2 + 1 = 9, and the
    // resize to the returned 8 drops it.
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytesOf(bytes),
                                 static_cast<int>(bytes.size()));
    text.resize(static_cast<size_t>(length));
    return text;
}

std::optional<std::string> base64Decode(std::string_view text)
{
    // EVP_DecodeBlock counts padding as decoded zero bytes and skips blanks
    // at either end: check the form here and take the padding off after.
    size_t letters = text.size();
    // Takes off two '=' at most; a third stays among the letters and is refused by the loop below.
    while (letters > 0 && text.size() - letters < 2 && text[letters - 1] == '=')
        --letters;
    for (size_t i = 0; i < letters; ++i) {
        if (!isBase64Letter(text[i]))
            return std::nullopt;
    }
    size_t padding = text.size() - letters;
    // A single letter left over holds 6 bits, less than a byte, so that length is refused. Padding
    // may be absent but not partial: "QQ" and "QQ==" pass, "QQ=" does not.
    if (letters % 4 == 1 || (padding > 0 && (letters + padding) % 4 != 0) || letters > INT_MAX / 2)
        return std::nullopt;
    std::string padded(text.substr(0, letters));
    // "QQ" gets 2 '=', decodes to 3 bytes and loses the 2 extra zeros, leaving the single byte
    // "A".
    size_t missing = (4 - letters % 4) % 4;
    padded.append(missing, '=');
    std::string bytes(padded.size() / 4 * 3, '\0');
    int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()), bytesOf(padded),
                                 static_cast<int>(padded.size()));
    if (length < 0 || static_cast<size_t>(length) < missing)
        return std::nullopt;
    bytes.resize(static_cast<size_t>(length) - missing);
    return bytes;
}

std::string hmacMd5(std::string_view key, std::string_view data)
{
    return hmac("MD5", key, data);
}

std::string hmacSha256(std::string_view key, std::string_view data)
{
    return hmac("SHA256", key, data);
}

std::string sha256(std::string_view data)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    size_t length = 0;
    if (!EVP_Q_digest(nullptr, "SHA256", nullptr, data.data(), data.size(), out, &length))
        return {};
    return std::string(reinterpret_cast<char*>(out), length);
}

std::string pbkdf2Sha256(std::string_view password, std::string_view salt, int iterations)
{
    std::string out(32, '\0');
    if (password.size() > INT_MAX || salt.size() > INT_MAX ||
        !PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), bytesOf(salt),
                           static_cast<int>(salt.size()), iterations, EVP_sha256(), static_cast<int>(out.size()),
                           reinterpret_cast<unsigned char*>(out.data())))
        return {};
    return out;
}

std::optional<std::string> randomBytes(size_t count)
{
    std::string out(count, '\0');
    if (count > INT_MAX || RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1)
        return std::nullopt;
    return out;
}

std::string lowerHex(std::string_view bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (char c : bytes) {
        // With a signed char, 0xAF would be negative and index before digits; as 175 it gives 10
        // and 15, "af".
        auto b = static_cast<unsigned char>(c);
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

// CRYPTO_memcmp reads the same count from both, so lengths are compared first, and a difference in
// length does show in the time.
bool sameBytes(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

void wipe(std::string& secret)
{
    // A plain memset could be optimised away before the string is freed. The overwrite has to come
    // before clear, which sets the size to 0.
    OPENSSL_cleanse(secret.data(), secret.size());
    secret.clear();
}

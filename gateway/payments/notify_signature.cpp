/*
 * Signs and checks payment notifications: both directions build the same HMAC through mac(), one
 * turning it into hex text, the other comparing it with the hex it was given.
 */
#include "notify_signature.h"
#include "../auth/key_file.h"

#include <sodium.h>

namespace kestrel::gw {

namespace {

void mac(const QByteArray& key, long long timestamp, const std::string& body,
         unsigned char out[crypto_auth_hmacsha256_BYTES])
{
    // The newline keeps the timestamp's digits apart from the body. Without it, timestamp 12 with
    // body "3x" would hash the same bytes as timestamp 123 with body "x".
    const std::string head = std::to_string(timestamp) + "\n";
    crypto_auth_hmacsha256_state state;
    crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char*>(key.constData()), size_t(key.size()));
    crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(head.data()), head.size());
    crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(body.data()), body.size());
    crypto_auth_hmacsha256_final(&state, out);
}

}  // namespace

std::string signNotification(const QByteArray& key, long long timestamp, const std::string& body)
{
    unsigned char out[crypto_auth_hmacsha256_BYTES];
    mac(key, timestamp, body, out);
    // Two hex digits per byte plus the terminating NUL that sodium_bin2hex writes: 65 chars for 32
    // bytes.
    char hex[2 * sizeof out + 1];
    sodium_bin2hex(hex, sizeof hex, out, sizeof out);
    return hex;
}

bool verifyNotification(const QByteArray& key, long long timestamp, const std::string& body,
                        const std::string& signatureHex)
{
    unsigned char expected[crypto_auth_hmacsha256_BYTES];
    mac(key, timestamp, body, expected);
    return macMatchesHex(expected, signatureHex);
}

}  // namespace kestrel::gw

/*
 * Signs a path together with its expiry time and checks such signatures, both through the one hmac
 * helper, so the two sides cannot drift apart. verify does not compare the expiry with the clock:
 * a matching signature says nothing about whether the time has passed.
 */
#include "url_signer.h"

#include "../auth/key_file.h"

#include <sodium.h>

namespace kestrel::gw {

namespace {

void hmac(const QByteArray& key, const std::string& path, qint64 expires,
          unsigned char out[crypto_auth_hmacsha256_BYTES])
{
    // The newline keeps the parts apart: without it "/a1" with 5 and "/a" with 15 would sign the
    // same text.
    const std::string message = path + "\n" + std::to_string(expires);
    crypto_auth_hmacsha256_state state;
    crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char*>(key.constData()), size_t(key.size()));
    crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(message.data()), message.size());
    crypto_auth_hmacsha256_final(&state, out);
}

}  // namespace

UrlSigner::UrlSigner(QByteArray key) : key_(std::move(key))
{
    // sodium_init returns 1 when it has already run, so only a negative result is a failure.
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium could not be initialised");
}

std::string UrlSigner::sign(const std::string& path, qint64 expires) const
{
    unsigned char mac[crypto_auth_hmacsha256_BYTES];
    hmac(key_, path, expires, mac);
    // 32 bytes give 64 hex digits, plus one place for the closing NUL.
    char hex[2 * sizeof mac + 1];
    sodium_bin2hex(hex, sizeof hex, mac, sizeof mac);
    return hex;
}

bool UrlSigner::verify(const std::string& path, qint64 expires, const std::string& signatureHex) const
{
    unsigned char expected[crypto_auth_hmacsha256_BYTES];
    hmac(key_, path, expires, expected);
    return macMatchesHex(expected, signatureHex);
}

QByteArray UrlSigner::loadOrCreateKey(const QString& path, QString* error)
{
    return loadOrCreateKeyFile(path, error);
}

}  // namespace kestrel::gw

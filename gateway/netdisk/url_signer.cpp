#include "url_signer.h"

#include <QFile>
#include <sodium.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrel::gw {

namespace {

constexpr int kKeyBytes = 32;

void hmac(const QByteArray &key, const std::string &path, qint64 expires, unsigned char out[crypto_auth_hmacsha256_BYTES])
{
    const std::string message = path + "\n" + std::to_string(expires);
    crypto_auth_hmacsha256_state state;
    crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char *>(key.constData()), size_t(key.size()));
    crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char *>(message.data()), message.size());
    crypto_auth_hmacsha256_final(&state, out);
}

} // namespace

UrlSigner::UrlSigner(QByteArray key) : key_(std::move(key))
{
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium could not be initialised");
}

std::string UrlSigner::sign(const std::string &path, qint64 expires) const
{
    unsigned char mac[crypto_auth_hmacsha256_BYTES];
    hmac(key_, path, expires, mac);
    char hex[2 * sizeof mac + 1];
    sodium_bin2hex(hex, sizeof hex, mac, sizeof mac);
    return hex;
}

bool UrlSigner::verify(const std::string &path, qint64 expires, const std::string &signatureHex) const
{
    unsigned char given[crypto_auth_hmacsha256_BYTES];
    size_t length = 0;
    if (signatureHex.size() != 2 * sizeof given
        || sodium_hex2bin(given, sizeof given, signatureHex.data(), signatureHex.size(), nullptr, &length, nullptr) != 0
        || length != sizeof given)
        return false;
    unsigned char expected[crypto_auth_hmacsha256_BYTES];
    hmac(key_, path, expires, expected);
    return sodium_memcmp(given, expected, sizeof given) == 0;
}

QByteArray UrlSigner::loadOrCreateKey(const QString &path, QString *error)
{
    if (sodium_init() < 0)
        return {};
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        unsigned char key[kKeyBytes];
        randombytes_buf(key, sizeof key);
        const bool written = ::write(fd, key, sizeof key) == ssize_t(sizeof key) && ::fsync(fd) == 0;
        ::close(fd);
        sodium_memzero(key, sizeof key);
        if (!written) {
            ::unlink(native.constData());
            if (error)
                *error = QStringLiteral("cannot write the signing key file ") + path;
            return {};
        }
    }
    // Made just now, or by an earlier start (or another process starting
    // at the same moment, which may still be writing it).
    for (int attempt = 0; attempt < 50; ++attempt) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray key = file.read(kKeyBytes + 1);
            if (key.size() == kKeyBytes)
                return key;
        }
        ::usleep(20000);
    }
    if (error)
        *error = QStringLiteral("the signing key file %1 must hold exactly %2 bytes").arg(path).arg(kKeyBytes);
    return {};
}

} // namespace kestrel::gw

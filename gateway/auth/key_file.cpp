/*
 * Gets a 32-byte secret from a file, creating it on first use, and compares hex signatures with a
 * computed MAC. Creation and reading are separate steps: whichever process wins the creation, all
 * of them then read the key back from the file.
 */
#include "key_file.h"

#include <QFile>
#include <sodium.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrel::gw {

namespace {

constexpr int kKeyBytes = 32;

}  // namespace

QByteArray loadOrCreateKeyFile(const QString& path, QString* error)
{
    if (sodium_init() < 0)
        return {};
    const QByteArray native = QFile::encodeName(path);
    // O_EXCL lets exactly one process create the file. The others get an error here and fall
    // through to the reading loop.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        unsigned char key[kKeyBytes];
        randombytes_buf(key, sizeof key);
        // A short write or failed sync removes the file again, so a truncated key is not left for
        // later starts.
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
        // Fifty tries 20 ms apart give another process about a second to finish writing.
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            // One byte more than needed is requested, so that a longer file shows up as 33 bytes
            // and is refused.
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

bool macMatchesHex(const unsigned char (&expected)[32], const std::string& signatureHex)
{
    unsigned char given[crypto_auth_hmacsha256_BYTES];
    size_t length = 0;
    // The length is checked first: 32 bytes need exactly 64 hex digits.
    if (signatureHex.size() != 2 * sizeof given ||
        sodium_hex2bin(given, sizeof given, signatureHex.data(), signatureHex.size(), nullptr, &length, nullptr) != 0 ||
        length != sizeof given)
        return false;
    return sodium_memcmp(given, expected, sizeof given) == 0;
}

}  // namespace kestrel::gw

/*
 * Makes and checks the gateway's secrets and identifiers with libsodium. Passwords go through slow
 * salted Argon2id, while access tokens, being random already, get a plain SHA-256. Functions that
 * call libsodium pass through ensureSodium first, so callers need no set-up step of their own.
 */
#include "credentials.h"

#include <sodium.h>

#include <QByteArray>
#include <QRegularExpression>
#include <mutex>
#include <stdexcept>

namespace kestrel::gw {

namespace {

constexpr unsigned long long kOpsLimit = 2;        // t = 2
constexpr size_t kMemLimit = 64u * 1024u * 1024u;  // 64 MiB (>= 19 MiB)

void ensureSodium()
{
    static std::once_flag once;
    // If the lambda throws, the flag stays unset and the next caller tries again.
    std::call_once(once, [] {
        if (sodium_init() < 0)
            throw std::runtime_error("libsodium could not be initialised");
    });
}

QString hexOf(const unsigned char* bytes, size_t n)
{
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bytes), qsizetype(n)).toHex());
}

}  // namespace

QString hashPassword(const QString& password)
{
    ensureSodium();
    const QByteArray pw = password.toUtf8();
    // The text written here carries its own salt and cost settings, so verification needs no other
    // data and old hashes still verify after the limits change.
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str_alg(out, pw.constData(), size_t(pw.size()), kOpsLimit, kMemLimit,
                              crypto_pwhash_ALG_ARGON2ID13) != 0)
        throw std::runtime_error("password hashing ran out of memory");
    return QString::fromLatin1(out);
}

bool verifyPassword(const QString& storedHash, const QString& password)
{
    ensureSodium();
    const QByteArray hash = storedHash.toLatin1();
    const QByteArray pw = password.toUtf8();
    // The verifier expects a terminated string that fits its fixed buffer, terminator included;
    // anything longer cannot be one of our hashes.
    if (hash.isEmpty() || hash.size() >= crypto_pwhash_STRBYTES)
        return false;
    return crypto_pwhash_str_verify(hash.constData(), pw.constData(), size_t(pw.size())) == 0;
}

const QString& decoyPasswordHash()
{
    // Made once, on first use, and shared afterwards; that first call pays for a full hash on top.
    static const QString decoy = [] {
        ensureSodium();
        unsigned char random[16];
        randombytes_buf(random, sizeof random);
        return hashPassword(hexOf(random, sizeof random));
    }();
    return decoy;
}

QString newAccessToken()
{
    ensureSodium();
    unsigned char bytes[32];
    randombytes_buf(bytes, sizeof bytes);
    // 32 bytes become 43 characters, plus one for the terminator.
    char out[sodium_base64_ENCODED_LEN(32, sodium_base64_VARIANT_URLSAFE_NO_PADDING)];
    sodium_bin2base64(out, sizeof out, bytes, sizeof bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    sodium_memzero(bytes, sizeof bytes);
    return QString::fromLatin1(out);
}

QString tokenHash(const QString& token)
{
    // Unsalted, unlike hashPassword: the same token has to give the same 64 hex digits every time.
    ensureSodium();
    const QByteArray raw = token.toUtf8();
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(raw.constData()),
                       static_cast<unsigned long long>(raw.size()));
    return hexOf(digest, sizeof digest);
}

QString randomId(const QString& prefix)
{
    ensureSodium();
    unsigned char bytes[12];
    randombytes_buf(bytes, sizeof bytes);
    return prefix + hexOf(bytes, sizeof bytes);
}

QString randomTicketNumber()
{
    ensureSodium();
    unsigned char bytes[5];
    randombytes_buf(bytes, sizeof bytes);
    return QStringLiteral("TK") + hexOf(bytes, sizeof bytes).toUpper();
}

bool validAccountName(const QString& name)
{
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("[a-zA-Z0-9_]{3,32}")));
    return pattern.match(name).hasMatch();
}

QString bearerToken(const std::string& header)
{
    const QString value = QString::fromUtf8(header).trimmed();
    // Trimming has already cut a bare "Bearer " down to six characters, so it ends here as empty.
    // "bearer  abc" passes and yields "abc".
    if (value.size() < 7 || !value.startsWith(QLatin1String("Bearer "), Qt::CaseInsensitive))
        return {};
    return value.mid(7).trimmed();
}

}  // namespace kestrel::gw

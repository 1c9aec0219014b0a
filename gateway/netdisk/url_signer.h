#pragma once

#include <QByteArray>
#include <QString>
#include <string>

namespace kestrel::gw {

// Short-lived download addresses of the netdisk file host: an HMAC-SHA256
// over the path and the expiry time, with a key only the gateways know.
class UrlSigner {
public:
    explicit UrlSigner(QByteArray key);

    // Hex signature of "path\nexpires" (expires in seconds since the epoch).
    std::string sign(const std::string& path, qint64 expires) const;
    // Constant-time check of a hex signature.
    bool verify(const std::string& path, qint64 expires, const std::string& signatureHex) const;

    // The key file's 32 random bytes, made (mode 0600) when it does not exist
    // yet; processes starting together agree on one. Empty on failure.
    static QByteArray loadOrCreateKey(const QString& path, QString* error);

private:
    QByteArray key_;
};

}  // namespace kestrel::gw

#pragma once
// What a downloaded installer must carry beyond its SHA-256. The digest comes
// from the same gateway answer as the address, so whoever controls that
// answer controls both; a signature by the release key, which never sits on
// the gateway, does not move with them.
#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrel {

struct ReleaseTrust {
    // Raw Ed25519 keys. None: a build without a release key, where the digest
    // alone decides. Any: only an installer one of them signed is kept.
    std::vector<std::string> publicKeys;
    std::optional<QString> signature;  // Base64, as the release answer gives it
    QString platform = QStringLiteral("windows");
    QString runningVersion;  // a signed release must be newer than this
};

// The keys and version built into this client, with the answer's signature.
ReleaseTrust releaseTrustOfThisBuild(std::optional<QString> signature);

// Checks one installer as it streams past.
class ReleaseSignatureCheck {
public:
    explicit ReleaseSignatureCheck(const ReleaseTrust& trust);
    ~ReleaseSignatureCheck();
    ReleaseSignatureCheck(const ReleaseSignatureCheck&) = delete;
    ReleaseSignatureCheck& operator=(const ReleaseSignatureCheck&) = delete;

    // Refuses, before a byte is fetched, what no signature could make good:
    // throws StateError for a signed build offered a release that is not newer.
    void checkVersion(const std::optional<QString>& version) const;
    void add(const QByteArray& chunk);
    // Throws FormatError("安装包签名无效。") unless the bytes added were signed
    // for `version`; always passes in a build without keys.
    void verify(const std::optional<QString>& version) const;

private:
    struct Digest;
    ReleaseTrust m_trust;
    std::unique_ptr<Digest> m_digest;  // only in a build with keys
};

}  // namespace kestrel

/*
 * Ties an installer to the release keys built into the client. releaseTrustOfThisBuild collects
 * keys, signature and running version; a ReleaseSignatureCheck then takes checkVersion before the
 * download, add for the chunks in order, and verify at the end. Without keys no digest is created,
 * and these three steps do nothing.
 */
#include "update/release_trust.h"

#include "model/errors.h"
#include "update/version.h"

#include "build_settings.h"

#include <release_signature.h>

namespace kestrel {

struct ReleaseSignatureCheck::Digest {
    release::ReleaseDigest state;
};

ReleaseTrust releaseTrustOfThisBuild(std::optional<QString> signature)
{
    ReleaseTrust trust;
    // The setting is checked when the build is configured; a broken one here
    // means no installer can pass, never that any can.
    const auto keys = release::parsePublicKeys(build::releasePublicKeys);
    // The fallback list must not be empty, because an empty list is what switches the check off.
    if (keys)
        trust.publicKeys = *keys;
    else
        trust.publicKeys = {std::string()};
    trust.signature = std::move(signature);
    trust.runningVersion = QString::fromUtf8(build::clientVersion);
    return trust;
}

ReleaseSignatureCheck::ReleaseSignatureCheck(const ReleaseTrust& trust) : m_trust(trust)
{
    if (!trust.publicKeys.empty())
        m_digest = std::make_unique<Digest>();
}

// Defined here, where Digest is a complete type, as the unique_ptr needs that to delete it.
ReleaseSignatureCheck::~ReleaseSignatureCheck() = default;

void ReleaseSignatureCheck::checkVersion(const std::optional<QString>& version) const
{
    if (!m_digest)
        return;
    // A missing version is refused too. A client running 0.10.0 also refuses an offer of 0.10.0,
    // so a validly signed old release cannot be put back.
    if (!version || !isNewerVersion(*version, m_trust.runningVersion))
        throw StateError(QStringLiteral("该版本不比当前版本新，不会安装。"));
}

void ReleaseSignatureCheck::add(const QByteArray& chunk)
{
    if (m_digest)
        m_digest->state.add(chunk.constData(), std::size_t(chunk.size()));
}

void ReleaseSignatureCheck::verify(const std::optional<QString>& version) const
{
    if (!m_digest)
        return;
    // A missing signature or version makes this false before either is dereferenced. Version and
    // platform are passed in along with the bytes, so a signature made for another release does
    // not fit.
    const bool good = m_trust.signature && version &&
                      m_digest->state.verify(m_trust.signature->toStdString(), version->toStdString(),
                                             m_trust.platform.toStdString(), m_trust.publicKeys);
    // Shown as it stands after the dialog's "更新失败：".
    if (!good)
        throw FormatError(QStringLiteral("安装包签名无效。"));
}

}  // namespace kestrel

/*
 * Scans a folder for client installers, picks the highest version and publishes it in the catalog
 * with its digest and optional signature. Nothing is published when no file name matches or the
 * chosen file cannot be read, and an unchanged release is not published again.
 */
#include "demo_release.h"

#include "../storage/storage.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QVersionNumber>

namespace kestrel::gw::demo {

namespace {

// Hashes the file as a stream and returns lowercase hex. An empty string means it could not be
// read, since even an empty file has a digest.
QString fileDigest(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return {};
    return QString::fromLatin1(hash.result().toHex());
}

}  // namespace

std::optional<QString> seedDemoRelease(Storage& storage, const QString& releasesDir)
{
    static const QRegularExpression name(
        QStringLiteral("^(?:kestrel-station-([0-9]+(?:\\.[0-9]+)*)-Linux\\.sh|kestrel-([0-9]+(?:\\.[0-9]+)*)\\.exe)$"));
    QString newestFile;
    QString newestText;
    QVersionNumber newest;
    const QDir dir(releasesDir);
    for (const QString& file : dir.entryList(QDir::Files)) {
        const auto match = name.match(file);
        if (!match.hasMatch())
            continue;
        const QString text = match.captured(1).isEmpty() ? match.captured(2) : match.captured(1);
        const QVersionNumber version = QVersionNumber::fromString(text);
        // Versions compare number by number, so 1.10.0 beats 1.9.0, which a text comparison would
        // reverse. On a tie the file listed first stays.
        if (newestFile.isEmpty() || version > newest) {
            newest = version;
            newestText = text;
            newestFile = file;
        }
    }
    if (newestFile.isEmpty())
        return std::nullopt;
    const QString digest = fileDigest(dir.filePath(newestFile));
    if (digest.isEmpty())
        return std::nullopt;

    // Signed by scripts/run.sh with the demo's release key, when it made one.
    QString signature;
    QFile sig(dir.filePath(newestFile + QStringLiteral(".sig")));
    if (sig.open(QIODevice::ReadOnly))
        signature = QString::fromLatin1(sig.read(4096)).trimmed();

    CatalogStore& catalog = storage.catalog();
    const QString url = QStringLiteral("/releases/") + newestFile;
    const auto current = catalog.latestRelease(QStringLiteral("windows"));
    // The signature is compared too, so a .sig file added later leads to a new publication. The
    // notes are not, so editing only their text publishes nothing.
    if (current && current->version == newestText && current->sha256 == digest && current->releaseUrl == url &&
        current->signature == signature)
        return newestText;
    ReleaseRecord release;
    release.version = newestText;
    release.releaseUrl = url;
    release.sha256 = digest;
    release.signature = signature;
    release.notes = QStringLiteral("演示更新：下载经过 HTTPS 与 SHA-256 校验，安装后客户端自动重启。");
    catalog.publishRelease(release);
    return newestText;
}

}  // namespace kestrel::gw::demo

/*
 * Builds and parses share addresses, and puts local files into the netdisk folder under a fresh
 * share. addNetdiskFile checks its input before it touches the disk, copies the file, hashes the
 * copy, and records the file and then the share in the store. The ids it draws fit the pattern
 * that parseShareAddress accepts, so an address built from a new share can be read back.
 */
#include "share_link.h"

#include "../storage/storage.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUrlQuery>

namespace kestrel::gw {

namespace {

constexpr qsizetype kMaxShareUrlChars = 2048;

QString randomText(int length)
{
    // 32 characters without l, o, 0 and 1, which are easily misread. bounded() excludes its upper
    // limit, so the minus one keeps the closing NUL from being drawn.
    static const char alphabet[] = "abcdefghijkmnpqrstuvwxyz23456789";
    QString out;
    for (int i = 0; i < length; ++i)
        out += QLatin1Char(alphabet[QRandomGenerator::system()->bounded(int(sizeof alphabet) - 1)]);
    return out;
}

}  // namespace

bool validShareHost(const QString& host)
{
    // Each label must begin and end with a letter or digit, so "-a.example", "a..b" and a trailing
    // dot all fail.
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        QStringLiteral("[A-Za-z0-9](?:[A-Za-z0-9-]{0,62}[A-Za-z0-9])?(?:\\.[A-Za-z0-9](?:[A-Za-z0-9-]{0,62}[A-Za-z0-9])?)*")));
    return host.size() <= 253 && pattern.match(host).hasMatch();
}

std::optional<ShareAddress> parseShareAddress(const QString& url, const QString& host)
{
    if (url.size() > kMaxShareUrlChars || !validShareHost(host))
        return std::nullopt;
    // Built on each call because the host varies. Escaping it makes its dots match only dots:
    // "a.b" must not accept "axb".
    const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("https://%1/s/([A-Za-z0-9]{4,64})(?:\\?([^\\s#]*))?")
                                                .arg(QRegularExpression::escape(host))),
        QRegularExpression::CaseInsensitiveOption);
    const auto match = pattern.match(url);
    if (!match.hasMatch())
        return std::nullopt;
    ShareAddress address{match.captured(1), {}};
    // Without a "?" the second group takes no part in the match, and the code stays empty.
    if (match.hasCaptured(2)) {
        const QUrlQuery query(match.captured(2));
        address.code = query.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded).trimmed();
    }
    return address;
}

QString shareAddress(const QString& host, const QString& shareId, const QString& code)
{
    QString out = QStringLiteral("https://%1/s/%2").arg(host, shareId);
    if (!code.isEmpty())
        out += QStringLiteral("?code=") + QString::fromLatin1(QUrl::toPercentEncoding(code));
    return out;
}

bool validAccessCode(const QString& code)
{
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9]{1,32}")));
    return pattern.match(code).hasMatch();
}

std::optional<NetdiskShare> addNetdiskFile(Storage& storage, const QString& netdiskRoot, const QString& path,
                                           const QString& code, QString* error)
{
    const QFileInfo info(path);
    if (!info.isFile()) {
        *error = QStringLiteral("no such file: ") + path;
        return std::nullopt;
    }
    if (!code.isEmpty() && !validAccessCode(code)) {
        *error = QStringLiteral("the code must be 1 to 32 letters or digits");
        return std::nullopt;
    }
    if (!QDir().mkpath(netdiskRoot)) {
        *error = QStringLiteral("cannot create ") + netdiskRoot;
        return std::nullopt;
    }
    const QString fileId = QStringLiteral("nd-") + randomText(16);
    const QString target = QDir(netdiskRoot).filePath(fileId);
    // QFile::copy does not overwrite, so an id that is already taken ends in an error and leaves
    // the older file alone.
    if (!QFile::copy(path, target)) {
        *error = QStringLiteral("cannot copy the file into ") + netdiskRoot;
        return std::nullopt;
    }
    // Size and digest are taken from the copy, not the source, so the record describes the bytes
    // kept even if the source changes meanwhile.
    QFile copy(target);
    if (!copy.open(QIODevice::ReadOnly)) {
        // No record exists yet, so the copy would be left behind with nothing pointing to it.
        QFile::remove(target);
        *error = QStringLiteral("cannot read ") + target;
        return std::nullopt;
    }
    QCryptographicHash sha(QCryptographicHash::Sha256);
    sha.addData(&copy);
    const qint64 bytes = copy.size();
    copy.close();
    NetdiskStore& netdisk = storage.netdisk();
    // The file goes in before the share, which refers to it by file id.
    netdisk.addFile({fileId, info.fileName(), bytes, QString::fromLatin1(sha.result().toHex()), fileId});
    NetdiskShare share{randomText(12), code.isEmpty() ? randomText(4) : code, fileId, false};
    netdisk.addShare(share);
    return share;
}

}  // namespace kestrel::gw

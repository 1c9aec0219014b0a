/*
 * Turns an admin request into a checked release record, or throws a 400. readRelease parses the
 * JSON body, tests the fields one after another, then hands the record to checkOwnRelease. That
 * step acts only on addresses under this gateway's own /releases/: it hashes the file on disk,
 * compares the result with the given digest and may fill in a signature found beside the file. The
 * final test for a missing signature therefore has to come after it.
 */
#include "release_rules.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>
#include <release_signature.h>

namespace kestrel::gw {

namespace {

bool isHex64(const QString& text)
{
    // Anchored at both ends, so 63 or 65 digits, or 64 followed by a newline, do not match.
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("[0-9A-Fa-f]{64}")));
    return pattern.match(text).hasMatch();
}

// The file's SHA-256 and its signature digest, in one read.
struct FileDigests {
    QString sha256;
    release::ReleaseDigest signed_;
};

std::optional<FileDigests> digestsOf(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    FileDigests out;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray chunk;
    // An empty chunk means either end of file or a read failure; the error check after the loop
    // keeps a half-read file from yielding digests.
    while (!(chunk = file.read(256 * 1024)).isEmpty()) {
        hash.addData(chunk);
        out.signed_.add(chunk.constData(), std::size_t(chunk.size()));
    }
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    out.sha256 = QString::fromLatin1(hash.result().toHex());
    return out;
}

QString readSignatureFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // A missing file and an empty one give the same empty text, which the caller takes as no
    // signature. The cap bounds what an oversized file can cost.
    return QString::fromLatin1(file.read(4096)).trimmed();
}

bool isSignature(const QString& text)
{
    return release::decodeKeyText(text.toStdString(), release::kSignatureBytes).has_value();
}

bool sameOrigin(const QUrl& a, const QUrl& b)
{
    // port(443) fills in the HTTPS default, so an address without a port equals the same one with
    // :443.
    return a.scheme() == b.scheme() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
           a.port(443) == b.port(443);
}

// An address naming an installer this gateway serves ("/releases/NAME" on
// one of its own HTTPS origins): the file must be there and match, and its
// signature is the one given, else the .sig file beside it.
void checkOwnRelease(RouteContext& ctx, const httplib::Request& req, bool viaTls, const QUrl& url, ReleaseRecord& r)
{
    if (!url.path().startsWith(QLatin1String("/releases/")))
        return;
    QList<QUrl> own;
    if (!ctx.publicUrl.empty())
        own << QUrl(fromStd(ctx.publicUrl));
    if (ctx.tlsPort > 0 || viaTls)
        own << QUrl(fromStd(publicBase(ctx, req, viaTls, true)));
    const bool ours = std::any_of(own.begin(), own.end(), [&](const QUrl& base) { return sameOrigin(base, url); });
    if (!ours)
        return;
    const QString name = url.path().mid(QStringLiteral("/releases/").size());
    // With no slash and no leading dot allowed, a name such as "../x" is refused and the lookup
    // stays directly inside the releases folder.
    static const QRegularExpression safe(QStringLiteral("^[A-Za-z0-9_-][A-Za-z0-9._-]{0,127}$"));
    // The folder sits beside the media folder, not in it: a mediaRoot of /srv/media gives
    // /srv/releases.
    const QString root = QFileInfo(ctx.mediaRoot).dir().filePath(QStringLiteral("releases"));
    const QString file = QDir(root).filePath(name);
    if (!safe.match(name).hasMatch() || !QFileInfo(file).isFile())
        throw HttpFailure(400, "发布地址指向本站的安装包，但该文件不存在。");
    const auto digests = digestsOf(file);
    if (!digests || digests->sha256.compare(r.sha256, Qt::CaseInsensitive) != 0)
        throw HttpFailure(400, "安装包 SHA-256 校验值与本站的文件不一致。");
    if (r.signature.isEmpty()) {
        r.signature = readSignatureFile(file + QStringLiteral(".sig"));
        // Text that does not decode to a signature is dropped, not rejected, which leaves
        // readRelease to decide whether one was required.
        if (!isSignature(r.signature))
            r.signature.clear();
    }
    // Version and platform are verified together with the digest, so both must be final in the
    // record before this runs.
    if (!ctx.releasePublicKeys.empty() && !r.signature.isEmpty() &&
        !digests->signed_.verify(r.signature.toStdString(), r.version.toStdString(), r.platform.toStdString(),
                                 ctx.releasePublicKeys))
        throw HttpFailure(400, "安装包签名无效。");
}

}  // namespace

bool validReleaseVersion(const QString& version)
{
    // 0.10.50 passes; 1.2.3.4.5 and "1." do not. Nine digits still fit a signed 32-bit integer.
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{1,9}(\\.[0-9]{1,9}){0,3}")));
    return pattern.match(version).hasMatch();
}

bool validReleaseAddress(const QString& text)
{
    if (text.size() > 2048)
        return false;
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty() &&
           url.userInfo().isEmpty() && !text.contains(QLatin1Char('@')) && !text.contains(QLatin1Char(' '));
}

ReleaseRecord readRelease(RouteContext& ctx, const httplib::Request& req, bool viaTls)
{
    const Json body = parseJsonObject(req);
    ReleaseRecord r;
    r.version = optionalString(body, "version").trimmed();
    r.releaseUrl = optionalString(body, "release_url").trimmed();
    r.notes = optionalString(body, "notes").trimmed();
    r.sha256 = optionalString(body, "sha256").trimmed().toLower();
    r.signature = optionalString(body, "signature").trimmed();
    r.platform = optionalString(body, "platform").trimmed();
    if (r.platform.isEmpty())
        r.platform = QStringLiteral("windows");
    if (body.contains("mandatory") && !body["mandatory"].is_null()) {
        if (!body["mandatory"].is_boolean())
            throw HttpFailure(400, "mandatory 必须是 true 或 false。");
        r.mandatory = body["mandatory"].get<bool>();
    }

    const bool windows = r.platform == QLatin1String("windows");
    if (!windows && r.platform != QLatin1String("android"))
        throw HttpFailure(400, "发布平台只能是 windows 或 android。");
    // Counted in code points, so a character that takes two UTF-16 units counts once.
    if (r.notes.toUcs4().size() > kMaxReleaseNotes)
        throw HttpFailure(400, "更新说明不能超过 5000 个字符。");
    if (!validReleaseVersion(r.version))
        throw HttpFailure(400, "版本号格式不正确：请使用 1–4 段数字，例如 0.10.50。");
    if (!validReleaseAddress(r.releaseUrl))
        throw HttpFailure(400, "下载链接必须是完整的 HTTPS 地址。");
    if (windows) {
        // isHex64 also fails on empty text, which makes the digest obligatory here; the Android
        // branch tests for empty first.
        if (!isHex64(r.sha256))
            throw HttpFailure(400, "安装包 SHA-256 校验值必须是 64 位十六进制。");
        if (r.mandatory)
            throw HttpFailure(400, "Windows 更新不能设为强制更新。");
    } else if (!r.sha256.isEmpty() && !isHex64(r.sha256)) {
        throw HttpFailure(400, "安装包 SHA-256 校验值必须是 64 位十六进制。");
    }
    if (!r.signature.isEmpty() && !isSignature(r.signature))
        throw HttpFailure(400, "安装包签名必须是 Base64 编码的 Ed25519 签名。");
    checkOwnRelease(ctx, req, viaTls, QUrl(r.releaseUrl, QUrl::StrictMode), r);
    // A gateway told the release key takes no unsigned Windows release: its
    // clients would refuse it. An installer elsewhere is checked by them alone.
    if (windows && !ctx.releasePublicKeys.empty() && r.signature.isEmpty())
        throw HttpFailure(400, "缺少安装包签名。");
    return r;
}

}  // namespace kestrel::gw

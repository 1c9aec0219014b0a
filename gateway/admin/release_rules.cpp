#include "release_rules.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

namespace kestrel::gw {

namespace {

bool isHex64(const QString& text)
{
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("[0-9A-Fa-f]{64}")));
    return pattern.match(text).hasMatch();
}

QString fileSha256(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return {};
    return QString::fromLatin1(hash.result().toHex());
}

bool sameOrigin(const QUrl& a, const QUrl& b)
{
    return a.scheme() == b.scheme() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
           a.port(443) == b.port(443);
}

// An address naming an installer this gateway serves ("/releases/NAME" on
// one of its own HTTPS origins): the file must be there and match.
void checkOwnRelease(RouteContext& ctx, const httplib::Request& req, bool viaTls, const QUrl& url,
                     const QString& sha256)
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
    static const QRegularExpression safe(QStringLiteral("^[A-Za-z0-9_-][A-Za-z0-9._-]{0,127}$"));
    const QString root = QFileInfo(ctx.mediaRoot).dir().filePath(QStringLiteral("releases"));
    const QString file = QDir(root).filePath(name);
    if (!safe.match(name).hasMatch() || !QFileInfo(file).isFile())
        throw HttpFailure(400, "发布地址指向本站的安装包，但该文件不存在。");
    if (fileSha256(file).compare(sha256, Qt::CaseInsensitive) != 0)
        throw HttpFailure(400, "安装包 SHA-256 校验值与本站的文件不一致。");
}

}  // namespace

bool validReleaseVersion(const QString& version)
{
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
    if (r.notes.toUcs4().size() > kMaxReleaseNotes)
        throw HttpFailure(400, "更新说明不能超过 5000 个字符。");
    if (!validReleaseVersion(r.version))
        throw HttpFailure(400, "版本号格式不正确：请使用 1–4 段数字，例如 0.10.50。");
    if (!validReleaseAddress(r.releaseUrl))
        throw HttpFailure(400, "下载链接必须是完整的 HTTPS 地址。");
    if (windows) {
        if (!isHex64(r.sha256))
            throw HttpFailure(400, "安装包 SHA-256 校验值必须是 64 位十六进制。");
        if (r.mandatory)
            throw HttpFailure(400, "Windows 更新不能设为强制更新。");
    } else if (!r.sha256.isEmpty() && !isHex64(r.sha256)) {
        throw HttpFailure(400, "安装包 SHA-256 校验值必须是 64 位十六进制。");
    }
    checkOwnRelease(ctx, req, viaTls, QUrl(r.releaseUrl, QUrl::StrictMode), r.sha256);
    return r;
}

}  // namespace kestrel::gw

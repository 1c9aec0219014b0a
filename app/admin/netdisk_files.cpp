/*
 * Splits an object key into a share id and access code, asks ResourceAdmin about that share and
 * compares the answer with the stored entry. recheckNetdiskFile runs these steps in order, each
 * failure leaving as an exception, and recheckFailureNote turns such an exception into display
 * text.
 */
#include "admin/netdisk_files.h"
#include "admin/resource_admin.h"
#include "admin/resource_editor_state.h"
#include "downloads/download_failure.h"

#include <QByteArray>
#include <QRegularExpression>

namespace kestrel {

namespace {

const char kPrefix[] = "feijipan:";

}  // namespace

ShareOfKey shareOfObjectKey(const QString& objectKey)
{
    if (!objectKey.startsWith(QLatin1String(kPrefix)))
        throw EditorError(QStringLiteral("旧来源不支持网盘检测，请先更换分享链接。"));
    // sizeof counts the closing NUL, so the nine-character prefix gives 10 - 1 = 9 characters to
    // skip.
    QByteArray text = objectKey.mid(int(sizeof kPrefix) - 1).toLatin1();
    // Restores padding up to a multiple of four: ten characters gain two '='.
    while (text.size() % 4 != 0)
        text.append('=');
    const auto decoded =
        QByteArray::fromBase64Encoding(text, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        throw FormatError(QStringLiteral("Invalid Base64 in the object key"));
    const Json value = parseJson(*decoded);
    if (!value.is_array())
        throw FormatError(QStringLiteral("The object key does not hold a list"));
    // The third element only counts towards the length; its value is not read here.
    if (value.size() != 3)
        throw EditorError(QStringLiteral("分享关联无效，请重新添加链接。"));
    // The id becomes part of an address: letters and digits only.
    static const QRegularExpression id(QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9]{1,64}")));
    // The type test must come first, because get<std::string>() throws on a non-string.
    if (!value[0].is_string() || !id.match(qs(value[0].get<std::string>())).hasMatch())
        throw EditorError(QStringLiteral("分享关联无效，请重新添加链接。"));
    return {qs(value[0].get<std::string>()), value[1]};
}

QString shareAddress(const QString& host, const QString& shareId)
{
    return QStringLiteral("https://") + host + QStringLiteral("/s/") + shareId;
}

// entry and host are taken by value so they live in the coroutine across the co_await; admin is a
// reference and must outlive it.
QCoro::Task<void> recheckNetdiskFile(ResourceAdmin& admin, Json entry, QString host)
{
    // A missing key becomes empty text, which fails the prefix test in shareOfObjectKey before any
    // request is sent.
    const Json* key = entry.is_object() ? member(entry, "object_key") : nullptr;
    const ShareOfKey share = shareOfObjectKey(key ? textForm(*key) : QString());
    const Json answer = co_await admin.inspectShare(shareAddress(host, share.shareId), share.code);
    // A field absent on either side, or on both, counts as different.
    const auto same = [&](const char* name) {
        const auto a = answer.find(name);
        const auto b = entry.find(name);
        return a != answer.end() && b != entry.end() && *a == *b;
    };
    if (!(same("object_key") && same("bytes") && same("file_name")))
        throw EditorError(QStringLiteral("分享文件已变化，请移除旧关联并重新添加链接，不会自动替换商品文件。"));
}

QString recheckFailureNote(std::exception_ptr error)
{
    // The gateway names a share's failure at the start of its text.
    DownloadFailure failure = downloadFailureOf(error);
    // The text is consulted only when the exception itself gave no specific code.
    if (failure.code == FailureCode::Other)
        failure.code = failureCodeOfGatewayText(failure.detail);
    return failureText(failure);
}

}  // namespace kestrel

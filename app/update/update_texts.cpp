/*
 * Formats the update dialog's status texts and progress fraction from plain values, keeping no
 * state.
 */
#include "update/update_texts.h"

namespace kestrel {

namespace {
QString megabytes(qint64 bytes)
{
    // Binary megabytes with one decimal: 1572864 bytes give "1.5".
    return QString::number(double(bytes) / 1024.0 / 1024.0, 'f', 1);
}
}  // namespace

QString updateOfferStatus(const QString& version)
{
    return QStringLiteral("将下载并校验 v%1，随后自动安装和重启。").arg(version);
}

QString updateStatusLine(const QString& status, bool required, bool updating)
{
    if (required && !updating)
        return QStringLiteral("本次更新为必需更新。完成安装后才能继续获取资源。\n") + status;
    return status;
}

std::optional<double> updateProgress(qint64 received, qint64 total)
{
    // A total of 0 or -1 counts as unknown, which also keeps the division from zero. 50 of 200
    // bytes give 0.25.
    if (total <= 0)
        return std::nullopt;
    return double(received) / double(total);
}

QString updateDownloadStatus(qint64 received, qint64 total)
{
    if (total <= 0)
        return QStringLiteral("正在下载更新包…");
    return QStringLiteral("正在下载更新包：%1 / %2 MB").arg(megabytes(received), megabytes(total));
}

}  // namespace kestrel

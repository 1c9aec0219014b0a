#pragma once
// What the update dialog says at each step, from plain numbers.
#include <QString>
#include <optional>

namespace kestrel {

// "将下载并校验 v{version}，随后自动安装和重启。"
QString updateOfferStatus(const QString& version);
// The status line as shown: the mandatory notice goes first while nothing runs.
QString updateStatusLine(const QString& status, bool required, bool updating);

// Download progress: received / total, or nothing without a total.
std::optional<double> updateProgress(qint64 received, qint64 total);
// "正在下载更新包：{received MB} / {total MB} MB", or "正在下载更新包…" without a total.
QString updateDownloadStatus(qint64 received, qint64 total);

}  // namespace kestrel

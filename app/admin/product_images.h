#pragma once
// Pictures chosen for a resource: the check every chosen file passes, and
// the local copies of icon and cover. The file work runs off the UI thread.
#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

namespace kestrel {

// Exactly this many bytes is accepted.
inline constexpr qint64 kMaxProductImageBytes = 5242880;

// Fails (EditorError, the text shown as it is) unless `path` is a regular
// file named .png/.jpg/.jpeg/.webp/.gif of 1 to 5,242,880 bytes that starts
// with its format's signature. Blocking: call it off the UI thread.
void validateProductImageFile(const QString& path);

// "{prefix}-{ms}.{ext}", the extension as written after the path's last
// dot ("png" without one).
QString productImageCopyName(const QString& prefix, qint64 ms, const QString& path);

// Checks `path` and copies it into `{dataDir}/{folder}` (made when missing)
// as "{prefix}-{ms}.{ext}", a later millisecond when that name is taken;
// gives the copy's path.
QCoro::Task<QString> copyProductImage(QString path, QString dataDir, QString folder, QString prefix, qint64 ms);

// Checks every path in order; the first failure fails the whole choice.
QCoro::Task<void> validateProductImages(QStringList paths);

}  // namespace kestrel

/*
 * Creates a folder and, outside Windows, accepts it only as a real directory of this user with
 * mode 0700.
 */
#include "platform/private_folder.h"

#include <QDir>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kestrel {

bool makePrivateFolder(const QString& path, QString* error)
{
    auto fail = [error](const QString& text) {
        if (error)
            *error = text;
        return false;
    };
    // Also succeeds when the folder already exists, which is why owner and mode are checked
    // afterwards.
    if (!QDir().mkpath(path))
        return fail(QStringLiteral("无法创建文件夹 %1").arg(path));
#ifndef Q_OS_WIN
    // The per-user temporary folder of Windows needs none of this.
    const QByteArray native = QFile::encodeName(path);
    struct stat info {};
    // lstat does not follow a link, so a link to a directory fails S_ISDIR.
    if (::lstat(native.constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return fail(QStringLiteral("文件夹 %1 不是普通文件夹。").arg(path));
    if (info.st_uid != ::geteuid())
        return fail(QStringLiteral("文件夹 %1 属于其他用户。").arg(path));
    // Only the permission bits are compared: 0755 leads to chmod, 0700 skips it.
    if ((info.st_mode & 0777) != 0700 && ::chmod(native.constData(), 0700) != 0)
        return fail(QStringLiteral("无法限制文件夹 %1 的访问权限。").arg(path));
#endif
    return true;
}

}  // namespace kestrel

#include "downloads/local_paths.h"
#include "platform/platform.h"

#include <QDir>
#include <QFileInfo>

namespace kestrel {

QString desktopRoot()
{
    return Platform::current().desktopRoot();
}

QString exportRoot()
{
    return joinPath(desktopRoot(), QStringLiteral("已解压资源"));
}

QString joinPath(const QString& left, const QString& right)
{
    return Platform::current().joinPath(left, right);
}

QString safePathName(const QString& text)
{
    return Platform::sanitizeName(text).trimmed();
}

QString safeComponent(const QString& name, const QString& fallback)
{
    QString safe = Platform::sanitizeName(name);
    // Control characters cannot stand in a Windows name, and NUL cuts a path short.
    for (QChar& c : safe)
        if (c.unicode() < 0x20)
            c = u'_';
    if (safe.trimmed().isEmpty() || safe == QLatin1String(".") || safe == QLatin1String(".."))
        return fallback;
    return safe;
}

void removePaths(const QStringList& paths)
{
    for (const QString& path : paths) {
        const QFileInfo info(path);
        if (info.isDir() && !info.isSymLink())
            QDir(path).removeRecursively();
        else if (info.exists() || info.isSymLink())
            QFile::remove(path);
    }
}

QString fileSizeText(qint64 bytes)
{
    if (bytes > 1073741823)
        return QString::number(double(bytes) / 1073741824.0, 'f', 2) + QStringLiteral(" GB");
    if (bytes > 1048575)
        return QString::number(double(bytes) / 1048576.0, 'f', 1) + QStringLiteral(" MB");
    if (bytes < 1024)
        return QString::number(bytes) + QStringLiteral(" B");
    return QString::number(double(bytes) / 1024.0, 'f', 1) + QStringLiteral(" KB");
}

}  // namespace kestrel

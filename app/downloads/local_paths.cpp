#include "downloads/local_paths.h"
#include "platform/platform.h"

#include <QCryptographicHash>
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

namespace {

// Windows opens a device for these whatever the extension ("aux.txt",
// "COM1.7z.001"): the part before the first dot, trailing blanks ignored.
bool reservedDeviceName(const QString& name)
{
    const QString stem = name.section(u'.', 0, 0).trimmed().toUpper();
    static const QStringList plain = {QStringLiteral("CON"), QStringLiteral("PRN"), QStringLiteral("AUX"),
                                      QStringLiteral("NUL"), QStringLiteral("CONIN$"), QStringLiteral("CONOUT$")};
    if (plain.contains(stem))
        return true;
    if (stem.size() != 4 || !(stem.startsWith(QLatin1String("COM")) || stem.startsWith(QLatin1String("LPT"))))
        return false;
    const QChar digit = stem.at(3);
    return (digit >= u'0' && digit <= u'9') || digit == u'\u00B9' || digit == u'\u00B2' || digit == u'\u00B3';
}

// The longest tail from a dot that still reads as an extension (".7z.001",
// ".tar.gz"), kept when a long name is shortened.
QString extensionOf(const QString& name)
{
    constexpr int kMaxExtensionBytes = 32;
    QString best;
    for (qsizetype dot = name.indexOf(u'.', 1); dot > 0; dot = name.indexOf(u'.', dot + 1)) {
        const QString tail = name.mid(dot);
        if (tail.toUtf8().size() <= kMaxExtensionBytes) {
            best = tail;
            break;
        }
    }
    return best;
}

// `name` cut to at most `bytes` UTF-8 bytes, never inside a character.
QString leadingBytes(const QString& name, qsizetype bytes)
{
    qsizetype used = 0;
    qsizetype end = 0;
    while (end < name.size()) {
        const qsizetype step = name.at(end).isHighSurrogate() && end + 1 < name.size() ? 2 : 1;
        const qsizetype size = name.mid(end, step).toUtf8().size();
        if (used + size > bytes)
            break;
        used += size;
        end += step;
    }
    return name.left(end);
}

QString withoutTrailingDotsAndBlanks(QString name)
{
    while (!name.isEmpty() && (name.back() == u'.' || name.back().isSpace()))
        name.chop(1);
    return name;
}

}  // namespace

QString safeComponent(const QString& name, const QString& fallback)
{
    QString safe = Platform::sanitizeName(name);
    // Control characters cannot stand in a Windows name, and NUL cuts a path short.
    for (QChar& c : safe)
        if (c.unicode() < 0x20)
            c = u'_';
    // Windows drops trailing dots and blanks: "a." and "a" would be one file there.
    safe = withoutTrailingDotsAndBlanks(safe);
    if (safe.trimmed().isEmpty())
        return fallback;
    if (reservedDeviceName(safe))
        safe.prepend(u'_');
    if (safe.toUtf8().size() > kMaxComponentBytes) {
        // Shortened, keeping the extension; the digest keeps two long names
        // that share their beginning apart.
        const QString extension = extensionOf(safe);
        const QString mark = QStringLiteral("~") +
            QString::fromLatin1(QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha256).toHex().left(8));
        const qsizetype room = kMaxComponentBytes - extension.toUtf8().size() - mark.toUtf8().size();
        const QString stem = safe.left(safe.size() - extension.size());
        safe = withoutTrailingDotsAndBlanks(leadingBytes(stem, room)) + mark + extension;
    }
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

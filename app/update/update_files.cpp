/*
 * Builds the paths of a release download from its version and checks the form of its digest. Both
 * file names pass the version through the same tag, so a partial file and its installer share a
 * folder and differ only in the extension.
 */
#include "update/update_files.h"

#include "platform/platform.h"

#include <QRegularExpression>

namespace kestrel {

QString updateFileTag(const std::optional<QString>& version)
{
    QString tag = version.value_or(QStringLiteral("latest"));
    for (QChar& c : tag) {
        const char16_t u = c.unicode();
        const bool safe = (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u == '.' ||
                          u == '_' || u == '-';
        // Separators become "_" while dots stay: "1.2/../3" gives "1.2_.._3". A tag of dots alone
        // still follows the "kestrel-" prefix, so it is no folder reference.
        if (!safe)
            c = u'_';
    }
    return tag;
}

bool isReleaseDigest(const QString& digest)
{
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("[a-f0-9]{64}")));
    return pattern.match(digest).hasMatch();
}

QString updateFolder()
{
    Platform& platform = Platform::current();
    return platform.joinPath(platform.tempDir(), QStringLiteral("kestrel_launcher_update"));
}

QString updatePartialFile(const std::optional<QString>& version)
{
    return Platform::current().joinPath(updateFolder(), QStringLiteral("kestrel-%1.part").arg(updateFileTag(version)));
}

QString updateInstallerFile(const std::optional<QString>& version)
{
    return Platform::current().joinPath(updateFolder(), QStringLiteral("kestrel-%1.exe").arg(updateFileTag(version)));
}

}  // namespace kestrel

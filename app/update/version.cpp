/*
 * Decides whether one dotted version is ahead of another, by number and not as text.
 */
#include "update/version.h"

#include <QStringList>

namespace kestrel {

namespace {
int part(const QStringList& parts, int index)
{
    if (index >= parts.size())
        return 0;
    bool ok = false;
    const int value = parts[index].toInt(&ok, 10);
    return ok ? value : 0;
}
}  // namespace

bool isNewerVersion(const QString& published, const QString& current)
{
    const QStringList a = published.split(u'.');
    const QStringList b = current.split(u'.');
    for (int i = 0; i < 3; ++i) {
        // The first differing part decides: 0.10.0 is newer than 0.9.9 because 10 > 9, while 1.2
        // and 1.2.0 are equal.
        if (part(a, i) != part(b, i))
            return part(a, i) > part(b, i);
    }
    return false;
}

}  // namespace kestrel

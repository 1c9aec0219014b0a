#include "account/entitlement.h"
#include "account/session.h"
#include "catalog/catalog.h"

#include <QRegularExpression>

namespace kestrel {

namespace {

// The resource a pack belongs to: its resource id, else its own id.
QString resourceOf(const Pack& pack)
{
    return pack.resourceId && !pack.resourceId->isEmpty() ? *pack.resourceId : pack.id;
}

// An owned id that names an entry of `resource` even when that entry is no
// longer listed (archived or unpublished): the resource's first entry carries
// the resource's own id, and an entry added later "{resource}-{8 characters}".
bool namesEntryOf(const QString& ownedId, const QString& resource)
{
    if (ownedId == resource)
        return true;
    static const QRegularExpression added(QRegularExpression::anchoredPattern(QStringLiteral("-[a-km-np-z2-9]{8}")));
    return ownedId.size() == resource.left(64).size() + 9 && ownedId.startsWith(resource.left(64)) &&
           added.match(ownedId.mid(resource.left(64).size())).hasMatch();
}

}  // namespace

bool permitted(const Session& session, const Catalog& catalog, const Pack& pack)
{
    const QSet<QString>& owned = session.ownedPackIds();
    if (pack.free || owned.contains(pack.id) || session.memberActive())
        return true;
    const QString resource = resourceOf(pack);
    QSet<QString> listed;
    for (const auto& other : catalog.packs()) {
        listed.insert(other->id);
        if (owned.contains(other->id) && resourceOf(*other) == resource)
            return true;
    }
    // Owned entries the catalogue no longer lists still count for their resource.
    for (const QString& id : owned)
        if (!listed.contains(id) && namesEntryOf(id, resource))
            return true;
    return false;
}

}  // namespace kestrel

#include "account/entitlement.h"
#include "account/session.h"
#include "catalog/catalog.h"

namespace kestrel {

namespace {

// The resource a pack belongs to: its resource id, else its own id.
QString resourceOf(const Pack& pack)
{
    return pack.resourceId && !pack.resourceId->isEmpty() ? *pack.resourceId : pack.id;
}

}  // namespace

bool permitted(const Session& session, const Catalog& catalog, const Pack& pack)
{
    const QSet<QString>& owned = session.ownedPackIds();
    if (pack.free || owned.contains(pack.id) || session.memberActive())
        return true;
    const QString resource = resourceOf(pack);
    // The gateway names the resources of owned entries the catalogue no
    // longer lists (archived since they were bought).
    if (session.ownedResources().contains(resource))
        return true;
    for (const auto& other : catalog.packs())
        if (owned.contains(other->id) && resourceOf(*other) == resource)
            return true;
    return false;
}

}  // namespace kestrel

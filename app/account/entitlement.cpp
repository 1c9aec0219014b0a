#include "account/entitlement.h"
#include "account/session.h"
#include "catalog/catalog.h"

namespace kestrel {

bool permitted(const Session& session, const Catalog& catalog, const Pack& pack)
{
    const QSet<QString>& owned = session.ownedPackIds();
    if (pack.free || owned.contains(pack.id) || session.memberActive())
        return true;
    if (!pack.resourceId)
        return false;
    for (const auto& other : catalog.packs())
        if (other->resourceId && *other->resourceId == *pack.resourceId && owned.contains(other->id))
            return true;
    return false;
}

}  // namespace kestrel

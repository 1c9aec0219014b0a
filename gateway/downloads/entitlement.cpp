#include "entitlement.h"

#include "../storage/storage.h"

namespace kestrel::gw {

bool permitted(Storage& storage, const QString& userId, const PackRecord& pack, const QDateTime& now)
{
    if (pack.priceCents == 0)
        return true;
    const QStringList owned = storage.users().ownedPackIds(userId);
    if (owned.contains(pack.id))
        return true;
    const auto user = storage.users().userById(userId);
    if (user && user->memberUntil && *user->memberUntil > now)
        return true;
    if (pack.resourceId.isEmpty())
        return false;
    // The client judges by the catalogue it shows: published packs only.
    for (const PackRecord& other : storage.catalog().packs()) {
        if (other.resourceId == pack.resourceId && owned.contains(other.id))
            return true;
    }
    return false;
}

}  // namespace kestrel::gw

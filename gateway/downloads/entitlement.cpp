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
    // Any entry of the same resource counts, also one removed since it was
    // bought: its owner keeps the resource's remaining entries.
    const QString key = ResourceStore::keyOf(pack);
    for (const QString& id : owned) {
        const auto other = storage.catalog().pack(id);
        if (other && ResourceStore::keyOf(*other) == key)
            return true;
    }
    return false;
}

}  // namespace kestrel::gw

// Who may download what, and which packs are variants of one resource.
#include "core/store.h"

namespace kestrel {

bool Store::permitted(const Pack& pack) const
{
    if (pack.free || ownedPackIds.contains(pack.id) || memberActive())
        return true;
    // Buying one platform variant of a resource permits all its variants.
    if (!pack.resourceId)
        return false;
    for (const auto& other : packs)
        if (other->resourceId && *other->resourceId == *pack.resourceId && ownedPackIds.contains(other->id))
            return true;
    return false;
}

QString Store::resourceGroupKey(const Pack& pack) const
{
    std::optional<QString> resourceId;
    for (const auto& other : packs) {
        if (other->id == pack.id) {
            resourceId = other->resourceId;
            break;
        }
    }
    if (!resourceId)
        resourceId = pack.resourceId;
    if (resourceId && !resourceId->isEmpty())
        return *resourceId;
    if (pack.parentId && !pack.parentId->trimmed().isEmpty())
        return *pack.parentId;
    return pack.id;
}

}  // namespace kestrel

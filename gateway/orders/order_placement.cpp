/*
 * Locks the user's row inside a transaction, then answers with a matching pending order or creates
 * a new one within the hourly limit.
 */
#include "order_placement.h"

#include "../storage/storage.h"
#include "../time_util.h"

namespace kestrel::gw {

Placement placeOrder(Storage& storage, OrderRecord wanted, const QDateTime& now, int maxPerHour)
{
    Transaction tx(storage.database());
    storage.users().lockForUpdate(wanted.userId);
    Placement placed;
    if (auto pending = storage.orders().pendingLike(wanted)) {
        if (pending->hidden) {
            storage.orders().unhide(pending->id);
            pending->hidden = false;
        }
        placed.order = *pending;
        placed.reused = true;
    } else if (storage.orders().createdSince(wanted.userId, isoUtc(now.addSecs(-3600))) >= maxPerHour) {
        // The count covers the last 3600 seconds and refuses at equality: with maxPerHour 5, a
        // user with five recent orders gets no sixth.
        placed.rateLimited = true;
        return placed;
    } else {
        wanted.id = storage.orders().createOrder(wanted);
        placed.order = *storage.orders().order(wanted.id);
    }
    tx.commit();
    return placed;
}

}  // namespace kestrel::gw

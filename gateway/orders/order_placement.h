#pragma once

#include "../storage/order_store.h"

#include <QDateTime>

namespace kestrel::gw {

class Storage;

struct Placement {
    OrderRecord order;
    bool reused = false;       // the user's pending order for the same thing
    bool rateLimited = false;  // nothing placed: too many orders this hour
};

// Places `wanted` (priced and checked by the caller), unless the user already
// has a pending order for the same plan or pack on the same terms: that one is
// answered again (shown again if hidden), so paying twice for one thing takes
// two orders on purpose. One request per user decides at a time, so racing
// requests make one order. A new order counts against `maxPerHour`.
Placement placeOrder(Storage& storage, OrderRecord wanted, const QDateTime& now, int maxPerHour);

}  // namespace kestrel::gw

#pragma once

#include <QDateTime>
#include <QString>

namespace kestrel::gw {

class Storage;

enum class PaymentOutcome {
    Applied,      // the order is paid now and its entitlement granted
    AlreadyPaid,  // a replay: nothing changed
    Unknown,      // no such order
};

// Marks a pending order paid and grants what it sold, in one transaction and
// at most once: a membership extends member_until by the term sold (from now
// when it had ended; a permanent plan sets 2099-12-31T23:59:59Z) and adds an
// entitlement record; a pack joins the user's owned packs.
PaymentOutcome applyOrderPayment(Storage& storage, const QString& orderId, const QString& tradeNo,
                                 const QDateTime& now);

}  // namespace kestrel::gw

#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

namespace kestrel::gw {

class Storage;

enum class PaymentOutcome {
    Applied,      // the order is paid now (and what it sold granted, unless refund due)
    AlreadyPaid,  // a replay: nothing changed
    Unknown,      // no such order
};

struct PaymentResult {
    PaymentOutcome outcome = PaymentOutcome::Unknown;
    // Paid, but it granted nothing: the pack was owned already, or the user
    // was a permanent member already. The order is flagged for a refund.
    bool refundDue = false;
};

// Marks a pending order paid and grants what it sold, in one transaction and
// at most once: a membership extends member_until by the term sold (from now
// when it had ended; a permanent plan sets 2099-12-31T23:59:59Z) and adds an
// entitlement record; a pack joins the user's owned packs. Payments for one
// user are applied one at a time, so two orders for one thing paid at once
// grant it once and flag the other.
PaymentResult applyOrderPayment(Storage& storage, const QString& orderId, const QString& tradeNo, const QDateTime& now);

// A membership that ends in 2099 or later never ends: nothing more to sell.
bool permanentMember(const std::optional<QDateTime>& memberUntil);

}  // namespace kestrel::gw

/*
 * Applies one payment to an order: locks the user, claims the order, grants what it sold and
 * commits. The grant helpers report false when they gave nothing, and the order is then flagged
 * for a refund inside the same transaction. Payment, grant and flag therefore depend on the one
 * commit at the end.
 */
#include "order_payment.h"

#include "../storage/row.h"
#include "../storage/storage.h"
#include "../time_util.h"

#include <QTimeZone>

namespace kestrel::gw {

namespace {

const QDateTime& permanentEnd()
{
    static const QDateTime end(QDate(2099, 12, 31), QTime(23, 59, 59), QTimeZone::utc());
    return end;
}

// False when there was nothing to grant: the user is a permanent member.
bool grantMembership(Storage& storage, const OrderRecord& order, const QDateTime& now)
{
    Database& db = storage.database();
    QSqlQuery q = db.exec(QStringLiteral("SELECT username, member_until FROM users WHERE id = ?"), {order.userId});
    // A missing user row also counts as nothing granted, so the order ends up flagged for a
    // refund.
    if (!q.next())
        return false;
    const Row row(q);
    const QString username = row.text("username");
    const auto current = parseIsoUtc(row.text("member_until"));
    if (permanentMember(current))
        return false;
    // With 10 days left, a 30-day order ends 40 days from now; a membership that has ended or
    // never existed counts from now, giving 30.
    const QDateTime until =
        order.permanent ? permanentEnd() : std::max(now, current.value_or(now)).addDays(order.durationDays);
    storage.users().setMemberUntil(username, until);

    AccountRecord record;
    record.type = QStringLiteral("membership");
    record.status = QStringLiteral("granted");
    record.title = order.title;
    record.permanent = order.permanent;
    // Rounds days to the nearest 30-day month, with at least one: 365 gives 380 / 30 = 12, and 7
    // gives 0, raised to 1.
    if (!order.permanent)
        record.months = std::max(1, (order.durationDays + 15) / 30);
    storage.history().addAccountRecord(order.userId, record);
    return true;
}

// False when the user owned the pack already.
bool grantPack(Storage& storage, const OrderRecord& order, const QDateTime& now)
{
    QSqlQuery q =
        storage.database().exec(QStringLiteral("INSERT INTO owned_packs (user_id, pack_id, granted_at) VALUES (?, ?, ?)"
                                               " ON CONFLICT (user_id, pack_id) DO NOTHING"),
                                {order.userId, order.packId, isoUtc(now)});
    // On a conflict nothing is inserted and the count is 0, which is how an already owned pack
    // shows.
    return q.numRowsAffected() == 1;
}

}  // namespace

bool permanentMember(const std::optional<QDateTime>& memberUntil)
{
    return memberUntil && memberUntil->date().year() >= permanentEnd().date().year();
}

PaymentResult applyOrderPayment(Storage& storage, const QString& orderId, const QString& tradeNo, const QDateTime& now)
{
    Database& db = storage.database();
    Transaction tx(db);
    auto order = storage.orders().order(orderId);
    if (!order)
        return {PaymentOutcome::Unknown, false};
    // The user first, as placing an order does: what they hold is read and
    // changed by one payment at a time.
    storage.users().lockForUpdate(order->userId);
    // The status test in the WHERE clause is the claim: of two payments for one order, only the
    // first changes a row, so nothing is granted twice.
    QSqlQuery claimed = db.exec(QStringLiteral("UPDATE orders SET status = 'paid', trade_no = ?, paid_at = ?"
                                               " WHERE id = ? AND status = 'pending'"),
                                {tradeNo, isoUtc(now), orderId});
    if (claimed.numRowsAffected() != 1) {
        // The copy read before the lock may predate the other payment's refund flag, so it is read
        // afresh.
        order = storage.orders().order(orderId);
        return {PaymentOutcome::AlreadyPaid, order && order->refundDue};
    }
    const bool granted = order->kind == QLatin1String("membership") ? grantMembership(storage, *order, now)
                                                                    : grantPack(storage, *order, now);
    if (!granted)
        storage.orders().flagRefund(orderId);
    tx.commit();
    return {PaymentOutcome::Applied, !granted};
}

}  // namespace kestrel::gw

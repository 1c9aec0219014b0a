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

void grantMembership(Storage& storage, const OrderRecord& order, const QDateTime& now)
{
    Database& db = storage.database();
    QSqlQuery q = db.exec(QStringLiteral("SELECT username, member_until FROM users WHERE id = ?"), {order.userId});
    if (!q.next())
        return;
    const Row row(q);
    const QString username = row.text("username");
    const auto current = parseIsoUtc(row.text("member_until"));
    QDateTime until;
    if (order.permanent || (current && *current >= permanentEnd()))
        until = permanentEnd();
    else
        until = std::max(now, current.value_or(now)).addDays(order.durationDays);
    storage.users().setMemberUntil(username, until);

    AccountRecord record;
    record.type = QStringLiteral("membership");
    record.status = QStringLiteral("granted");
    record.title = order.title;
    record.permanent = order.permanent;
    if (!order.permanent)
        record.months = std::max(1, (order.durationDays + 15) / 30);
    storage.history().addAccountRecord(order.userId, record);
}

}  // namespace

PaymentOutcome applyOrderPayment(Storage& storage, const QString& orderId, const QString& tradeNo, const QDateTime& now)
{
    Database& db = storage.database();
    Transaction tx(db);
    QSqlQuery claimed = db.exec(QStringLiteral("UPDATE orders SET status = 'paid', trade_no = ?, paid_at = ?"
                                               " WHERE id = ? AND status = 'pending'"),
                                {tradeNo, isoUtc(now), orderId});
    if (claimed.numRowsAffected() != 1)
        return storage.orders().order(orderId) ? PaymentOutcome::AlreadyPaid : PaymentOutcome::Unknown;
    const auto order = storage.orders().order(orderId);
    if (order->kind == QLatin1String("membership")) {
        grantMembership(storage, *order, now);
    } else {
        db.exec(QStringLiteral("INSERT INTO owned_packs (user_id, pack_id, granted_at) VALUES (?, ?, ?)"
                               " ON CONFLICT (user_id, pack_id) DO NOTHING"),
                {order->userId, order->packId, isoUtc(now)});
    }
    tx.commit();
    return PaymentOutcome::Applied;
}

}  // namespace kestrel::gw

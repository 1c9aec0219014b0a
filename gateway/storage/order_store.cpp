/*
 * Keeps the orders table. An order goes in as pending and is later found again, tied to a payment,
 * hidden from its user's history or flagged for a refund. Rows become OrderRecord values through
 * one reader that looks columns up by name, so a new field needs the reader and both SELECT lists
 * changed together. The store holds no state besides the database, and writes that depend on an
 * earlier read or on ownership put that condition in the WHERE clause and judge success by the
 * affected rows.
 */
#include "order_store.h"

#include "database.h"
#include "row.h"
#include "../auth/credentials.h"
#include "../time_util.h"

#include <QDateTime>

namespace kestrel::gw {

namespace {

// Has no WHERE, so callers append their own clause, which must start with a space.
const QString orderColumns = QStringLiteral(
    "SELECT id, user_id, kind, plan_id, pack_id, title, amount_cents, duration_days, permanent, status, payment_id,"
    " trade_no, hidden, created_at, paid_at, refund_due FROM orders");

OrderRecord readOrder(const Row& r)
{
    OrderRecord o;
    o.id = r.text("id");
    o.userId = r.text("user_id");
    o.kind = r.text("kind");
    o.planId = r.text("plan_id");
    o.packId = r.text("pack_id");
    o.title = r.text("title");
    o.amountCents = r.integer("amount_cents");
    o.durationDays = int(r.integer("duration_days"));
    o.permanent = r.flag("permanent");
    o.status = r.text("status");
    o.paymentId = r.text("payment_id");
    o.tradeNo = r.text("trade_no");
    o.hidden = r.flag("hidden");
    o.createdAt = r.text("created_at");
    o.paidAt = r.text("paid_at");
    o.refundDue = r.flag("refund_due");
    return o;
}

}  // namespace

// Only the sold terms are taken from the argument: status is always written as pending and the
// creation time is the current one, whatever the record holds. The id carries UTC time to the
// second, so orders made within one second differ only in the random part.
QString OrderStore::createOrder(OrderRecord o)
{
    // Readable order numbers: date and time, then random digits.
    o.id = QStringLiteral("KS") + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddHHmmss")) +
           randomId(QString()).left(8).toUpper();
    db_.exec(
        QStringLiteral("INSERT INTO orders (id, user_id, kind, plan_id, pack_id, title, amount_cents, duration_days,"
                       " permanent, status, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 'pending', ?)"),
        {o.id, o.userId, o.kind, textOrNull(o.planId), textOrNull(o.packId), o.title, o.amountCents, o.durationDays,
         int(o.permanent), nowIsoUtc()});
    return o.id;
}

std::optional<OrderRecord> OrderStore::order(const QString& orderId)
{
    QSqlQuery q = db_.exec(orderColumns + QStringLiteral(" WHERE id = ?"), {orderId});
    if (!q.next())
        return std::nullopt;
    return readOrder(Row(q));
}

// Amount and term are part of the match, so a price change leaves the old order alone: one pending
// at 1500 is not found for a wanted 1200. COALESCE lets a stored NULL plan or pack compare as an
// empty string.
std::optional<OrderRecord> OrderStore::pendingLike(const OrderRecord& wanted)
{
    QSqlQuery q = db_.exec(orderColumns + QStringLiteral(" WHERE user_id = ? AND kind = ? AND status = 'pending'"
                                                         " AND COALESCE(plan_id, '') = ? AND COALESCE(pack_id, '') = ?"
                                                         " AND amount_cents = ? AND duration_days = ? AND permanent = ?"
                                                         " ORDER BY created_at DESC, id DESC"),
                           {wanted.userId, wanted.kind, wanted.planId, wanted.packId, wanted.amountCents,
                            wanted.durationDays, int(wanted.permanent)});
    if (!q.next())
        return std::nullopt;
    return readOrder(Row(q));
}

void OrderStore::unhide(const QString& orderId)
{
    db_.exec(QStringLiteral("UPDATE orders SET hidden = 0 WHERE id = ?"), {orderId});
}

// Compare and set in one statement. If two callers both read payment A, the first to store B gets
// true; the second no longer finds A, changes no row and gets false. An unknown order id gives
// false too.
bool OrderStore::claimPayment(const QString& orderId, const QString& paymentId, const QString& expected)
{
    QSqlQuery q =
        db_.exec(QStringLiteral("UPDATE orders SET payment_id = ? WHERE id = ? AND COALESCE(payment_id, '') = ?"),
                 {paymentId, orderId, expected});
    return q.numRowsAffected() == 1;
}

void OrderStore::flagRefund(const QString& orderId)
{
    db_.exec(QStringLiteral("UPDATE orders SET refund_due = 1 WHERE id = ?"), {orderId});
}

QList<RefundDue> OrderStore::refundsDue()
{
    QList<RefundDue> out;
    // Spells the columns out with a prefix because users is joined in; the names must still match
    // what readOrder asks for.
    QSqlQuery q = db_.exec(
        QStringLiteral("SELECT o.id, o.user_id, o.kind, o.plan_id, o.pack_id, o.title, o.amount_cents,"
                       " o.duration_days, o.permanent, o.status, o.payment_id, o.trade_no, o.hidden, o.created_at,"
                       " o.paid_at, o.refund_due, u.username FROM orders o JOIN users u ON u.id = o.user_id"
                       " WHERE o.refund_due = 1 ORDER BY o.paid_at, o.id"));
    while (q.next()) {
        const Row row(q);
        out.append(RefundDue{readOrder(row), row.text("username")});
    }
    return out;
}

QList<OrderRecord> OrderStore::ordersOf(const QString& userId)
{
    QList<OrderRecord> out;
    QSqlQuery q = db_.exec(
        orderColumns + QStringLiteral(" WHERE user_id = ? AND hidden = 0 ORDER BY created_at DESC, id DESC"), {userId});
    while (q.next())
        out.append(readOrder(Row(q)));
    return out;
}

// The user id in the WHERE clause is the ownership check. Hiding an order twice still returns
// true, as hidden is not tested.
bool OrderStore::hide(const QString& userId, const QString& orderId)
{
    QSqlQuery q =
        db_.exec(QStringLiteral("UPDATE orders SET hidden = 1 WHERE id = ? AND user_id = ?"), {orderId, userId});
    return q.numRowsAffected() > 0;
}

// Counts hidden and paid orders as well, so hiding one does not lower the number. sinceIso must
// have the format nowIsoUtc writes, because it is compared with the stored value directly.
int OrderStore::createdSince(const QString& userId, const QString& sinceIso)
{
    QSqlQuery q = db_.exec(QStringLiteral("SELECT COUNT(*) AS n FROM orders WHERE user_id = ? AND created_at >= ?"),
                           {userId, sinceIso});
    return q.next() ? int(Row(q).integer("n")) : 0;
}

}  // namespace kestrel::gw

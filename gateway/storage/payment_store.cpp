/*
 * Keeps the stand_in_payments table, where a payment is entered as created and moves to paid at
 * most once. Lookups by payment, by order or by recency share one column list and one row reader.
 * The store keeps the notify URL with the payment but does not call it.
 */
#include "payment_store.h"

#include "database.h"
#include "row.h"
#include "../time_util.h"

namespace kestrel::gw {

namespace {

const QString paymentColumns = QStringLiteral(
    "SELECT payment_id, order_id, subject, amount_cents, notify_url, status, trade_no, created_at, paid_at"
    " FROM stand_in_payments");

// Fills the struct by position, so this order must follow the member order of StandInPayment. Most
// members are strings, and two swapped ones would still compile.
StandInPayment readPayment(const Row& r)
{
    return {r.text("payment_id"),      r.text("order_id"),   r.text("subject"),
            r.integer("amount_cents"), r.text("notify_url"), r.text("status"),
            r.text("trade_no"),        r.text("created_at"), r.text("paid_at")};
}

}  // namespace

// Status and creation time are set here; those in the argument are ignored, as are its trade
// number and paid time.
void PaymentStore::add(const StandInPayment& p)
{
    db_.exec(
        QStringLiteral("INSERT INTO stand_in_payments (payment_id, order_id, subject, amount_cents, notify_url, status,"
                       " created_at) VALUES (?, ?, ?, ?, ?, 'created', ?)"),
        {p.paymentId, p.orderId, p.subject, p.amountCents, p.notifyUrl, nowIsoUtc()});
}

std::optional<StandInPayment> PaymentStore::payment(const QString& paymentId)
{
    QSqlQuery q = db_.exec(paymentColumns + QStringLiteral(" WHERE payment_id = ?"), {paymentId});
    if (!q.next())
        return std::nullopt;
    return readPayment(Row(q));
}

// An order can have several payments; the payment id settles ties in creation time, so repeated
// calls pick the same one.
std::optional<StandInPayment> PaymentStore::latestForOrder(const QString& orderId)
{
    QSqlQuery q = db_.exec(
        paymentColumns + QStringLiteral(" WHERE order_id = ? ORDER BY created_at DESC, payment_id DESC"), {orderId});
    if (!q.next())
        return std::nullopt;
    return readPayment(Row(q));
}

// The status test in the WHERE clause makes this a one-time step: a second call matches no row, so
// the first trade number and paid time stay. An unknown payment id also gives false.
bool PaymentStore::markPaid(const QString& paymentId, const QString& tradeNo)
{
    QSqlQuery q = db_.exec(QStringLiteral("UPDATE stand_in_payments SET status = 'paid', trade_no = ?, paid_at = ?"
                                          " WHERE payment_id = ? AND status = 'created'"),
                           {tradeNo, nowIsoUtc(), paymentId});
    return q.numRowsAffected() > 0;
}

QList<StandInPayment> PaymentStore::recent(int limit)
{
    QList<StandInPayment> out;
    QSqlQuery q =
        db_.exec(paymentColumns + QStringLiteral(" ORDER BY created_at DESC, payment_id DESC LIMIT ?"), {limit});
    while (q.next())
        out.append(readPayment(Row(q)));
    return out;
}

}  // namespace kestrel::gw

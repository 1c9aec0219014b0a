#pragma once

#include <QList>
#include <QString>
#include <optional>

namespace kestrel::gw {

class Database;

struct OrderRecord {
    QString id;
    QString userId;
    QString kind;    // "membership" or "pack"
    QString planId;  // membership orders
    QString packId;  // pack orders
    QString title;
    qint64 amountCents = 0;  // what must be paid, to the fen
    int durationDays = 0;    // membership term as sold
    bool permanent = false;
    QString status = QStringLiteral("pending");  // or "paid"
    QString paymentId;
    QString tradeNo;
    bool hidden = false;
    QString createdAt;
    QString paidAt;
    bool refundDue = false;  // paid, but it granted nothing
};

// A paid order that granted nothing, with its buyer's name.
struct RefundDue {
    OrderRecord order;
    QString username;
};

class OrderStore {
public:
    explicit OrderStore(Database& db) : db_(db) {}

    // Stores a new pending order under a fresh id, which it returns.
    QString createOrder(OrderRecord order);
    std::optional<OrderRecord> order(const QString& orderId);
    // The user's newest pending order for the same plan or pack on the same
    // terms (amount, term) as `wanted`, hidden or not.
    std::optional<OrderRecord> pendingLike(const OrderRecord& wanted);
    // Shows a hidden order in its user's history again.
    void unhide(const QString& orderId);
    // Records the order's payment unless another was recorded since
    // `expected` was read; false then.
    bool claimPayment(const QString& orderId, const QString& paymentId, const QString& expected);
    void flagRefund(const QString& orderId);
    // Paid orders that granted nothing, oldest payment first.
    QList<RefundDue> refundsDue();
    // Visible orders of the user, newest first.
    QList<OrderRecord> ordersOf(const QString& userId);
    // Hides the user's own order from their history; false when not theirs.
    bool hide(const QString& userId, const QString& orderId);
    int createdSince(const QString& userId, const QString& sinceIso);

private:
    Database& db_;
};

}  // namespace kestrel::gw

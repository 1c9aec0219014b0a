#pragma once

#include <QList>
#include <QString>
#include <optional>

namespace kestrel::gw {

class Database;

// A payment in the book of the payment service stand-in.
struct StandInPayment {
    QString paymentId;
    QString orderId;
    QString subject;
    qint64 amountCents = 0;
    QString notifyUrl;                           // where the service confirms the payment
    QString status = QStringLiteral("created");  // or "paid"
    QString tradeNo;
    QString createdAt;
    QString paidAt;
};

class PaymentStore {
public:
    explicit PaymentStore(Database& db) : db_(db) {}

    void add(const StandInPayment& payment);
    std::optional<StandInPayment> payment(const QString& paymentId);
    std::optional<StandInPayment> latestForOrder(const QString& orderId);
    // Marks it paid under a trade number; false when it was paid already.
    bool markPaid(const QString& paymentId, const QString& tradeNo);
    QList<StandInPayment> recent(int limit);

private:
    Database& db_;
};

}  // namespace kestrel::gw

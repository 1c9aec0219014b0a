#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>
#include <string>

namespace kestrel::gw {

class Storage;
struct OrderRecord;

// Stand-in for the outside payment service: it keeps its own book of
// payments, draws a payment's QR code (its pay page's address), and when a
// payment is made it confirms it to the gateway the way the real service
// would — an HTTP callback signed with the shared key. Only for the demo and
// tests (--payment-stand-in): whoever opens a pay page can pay with it.
class PaymentStandIn {
public:
    PaymentStandIn(Storage& storage, QByteArray notifyKey, std::function<qint64()> nowMs);

    struct Created {
        QString paymentId;
        std::string payUrl;
        QByteArray qrPng;
    };
    Created create(const OrderRecord& order, const std::string& payBase, const std::string& notifyUrl);
    // A payment made before, as create() answered it; nullopt when the book
    // has no such payment.
    std::optional<Created> existing(const QString& paymentId, const std::string& payBase);

    struct Result {
        bool ok = false;
        std::string message;
        bool refundDue = false;  // the gateway took the payment but granted nothing for it
    };
    // Marks the payment paid (once) and sends the signed confirmation;
    // sending again after a failed or lost confirmation is allowed.
    Result pay(const QString& paymentId);
    Result payOrder(const QString& orderId);

private:
    Storage& storage_;
    QByteArray key_;
    std::function<qint64()> nowMs_;
};

}  // namespace kestrel::gw

/*
 * Keeps payments in storage and reports each paid one to the gateway over HTTP. create() records a
 * payment and answers through existing(), which derives the pay address and QR code afresh from
 * the payment id. pay() marks the stored payment paid before it sends anything, so a failed
 * callback leaves a paid row that a later pay() can report again.
 */
#include "payment_stand_in.h"

#include "notify_signature.h"
#include "qr_png.h"
#include "../auth/credentials.h"
#include "../storage/storage.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace kestrel::gw {

PaymentStandIn::PaymentStandIn(Storage& storage, QByteArray notifyKey, std::function<qint64()> nowMs)
    : storage_(storage), key_(std::move(notifyKey)), nowMs_(std::move(nowMs))
{}

PaymentStandIn::Created PaymentStandIn::create(const OrderRecord& order, const std::string& payBase,
                                               const std::string& notifyUrl)
{
    StandInPayment p;
    p.paymentId = QStringLiteral("P") + randomId(QString()).toUpper();
    p.orderId = order.id;
    p.subject = order.title;
    p.amountCents = order.amountCents;
    p.notifyUrl = QString::fromStdString(notifyUrl);
    storage_.payments().add(p);
    return *existing(p.paymentId, payBase);
}

std::optional<PaymentStandIn::Created> PaymentStandIn::existing(const QString& paymentId, const std::string& payBase)
{
    // The row is only checked for existence. The address comes from payBase, which must not end in
    // a slash because "/pay/" is appended to it.
    if (!storage_.payments().payment(paymentId))
        return std::nullopt;
    Created c;
    c.paymentId = paymentId;
    c.payUrl = payBase + "/pay/" + paymentId.toStdString();
    c.qrPng = qrCodePng(QString::fromStdString(c.payUrl));
    return c;
}

PaymentStandIn::Result PaymentStandIn::pay(const QString& paymentId)
{
    auto payment = storage_.payments().payment(paymentId);
    if (!payment)
        return {false, "没有这笔支付。"};
    // A payment already paid skips this block and keeps its trade number, so a repeated
    // confirmation carries the same one. After marking, the row is read again because the body
    // below needs the stored trade number.
    if (payment->status != QLatin1String("paid")) {
        storage_.payments().markPaid(paymentId, QStringLiteral("T") + randomId(QString()).left(16).toUpper());
        payment = storage_.payments().payment(paymentId);
    }
    // This exact string is both signed and posted. Serializing it a second time for either use
    // would risk a signature that doesn't match the bytes sent.
    const std::string body =
        nlohmann::ordered_json{
            {"payment_id", payment->paymentId.toStdString()},
            {"order_id", payment->orderId.toStdString()},
            {"amount_cents", payment->amountCents},
            {"trade_no", payment->tradeNo.toStdString()},
            {"status", "paid"},
        }
            .dump();
    const long long timestamp = nowMs_() / 1000;

    const std::string url = payment->notifyUrl.toStdString();
    const auto schemeEnd = url.find("://");
    // The search for the path starts after the scheme's own slashes: with "http" the separator is
    // at 4 and the search begins at 7. The part before the path goes to the client, the rest is
    // the request path.
    const auto pathStart = url.find('/', schemeEnd == std::string::npos ? 0 : schemeEnd + 3);
    if (schemeEnd == std::string::npos || pathStart == std::string::npos)
        return {false, "回调地址无效。"};
    httplib::Client client(url.substr(0, pathStart));
    client.set_connection_timeout(5, 0);
    client.set_read_timeout(10, 0);
    const httplib::Headers headers = {{"X-Pay-Timestamp", std::to_string(timestamp)},
                                      {"X-Pay-Signature", signNotification(key_, timestamp, body)}};
    const auto answer = client.Post(url.substr(pathStart).c_str(), headers, body, "application/json");
    if (!answer)
        return {false, "已付款，但通知网关失败：" + httplib::to_string(answer.error())};
    if (answer->status != 200)
        return {false, "已付款，但网关拒绝了通知：HTTP " + std::to_string(answer->status) + " " + answer->body};
    const auto reply = nlohmann::json::parse(answer->body, nullptr, false);
    // A reply that isn't JSON parses to a discarded value, for which is_object() is false.
    // contains() must come before the const operator[], which requires the key to exist.
    const bool refundDue = reply.is_object() && reply.contains("refund_due") && reply["refund_due"].is_boolean() &&
                           reply["refund_due"].get<bool>();
    std::string message = "支付成功，订单 " + payment->orderId.toStdString() + " 已通知网关。";
    if (refundDue)
        message += "但此订单没有发放任何权益（已拥有该资源或已是永久会员），需要退款。";
    return {true, message, refundDue};
}

PaymentStandIn::Result PaymentStandIn::payOrder(const QString& orderId)
{
    const auto payment = storage_.payments().latestForOrder(orderId);
    if (!payment)
        return {false, "没有这张订单的支付。"};
    return pay(payment->paymentId);
}

}  // namespace kestrel::gw

/*
 * Turns plans and order JSON into the headings, amounts and payment code that the cards and
 * dialogs show. Amounts are whole cents in qint64, and only displayedCents() starts from a price
 * in yuan. An order amount that is missing or not a number gives an empty result, which the
 * callers must handle.
 */
#include "account/purchase_rules.h"

#include <QByteArray>
#include <cmath>
#include <cstdlib>

namespace kestrel {

QString planTerm(const MembershipPlan& plan)
{
    return plan.permanent ? QStringLiteral("永久有效") : QStringLiteral("%1 天").arg(plan.durationDays);
}

QString planHeading(const MembershipPlan& plan)
{
    return plan.name + QStringLiteral(" · ") + planTerm(plan);
}

std::optional<qint64> planListPriceCents(const MembershipPlan& plan)
{
    if (plan.originalPriceCents && plan.priceCents < *plan.originalPriceCents)
        return plan.originalPriceCents;
    return std::nullopt;
}

std::optional<QString> planOrderId(const MembershipPlan& plan)
{
    if (const Json* id = member(plan.raw, "id"))
        return textForm(*id);
    return std::nullopt;
}

std::optional<qint64> orderAmountCents(const Json& order)
{
    const Json* amount = order.is_object() ? member(order, "amount_cents") : nullptr;
    if (!amount || !amount->is_number())
        return std::nullopt;
    if (amount->is_number_float()) {
        const double value = amount->get<double>();
        // Beyond what an amount can be: treated as no amount at all.
        if (!std::isfinite(value) || std::abs(value) > 9.0e15)
            return std::nullopt;
        // Drops any fraction: 1990.7 becomes 1990. The range test has to come first, since
        // converting a double that does not fit qint64 is undefined.
        return static_cast<qint64>(value);
    }
    // Larger unsigned values do not fit qint64 and would come out negative.
    if (amount->is_number_unsigned() && amount->get<std::uint64_t>() > std::uint64_t(INT64_MAX))
        return std::nullopt;
    return amount->get<qint64>();
}

// Rounds to the nearest cent, not down: 19.9 * 100.0 can land just below 1990, and truncation
// would then give 1989.
qint64 displayedCents(double yuan)
{
    return static_cast<qint64>(std::llround(yuan * 100.0));
}

QString twoDecimals(qint64 cents)
{
    // Negating the smallest qint64 would overflow, so one is added before the sign change and one
    // after it: -5 becomes 4, then 5, and prints as -0.05.
    const quint64 magnitude = cents < 0 ? quint64(-(cents + 1)) + 1 : quint64(cents);
    return QStringLiteral("%1%2.%3")
        .arg(cents < 0 ? QStringLiteral("-") : QString())
        .arg(magnitude / 100)
        .arg(magnitude % 100, 2, 10, QLatin1Char('0'));
}

QString paymentOrderLine(const Json& order)
{
    const Json* id = order.is_object() ? member(order, "id") : nullptr;
    // One arg() call fills both places at once, so a %2 inside the id is not taken for the place
    // of the amount.
    return QStringLiteral("订单 %1 · ¥%2")
        .arg(id ? textForm(*id) : QStringLiteral("null"), twoDecimals(orderAmountCents(order).value_or(0)));
}

// Takes the first field with text in the order image address, inline PNG, link, so the link is
// chosen only when neither picture field has text.
QrChoice choosePaymentQr(const Json& order)
{
    const Json* payment = order.is_object() ? member(order, "payment") : nullptr;
    if (!payment || !payment->is_object())
        return {};
    auto text = [payment](const char* key) -> QString {
        const Json* value = member(*payment, key);
        return value ? textForm(*value) : QString();
    };
    if (const QString url = text("qrcode_url"); !url.isEmpty())
        return {QrChoice::ImageUrl, url};
    if (const QString png = text("qrcode_png"); !png.isEmpty())
        return {QrChoice::Png, png};
    if (const QString link = text("qrcode"); !link.isEmpty())
        return {QrChoice::LinkText, link};
    return {};
}

std::optional<QByteArray> decodeQrPng(const QString& base64)
{
    if (base64.size() > kMaxQrPngTextBytes)
        return std::nullopt;
    QByteArray compact = base64.toLatin1();
    // Base64 may come wrapped in lines, and the strict decoding below refuses whitespace like any
    // other foreign character.
    compact.removeIf([](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; });
    auto decoded = QByteArray::fromBase64Encoding(compact, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty())
        return std::nullopt;
    return decoded.decoded;
}

}  // namespace kestrel

#pragma once
// What the membership page, the checkout and the payment dialog read from a
// plan or an order: terms, amounts and which QR code to show. Money here is
// in fen; views write yuan with moneyText or with two decimals.
#include "model/membership_plan.h"
#include "model/json.h"

#include <QString>
#include <optional>

namespace kestrel {

// "永久有效" for a permanent plan, else "{duration_days} 天".
QString planTerm(const MembershipPlan& plan);
// "{name} · {term}", the heading of a plan's card and of its checkout.
QString planHeading(const MembershipPlan& plan);
// The list price shown struck through: only when given and above the price.
std::optional<qint64> planListPriceCents(const MembershipPlan& plan);
// The plan's id as sent in plan_id, or none when the plan has none.
std::optional<QString> planOrderId(const MembershipPlan& plan);

// An order's amount_cents as an integer (fractions cut off); none when it is
// absent or not a number.
std::optional<qint64> orderAmountCents(const Json& order);
// The price shown before ordering, in fen: yuan × 100, rounded.
qint64 displayedCents(double yuan);
// "订单 {id} · ¥{amount}" with exactly two decimals (0.00 without an amount).
QString paymentOrderLine(const Json& order);
// Fen as yuan with exactly two decimals: 3000 → "30.00", -5 → "-0.05".
QString twoDecimals(qint64 cents);

// What the payment dialog shows in the QR code's place, first usable first:
// the image at qrcode_url, the Base64 PNG in qrcode_png, the pay link text in
// qrcode, else the no-QR notice.
struct QrChoice {
    enum Kind { ImageUrl, Png, LinkText, Nothing };
    Kind kind = Nothing;
    QString value;  // the address, the Base64 text or the link
};
QrChoice choosePaymentQr(const Json& order);

// The PNG bytes of a qrcode_png text: standard Base64 (line breaks and blanks
// ignored), bounded in size; none when it is not that.
std::optional<QByteArray> decodeQrPng(const QString& base64);
inline constexpr qsizetype kMaxQrPngTextBytes = 2 * 1024 * 1024;

}  // namespace kestrel

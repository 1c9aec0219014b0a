/*
 * Places orders and takes the payment service's confirmations. A create request is checked against
 * the stored plan or pack, placed under an hourly limit, and then given a payment if payments are
 * configured. The confirmation comes later as a separate signed request and is matched by order id
 * and amount before it is applied. Amounts are whole cents throughout, and all times come from the
 * context's clock in UTC.
 */
#include "route_context.h"

#include "../downloads/entitlement.h"
#include "../orders/order_payment.h"
#include "../orders/order_placement.h"
#include "../payments/notify_signature.h"
#include "../payments/payment_stand_in.h"
#include "../time_util.h"

#include <QDateTime>
#include <QTimeZone>

namespace kestrel::gw {

namespace {

constexpr int kMaxOrdersPerHour = 30;

QDateTime nowOf(const RouteContext& ctx)
{
    return QDateTime::fromMSecsSinceEpoch(ctx.nowMs(), QTimeZone::utc());
}

// Prices come from the gateway's own plan or pack, never from the request.
OrderRecord orderFor(RouteContext& ctx, const QString& userId, const Json& body)
{
    // Only a draft is filled in here; nothing is stored until placeOrder gets it. Each refusal
    // below therefore leaves no order behind.
    OrderRecord o;
    o.userId = userId;
    o.kind = requireString(body, "kind");
    if (o.kind == QLatin1String("membership")) {
        const QString planId = requireString(body, "plan_id");
        std::optional<PlanRecord> plan;
        for (const PlanRecord& p : ctx.storage.catalog().plans())
            if (p.id == planId)
                plan = p;
        if (!plan)
            throw HttpFailure(404, "会员规格不存在或已下架。");
        const auto user = ctx.storage.users().userById(userId);
        // More time would add nothing to a permanent membership, so the purchase is refused before
        // any money is asked for.
        if (user && permanentMember(user->memberUntil))
            throw HttpFailure(409, "已是永久会员，无需再开通。");
        o.planId = plan->id;
        o.title = plan->name;
        o.amountCents = plan->priceCents;
        o.durationDays = plan->durationDays;
        o.permanent = plan->permanent;
        // A timed plan needs at least one day, otherwise the user would pay for no time at all.
        // Permanent plans skip this, as their day count has no meaning.
        if (!o.permanent && o.durationDays <= 0)
            throw HttpFailure(409, "会员规格有误，请联系管理员。");
    } else if (o.kind == QLatin1String("pack")) {
        const QString packId = requireString(body, "pack_id");
        const auto pack = packId.size() <= 128 ? ctx.storage.catalog().pack(packId) : std::nullopt;
        if (!pack || !pack->published || pack->archived)
            throw HttpFailure(404, "资源不存在或已下架。");
        if (pack->priceCents <= 0)
            throw HttpFailure(409, "免费资源无需购买。");
        // Uses the same entitlement test as the download routes, so whoever can already download
        // the pack is not charged for it.
        if (permitted(ctx.storage, userId, *pack, nowOf(ctx)))
            throw HttpFailure(409, "已拥有此资源的下载权益，无需购买。");
        o.packId = pack->id;
        o.title = pack->title;
        o.amountCents = pack->priceCents;
    } else {
        throw HttpFailure(400, "订单类型无效。");
    }
    // Applies to both kinds, but for a membership it is the only price check; packs at 0 or below
    // were already refused as free.
    if (o.amountCents <= 0)
        throw HttpFailure(409, "价格有误，请联系管理员。");
    return o;
}

// The order's payment with the stand-in: the one it has, else a new one.
// Requests racing for one order all answer with the payment recorded first.
PaymentStandIn::Created paymentOf(RouteContext& ctx, const OrderRecord& order, const std::string& payBase)
{
    // If the recorded payment can no longer be found, the code goes on to make a new one.
    if (!order.paymentId.isEmpty())
        if (auto known = ctx.payments->existing(order.paymentId, payBase))
            return *known;
    auto made = ctx.payments->create(order, payBase, "http://" + ctx.fallbackHost + "/payments/notify");
    // A failed claim means the payment just made was not recorded, so the order is read again and
    // the payment it now holds is answered. The new one is returned after a failed claim only if
    // no recorded payment can be found.
    if (!ctx.storage.orders().claimPayment(order.id, made.paymentId, order.paymentId)) {
        const auto now = ctx.storage.orders().order(order.id);
        if (now && !now->paymentId.isEmpty())
            if (auto known = ctx.payments->existing(now->paymentId, payBase))
                return *known;
    }
    return made;
}

}  // namespace

void registerOrderRoutes(httplib::Server& server, RouteContext& ctx, bool viaTls)
{
    server.Post("/orders/create", guarded([&ctx, viaTls](const httplib::Request& req, httplib::Response& res) {
                    const QString userId = requireUser(ctx, req);
                    const Json body = parseJsonObject(req);
                    // orderFor runs before placeOrder, as its argument, so a refused request never
                    // reaches the hourly limit.
                    const Placement placed =
                        placeOrder(ctx.storage, orderFor(ctx, userId, body), nowOf(ctx), kMaxOrdersPerHour);
                    if (placed.rateLimited)
                        throw HttpFailure(429, "下单过于频繁，请稍后再试。", {{"Retry-After", "600"}});
                    const OrderRecord& order = placed.order;

                    // An order answered again looks as it did when new.
                    Json answer = {{"id", toStd(order.id)},
                                   {"status", "pending"},
                                   {"kind", toStd(order.kind)},
                                   {"title", toStd(order.title)},
                                   {"amount_cents", order.amountCents}};
                    // Without a payment service the order is still created, and the answer simply
                    // has no "payment" key.
                    if (ctx.payments) {
                        const auto payment = paymentOf(ctx, order, publicBase(ctx, req, viaTls));
                        answer["payment"] = Json{{"payment_id", toStd(payment.paymentId)},
                                                 {"qrcode_png", payment.qrPng.toBase64().toStdString()},
                                                 {"qrcode", payment.payUrl}};
                    }
                    sendJson(res, 201, answer);
                }));

    // The payment service's confirmation: signed over timestamp and body,
    // recent, for a known pending order, with its amount to the fen; applied
    // once, so a replay changes nothing.
    server.Post(
        "/payments/notify", guarded([&ctx](const httplib::Request& req, httplib::Response& res) {
            const std::string stamp = req.get_header_value("X-Pay-Timestamp");
            const std::string signature = req.get_header_value("X-Pay-Signature");
            // The tests run left to right: digits and length first, so std::stoll can't overflow,
            // then the key's presence before it is dereferenced. All failures share one answer.
            if (stamp.empty() || stamp.size() > 12 || stamp.find_first_not_of("0123456789") != std::string::npos ||
                !ctx.notifyKey || !verifyNotification(*ctx.notifyKey, std::stoll(stamp), req.body, signature))
                throw HttpFailure(403, "签名无效。");
            // The window holds in both directions, so a timestamp too far ahead is refused as well
            // as an old one. A difference of exactly the window still passes.
            const long long skew = ctx.nowMs() / 1000 - std::stoll(stamp);
            if (skew > kNotificationWindowSeconds || skew < -kNotificationWindowSeconds)
                throw HttpFailure(403, "通知已过期。");
            // The signature was verified over the raw bytes; parsing comes after it, so unsigned
            // content is never interpreted.
            const Json body = parseJsonObject(req);
            const QString orderId = requireString(body, "order_id");
            const QString tradeNo = requireString(body, "trade_no");
            const auto amount = body.find("amount_cents");
            if (requireString(body, "status") != QLatin1String("paid"))
                throw HttpFailure(400, "支付状态无效。");
            const auto order = ctx.storage.orders().order(orderId);
            if (!order)
                throw HttpFailure(404, "订单不存在。");
            // Needs a JSON integer equal to the stored amount: for an order of 1990, both 19.9 and
            // "1990" are refused. The end test must stay first, since the others dereference the
            // iterator.
            if (amount == body.end() || !amount->is_number_integer() || amount->get<long long>() != order->amountCents)
                throw HttpFailure(400, "支付金额与订单不符。");
            // A payment that was not applied still gets 200, with "applied" false, and refund_due
            // is passed on from the result.
            const PaymentResult result = applyOrderPayment(ctx.storage, orderId, tradeNo, nowOf(ctx));
            sendJson(res, 200,
                     Json{{"ok", true},
                          {"applied", result.outcome == PaymentOutcome::Applied},
                          {"refund_due", result.refundDue}});
        }));
}

}  // namespace kestrel::gw

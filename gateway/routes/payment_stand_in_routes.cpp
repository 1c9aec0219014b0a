#include "route_context.h"

#include "../payments/payment_stand_in.h"

#include <QString>

namespace kestrel::gw {

namespace {

std::string escaped(const QString& text)
{
    return text.toHtmlEscaped().toStdString();
}

// Splits cents by integer division and pads the remainder to two digits, with no floating point
// involved: 1205 gives 12 and 05, so "¥12.05"; without the padding it would read "¥12.5".
std::string money(qint64 cents)
{
    return QStringLiteral("¥%1.%2").arg(cents / 100).arg(cents % 100, 2, 10, QLatin1Char('0')).toStdString();
}

// Title and content go into the markup as they are, so callers must pass stored or outside text
// through escaped() first.
void sendPage(httplib::Response& res, int status, const std::string& title, const std::string& content)
{
    res.status = status;
    // A payment's page changes once it is paid, so a kept copy could still offer the pay button.
    res.set_header("Cache-Control", "no-store");
    // Blocks scripts and outside resources; the inline style block and the confirm form posting to
    // this host each need their own exception.
    res.set_header("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'");
    res.set_content("<!doctype html><html lang=\"zh\"><head><meta charset=\"utf-8\"><title>" + title +
                        "</title><style>body{font-family:sans-serif;max-width:40em;margin:3em auto;color:#222}"
                        "td,th{padding:.3em .8em;text-align:left}button{font-size:1.1em;padding:.5em 2em}</style>"
                        "</head><body><h1>" +
                        title + "</h1>" + content + "</body></html>",
                    "text/html; charset=utf-8");
}

}  // namespace

// Pages of the payment service stand-in: the pay page a QR code leads to,
// the pay action, and the merchant console.
void registerPaymentStandInRoutes(httplib::Server& server, RouteContext& ctx)
{
    auto console = guarded([&ctx](const httplib::Request&, httplib::Response& res) {
        std::string rows;
        for (const StandInPayment& p : ctx.storage.payments().recent(50))
            rows += "<tr><td>" + escaped(p.paymentId) + "</td><td>" + escaped(p.orderId) + "</td><td>" +
                    escaped(p.subject) + "</td><td>" + money(p.amountCents) + "</td><td>" + escaped(p.status) +
                    "</td><td>" + escaped(p.createdAt) + "</td></tr>";
        sendPage(res, 200, "商户后台（演示）",
                 "<p>支付服务替身：最近 50 笔支付。</p><table><tr><th>支付</th><th>订单</th><th>商品</th><th>金额</th>"
                 "<th>状态</th><th>时间</th></tr>" +
                     rows + "</table>");
    });
    // Must be registered before the payment page: "console" also fits that route's id pattern, and
    // httplib takes the first pattern that matches.
    server.Get("/pay/console", console);
    server.Get("/My/Api", console);

    server.Get(R"(/pay/([A-Za-z0-9]{1,64}))", guarded([&ctx](const httplib::Request& req, httplib::Response& res) {
                   const auto p = ctx.storage.payments().payment(fromStd(req.matches[1].str()));
                   if (!p) {
                       sendPage(res, 404, "支付不存在", "<p>没有这笔支付。</p>");
                       return;
                   }
                   const std::string action = p->status == QLatin1String("paid")
                                                  ? "<p>这笔支付已完成。</p>"
                                                  : "<form method=\"post\" action=\"/pay/" + escaped(p->paymentId) +
                                                        "/confirm\"><button>确认支付 " + money(p->amountCents) +
                                                        "</button></form>";
                   sendPage(res, 200, "微信支付（演示）",
                            "<p>订单 " + escaped(p->orderId) + "</p><p>" + escaped(p->subject) + "</p><p><b>" +
                                money(p->amountCents) + "</b></p>" + action +
                                "<p><small>演示用支付服务：不会扣款。</small></p>");
               }));

    server.Post(R"(/pay/([A-Za-z0-9]{1,64})/confirm)",
                guarded([&ctx](const httplib::Request& req, httplib::Response& res) {
                    // Needs ctx.payments to be non-null, as does the order route below. A payment
                    // that does not go through answers 502 with the reason in the message.
                    const PaymentStandIn::Result r = ctx.payments->pay(fromStd(req.matches[1].str()));
                    sendPage(res, r.ok ? 200 : 502, r.ok ? "支付成功" : "支付未完成",
                             "<p>" + escaped(QString::fromStdString(r.message)) + "</p>");
                }));

    // For `kestrel_gateway pay ORDER_ID`.
    server.Post(
        R"(/pay/orders/([A-Za-z0-9]{1,64})/confirm)",
        guarded([&ctx](const httplib::Request& req, httplib::Response& res) {
            const PaymentStandIn::Result r = ctx.payments->payOrder(fromStd(req.matches[1].str()));
            // The message is not HTML-escaped here because it travels as JSON; refund_due is
            // passed on from the result.
            sendJson(res, r.ok ? 200 : 502, Json{{"ok", r.ok}, {"message", r.message}, {"refund_due", r.refundDue}});
        }));
}

}  // namespace kestrel::gw

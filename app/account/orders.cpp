// Orders and the user's record list.
#include "core/client_config.h"
#include "core/errors.h"
#include "core/gateway_request.h"
#include "core/log.h"
#include "core/store.h"

namespace kestrel {

// Returns the gateway's whole answer as Json. Signed out it throws before anything is sent;
// outside cloud mode it returns a pending local order and contacts no gateway.
QCoro::Task<Json> Store::createOrder(QString kind, std::optional<QString> packId, std::optional<QString> planId)
{
    if (!signedIn())
        throw StateError(QStringLiteral("请先登录。"));
    const std::optional<Json> config = _clientConfig();
    if (!isCloudMode(config))
        co_return Json{{"id", ss(QStringLiteral("LOCAL-%1").arg(now().toMSecsSinceEpoch()))}, {"status", "pending"}};

    Json payload = {{"kind", ss(kind)}};
    // Each id goes into the payload only when given, so the gateway never receives a null for it.
    if (packId)
        payload["pack_id"] = ss(*packId);
    if (planId)
        payload["plan_id"] = ss(*planId);
    // Lives outside the inner block, which releases the client and the reply before the list is
    // reloaded.
    Json order;
    {
        GatewayRequest client(*config);
        const GatewayReply reply = co_await client.post(QStringLiteral("/orders/create"), payload, sessionToken);
        // Any status but 201 is an error here, even another success status.
        if (!reply.is(201))
            throw gatewayError(QStringLiteral("订单服务"), reply.status, reply.text);
        order = reply.object();
    }
    // The order exists now: a failed reload of the list must not hide it
    // from the payment step (the next refresh lists it).
    try {
        co_await loadAccountHistory();
    } catch (const std::exception& error) {
        qCDebug(lcBackground) << "history reload after an order failed:" << errorText(error);
    }
    co_return order;
}

QCoro::Task<void> Store::deleteAccountHistory(QString type, QString id)
{
    const std::optional<Json> config = _clientConfig();
    if (!signedIn() || !isCloudMode(config))
        throw StateError(QStringLiteral("请先登录后删除记录。"));
    {
        GatewayRequest client(*config);
        const Json payload = {{"type", ss(type)}, {"id", ss(id)}};
        const GatewayReply reply =
            co_await client.post(QStringLiteral("/account/history/delete"), payload, sessionToken);
        // Any success status will do for a deletion, whereas creating an order insists on 201.
        if (!reply.isSuccess())
            throw HttpError(QStringLiteral("删除记录失败：") + reply.text);
    }
    // An error from this reload reaches the caller, unlike in createOrder(), where it is only
    // logged.
    co_await loadAccountHistory();
}

}  // namespace kestrel

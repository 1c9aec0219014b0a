// The ticket endpoints, for the user and for the administrator.
#include "core/client_config.h"
#include "core/errors.h"
#include "core/gateway_request.h"
#include "core/store.h"

namespace kestrel {

QCoro::Task<std::vector<Json>> Store::_ticketRequest(QString path, bool admin, bool get, std::optional<Json> payload)
{
    const std::optional<Json> config = _clientConfig();
    if (!isCloudMode(config))
        co_return remoteTickets;
    if (!admin && !signedIn())
        throw StateError(QStringLiteral("请先登录后提交工单。"));
    if (admin && !adminToken)
        throw StateError(QStringLiteral("请先登录管理员账号。"));
    const std::optional<QString> token = admin ? adminToken : sessionToken;
    GatewayRequest client(*config);
    GatewayReply reply;
    if (get)
        reply = co_await client.get(path, token);
    else
        reply = co_await client.post(path, payload.value_or(Json::object()), token);
    if (!reply.isSuccess())
        throw gatewayError(QStringLiteral("工单服务"), reply.status, reply.text);
    const Json body = reply.object();
    std::vector<Json> tickets;
    if (const Json* list = member(body, "tickets")) {
        if (!list->is_array())
            throw FormatError(QStringLiteral("tickets is not a list"));
        for (const Json& ticket : *list) {
            if (!ticket.is_object())
                throw FormatError(QStringLiteral("ticket is not an object: %1").arg(qs(ticket.dump())));
            tickets.push_back(ticket);
        }
    }
    co_return tickets;
}

QCoro::Task<void> Store::loadTickets()
{
    if (!signedIn())
        co_return;
    const std::optional<QString> tokenUsed = sessionToken;
    std::vector<Json> tickets = co_await _ticketRequest(QStringLiteral("/tickets/mine"), false, true);
    // The list of a session that ended meanwhile is not this user's.
    if (sessionToken != tokenUsed)
        co_return;
    if (remoteTickets == tickets)
        co_return;
    remoteTickets = std::move(tickets);
    notify(StoreAspect::Tickets);
}

}  // namespace kestrel

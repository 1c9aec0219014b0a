// The ticket endpoints, for the user and for the administrator.
#include "core/client_config.h"
#include "core/errors.h"
#include "core/list_reply.h"
#include "core/store.h"

namespace kestrel {

// Serves both roles: `admin` chooses which sign-in is required and which token is sent, `get`
// chooses the verb. The payload matters only for a POST, where a missing one becomes an empty
// object.
QCoro::Task<std::vector<RemoteTicket>> Store::_ticketRequest(QString path, bool admin, bool get,
                                                             std::optional<Json> payload)
{
    const std::optional<Json> config = _clientConfig();
    // Outside cloud mode nothing is sent, whatever the path; the caller gets the current list
    // back.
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
    co_return parseAll<RemoteTicket>(objectList(reply.object(), "tickets", QStringLiteral("ticket")));
}

QCoro::Task<void> Store::loadTickets()
{
    // _reloadTicketsAfterChange() asks for a running load under this same key, so the two strings
    // must stay equal.
    return m_flights->run(QStringLiteral("tickets"), [this]() -> QCoro::Task<void> {
        if (!signedIn())
            co_return;
        // Copied before the await because sessionToken may change while the request is out; the
        // comparison afterwards needs the one that was sent.
        const std::optional<QString> tokenUsed = sessionToken;
        std::vector<RemoteTicket> tickets = co_await _ticketRequest(QStringLiteral("/tickets/mine"), false, true);
        // The list of a session that ended meanwhile is not this user's.
        if (sessionToken != tokenUsed || remoteTickets == tickets)
            co_return;
        // Reached only when the list differs, so reloading an identical one notifies nobody.
        remoteTickets = std::move(tickets);
        notify(StoreAspect::Tickets);
    });
}

}  // namespace kestrel

// The signed-in user's orders and entitlement records.
#include "account/account_history.h"
#include "account/session.h"
#include "core/client_config.h"
#include "core/gateway_client.h"
#include "core/list_reply.h"
#include "core/log.h"
#include "model/errors.h"

#include <QPointer>

namespace kestrel {

// Looks the id up in raw on each call, so it follows whatever raw holds; an answer without an "id"
// member gives a null string instead of an error.
QString Order::id() const
{
    const Json* value = member(raw, "id");
    return value ? textForm(*value) : QString();
}

AccountHistory::AccountHistory(Session& session, const Clock& clock, QObject* parent)
    : QObject(parent), m_session(session), m_clock(clock), m_flights(new SingleFlight)
{
    // The parent link ties the SingleFlight's lifetime to this object, which is why nothing
    // deletes the raw pointer by hand.
    m_flights->setParent(this);
    // Drops the old user's records at the moment of the change. A load still under way is not
    // stopped by this; fetch() compares tokens for that case.
    connect(&m_session, &Session::userChanged, this, &AccountHistory::clear);
}

void AccountHistory::clear()
{
    // An already empty list emits nothing, so listeners are not woken for a change they cannot
    // see.
    if (m_records.empty())
        return;
    m_records.clear();
    emit changed();
}

// Emits changed() even when the new records equal the old ones, unlike fetch().
void AccountHistory::replace(std::vector<HistoryRecord> records)
{
    m_records = std::move(records);
    emit changed();
}

QString AccountHistory::flightKey() const
{
    // Per token: a load for the previous user is never joined by the next one's.
    return QStringLiteral("history:") + m_session.token().value_or(QString());
}

QCoro::Task<void> AccountHistory::loadAccountHistory()
{
    return m_flights->run(flightKey(), [this] { return fetch(); });
}

QCoro::Task<void> AccountHistory::reloadAfterChange()
{
    return m_flights->runAfresh(flightKey(), [this] { return fetch(); });
}

// Fills m_records from the gateway. Being signed out, being outside cloud mode or getting no list
// back ends it quietly with the present records kept; errors thrown by the request pass to the
// awaiting caller.
QCoro::Task<void> AccountHistory::fetch()
{
    const std::optional<Json> config = currentClientConfig();
    if (!m_session.signedIn() || !isCloudMode(config))
        co_return;
    // Copied before the wait, because the session may hold another token when the coroutine
    // resumes.
    const std::optional<QString> tokenUsed = m_session.token();
    GatewayClient client(*config);
    // This object may be destroyed during the wait, so self has to be tested before any member is
    // read again.
    QPointer<AccountHistory> self(this);
    const auto items = co_await getObjectList(client, QStringLiteral("/account/history"), tokenUsed, "items",
                                              QStringLiteral("history entry"));
    // Records of a session that ended meanwhile must not show up in the next one.
    if (!self || m_session.token() != tokenUsed || !items)
        co_return;
    std::vector<HistoryRecord> records = parseAll<HistoryRecord>(*items);
    // An unchanged list is not announced, which spares the views a rebuild on each reload.
    if (m_records == records)
        co_return;
    m_records = std::move(records);
    emit changed();
}

// The arguments are taken by value so that the coroutine frame owns them across its waits;
// references could dangle once the caller moves on.
QCoro::Task<Order> AccountHistory::createOrder(QString kind, std::optional<QString> packId,
                                               std::optional<QString> planId)
{
    if (!m_session.signedIn())
        throw StateError(QStringLiteral("请先登录。"));
    const std::optional<Json> config = currentClientConfig();
    // Outside cloud mode nothing is sent and no list is reloaded. The id is built from the clock's
    // milliseconds, for example "LOCAL-1714566645000".
    if (!isCloudMode(config))
        co_return Order{
            Json{{"id", ss(QStringLiteral("LOCAL-%1").arg(m_clock.now().toMSecsSinceEpoch()))}, {"status", "pending"}}};

    // An id that was not given is left out of the payload altogether, not sent as null.
    Json payload = {{"kind", ss(kind)}};
    if (packId)
        payload["pack_id"] = ss(*packId);
    if (planId)
        payload["plan_id"] = ss(*planId);
    QPointer<AccountHistory> self(this);
    // Declared outside the inner block, so the order survives while the client and the reply are
    // released before the reload starts.
    Order order;
    {
        GatewayClient client(*config);
        const GatewayReply reply = co_await client.post(QStringLiteral("/orders/create"), payload, m_session.token());
        // Only 201 counts as a created order; another success status such as 200 throws too.
        if (!reply.is(201))
            throw gatewayError(QStringLiteral("订单服务"), reply.status, reply.text);
        order.raw = reply.object();
    }
    // The order exists now: a failed reload of the list must not hide it
    // from the payment step (the next refresh lists it).
    if (!self)
        co_return order;
    // After this wait only the local order and error are used, so it does not matter if this
    // object is gone by then.
    try {
        co_await reloadAfterChange();
    } catch (const std::exception& error) {
        qCDebug(lcBackground) << "history reload after an order failed:" << errorText(error);
    }
    co_return order;
}

// Refuses with the same StateError when signed out and when outside cloud mode. Once the gateway
// has accepted the deletion, the list is changed by the reload and not by removing the entry here.
QCoro::Task<void> AccountHistory::deleteAccountHistory(QString type, QString id)
{
    const std::optional<Json> config = currentClientConfig();
    if (!m_session.signedIn() || !isCloudMode(config))
        throw StateError(QStringLiteral("请先登录后删除记录。"));
    QPointer<AccountHistory> self(this);
    {
        GatewayClient client(*config);
        const Json payload = {{"type", ss(type)}, {"id", ss(id)}};
        const GatewayReply reply =
            co_await client.post(QStringLiteral("/account/history/delete"), payload, m_session.token());
        if (!reply.isSuccess())
            throw HttpError(QStringLiteral("删除记录失败：") + reply.text);
    }
    // Hidden on the server: a reload that fails only leaves the list as it was.
    try {
        if (self)
            co_await reloadAfterChange();
    } catch (const std::exception& error) {
        qCDebug(lcBackground) << "history reload after a deletion failed:" << errorText(error);
    }
}

}  // namespace kestrel

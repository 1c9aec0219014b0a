/*
 * Loads, answers and deletes support tickets for the signed-in administrator and holds the ticket
 * list with its open count. Requests take their configuration and token from access() and go out
 * only if the gateway address passes protectsSecrets(). List loads run through m_flights under a
 * key that contains the token, and fetch() stores a result only if the generation and token are
 * still those it began with. Replies and deletions go through post() and then reload the list.
 * Failures are thrown to the caller, except those of that reload.
 */
#include "tickets/admin_tickets.h"
#include "core/client_config.h"
#include "core/credentials.h"
#include "core/list_reply.h"
#include "model/errors.h"
#include "tickets/ticket_picture.h"

#include <QPointer>
#include <QUrl>
#include <algorithm>
#include <limits>

namespace kestrel {

namespace {
const QString kService = QStringLiteral("工单服务");
// Far deeper than any ticket list; reading deeper answers further (their
// error texts print them) would recurse through the whole nesting.
constexpr size_t kMaxDepth = 32;

// Walks without recursion.
bool nestedTooDeep(const Json& root)
{
    // An explicit stack replaces the call stack, so the check itself cannot overflow on the input
    // it is meant to catch. The root counts as depth 1.
    std::vector<std::pair<const Json*, size_t>> pending = {{&root, 1}};
    while (!pending.empty()) {
        // Copies the pair before pop_back() destroys the element it came from.
        const auto [value, depth] = pending.back();
        pending.pop_back();
        // Scalars have no children and pass at any depth. An array or object at depth 32 is still
        // accepted, while one at depth 33 makes the answer too deep.
        if (!value->is_structured())
            continue;
        if (depth > kMaxDepth)
            return true;
        for (const Json& child : *value)
            pending.emplace_back(&child, depth + 1);
    }
    return false;
}

Json readAnswer(const GatewayReply& reply)
{
    // The depth is checked before any field is read, so the parsing code does not meet a deeply
    // nested value.
    Json body = reply.object();
    if (nestedTooDeep(body))
        throw FormatError(QStringLiteral("ticket answer is nested too deeply"));
    return body;
}
}  // namespace

AdminTickets::AdminTickets(Credentials& admin, QObject* parent)
    : QObject(parent), m_admin(admin), m_flights(new SingleFlight)
{
    // Parented here, so the flights object is deleted together with this service.
    m_flights->setParent(this);
}

// Throws when the client is not in cloud mode or no administrator is signed in. The result holds
// copies, so one request works with a single configuration and token even if the sign-in changes
// while it is out.
AdminTickets::Access AdminTickets::access() const
{
    const std::optional<Json> config = currentClientConfig();
    if (!isCloudMode(config))
        throw StateError(QStringLiteral("卡密管理仅在云端模式可用。"));
    const std::optional<QString> token = m_admin.token();
    if (!token)
        throw StateError(QStringLiteral("请先登录管理员账号。"));
    return {*config, *token};
}

QString AdminTickets::flightKey() const
{
    // Loads under different tokens get different keys, so one administrator's call is not matched
    // with another's load.
    return QStringLiteral("admin tickets:") + m_admin.token().value_or(QString());
}

void AdminTickets::clear()
{
    // A fetch that is still out compares this number when it returns and discards its result.
    ++m_generation;
    // The validator must go with the list: a "not modified" answer makes fetch() return without
    // filling anything, which would leave the emptied list empty.
    m_validator.forget();
    // Listeners hear changed() only if there was something to remove, whereas cleared() is sent on
    // every call.
    const bool had = m_loaded || !m_tickets.empty() || m_openCount;
    m_tickets.clear();
    m_loaded = false;
    m_openCount.reset();
    if (had)
        emit changed();
    emit cleared();
}

QCoro::Task<void> AdminTickets::loadAdminTickets()
{
    return m_flights->run(flightKey(), [this] { return fetch(); });
}

QCoro::Task<void> AdminTickets::reloadAfterChange()
{
    // A list request already under way may have been answered before the change took effect, hence
    // runAfresh() rather than run().
    return m_flights->runAfresh(flightKey(), [this] { return fetch(); });
}

QCoro::Task<void> AdminTickets::fetch()
{
    const Access a = access();
    // Taken before the await, to be compared with the current value afterwards.
    const quint64 generation = m_generation;
    const QString path = QStringLiteral("/admin/tickets");
    QPointer<AdminTickets> self(this);
    // A copy: the service may go while the request is out.
    ListValidator validator = m_validator;
    GatewayClient client(a.config);
    if (!protectsSecrets(client.base()))
        throw StateError(QStringLiteral("管理员操作需要 HTTPS 连接。"));
    const GatewayReply reply = co_await client.get(path, a.token, {}, &validator);
    // Passes on the token this request used, which may no longer be the current one. The check on
    // self comes first because m_admin is reached through this object.
    if (self && reply.is(401))
        m_admin.tokenRefused(a.token);
    // "Not modified" is outside the success range but is a normal outcome of sending the
    // validator, so it must not be thrown as an error.
    if (!reply.isSuccess() && !reply.notModified())
        throw gatewayError(kService, reply.status, reply.text);
    // Another administrator's desk, or none, by now.
    if (!self || m_generation != generation || m_admin.token() != a.token)
        co_return;
    if (reply.notModified())
        co_return;
    const Json body = readAnswer(reply);
    std::vector<RemoteTicket> tickets = parseAll<RemoteTicket>(objectList(body, "tickets", QStringLiteral("ticket")));
    std::optional<int> open;
    // A count from the gateway is limited to what an int can hold: -3 becomes 0 and 5000000000
    // becomes 2147483647. If the field is absent or not an integer, the unanswered tickets in the
    // list are counted instead.
    if (const Json* count = member(body, "open_count"); count && count->is_number_integer())
        open = int(std::clamp<qint64>(count->get<qint64>(), 0, std::numeric_limits<int>::max()));
    else
        open = int(std::count_if(tickets.begin(), tickets.end(), [](const RemoteTicket& t) { return !t.answered(); }));
    // Remembered only after parsing has succeeded. If a malformed answer were remembered, later
    // requests could be told "not modified" and the list would stay without its content.
    validator.remember(client.url(path), reply);
    m_validator = validator;
    // An identical list causes no changed() signal, which spares the views a refresh on a quiet
    // tick. The first load is announced even when it is empty, since m_loaded is still false.
    if (m_loaded && m_tickets == tickets && m_openCount == open)
        co_return;
    m_tickets = std::move(tickets);
    m_openCount = open;
    m_loaded = true;
    emit changed();
}

QCoro::Task<RemoteTicket> AdminTickets::ticket(QString id)
{
    // Reads one ticket straight from the gateway and leaves the stored list and validator alone.
    const Access a = access();
    GatewayClient client(a.config);
    if (!protectsSecrets(client.base()))
        throw StateError(QStringLiteral("管理员操作需要 HTTPS 连接。"));
    // The id is percent-encoded so that its characters cannot alter the query: "a&b" is sent as
    // "a%26b".
    const QString path = QStringLiteral("/admin/tickets?ticket_id=") + QString::fromLatin1(QUrl::toPercentEncoding(id));
    QPointer<AdminTickets> self(this);
    const GatewayReply reply = co_await client.get(path, a.token);
    if (self && reply.is(401))
        m_admin.tokenRefused(a.token);
    if (!reply.isSuccess())
        throw gatewayError(kService, reply.status, reply.text);
    const Json body = readAnswer(reply);
    const Json* ticket = member(body, "ticket");
    if (!ticket || !ticket->is_object())
        throw FormatError(QStringLiteral("ticket is not an object"));
    co_return RemoteTicket::fromJson(*ticket);
}

QCoro::Task<Json> AdminTickets::post(QString path, Json payload)
{
    // Shared by reply and delete. A normal return means the gateway reported success; any other
    // status is thrown.
    const Access a = access();
    GatewayClient client(a.config);
    if (!protectsSecrets(client.base()))
        throw StateError(QStringLiteral("管理员操作需要 HTTPS 连接。"));
    QPointer<AdminTickets> self(this);
    const GatewayReply reply = co_await client.post(path, std::move(payload), a.token);
    if (self && reply.is(401))
        m_admin.tokenRefused(a.token);
    if (!reply.isSuccess())
        throw gatewayError(kService, reply.status, reply.text);
    co_return reply.object();
}

QCoro::Task<void> AdminTickets::replyAdminTicket(QString id, QString body, std::optional<QString> picturePath)
{
    QPointer<AdminTickets> self(this);
    // The picture is read before anything is sent, so a file that cannot be read ends the reply
    // with nothing posted.
    std::optional<QByteArray> picture;
    if (picturePath)
        picture = co_await readTicketPicture(*picturePath);
    // Thrown rather than returned, so a caller does not take an unsent reply for a sent one.
    // post() is a member and needs the object alive.
    if (!self)
        throw StateError(QStringLiteral("工单服务已关闭。"));
    Json payload = Json::object();
    payload["ticket_id"] = ss(id);
    payload["body"] = ss(body);
    // The field is left out entirely when there is no picture.
    if (picture)
        payload["image_data"] = picture->toStdString();
    co_await post(QStringLiteral("/admin/tickets/reply"), std::move(payload));
    if (!self)
        co_return;
    // The reply is in: a failed reload only leaves the list until the next tick.
    try {
        co_await reloadAfterChange();
    } catch (const std::exception&) {
    }
}

QCoro::Task<void> AdminTickets::deleteAdminTicket(QString id)
{
    QPointer<AdminTickets> self(this);
    Json payload = Json::object();
    payload["ticket_id"] = ss(id);
    // A refused deletion is thrown from here to the caller. Once it has succeeded, a failing
    // reload is swallowed below, so the caller is not told that the deletion failed.
    co_await post(QStringLiteral("/admin/tickets/delete"), std::move(payload));
    if (!self)
        co_return;
    try {
        co_await reloadAfterChange();
    } catch (const std::exception&) {
    }
}

QString adminTicketsLoadFailedText(const std::exception& error)
{
    return QStringLiteral("读取用户工单失败：") + errorText(error);
}

}  // namespace kestrel

#include "tickets/tickets.h"
#include "account/session.h"
#include "core/client_config.h"
#include "core/gateway_client.h"
#include "core/list_reply.h"
#include "model/errors.h"
#include "tickets/ticket_picture.h"

#include <QPointer>
#include <QUrl>

namespace kestrel {

Tickets::Tickets(Session& session, Credentials& admin, const Clock& clock, QObject* parent)
    : QObject(parent), m_session(session), m_admin(admin), m_clock(clock), m_flights(new SingleFlight)
{
    m_flights->setParent(this);
    connect(&m_session, &Session::userChanged, this, &Tickets::clear);
}

// Per token: a load for the previous user is never joined by the next one's.
QString Tickets::flightKey() const
{
    return QStringLiteral("tickets:") + m_session.token().value_or(QString());
}

void Tickets::clear()
{
    // Another user's list could answer 304 to this one's validator.
    m_validator.forget();
    if (!m_remote.empty()) {
        m_remote.clear();
        emit changed();
    }
    emit userChanged();
}

QCoro::Task<std::vector<RemoteTicket>> Tickets::ticketRequest(QString path, bool admin, bool get,
                                                              std::optional<Json> payload)
{
    const std::optional<Json> config = currentClientConfig();
    if (!isCloudMode(config))
        co_return m_remote;
    if (!admin && !m_session.signedIn())
        throw StateError(QStringLiteral("请先登录后提交工单。"));
    const std::optional<QString> token = admin ? m_admin.token() : m_session.token();
    if (admin && !token)
        throw StateError(QStringLiteral("请先登录管理员账号。"));
    GatewayClient client(*config);
    // The admin token goes only where the administrator's sign-in could have sent it.
    if (admin && !protectsSecrets(client.base()))
        throw StateError(QStringLiteral("管理员操作需要 HTTPS 连接。"));
    QPointer<Tickets> self(this);
    GatewayReply reply;
    if (get)
        reply = co_await client.get(path, token);
    else
        reply = co_await client.post(path, payload.value_or(Json::object()), token);
    // A refused admin token ends the admin session while it is still the one sent.
    if (admin && reply.is(401) && self)
        m_admin.tokenRefused(*token);
    // Nothing else of the service is touched from here on: it may have gone meanwhile.
    if (!reply.isSuccess())
        throw gatewayError(QStringLiteral("工单服务"), reply.status, reply.text);
    co_return parseAll<RemoteTicket>(objectList(reply.object(), "tickets", QStringLiteral("ticket")));
}

void Tickets::replace(std::vector<RemoteTicket> tickets)
{
    m_remote = std::move(tickets);
    m_validator.forget();
    emit changed();
}

QCoro::Task<void> Tickets::loadTickets()
{
    return m_flights->run(flightKey(), [this] { return fetch(); });
}

QCoro::Task<void> Tickets::fetch()
{
    if (!m_session.signedIn())
        co_return;
    const std::optional<Json> config = currentClientConfig();
    if (!isCloudMode(config))
        co_return;
    const std::optional<QString> tokenUsed = m_session.token();
    const QString path = QStringLiteral("/tickets/mine");
    QPointer<Tickets> self(this);
    // The validator is the list's own: a copy, so it outlives the service if need be.
    ListValidator validator = m_validator;
    GatewayClient client(*config);
    const GatewayReply reply = co_await client.get(path, tokenUsed, {}, &validator);
    if (reply.notModified())
        co_return;
    if (!reply.isSuccess())
        throw gatewayError(QStringLiteral("工单服务"), reply.status, reply.text);
    std::vector<RemoteTicket> tickets =
        parseAll<RemoteTicket>(objectList(reply.object(), "tickets", QStringLiteral("ticket")));
    if (!self)
        co_return;
    // The list of a session that ended meanwhile is not this user's, nor its validator.
    if (m_session.token() != tokenUsed)
        co_return;
    validator.remember(client.url(path), reply);
    m_validator = validator;
    if (m_remote == tickets)
        co_return;
    m_remote = std::move(tickets);
    emit changed();
}

QCoro::Task<QByteArray> Tickets::ticketPicture(QString ticketId, int index)
{
    const std::optional<Json> config = currentClientConfig();
    if (!isCloudMode(config))
        throw StateError(QStringLiteral("图片只在云端工单中。"));
    if (!m_session.signedIn())
        throw StateError(QStringLiteral("请先登录后提交工单。"));
    const QString path = QStringLiteral("/tickets/picture?ticket_id=") +
                         QString::fromLatin1(QUrl::toPercentEncoding(ticketId)) + QStringLiteral("&index=") +
                         QString::number(index);
    GatewayClient client(*config);
    const GatewayReply reply = co_await client.get(path, m_session.token());
    // Nothing of the service is touched from here on: it may have gone meanwhile.
    if (!reply.is(200))
        throw gatewayError(QStringLiteral("工单服务"), reply.status, reply.text);
    const Json answer = reply.object();
    const Json* picture = member(answer, "image_data");
    if (!picture || !picture->is_string())
        throw FormatError(QStringLiteral("image_data is not a text"));
    co_return QByteArray::fromStdString(picture->get<std::string>());
}

QCoro::Task<QString> Tickets::submitTicketRemote(QString subject, QString detail, std::optional<QString> imagePath)
{
    // The picture is checked before anything else, so a large one is never sent.
    QPointer<Tickets> self(this);
    std::optional<QByteArray> image;
    if (imagePath)
        image = co_await readTicketPicture(*imagePath);
    if (!self)
        throw StateError(QStringLiteral("工单服务已关闭。"));
    const std::optional<Json> config = currentClientConfig();
    if (!isCloudMode(config))
        co_return submitTicket();
    if (!m_session.signedIn())
        throw StateError(QStringLiteral("请先登录后提交工单。"));

    Json payload = {{"subject", ss(subject)}, {"detail", ss(detail)}};
    if (image)
        payload["image_data"] = image->toStdString();
    const std::optional<QString> token = m_session.token();
    GatewayReply reply;
    {
        GatewayClient client(*config);
        reply = co_await client.post(QStringLiteral("/tickets"), std::move(payload), token);
    }
    if (!reply.is(201))
        throw HttpError(QStringLiteral("提交工单失败：") + reply.text);
    const bool reload = !self.isNull();

    // The ticket exists from here on: a reload that fails or an answer that
    // cannot be read must not turn it into a failure the user would repeat.
    try {
        if (reload)
            co_await reloadTicketsAfterChange();
    } catch (const std::exception&) {
    }
    std::optional<QString> number;
    try {
        const Json answer = reply.object();
        if (const Json* id = member(answer, "ticket_id"))
            number = textForm(*id);
    } catch (const std::exception&) {
    }
    co_return number.value_or(QStringLiteral("已提交"));
}

QString Tickets::submitTicket()
{
    m_local.insert(m_local.begin(), std::make_shared<Ticket>());
    emit changed();
    return QStringLiteral("DX-") + QString::number(m_clock.now().toMSecsSinceEpoch(), 36).toUpper();
}

QCoro::Task<void> Tickets::deleteMyTicket(QString id)
{
    Json payload = {{"ticket_id", ss(id)}};
    QPointer<Tickets> self(this);
    co_await ticketRequest(QStringLiteral("/tickets/delete"), false, false, std::move(payload));
    if (!self)
        co_return;
    // Gone on the server: a failed reload only leaves the list as it was.
    try {
        co_await reloadTicketsAfterChange();
    } catch (const std::exception&) {
    }
}

QCoro::Task<void> Tickets::reloadTicketsAfterChange()
{
    return m_flights->runAfresh(flightKey(), [this] { return fetch(); });
}

}  // namespace kestrel

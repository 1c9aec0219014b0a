// Submitting and deleting the user's own tickets.
#include "core/client_config.h"
#include "core/errors.h"
#include "core/gateway_request.h"
#include "core/store.h"
#include "tickets/ticket_picture.h"

namespace kestrel {

QCoro::Task<QString> Store::submitTicketRemote(QString subject, QString detail, std::optional<QString> imagePath)
{
    // The picture is checked before anything else, so a large one is never sent.
    std::optional<QByteArray> image;
    if (imagePath)
        image = co_await readTicketPicture(*imagePath);
    const std::optional<Json> config = _clientConfig();
    if (!isCloudMode(config))
        co_return submitTicket();
    if (!signedIn())
        throw StateError(QStringLiteral("请先登录后提交工单。"));

    Json payload = {{"subject", ss(subject)}, {"detail", ss(detail)}};
    if (image)
        payload["image_data"] = image->toStdString();
    const std::optional<QString> token = sessionToken;
    GatewayReply reply;
    {
        GatewayRequest client(*config);
        reply = co_await client.post(QStringLiteral("/tickets"), std::move(payload), token);
    }
    if (!reply.is(201))
        throw HttpError(QStringLiteral("提交工单失败：") + reply.text);

    // The ticket exists from here on: a reload that fails or an answer that
    // cannot be read must not turn it into a failure the user would repeat.
    try {
        co_await _reloadTicketsAfterChange();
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

QString Store::submitTicket()
{
    localTickets.insert(localTickets.begin(), std::make_shared<Ticket>());
    notify(StoreAspect::Tickets);
    return QStringLiteral("DX-") + QString::number(now().toMSecsSinceEpoch(), 36).toUpper();
}

QCoro::Task<void> Store::deleteMyTicket(QString id)
{
    Json payload = {{"ticket_id", ss(id)}};
    co_await _ticketRequest(QStringLiteral("/tickets/delete"), false, false, std::move(payload));
    // Gone on the server: a failed reload only leaves the list as it was.
    try {
        co_await _reloadTicketsAfterChange();
    } catch (const std::exception&) {
    }
}

QCoro::Task<void> Store::_reloadTicketsAfterChange()
{
    if (m_flights->running(QStringLiteral("tickets"))) {
        try {
            co_await loadTickets();
        } catch (const std::exception&) {
        }
    }
    co_await loadTickets();
}

}  // namespace kestrel

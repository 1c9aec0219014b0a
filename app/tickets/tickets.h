#pragma once
// The user's support tickets: the gateway's list, submitting and deleting,
// and the ones recorded locally outside cloud mode. The list belongs to one
// user: it is dropped when the user changes, and so is its validator.
#include "core/clock.h"
#include "core/gateway_client.h"
#include "core/single_flight.h"
#include "model/json.h"
#include "model/ticket.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <memory>
#include <optional>
#include <vector>

namespace kestrel {

class Credentials;
class Session;

class Tickets : public QObject {
    Q_OBJECT
public:
    // `admin` gives the administrator's token for the ticket desk's calls and
    // hears when the gateway refuses it.
    Tickets(Session& session, Credentials& admin, const Clock& clock, QObject* parent = nullptr);

    const std::vector<RemoteTicket>& remoteTickets() const { return m_remote; }
    const std::vector<std::shared_ptr<Ticket>>& localTickets() const { return m_local; }

    // A ticket endpoint of the user (admin false) or the administrator; gives
    // the ticket list of the answer.
    QCoro::Task<std::vector<RemoteTicket>> ticketRequest(QString path, bool admin = false, bool get = false,
                                                         std::optional<Json> payload = std::nullopt);
    // Polled: a 304 to the list's validator leaves the list as it is.
    QCoro::Task<void> loadTickets();
    // The picture of message `index` (0 = oldest) of the user's ticket, as
    // standard Base64. The list only says a message has one. Nothing of the
    // service is touched once the request is out.
    QCoro::Task<QByteArray> ticketPicture(QString ticketId, int index);
    // Gives the ticket number. The picture is read (and its size checked) first.
    QCoro::Task<QString> submitTicketRemote(QString subject, QString detail,
                                            std::optional<QString> imagePath = std::nullopt);
    // Records a ticket locally; gives its number.
    QString submitTicket();
    QCoro::Task<void> deleteMyTicket(QString id);
    // Reloads the list after a change; a load that was already running may
    // have been answered before it, so that one does not count.
    QCoro::Task<void> reloadTicketsAfterChange();
    // Puts a list in place (tests).
    void replace(std::vector<RemoteTicket> tickets);

signals:
    void changed();
    // The signed-in user changed: whatever was shown of the previous one goes.
    void userChanged();

private:
    void clear();
    QString flightKey() const;
    QCoro::Task<void> fetch();

    Session& m_session;
    Credentials& m_admin;
    const Clock& m_clock;
    std::vector<RemoteTicket> m_remote;
    std::vector<std::shared_ptr<Ticket>> m_local;
    ListValidator m_validator;  // of the signed-in user's list only
    SingleFlight* m_flights;
};

}  // namespace kestrel

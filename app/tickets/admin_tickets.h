#pragma once
// The administrator's ticket desk: every user's tickets, polled with a
// validator, a reply (with an optional picture) and a deletion. The list
// belongs to one administrator's session and goes when it ends.
#include "core/gateway_client.h"
#include "core/single_flight.h"
#include "model/json.h"
#include "model/ticket.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <optional>
#include <vector>

namespace kestrel {

class Credentials;

class AdminTickets : public QObject {
    Q_OBJECT
public:
    // `admin` gives the administrator's token and hears when it is refused.
    explicit AdminTickets(Credentials& admin, QObject* parent = nullptr);

    const std::vector<RemoteTicket>& tickets() const { return m_tickets; }
    // Whether a list was ever applied in this session.
    bool loaded() const { return m_loaded; }
    // The tickets still waiting, as of the last list; none before it.
    std::optional<int> openCount() const { return m_openCount; }

    // Joins a load already running. Fails outside cloud mode with
    // "卡密管理仅在云端模式可用。"; a failure leaves the list as it was.
    QCoro::Task<void> loadAdminTickets();
    // After a change: a running load is waited out and a new one starts.
    QCoro::Task<void> reloadAfterChange();
    // One ticket with its messages' pictures.
    QCoro::Task<RemoteTicket> ticket(QString id);
    // The picture is read and size-checked before anything is sent; a picture
    // above 4 MiB fails with "图片不能超过 4 MB。". Reloads the list after.
    QCoro::Task<void> replyAdminTicket(QString id, QString body, std::optional<QString> picturePath);
    QCoro::Task<void> deleteAdminTicket(QString id);

    // The administrator's session ended or changed: the desk starts empty.
    void clear();

signals:
    void changed();
    // The desk was emptied: what an administrator had open of it closes.
    void cleared();

private:
    struct Access {
        Json config;
        QString token;
    };
    Access access() const;
    QString flightKey() const;
    QCoro::Task<void> fetch();
    QCoro::Task<Json> post(QString path, Json payload);

    Credentials& m_admin;
    std::vector<RemoteTicket> m_tickets;
    bool m_loaded = false;
    std::optional<int> m_openCount;
    ListValidator m_validator;
    quint64 m_generation = 0;  // raised by clear(): answers asked for before it are dropped
    SingleFlight* m_flights;
};

// "读取用户工单失败：{error}".
QString adminTicketsLoadFailedText(const std::exception& error);

}  // namespace kestrel

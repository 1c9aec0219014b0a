#pragma once
// One ticket's conversation while it is open. The list says which messages
// carry a picture; the pictures are fetched one after another when the
// conversation opens and held only as long as it lives. When the user
// changes they go, and the conversation ends.
#include "model/ticket.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <vector>

namespace kestrel {

class Tickets;

class TicketConversation : public QObject {
    Q_OBJECT
public:
    enum class Picture {
        None,     // the message has no picture to fetch (none, or sent inline)
        Loading,  // asked for, or waiting for its turn
        Ready,
        Failed,
    };

    TicketConversation(Tickets& tickets, RemoteTicket ticket, QObject* parent = nullptr);

    const RemoteTicket& ticket() const { return m_ticket; }
    Picture pictureState(int index) const;
    // Standard Base64 of the picture once Ready, else empty.
    QByteArray picture(int index) const;
    bool ended() const { return m_ended; }

    // Fetches the pictures the list did not carry, oldest message first.
    QCoro::Task<void> loadPictures();

signals:
    void pictureChanged(int index);
    // The user changed: the pictures are gone and nothing more is fetched.
    void endedByUserChange();

private:
    struct Slot {
        Picture state = Picture::None;
        QByteArray base64;
    };

    void set(int index, Picture state, QByteArray base64 = {});
    void end();

    QPointer<Tickets> m_tickets;
    RemoteTicket m_ticket;
    std::vector<Slot> m_pictures;  // one per message
    bool m_ended = false;
    bool m_loading = false;
};

}  // namespace kestrel

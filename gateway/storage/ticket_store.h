#pragma once

#include <QList>
#include <QString>
#include <optional>

namespace kestrel::gw {

class Database;

struct TicketMessage {
    QString authorType;  // "user" or "admin"
    QString body;
    bool hasImage = false;  // the picture itself comes from pictureOf
    QString createdAt;
};

struct TicketRecord {
    QString id;
    QString subject;
    QString detail;
    QString state;
    QString createdAt;
    QList<TicketMessage> messages;  // oldest first
};

// Support tickets and their messages.
class TicketStore {
public:
    explicit TicketStore(Database& db) : db_(db) {}

    QString createTicket(const QString& userId, const QString& subject, const QString& detail,
                         const QString& imageData = {});
    void addTicketMessage(const QString& ticketId, const QString& authorType, const QString& body,
                          const QString& imageData = {});
    void setTicketState(const QString& ticketId, const QString& state);
    // Newest first, deleted ones left out. Messages say whether they carry a
    // picture but not the picture: the list is polled, pictures are large.
    QList<TicketRecord> ticketsOf(const QString& userId);
    // The picture (standard Base64) of the message at `index` (0 = oldest) of
    // the user's own ticket; nothing when the ticket is not theirs, is
    // deleted, has no such message or the message has no picture.
    std::optional<QString> pictureOf(const QString& userId, const QString& ticketId, qint64 index);
    // Deletes the user's own ticket; false when it is not theirs or gone already.
    bool deleteTicket(const QString& userId, const QString& ticketId);
    // Tickets the user opened since the given ISO time (deleted ones too).
    int openedSince(const QString& userId, const QString& sinceIso);

private:
    // Appends a message inside the caller's transaction.
    void insertMessage(const QString& ticketId, const QString& authorType, const QString& body,
                       const QString& imageData);

    Database& db_;
};

}  // namespace kestrel::gw

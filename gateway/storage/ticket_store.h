#pragma once

#include <QList>
#include <QString>

namespace kestrel::gw {

class Database;

struct TicketMessage {
    QString authorType;  // "user" or "admin"
    QString body;
    QString imageData;  // empty when none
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
    QList<TicketRecord> ticketsOf(const QString& userId);  // newest first, deleted ones left out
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

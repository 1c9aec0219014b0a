#pragma once

#include <QList>
#include <QtGlobal>
#include <QString>
#include <optional>

namespace kestrel::gw {

class Database;
struct AuditEntry;

struct TicketMessage {
    QString authorType;  // "user" or "admin"
    QString body;
    bool hasImage = false;  // the picture itself comes from pictureOf
    QString createdAt;
    QString imageData;  // filled only where asked for (one ticket of the board)
};

struct TicketRecord {
    QString id;
    QString subject;
    QString detail;
    QString state;
    QString createdAt;
    QList<TicketMessage> messages;  // oldest first
    QString phone;  // board only: the user's phone on record, else the account name
};

// Where a page of the administrators' board ends: the last ticket's sort key.
struct TicketCursor {
    bool answered = false;
    QString createdAt;
    QString id;

    QString encoded() const;  // opaque to clients
    static std::optional<TicketCursor> decoded(const QString& text);
};

struct TicketBoardPage {
    QList<TicketRecord> tickets;
    qint64 openCount = 0;  // live tickets not answered yet, on every page
    std::optional<TicketCursor> next;
};

inline const QString kTicketAnswered = QStringLiteral("已处理");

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

    // The administrators' board: every live ticket, open ones first, then
    // newest first; messages without their pictures.
    TicketBoardPage board(int limit, const std::optional<TicketCursor>& after);
    // One live ticket with its messages' pictures.
    std::optional<TicketRecord> boardTicket(const QString& ticketId);
    // An administrator's answer and the state "已处理", with the audit row,
    // in one transaction; false when the ticket is unknown or deleted.
    bool answer(const QString& ticketId, const QString& body, const QString& imageData, const AuditEntry& audit);
    // Deletes a ticket for both sides; false when unknown or deleted already.
    bool deleteForBoth(const QString& ticketId, const AuditEntry& audit);

private:
    // Appends a message inside the caller's transaction.
    void insertMessage(const QString& ticketId, const QString& authorType, const QString& body,
                       const QString& imageData);

    Database& db_;
};

}  // namespace kestrel::gw

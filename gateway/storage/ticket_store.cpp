#include "ticket_store.h"

#include "database.h"
#include "row.h"
#include "../auth/credentials.h"
#include "../time_util.h"

#include <QHash>

namespace kestrel::gw {

QString TicketStore::createTicket(const QString& userId, const QString& subject, const QString& detail,
                                  const QString& imageData)
{
    const QString id = randomTicketNumber();
    // The ticket and its first message land together or not at all.
    Transaction tx(db_);
    db_.exec(QStringLiteral("INSERT INTO tickets (id, user_id, subject, detail, state, created_at)"
                            " VALUES (?, ?, ?, ?, ?, ?)"),
             {id, userId, subject, detail, QStringLiteral("待处理"), nowIsoUtc()});
    insertMessage(id, QStringLiteral("user"), detail, imageData);
    tx.commit();
    return id;
}

void TicketStore::addTicketMessage(const QString& ticketId, const QString& authorType, const QString& body,
                                   const QString& imageData)
{
    Transaction tx(db_);
    insertMessage(ticketId, authorType, body, imageData);
    tx.commit();
}

void TicketStore::insertMessage(const QString& ticketId, const QString& authorType, const QString& body,
                                const QString& imageData)
{
    QSqlQuery next = db_.exec(QStringLiteral("SELECT COALESCE(MAX(seq), 0) + 1 AS next_seq FROM ticket_messages"
                                             " WHERE ticket_id = ?"),
                              {ticketId});
    const qint64 seq = next.next() ? Row(next).integer("next_seq") : 1;
    db_.exec(QStringLiteral("INSERT INTO ticket_messages (ticket_id, seq, author_type, body, image_data, created_at)"
                            " VALUES (?, ?, ?, ?, ?, ?)"),
             {ticketId, seq, authorType, body, textOrNull(imageData), nowIsoUtc()});
}

void TicketStore::setTicketState(const QString& ticketId, const QString& state)
{
    db_.exec(QStringLiteral("UPDATE tickets SET state = ? WHERE id = ?"), {state, ticketId});
}

bool TicketStore::deleteTicket(const QString& userId, const QString& ticketId)
{
    QSqlQuery q =
        db_.exec(QStringLiteral("UPDATE tickets SET deleted = 1 WHERE id = ? AND user_id = ? AND deleted = 0"),
                 {ticketId, userId});
    return q.numRowsAffected() > 0;
}

int TicketStore::openedSince(const QString& userId, const QString& sinceIso)
{
    QSqlQuery q = db_.exec(QStringLiteral("SELECT COUNT(*) AS n FROM tickets WHERE user_id = ? AND created_at >= ?"),
                           {userId, sinceIso});
    return q.next() ? int(Row(q).integer("n")) : 0;
}

QList<TicketRecord> TicketStore::ticketsOf(const QString& userId)
{
    QList<TicketRecord> tickets;
    QHash<QString, qsizetype> index;
    QSqlQuery q = db_.exec(QStringLiteral("SELECT id, subject, detail, state, created_at FROM tickets"
                                          " WHERE user_id = ? AND deleted = 0 ORDER BY created_at DESC, id DESC"),
                           {userId});
    while (q.next()) {
        const Row row(q);
        TicketRecord t;
        t.id = row.text("id");
        t.subject = row.text("subject");
        t.detail = row.text("detail");
        t.state = row.text("state");
        t.createdAt = row.text("created_at");
        index.insert(t.id, tickets.size());
        tickets.append(t);
    }
    if (tickets.isEmpty())
        return tickets;
    // All messages of the user's tickets in one query rather than one per ticket.
    QSqlQuery m =
        db_.exec(QStringLiteral("SELECT m.ticket_id AS ticket_id, m.author_type AS author_type, m.body AS body,"
                                " CASE WHEN m.image_data IS NULL OR m.image_data = '' THEN 0 ELSE 1 END AS has_image,"
                                " m.created_at AS created_at"
                                " FROM ticket_messages m JOIN tickets t ON t.id = m.ticket_id"
                                " WHERE t.user_id = ? AND t.deleted = 0 ORDER BY m.ticket_id, m.seq"),
                 {userId});
    while (m.next()) {
        const Row row(m);
        const auto it = index.constFind(row.text("ticket_id"));
        if (it == index.constEnd())
            continue;
        tickets[*it].messages.append(
            {row.text("author_type"), row.text("body"), row.flag("has_image"), row.text("created_at")});
    }
    return tickets;
}

std::optional<QString> TicketStore::pictureOf(const QString& userId, const QString& ticketId, qint64 index)
{
    if (index < 0)
        return std::nullopt;
    QSqlQuery q = db_.exec(QStringLiteral("SELECT m.image_data AS image_data"
                                          " FROM ticket_messages m JOIN tickets t ON t.id = m.ticket_id"
                                          " WHERE t.id = ? AND t.user_id = ? AND t.deleted = 0"
                                          " ORDER BY m.seq LIMIT 1 OFFSET ?"),
                           {ticketId, userId, index});
    if (!q.next())
        return std::nullopt;
    const std::optional<QString> picture = Row(q).optionalText("image_data");
    if (!picture || picture->isEmpty())
        return std::nullopt;
    return picture;
}

}  // namespace kestrel::gw

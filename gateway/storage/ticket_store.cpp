/*
 * Stores support tickets, their numbered messages and, in a table apart, the messages' pictures. A
 * user's calls match on the user id, while the administrators' board covers the tickets of all
 * users and is read page by page with a cursor. New messages go through insertMessage, which
 * numbers them inside the transaction its caller opened. Deleting only sets a flag, and the lists
 * and lookups of tickets skip flagged rows.
 */
#include "ticket_store.h"

#include "database.h"
#include "admin_store.h"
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
    // The detail is stored twice, on the ticket and as message 1, so a reader of the messages
    // alone sees the whole conversation.
    insertMessage(id, QStringLiteral("user"), detail, imageData);
    tx.commit();
    return id;
}

void TicketStore::addTicketMessage(const QString& ticketId, const QString& authorType, const QString& body,
                                   const QString& imageData)
{
    // insertMessage issues several statements, so the number it picks, the message and its picture
    // need one transaction around them. The ticket's state is left as it is.
    Transaction tx(db_);
    insertMessage(ticketId, authorType, body, imageData);
    tx.commit();
}

void TicketStore::insertMessage(const QString& ticketId, const QString& authorType, const QString& body,
                                const QString& imageData)
{
    // Numbers run per ticket from 1: with no messages COALESCE turns the NULL maximum into 0 and
    // gives 1, and after 1, 2 and 3 the next is 4. The picture row reuses the number, which is how
    // the two are joined later.
    QSqlQuery next = db_.exec(QStringLiteral("SELECT COALESCE(MAX(seq), 0) + 1 AS next_seq FROM ticket_messages"
                                             " WHERE ticket_id = ?"),
                              {ticketId});
    const qint64 seq = next.next() ? Row(next).integer("next_seq") : 1;
    db_.exec(QStringLiteral("INSERT INTO ticket_messages (ticket_id, seq, author_type, body, has_image, created_at)"
                            " VALUES (?, ?, ?, ?, ?, ?)"),
             {ticketId, seq, authorType, body, int(!imageData.isEmpty()), nowIsoUtc()});
    // Pictures live apart, so lists of messages never read their bytes.
    if (!imageData.isEmpty())
        db_.exec(QStringLiteral("INSERT INTO ticket_pictures (ticket_id, seq, image_data) VALUES (?, ?, ?)"),
                 {ticketId, seq, imageData});
}

void TicketStore::setTicketState(const QString& ticketId, const QString& state)
{
    db_.exec(QStringLiteral("UPDATE tickets SET state = ? WHERE id = ?"), {state, ticketId});
}

bool TicketStore::deleteTicket(const QString& userId, const QString& ticketId)
{
    // The conditions do the checking: another user's ticket, an unknown id and one already deleted
    // all change no row and give false.
    QSqlQuery q =
        db_.exec(QStringLiteral("UPDATE tickets SET deleted = 1 WHERE id = ? AND user_id = ? AND deleted = 0"),
                 {ticketId, userId});
    return q.numRowsAffected() > 0;
}

int TicketStore::openedSince(const QString& userId, const QString& sinceIso)
{
    // The bound is inclusive and is compared with created_at as stored, so sinceIso must have the
    // form that nowIsoUtc writes.
    QSqlQuery q = db_.exec(QStringLiteral("SELECT COUNT(*) AS n FROM tickets WHERE user_id = ? AND created_at >= ?"),
                           {userId, sinceIso});
    return q.next() ? int(Row(q).integer("n")) : 0;
}

QList<TicketRecord> TicketStore::ticketsOf(const QString& userId)
{
    QList<TicketRecord> tickets;
    // Maps a ticket id to its position in the list, so that messages from the second query can be
    // attached without searching.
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
                                " m.has_image AS has_image,"
                                " m.created_at AS created_at"
                                " FROM ticket_messages m JOIN tickets t ON t.id = m.ticket_id"
                                " WHERE t.user_id = ? AND t.deleted = 0 ORDER BY m.ticket_id, m.seq"),
                 {userId});
    while (m.next()) {
        const Row row(m);
        // The two queries run one after the other, so a ticket that appeared in between can have
        // messages here but no entry in the list; those are skipped.
        const auto it = index.constFind(row.text("ticket_id"));
        if (it == index.constEnd())
            continue;
        tickets[*it].messages.append(
            {row.text("author_type"), row.text("body"), row.flag("has_image"), row.text("created_at"), {}});
    }
    return tickets;
}

std::optional<QString> TicketStore::pictureOf(const QString& userId, const QString& ticketId, qint64 index)
{
    // A negative OFFSET is an error in PostgreSQL but counts as 0 in SQLite, so it is turned away
    // before the query.
    if (index < 0)
        return std::nullopt;
    // The LEFT JOIN keeps messages without a picture in the count. If only the second message has
    // one, index 1 finds it; an inner join would leave a single row, and OFFSET 1 would miss it.
    QSqlQuery q = db_.exec(QStringLiteral("SELECT p.image_data AS image_data"
                                          " FROM ticket_messages m JOIN tickets t ON t.id = m.ticket_id"
                                          " LEFT JOIN ticket_pictures p ON p.ticket_id = m.ticket_id AND p.seq = m.seq"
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

// Joins the sort key with bars and encodes it for use in a URL: answered, createdAt "A" and id "B"
// become "1|A|B" and then "MXxBfEI". Neither text may contain a bar, or decoded would find more
// than three parts.
QString TicketCursor::encoded() const
{
    const QString text = (answered ? QStringLiteral("1|") : QStringLiteral("0|")) + createdAt + u'|' + id;
    return QString::fromLatin1(
        text.toUtf8().toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Reverses encoded for text that comes back from a client, and gives nullopt for whatever does not
// fit. The length is checked before any decoding, and a character outside the URL alphabet fails
// the decoding instead of being skipped.
std::optional<TicketCursor> TicketCursor::decoded(const QString& text)
{
    if (text.isEmpty() || text.size() > 256)
        return std::nullopt;
    const auto bytes = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::Base64UrlEncoding |
                                                                          QByteArray::AbortOnBase64DecodingErrors);
    if (!bytes)
        return std::nullopt;
    const QStringList parts = QString::fromUtf8(*bytes).split(u'|');
    if (parts.size() != 3 || (parts[0] != QLatin1String("0") && parts[0] != QLatin1String("1")) ||
        parts[1].isEmpty() || parts[1].size() > 40 || parts[2].isEmpty() || parts[2].size() > 64)
        return std::nullopt;
    return TicketCursor{parts[0] == QLatin1String("1"), parts[1], parts[2]};
}

namespace {

// Contains a placeholder of its own, so kTicketAnswered has to be bound once for every use of this
// text, at the matching place.
const QString kAnsweredFlag = QStringLiteral("CASE WHEN t.state = ? THEN 1 ELSE 0 END");

// Ends inside the WHERE clause, so callers extend it with " AND ...". Its first placeholder is the
// one in the flag, which makes kTicketAnswered the first bind. An empty phone counts as none and
// gives way to the user name. kAnsweredFlag must be defined above, as these constants are
// initialized in order.
const QString kBoardColumns =
    QStringLiteral("SELECT t.id AS id, t.subject AS subject, t.detail AS detail, t.state AS state,"
                   " t.created_at AS created_at, COALESCE(NULLIF(u.phone, ''), u.username) AS phone,") +
    kAnsweredFlag +
    QStringLiteral(" AS answered FROM tickets t JOIN users u ON u.id = t.user_id WHERE t.deleted = 0");

TicketRecord boardRow(const Row& row)
{
    TicketRecord t;
    t.id = row.text("id");
    t.subject = row.text("subject");
    t.detail = row.text("detail");
    t.state = row.text("state");
    t.createdAt = row.text("created_at");
    t.phone = row.text("phone");
    return t;
}

}  // namespace

// Reads one page by sort key instead of by offset, so tickets added or deleted between two
// requests do not shift the following page. The tickets come first, then their messages in
// batches, then the count of open tickets. The limit must be at least 1, because the cursor is
// taken from the last ticket kept.
TicketBoardPage TicketStore::board(int limit, const std::optional<TicketCursor>& after)
{
    TicketBoardPage page;
    QString sql = kBoardColumns;
    QVariantList binds{kTicketAnswered};
    if (after) {
        // Admits what sorts after the cursor. For an open ticket created at T with id X, that is
        // the open tickets older than T, those created at T with a smaller id, and all answered
        // ones. The flag expression is repeated because standard SQL does not let WHERE use the
        // alias "answered". The comparison must follow the ORDER BY below, or pages would skip or
        // repeat tickets.
        sql += QStringLiteral(" AND (") + kAnsweredFlag + QStringLiteral(" > ? OR (") + kAnsweredFlag +
               QStringLiteral(" = ? AND (t.created_at < ? OR (t.created_at = ? AND t.id < ?))))");
        const int answered = after->answered ? 1 : 0;
        // Seven values in the order of the placeholders above; with the flag in the column list
        // and the limit, a query with a cursor binds nine.
        binds << kTicketAnswered << answered << kTicketAnswered << answered << after->createdAt << after->createdAt
              << after->id;
    }
    sql += QStringLiteral(" ORDER BY answered, t.created_at DESC, t.id DESC LIMIT ?");
    // One row more than the page shows whether another page follows. With a limit of 20, a 21st
    // row sets the cursor to the 20th ticket and is itself left for the next page; without it,
    // next stays empty.
    binds << limit + 1;

    QHash<QString, qsizetype> index;
    bool answeredLast = false;
    {
        QSqlQuery q = db_.scan(sql, binds);
        ColumnPositions positions(q);
        while (q.next()) {
            const Row row(q, &positions);
            if (page.tickets.size() == limit) {
                const TicketRecord& last = page.tickets.last();
                page.next = TicketCursor{answeredLast, last.createdAt, last.id};
                break;
            }
            // Set only for rows that are kept, so at the break it still belongs to the last ticket
            // on the page. TicketRecord has no such field, hence the separate variable.
            answeredLast = row.flag("answered");
            index.insert(row.text("id"), page.tickets.size());
            page.tickets.append(boardRow(row));
        }
    }

    // The page's messages, a bounded number of ids per query.
    constexpr qsizetype kIdsPerQuery = 400;
    // The keys come in no particular order, which does no harm: each message finds its ticket
    // through index, and seq keeps the messages of one ticket oldest first. 900 ids would take
    // three queries, of 400, 400 and 100.
    const QStringList ids = index.keys();
    for (qsizetype from = 0; from < ids.size(); from += kIdsPerQuery) {
        const QStringList chunk = ids.mid(from, kIdsPerQuery);
        QVariantList chunkBinds;
        for (const QString& id : chunk)
            chunkBinds << id;
        QStringList marks(chunk.size(), QStringLiteral("?"));
        QSqlQuery m = db_.scan(QStringLiteral("SELECT ticket_id, author_type, body, has_image, created_at"
                                              " FROM ticket_messages WHERE ticket_id IN (") +
                                   marks.join(u',') + QStringLiteral(") ORDER BY ticket_id, seq"),
                               chunkBinds);
        ColumnPositions positions(m);
        while (m.next()) {
            const Row row(m, &positions);
            const auto it = index.constFind(row.text("ticket_id"));
            if (it != index.constEnd())
                page.tickets[*it].messages.append(
                    {row.text("author_type"), row.text("body"), row.flag("has_image"), row.text("created_at"), {}});
        }
    }

    // Takes no account of the cursor, so the count covers the whole board and not just this page.
    QSqlQuery open =
        db_.exec(QStringLiteral("SELECT COUNT(*) AS n FROM tickets WHERE deleted = 0 AND state <> ?"), {kTicketAnswered});
    page.openCount = open.next() ? Row(open).integer("n") : 0;
    return page;
}

std::optional<TicketRecord> TicketStore::boardTicket(const QString& ticketId)
{
    QSqlQuery q = db_.exec(kBoardColumns + QStringLiteral(" AND t.id = ?"), {kTicketAnswered, ticketId});
    if (!q.next())
        return std::nullopt;
    TicketRecord t = boardRow(Row(q));
    // A message without a picture has NULL in image_data, which text() turns into an empty string.
    QSqlQuery m = db_.scan(QStringLiteral("SELECT m.author_type AS author_type, m.body AS body,"
                                          " m.has_image AS has_image, m.created_at AS created_at,"
                                          " p.image_data AS image_data FROM ticket_messages m"
                                          " LEFT JOIN ticket_pictures p ON p.ticket_id = m.ticket_id AND p.seq = m.seq"
                                          " WHERE m.ticket_id = ? ORDER BY m.seq"),
                           {ticketId});
    while (m.next()) {
        const Row row(m);
        t.messages.append({row.text("author_type"), row.text("body"), row.flag("has_image"), row.text("created_at"),
                           row.text("image_data")});
    }
    return t;
}

bool TicketStore::answer(const QString& ticketId, const QString& body, const QString& imageData,
                         const AuditEntry& audit)
{
    Transaction tx(db_);
    // Checked before anything is written, so the early return leaves no message, state or audit
    // row behind.
    QSqlQuery live = db_.exec(QStringLiteral("SELECT id FROM tickets WHERE id = ? AND deleted = 0"), {ticketId});
    if (!live.next())
        return false;
    insertMessage(ticketId, QStringLiteral("admin"), body, imageData);
    db_.exec(QStringLiteral("UPDATE tickets SET state = ? WHERE id = ?"), {kTicketAnswered, ticketId});
    AdminStore(db_).writeAudit(audit);
    tx.commit();
    return true;
}

bool TicketStore::deleteForBoth(const QString& ticketId, const AuditEntry& audit)
{
    Transaction tx(db_);
    // The UPDATE is also the check: of two calls for one ticket only the first changes a row, so
    // the deletion is audited once. The driver reports -1 when it cannot tell the count, which is
    // treated as no change.
    QSqlQuery q = db_.exec(QStringLiteral("UPDATE tickets SET deleted = 1 WHERE id = ? AND deleted = 0"), {ticketId});
    if (q.numRowsAffected() <= 0)
        return false;
    AdminStore(db_).writeAudit(audit);
    tx.commit();
    return true;
}

}  // namespace kestrel::gw

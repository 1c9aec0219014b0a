/*
 * Keeps accounts, sessions, pack ownership, account records, tickets, sign-in failure counts and
 * settings in SQL tables, through the one Database the store is given. Methods that take a user
 * name turn it into its nameKey before the query, while session methods work on token hashes the
 * caller has already made. Where a read decides a later write, both run in one Transaction, which
 * takes effect at commit(); an early return leaves without it. The ticket and history readers
 * build JSON ready to hand out, leaving out optional values that are NULL.
 */
#include "account_store.h"

#include "database.h"
#include "../auth/credentials.h"
#include "../time_util.h"

namespace kestrel::gw {

using nlohmann::ordered_json;

namespace {

std::string utf8(const QVariant &v)
{
    return v.toString().toStdString();
}

// Reads by position, so the order must match userColumns: 0 is id, 4 is disabled. Changing one
// means changing the other. A NULL member_until leaves memberUntil unset.
UserRecord readUser(const QSqlQuery &q)
{
    UserRecord u;
    u.id = q.value(0).toString();
    u.username = q.value(1).toString();
    u.passwordHash = q.value(2).toString();
    if (!q.value(3).isNull())
        u.memberUntil = parseIsoUtc(q.value(3).toString());
    u.disabled = q.value(4).toInt() != 0;
    return u;
}

// Shared start of both user lookups. Each appends its own WHERE, beginning with a space.
const QString userColumns = QStringLiteral("SELECT id, username, password_hash, member_until, disabled FROM users");

} // namespace

// The name is stored as typed, but uniqueness is tested on its key: after "Ada", a request for
// "ADA" finds the key "ada" taken and gets nullopt.
std::optional<QString> AccountStore::createUser(const QString &username, const QString &passwordHash)
{
    const QString id = randomId(QStringLiteral("u_"));
    Transaction tx(db_);
    QSqlQuery taken = db_.exec(QStringLiteral("SELECT 1 FROM users WHERE username_key = ?"), {nameKey(username)});
    if (taken.next())
        return std::nullopt;
    db_.exec(QStringLiteral("INSERT INTO users (id, username, username_key, password_hash, created_at)"
                            " VALUES (?, ?, ?, ?, ?)"),
             {id, username, nameKey(username), passwordHash, nowIsoUtc()});
    tx.commit();
    return id;
}

// Disabled users are returned as well, so a caller that signs someone in has to look at `disabled`
// itself.
std::optional<UserRecord> AccountStore::userByName(const QString &username)
{
    QSqlQuery q = db_.exec(userColumns + QStringLiteral(" WHERE username_key = ?"), {nameKey(username)});
    if (!q.next())
        return std::nullopt;
    return readUser(q);
}

std::optional<UserRecord> AccountStore::userById(const QString &userId)
{
    QSqlQuery q = db_.exec(userColumns + QStringLiteral(" WHERE id = ?"), {userId});
    if (!q.next())
        return std::nullopt;
    return readUser(q);
}

void AccountStore::startSession(const QString &userId, const QString &tokenHash, const QString &deviceId,
                                bool endOthers)
{
    Transaction tx(db_);
    // The old sessions are revoked before the new one is inserted. In the other order this UPDATE
    // would match the new session too and end it at once.
    if (endOthers)
        db_.exec(QStringLiteral("UPDATE sessions SET revoked = 1 WHERE user_id = ? AND revoked = 0"), {userId});
    db_.exec(QStringLiteral("INSERT INTO sessions (token_hash, user_id, device_id, created_at) VALUES (?, ?, ?, ?)"),
             {tokenHash, userId, deviceId, nowIsoUtc()});
    tx.commit();
}

// The join tests users.disabled on every lookup, so disabling an account stops its tokens at once
// although the session rows stay unrevoked.
std::optional<QString> AccountStore::userIdForTokenHash(const QString &tokenHash)
{
    QSqlQuery q = db_.exec(QStringLiteral("SELECT s.user_id FROM sessions s JOIN users u ON u.id = s.user_id"
                                          " WHERE s.token_hash = ? AND s.revoked = 0 AND u.disabled = 0"),
                           {tokenHash});
    if (!q.next())
        return std::nullopt;
    return q.value(0).toString();
}

// True when this call ended a live session. An unknown hash or one revoked earlier changes no row
// and gives false.
bool AccountStore::revokeTokenHash(const QString &tokenHash)
{
    QSqlQuery q = db_.exec(QStringLiteral("UPDATE sessions SET revoked = 1 WHERE token_hash = ? AND revoked = 0"),
                           {tokenHash});
    return q.numRowsAffected() > 0;
}

// Returns how many live sessions were ended; an unknown name matches no user and ends none.
int AccountStore::revokeSessionsOf(const QString &username)
{
    QSqlQuery q = db_.exec(QStringLiteral("UPDATE sessions SET revoked = 1 WHERE revoked = 0 AND user_id IN"
                                          " (SELECT id FROM users WHERE username_key = ?)"),
                           {nameKey(username)});
    return q.numRowsAffected();
}

// False means that no user has this name. A cleared end time is stored as NULL, which readUser
// gives back as an unset memberUntil.
bool AccountStore::setMemberUntil(const QString &username, const std::optional<QDateTime> &until)
{
    QSqlQuery q = db_.exec(QStringLiteral("UPDATE users SET member_until = ? WHERE username_key = ?"),
                           {until ? QVariant(isoUtc(*until)) : sqlNullText(), nameKey(username)});
    return q.numRowsAffected() > 0;
}

// False means an unknown user. Granting a pack twice still returns true: the conflict clause keeps
// the first row and its granted_at, so the order in ownedPackIds does not move.
bool AccountStore::grantPack(const QString &username, const QString &packId)
{
    const auto user = userByName(username);
    if (!user)
        return false;
    db_.exec(QStringLiteral("INSERT INTO owned_packs (user_id, pack_id, granted_at) VALUES (?, ?, ?)"
                            " ON CONFLICT (user_id, pack_id) DO NOTHING"),
             {user->id, packId, nowIsoUtc()});
    return true;
}

// Oldest grant first; pack_id settles the order of grants with the same time.
QStringList AccountStore::ownedPackIds(const QString &userId)
{
    QStringList out;
    QSqlQuery q = db_.exec(QStringLiteral("SELECT pack_id FROM owned_packs WHERE user_id = ? ORDER BY granted_at, pack_id"),
                           {userId});
    while (q.next())
        out.append(q.value(0).toString());
    return out;
}

// Unset amount and months are stored as NULL rather than 0, so accountHistory can tell "no amount"
// from an amount of zero.
QString AccountStore::addAccountRecord(const QString &userId, const AccountRecord &r)
{
    const QString id = randomId(QStringLiteral("r_"));
    db_.exec(QStringLiteral("INSERT INTO account_records (id, user_id, record_type, status, title, amount_cents,"
                            " permanent, months, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"),
             {id, userId, r.type, r.status, r.title, r.amountCents ? QVariant(*r.amountCents) : sqlNullInt(),
              int(r.permanent), r.months ? QVariant(*r.months) : sqlNullInt(), nowIsoUtc()});
    return id;
}

ordered_json AccountStore::accountHistory(const QString &userId)
{
    ordered_json items = ordered_json::array();
    QSqlQuery q = db_.exec(QStringLiteral("SELECT id, record_type, status, title, created_at, amount_cents, permanent,"
                                          " months FROM account_records WHERE user_id = ? AND hidden = 0"
                                          " ORDER BY created_at DESC, id"),
                           {userId});
    while (q.next()) {
        ordered_json item = {{"id", utf8(q.value(0))},
                             {"type", utf8(q.value(1))},
                             {"status", utf8(q.value(2))},
                             {"title", utf8(q.value(3))},
                             {"time", utf8(q.value(4))}};
        // amount_cents and months appear in the item when they have a value; permanent is always
        // there. A reader of this JSON has to expect the two keys to be missing.
        if (!q.value(5).isNull())
            item["amount_cents"] = q.value(5).toLongLong();
        item["permanent"] = q.value(6).toInt() != 0;
        if (!q.value(7).isNull())
            item["months"] = q.value(7).toInt();
        items.push_back(std::move(item));
    }
    return items;
}

QString AccountStore::createTicket(const QString &userId, const QString &subject, const QString &detail,
                                   const QString &imageData)
{
    const QString id = randomTicketNumber();
    Transaction tx(db_);
    db_.exec(QStringLiteral("INSERT INTO tickets (id, user_id, subject, detail, state, created_at)"
                            " VALUES (?, ?, ?, ?, ?, ?)"),
             {id, userId, subject, detail, QStringLiteral("待处理"), nowIsoUtc()});
    tx.commit();
    // The detail is kept twice, on the ticket row and as the first message, written as "user". Any
    // image goes with the message, not with the ticket.
    addTicketMessage(id, QStringLiteral("user"), detail, imageData);
    return id;
}

// Numbers messages within their ticket: one above the highest seq, so after 1 and 2 comes 3, and a
// ticket without messages starts at 1. The read and the insert share a transaction because the
// number depends on what was read.
void AccountStore::addTicketMessage(const QString &ticketId, const QString &authorType, const QString &body,
                                    const QString &imageData)
{
    Transaction tx(db_);
    QSqlQuery next = db_.exec(QStringLiteral("SELECT COALESCE(MAX(seq), 0) + 1 FROM ticket_messages WHERE ticket_id = ?"),
                              {ticketId});
    const int seq = next.next() ? next.value(0).toInt() : 1;
    db_.exec(QStringLiteral("INSERT INTO ticket_messages (ticket_id, seq, author_type, body, image_data, created_at)"
                            " VALUES (?, ?, ?, ?, ?, ?)"),
             {ticketId, seq, authorType, body, textOrNull(imageData), nowIsoUtc()});
    tx.commit();
}

void AccountStore::setTicketState(const QString &ticketId, const QString &state)
{
    db_.exec(QStringLiteral("UPDATE tickets SET state = ? WHERE id = ?"), {state, ticketId});
}

// Deleted tickets are left out. Tickets come newest first, but the messages inside each run oldest
// first, by seq.
ordered_json AccountStore::ticketsOf(const QString &userId)
{
    ordered_json tickets = ordered_json::array();
    QSqlQuery q = db_.exec(QStringLiteral("SELECT id, subject, detail, state, created_at FROM tickets"
                                          " WHERE user_id = ? AND deleted = 0 ORDER BY created_at DESC, id DESC"),
                           {userId});
    while (q.next()) {
        ordered_json t = {{"id", utf8(q.value(0))},
                          {"subject", utf8(q.value(1))},
                          {"detail", utf8(q.value(2))},
                          {"state", utf8(q.value(3))},
                          {"created_at", utf8(q.value(4))},
                          {"messages", ordered_json::array()}};
        // Runs once per ticket, while the outer query is still being stepped through.
        QSqlQuery m = db_.exec(QStringLiteral("SELECT author_type, body, image_data, created_at FROM ticket_messages"
                                              " WHERE ticket_id = ? ORDER BY seq"),
                               {q.value(0)});
        while (m.next()) {
            ordered_json msg = {{"author_type", utf8(m.value(0))}, {"body", utf8(m.value(1))}};
            // ordered_json keeps insertion order, so image_data, when present, lands between body
            // and created_at.
            if (!m.value(2).isNull())
                msg["image_data"] = utf8(m.value(2));
            msg["created_at"] = utf8(m.value(3));
            t["messages"].push_back(std::move(msg));
        }
        tickets.push_back(std::move(t));
    }
    return tickets;
}

// Returns the whole streak if its last failure is not older than `since`, else 0. With since at
// 10:00, a count of 4 last raised at 10:05 gives 4, and one last raised at 09:59 gives 0. The key
// is used as passed; nameKey is not applied here.
int AccountStore::recentFailures(const QString &key, const QDateTime &since)
{
    QSqlQuery q = db_.exec(QStringLiteral("SELECT failures FROM login_failures WHERE name_key = ? AND last_failure_at >= ?"),
                           {key, isoUtc(since)});
    return q.next() ? q.value(0).toInt() : 0;
}

// One upsert does both the test and the count, so no separate read is needed. With since at 10:00,
// a stored 3 from 10:05 becomes 4, while a stored 3 from 09:50 restarts at 1. The CASE sees the
// old last_failure_at, even though the same statement replaces it.
void AccountStore::recordFailure(const QString &key, const QDateTime &since)
{
    db_.exec(QStringLiteral("INSERT INTO login_failures (name_key, failures, last_failure_at) VALUES (?, 1, ?)"
                            " ON CONFLICT (name_key) DO UPDATE SET failures = CASE"
                            " WHEN login_failures.last_failure_at >= ? THEN login_failures.failures + 1 ELSE 1 END,"
                            " last_failure_at = excluded.last_failure_at"),
             {key, nowIsoUtc(), isoUtc(since)});
}

void AccountStore::clearFailures(const QString &key)
{
    db_.exec(QStringLiteral("DELETE FROM login_failures WHERE name_key = ?"), {key});
}

// nullopt means the key has no row.
std::optional<QString> AccountStore::setting(const QString &key)
{
    QSqlQuery q = db_.exec(QStringLiteral("SELECT setting_value FROM settings WHERE setting_key = ?"), {key});
    if (!q.next())
        return std::nullopt;
    return q.value(0).toString();
}

void AccountStore::setSetting(const QString &key, const QString &value)
{
    db_.exec(QStringLiteral("INSERT INTO settings (setting_key, setting_value) VALUES (?, ?)"
                            " ON CONFLICT (setting_key) DO UPDATE SET setting_value = excluded.setting_value"),
             {key, value});
}

} // namespace kestrel::gw

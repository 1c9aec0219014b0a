/*
 * Stores accounts, their membership end and the packs they own. Lookups by name go through
 * nameKey, so "Anna" and "ANNA" reach the same row, while the name is kept as it was typed. Reads
 * of a whole user share one column list and one row reader.
 */
#include "user_store.h"

#include "database.h"
#include "row.h"
#include "../auth/credentials.h"
#include "../time_util.h"

namespace kestrel::gw {

namespace {

UserRecord readUser(const Row& r)
{
    UserRecord u;
    u.id = r.text("id");
    u.username = r.text("username");
    u.passwordHash = r.text("password_hash");
    // A NULL leaves memberUntil empty, so no membership stays distinct from one that has ended.
    if (!r.isNull("member_until"))
        u.memberUntil = parseIsoUtc(r.text("member_until"));
    u.disabled = r.flag("disabled");
    return u;
}

// Has to name every column that readUser reads; callers append their own WHERE clause.
const QString userColumns = QStringLiteral("SELECT id, username, password_hash, member_until, disabled FROM users");

}  // namespace

std::optional<QString> UserStore::createUser(const QString& username, const QString& passwordHash)
{
    const QString id = randomId(QStringLiteral("u_"));
    Transaction tx(db_);
    // Compares keys and not names, so a name that differs only in letter case is taken. The return
    // comes before any write.
    QSqlQuery taken = db_.exec(QStringLiteral("SELECT 1 FROM users WHERE username_key = ?"), {nameKey(username)});
    if (taken.next())
        return std::nullopt;
    db_.exec(QStringLiteral("INSERT INTO users (id, username, username_key, password_hash, created_at)"
                            " VALUES (?, ?, ?, ?, ?)"),
             {id, username, nameKey(username), passwordHash, nowIsoUtc()});
    tx.commit();
    return id;
}

std::optional<UserRecord> UserStore::userByName(const QString& username)
{
    QSqlQuery q = db_.exec(userColumns + QStringLiteral(" WHERE username_key = ?"), {nameKey(username)});
    if (!q.next())
        return std::nullopt;
    return readUser(Row(q));
}

std::optional<UserRecord> UserStore::userById(const QString& userId)
{
    QSqlQuery q = db_.exec(userColumns + QStringLiteral(" WHERE id = ?"), {userId});
    if (!q.next())
        return std::nullopt;
    return readUser(Row(q));
}

bool UserStore::setMemberUntil(const QString& username, const std::optional<QDateTime>& until)
{
    QSqlQuery q = db_.exec(QStringLiteral("UPDATE users SET member_until = ? WHERE username_key = ?"),
                           {until ? QVariant(isoUtc(*until)) : sqlNullText(), nameKey(username)});
    // SQLite and PostgreSQL count the rows matched, so setting the same end time again still gives
    // true; false means there is no such user.
    return q.numRowsAffected() > 0;
}

bool UserStore::grantPack(const QString& username, const QString& packId)
{
    const auto user = userByName(username);
    if (!user)
        return false;
    // Granting a pack twice keeps the first granted_at and still returns true; only an unknown
    // user gives false.
    db_.exec(QStringLiteral("INSERT INTO owned_packs (user_id, pack_id, granted_at) VALUES (?, ?, ?)"
                            " ON CONFLICT (user_id, pack_id) DO NOTHING"),
             {user->id, packId, nowIsoUtc()});
    return true;
}

QStringList UserStore::ownedPackIds(const QString& userId)
{
    QStringList out;
    QSqlQuery q = db_.exec(
        QStringLiteral("SELECT pack_id FROM owned_packs WHERE user_id = ? ORDER BY granted_at, pack_id"), {userId});
    while (q.next())
        out.append(Row(q).text("pack_id"));
    return out;
}

QStringList UserStore::ownedResources(const QString& userId)
{
    QStringList out;
    // Two packs of the resource "r1" yield "r1" once, and a pack whose resource id is NULL or
    // empty yields its own id.
    QSqlQuery q = db_.exec(QStringLiteral("SELECT DISTINCT CASE WHEN p.resource_id IS NULL OR p.resource_id = ''"
                                          " THEN p.id ELSE p.resource_id END AS resource"
                                          " FROM owned_packs o JOIN packs p ON p.id = o.pack_id"
                                          " WHERE o.user_id = ? ORDER BY resource"),
                           {userId});
    while (q.next())
        out.append(Row(q).text("resource"));
    return out;
}

void UserStore::lockForUpdate(const QString& userId)
{
    // Outside a transaction the lock would end with the statement itself and protect nothing that
    // follows.
    if (db_.isPostgres())
        db_.exec(QStringLiteral("SELECT id FROM users WHERE id = ? FOR UPDATE"), {userId});
}

}  // namespace kestrel::gw

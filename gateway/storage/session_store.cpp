/*
 * Keeps sign-in sessions as rows keyed by token hash, which are marked revoked rather than
 * deleted. A lookup joins the session to its user, so a revoked session or a disabled account both
 * end access.
 */
#include "session_store.h"

#include "database.h"
#include "row.h"
#include "user_store.h"
#include "../time_util.h"

namespace kestrel::gw {

void SessionStore::startSession(const QString& userId, const QString& tokenHash, const QString& deviceId,
                                bool endOthers)
{
    // The old sessions must be revoked before the new row goes in: the UPDATE matches every live
    // session of the user and would otherwise end the new one too.
    Transaction tx(db_);
    if (endOthers)
        db_.exec(QStringLiteral("UPDATE sessions SET revoked = 1 WHERE user_id = ? AND revoked = 0"), {userId});
    db_.exec(QStringLiteral("INSERT INTO sessions (token_hash, user_id, device_id, created_at) VALUES (?, ?, ?, ?)"),
             {tokenHash, userId, deviceId, nowIsoUtc()});
    tx.commit();
}

std::optional<QString> SessionStore::userIdForTokenHash(const QString& tokenHash)
{
    // The account is checked on each lookup, so disabling a user takes effect without touching the
    // session rows.
    QSqlQuery q = db_.exec(QStringLiteral("SELECT s.user_id AS user_id FROM sessions s JOIN users u ON u.id = s.user_id"
                                          " WHERE s.token_hash = ? AND s.revoked = 0 AND u.disabled = 0"),
                           {tokenHash});
    if (!q.next())
        return std::nullopt;
    return Row(q).text("user_id");
}

bool SessionStore::revokeTokenHash(const QString& tokenHash)
{
    // Matches only a live session, so a second call for the same hash returns false.
    QSqlQuery q =
        db_.exec(QStringLiteral("UPDATE sessions SET revoked = 1 WHERE token_hash = ? AND revoked = 0"), {tokenHash});
    return q.numRowsAffected() > 0;
}

int SessionStore::revokeSessionsOf(const QString& username)
{
    QSqlQuery q = db_.exec(QStringLiteral("UPDATE sessions SET revoked = 1 WHERE revoked = 0 AND user_id IN"
                                          " (SELECT id FROM users WHERE username_key = ?)"),
                           {UserStore::nameKey(username)});
    return q.numRowsAffected();
}

}  // namespace kestrel::gw

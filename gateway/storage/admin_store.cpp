/*
 * Keeps administrators, their hashed tokens and the audit log. Both ways of creating an
 * administrator claim the single admin_setup row and delete the stored set-up key, so
 * bootstrapFirst cannot succeed once either has committed. Opening a token writes its audit row in
 * the same transaction, so neither is kept without the other. Tokens are judged against
 * milliseconds passed in by the caller, not against the clock.
 */
#include "admin_store.h"

#include "database.h"
#include "row.h"
#include "../auth/credentials.h"
#include "../time_util.h"

#include <QDateTime>

namespace kestrel::gw {

namespace {

// Key in the settings table whose row both creation paths delete.
const QString kSetupKeySetting = QStringLiteral("admin_setup_key_hash");

// Claims the one set-up slot; false when it was claimed before. The slot's
// primary key is what makes two racing set-ups (two processes on one
// PostgreSQL too) end with one administrator.
bool claimSetupSlot(Database& db, const QString& adminId)
{
    // DO NOTHING turns a second claim into zero affected rows instead of an error, and that count
    // is the answer.
    QSqlQuery q = db.exec(QStringLiteral("INSERT INTO admin_setup (slot, admin_id, claimed_at) VALUES (1, ?, ?)"
                                         " ON CONFLICT (slot) DO NOTHING"),
                          {adminId, nowIsoUtc()});
    return q.numRowsAffected() > 0;
}

// Lets writeAudit store text and milliseconds of the same instant.
QString isoOfMs(qint64 ms)
{
    return isoUtc(QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC));
}

}  // namespace

bool AdminStore::anyAdmin()
{
    QSqlQuery q = db_.exec(QStringLiteral("SELECT 1 FROM administrators LIMIT 1"));
    return q.next();
}

std::optional<AdminRecord> AdminStore::adminByName(const QString& username)
{
    QSqlQuery q = db_.exec(QStringLiteral("SELECT id, username, password_hash FROM administrators WHERE username_key = ?"),
                           {nameKey(username)});
    if (!q.next())
        return std::nullopt;
    const Row r(q);
    return AdminRecord{r.text("id"), r.text("username"), r.text("password_hash")};
}

// Unlike bootstrapFirst, this ignores the result of the slot claim: a second administrator finds
// the slot taken and is still created. A taken name returns before anything is written.
std::optional<QString> AdminStore::createAdmin(const QString& username, const QString& passwordHash)
{
    const QString id = randomId(QStringLiteral("a_"));
    Transaction tx(db_);
    if (QSqlQuery taken = db_.exec(QStringLiteral("SELECT 1 FROM administrators WHERE username_key = ?"),
                                   {nameKey(username)});
        taken.next())
        return std::nullopt;
    db_.exec(QStringLiteral("INSERT INTO administrators (id, username, username_key, password_hash, created_at)"
                            " VALUES (?, ?, ?, ?, ?)"),
             {id, username, nameKey(username), passwordHash, nowIsoUtc()});
    // An administrator exists: set-up is over for good.
    claimSetupSlot(db_, id);
    db_.exec(QStringLiteral("DELETE FROM settings WHERE setting_key = ?"), {kSetupKeySetting});
    tx.commit();
    return id;
}

// Two checks guard this. The first refuses when an administrator exists; the slot claim settles a
// race in which two callers both saw none, since one insert wins and the other gets nullopt
// without committing. The slot also refuses when it was claimed but no administrator is left.
std::optional<QString> AdminStore::bootstrapFirst(const QString& username, const QString& passwordHash,
                                                  const QString& tokenHash, qint64 expiresMs, AuditEntry audit)
{
    const QString id = randomId(QStringLiteral("a_"));
    Transaction tx(db_);
    if (QSqlQuery any = db_.exec(QStringLiteral("SELECT 1 FROM administrators LIMIT 1")); any.next())
        return std::nullopt;
    if (!claimSetupSlot(db_, id))
        return std::nullopt;
    db_.exec(QStringLiteral("INSERT INTO administrators (id, username, username_key, password_hash, created_at)"
                            " VALUES (?, ?, ?, ?, ?)"),
             {id, username, nameKey(username), passwordHash, nowIsoUtc()});
    db_.exec(QStringLiteral("DELETE FROM settings WHERE setting_key = ?"), {kSetupKeySetting});
    // audit.atMs is used directly as the token's created_ms, so the caller must set it; the
    // fallback to the current time in writeAudit does not reach this row.
    db_.exec(QStringLiteral("INSERT INTO admin_tokens (token_hash, admin_id, created_ms, expires_ms) VALUES (?, ?, ?, ?)"),
             {tokenHash, id, audit.atMs, expiresMs});
    // The id was made in this call, so the caller could not have put it in the entry. `audit` is a
    // copy and can be filled in here.
    audit.adminId = id;
    audit.adminName = username;
    writeAudit(audit);
    tx.commit();
    return id;
}

// The clean-up uses the same boundary as adminForToken: at nowMs 1000, a token expiring at 1000 is
// deleted and one expiring at 1001 stays.
void AdminStore::startToken(const QString& adminId, const QString& tokenHash, qint64 nowMs, qint64 expiresMs,
                            AuditEntry audit)
{
    Transaction tx(db_);
    // Expired tokens of this administrator go as new ones come.
    db_.exec(QStringLiteral("DELETE FROM admin_tokens WHERE admin_id = ? AND expires_ms <= ?"), {adminId, nowMs});
    db_.exec(QStringLiteral("INSERT INTO admin_tokens (token_hash, admin_id, created_ms, expires_ms) VALUES (?, ?, ?, ?)"),
             {tokenHash, adminId, nowMs, expiresMs});
    writeAudit(audit);
    tx.commit();
}

// Expiry is strict: a token is no longer valid in the very millisecond of expires_ms.
std::optional<AdminRecord> AdminStore::adminForToken(const QString& tokenHash, qint64 nowMs)
{
    QSqlQuery q = db_.exec(QStringLiteral("SELECT a.id AS id, a.username AS username, a.password_hash AS password_hash"
                                          " FROM admin_tokens t JOIN administrators a ON a.id = t.admin_id"
                                          " WHERE t.token_hash = ? AND t.revoked = 0 AND t.expires_ms > ?"),
                           {tokenHash, nowMs});
    if (!q.next())
        return std::nullopt;
    const Row r(q);
    return AdminRecord{r.text("id"), r.text("username"), r.text("password_hash")};
}

// False for an unknown token or one already revoked.
bool AdminStore::revokeToken(const QString& tokenHash)
{
    QSqlQuery q = db_.exec(QStringLiteral("UPDATE admin_tokens SET revoked = 1 WHERE token_hash = ? AND revoked = 0"),
                           {tokenHash});
    return q.numRowsAffected() > 0;
}

int AdminStore::revokeTokensOf(const QString& username)
{
    QSqlQuery q = db_.exec(QStringLiteral("UPDATE admin_tokens SET revoked = 1 WHERE revoked = 0 AND admin_id IN"
                                          " (SELECT id FROM administrators WHERE username_key = ?)"),
                           {nameKey(username)});
    return q.numRowsAffected();
}

void AdminStore::writeAudit(const AuditEntry& e)
{
    // Zero or less means "now", so callers outside a timed flow can leave atMs alone.
    const qint64 ms = e.atMs > 0 ? e.atMs : QDateTime::currentMSecsSinceEpoch();
    // Free text is cut to fixed lengths, such as 1000 characters for the summary, so a long name
    // tried at sign-in cannot swell the log. The action is stored whole.
    db_.exec(QStringLiteral("INSERT INTO admin_audit (admin_id, admin_name, action, target, summary, address, at, at_ms)"
                            " VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
             {textOrNull(e.adminId), e.adminName.left(64), e.action, e.target.left(256), e.summary.left(1000),
              e.address.left(64), isoOfMs(ms), ms});
}

// The query must run newest first for LIMIT to pick the latest rows; prepending then turns them
// round. Rows 7, 6, 5 come out as 5, 6, 7. A negative limit is raised to 0 and gives an empty
// list.
QList<AuditEntry> AdminStore::auditLog(int limit)
{
    QList<AuditEntry> out;
    QSqlQuery q = db_.exec(QStringLiteral("SELECT admin_id, admin_name, action, target, summary, address, at, at_ms"
                                          " FROM admin_audit ORDER BY id DESC LIMIT ?"),
                           {qMax(0, limit)});
    while (q.next()) {
        const Row r(q);
        out.prepend(AuditEntry{r.text("admin_id"), r.text("admin_name"), r.text("action"), r.text("target"),
                               r.text("summary"), r.text("address"), r.text("at"), r.integer("at_ms")});
    }
    return out;
}

int AdminStore::auditCount()
{
    QSqlQuery q = db_.exec(QStringLiteral("SELECT COUNT(*) AS n FROM admin_audit"));
    return q.next() ? int(Row(q).integer("n")) : 0;
}

}  // namespace kestrel::gw

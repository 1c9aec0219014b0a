/*
 * Keeps a count of sign-in attempts per name in login_failures and refuses a new one while the
 * back-off worked out from that count still runs. An attempt is counted when it is claimed, before
 * its outcome is known; clear drops the row and unclaimAttempt takes one count back.
 */
#include "login_failure_store.h"

#include "database.h"
#include "row.h"
#include "../auth/backoff.h"
#include "../time_util.h"

#include <QDateTime>

namespace kestrel::gw {

namespace {

constexpr qint64 windowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(LoginBackoff::kWindow).count();
}

}  // namespace

AttemptVerdict LoginFailureStore::claimAttempt(const QString& key, qint64 nowMs)
{
    Transaction tx(db_);
    // The row must exist before the SELECT, since FOR UPDATE locks only rows it finds.
    db_.exec(QStringLiteral("INSERT INTO login_failures (name_key, failures, last_failure_at, last_failure_ms)"
                            " VALUES (?, 0, ?, 0) ON CONFLICT (name_key) DO NOTHING"),
             {key, nowIsoUtc()});
    QSqlQuery q = db_.exec(QStringLiteral("SELECT failures, last_failure_ms FROM login_failures WHERE name_key = ?") +
                               (db_.isPostgres() ? QStringLiteral(" FOR UPDATE") : QString()),
                           {key});
    int failures = 0;
    qint64 last = 0;
    if (q.next()) {
        const Row row(q);
        last = row.integer("last_failure_ms");
        // A streak one full window old counts as 0, so the update below restarts it at 1.
        if (nowMs - last < windowMs())
            failures = int(row.integer("failures"));
    }
    // With last 1000 and a delay of 5000, a claim at 4000 is refused with 2000 ms left.
    const qint64 delay = LoginBackoff::delayFor(failures).count();
    if (delay > 0 && nowMs < last + delay)
        return {false, last + delay - nowMs};  // the transaction rolls back
    db_.exec(QStringLiteral("UPDATE login_failures SET failures = ?, last_failure_ms = ?, last_failure_at = ?"
                            " WHERE name_key = ?"),
             {failures + 1, nowMs, isoUtc(QDateTime::fromMSecsSinceEpoch(nowMs)), key});
    tx.commit();
    return {true, 0};
}

void LoginFailureStore::unclaimAttempt(const QString& key)
{
    db_.exec(QStringLiteral("UPDATE login_failures SET failures = failures - 1 WHERE name_key = ? AND failures > 0"),
             {key});
}

void LoginFailureStore::clear(const QString& key)
{
    db_.exec(QStringLiteral("DELETE FROM login_failures WHERE name_key = ?"), {key});
}

int LoginFailureStore::recentFailures(const QString& key, qint64 nowMs)
{
    QSqlQuery q =
        db_.exec(QStringLiteral("SELECT failures FROM login_failures WHERE name_key = ? AND last_failure_ms > ?"),
                 {key, nowMs - windowMs()});
    return q.next() ? int(Row(q).integer("failures")) : 0;
}

int LoginFailureStore::prune(qint64 nowMs)
{
    // The complement of recentFailures' test: a row exactly one window old has expired.
    QSqlQuery q =
        db_.exec(QStringLiteral("DELETE FROM login_failures WHERE last_failure_ms <= ?"), {nowMs - windowMs()});
    return q.numRowsAffected();
}

}  // namespace kestrel::gw

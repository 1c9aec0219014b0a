/*
 * Keeps one row per user and request id, counting how often that download was started. Recording a
 * start writes the row first and then reads the count back through the same lookup that callers
 * can use alone.
 */
#include "download_store.h"

#include "database.h"
#include "row.h"
#include "../time_util.h"

namespace kestrel::gw {

int DownloadStore::recordStart(const QString& userId, const QString& requestId, const QString& packId,
                               const QString& fingerprint)
{
    const QString now = nowIsoUtc();
    // The first start inserts a count of 1; a repeat adds 1 and refreshes the fingerprint and last
    // start time, while pack_id and created_at keep their first values. ON CONFLICT needs a unique
    // constraint on these two columns.
    db_.exec(QStringLiteral("INSERT INTO download_tasks (user_id, request_id, pack_id, fingerprint, starts, created_at,"
                            " last_started_at) VALUES (?, ?, ?, ?, 1, ?, ?) ON CONFLICT (user_id, request_id) DO UPDATE"
                            " SET starts = download_tasks.starts + 1, fingerprint = excluded.fingerprint,"
                            " last_started_at = excluded.last_started_at"),
             {userId, requestId, packId, fingerprint, now, now});
    return startsOf(userId, requestId);
}

int DownloadStore::startsOf(const QString& userId, const QString& requestId)
{
    QSqlQuery q = db_.exec(QStringLiteral("SELECT starts FROM download_tasks WHERE user_id = ? AND request_id = ?"),
                           {userId, requestId});
    // A pair never recorded counts as 0.
    return q.next() ? int(Row(q).integer("starts")) : 0;
}

QString DownloadStore::packOf(const QString& userId, const QString& requestId)
{
    QSqlQuery q = db_.exec(QStringLiteral("SELECT pack_id FROM download_tasks WHERE user_id = ? AND request_id = ?"),
                           {userId, requestId});
    return q.next() ? Row(q).text("pack_id") : QString();
}

}  // namespace kestrel::gw

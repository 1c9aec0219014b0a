/*
 * Stores account records per user and lists the ones still visible. Hiding only sets a flag, so
 * the row stays in the table but drops out of the listing. Amount and months are optional and
 * travel as SQL NULL in both directions.
 */
#include "history_store.h"

#include "database.h"
#include "row.h"
#include "../auth/credentials.h"
#include "../time_util.h"

namespace kestrel::gw {

// The id and creation time are made here; whatever the passed record holds in those fields is
// ignored. The new id is returned.
QString HistoryStore::addAccountRecord(const QString& userId, const AccountRecord& r)
{
    const QString id = randomId(QStringLiteral("r_"));
    db_.exec(QStringLiteral("INSERT INTO account_records (id, user_id, record_type, status, title, amount_cents,"
                            " permanent, months, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"),
             {id, userId, r.type, r.status, r.title, r.amountCents ? QVariant(*r.amountCents) : sqlNullInt(),
              int(r.permanent), r.months ? QVariant(*r.months) : sqlNullInt(), nowIsoUtc()});
    return id;
}

// Matching on the user as well means another user's record id changes nothing and gives false.
// Hiding a record twice gives true both times, since the row still matches.
bool HistoryStore::hide(const QString& userId, const QString& recordId)
{
    QSqlQuery q = db_.exec(QStringLiteral("UPDATE account_records SET hidden = 1 WHERE id = ? AND user_id = ?"),
                           {recordId, userId});
    return q.numRowsAffected() > 0;
}

QList<AccountRecord> HistoryStore::accountHistory(const QString& userId)
{
    QList<AccountRecord> out;
    // The id breaks ties, so records with equal times keep a stable order.
    QSqlQuery q = db_.exec(QStringLiteral("SELECT id, record_type, status, title, created_at, amount_cents, permanent,"
                                          " months FROM account_records WHERE user_id = ? AND hidden = 0"
                                          " ORDER BY created_at DESC, id"),
                           {userId});
    while (q.next()) {
        const Row row(q);
        AccountRecord r;
        r.id = row.text("id");
        r.type = row.text("record_type");
        r.status = row.text("status");
        r.title = row.text("title");
        r.createdAt = row.text("created_at");
        r.amountCents = row.optionalInteger("amount_cents");
        r.permanent = row.flag("permanent");
        if (const auto months = row.optionalInteger("months"))
            r.months = int(*months);
        out.append(r);
    }
    return out;
}

}  // namespace kestrel::gw

/*
 * Reads and writes the netdisk files and shares, and also a pack's ordered file list and its
 * archive password. A share names its file by id with no foreign key behind it, so the file row
 * may be absent; sharesWithFiles reports that as a share without a file. Adding a file or share
 * under an existing id replaces its values but keeps its created_at. The setters are plain updates
 * that change nothing, and report nothing, when the id is unknown.
 */
#include "netdisk_store.h"

#include "database.h"
#include "row.h"
#include "../time_util.h"

namespace kestrel::gw {

void NetdiskStore::addFile(const NetdiskFile& f)
{
    db_.exec(QStringLiteral("INSERT INTO netdisk_files (file_id, file_name, bytes, sha256, storage_path, created_at)"
                            " VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT (file_id) DO UPDATE SET"
                            " file_name = excluded.file_name, bytes = excluded.bytes, sha256 = excluded.sha256,"
                            " storage_path = excluded.storage_path"),
             {f.fileId, f.fileName, f.bytes, f.sha256, f.storagePath, nowIsoUtc()});
}

std::optional<NetdiskFile> NetdiskStore::file(const QString& fileId)
{
    QSqlQuery q = db_.exec(QStringLiteral("SELECT file_id, file_name, bytes, sha256, storage_path FROM netdisk_files"
                                          " WHERE file_id = ?"),
                           {fileId});
    if (!q.next())
        return std::nullopt;
    const Row r(q);
    return NetdiskFile{r.text("file_id"), r.text("file_name"), r.integer("bytes"), r.text("sha256"),
                       r.text("storage_path")};
}

// Size and hash are written together, so a caller that changes only one must pass the other's
// current value as well.
void NetdiskStore::setFileSize(const QString& fileId, qint64 bytes, const QString& sha256)
{
    db_.exec(QStringLiteral("UPDATE netdisk_files SET bytes = ?, sha256 = ? WHERE file_id = ?"),
             {bytes, sha256, fileId});
}

// The revoked flag is overwritten along with the rest: adding a revoked share again with revoked
// false makes it active.
void NetdiskStore::addShare(const NetdiskShare& s)
{
    db_.exec(
        QStringLiteral("INSERT INTO netdisk_shares (share_id, access_code, file_id, revoked, created_at)"
                       " VALUES (?, ?, ?, ?, ?) ON CONFLICT (share_id) DO UPDATE SET"
                       " access_code = excluded.access_code, file_id = excluded.file_id, revoked = excluded.revoked"),
        {s.shareId, s.accessCode, s.fileId, int(s.revoked), nowIsoUtc()});
}

std::optional<NetdiskShare> NetdiskStore::share(const QString& shareId)
{
    QSqlQuery q = db_.exec(QStringLiteral("SELECT share_id, access_code, file_id, revoked FROM netdisk_shares"
                                          " WHERE share_id = ?"),
                           {shareId});
    if (!q.next())
        return std::nullopt;
    const Row r(q);
    return NetdiskShare{r.text("share_id"), r.text("access_code"), r.text("file_id"), r.flag("revoked")};
}

// Fetches many shares and their files in one query instead of two per share. Ids with no share row
// are missing from the result, so callers must look them up rather than expect an entry for each
// id; a repeated id yields one entry.
QHash<QString, NetdiskStore::SharedFile> NetdiskStore::sharesWithFiles(const QStringList& shareIds)
{
    QHash<QString, SharedFile> out;
    // PostgreSQL rejects an empty IN () as a syntax error, so no query is sent for an empty list.
    if (shareIds.isEmpty())
        return out;
    QStringList marks;
    QVariantList binds;
    for (const QString& id : shareIds) {
        // One placeholder per id: three ids give IN (?,?,?), with the values bound in the same
        // order.
        marks << QStringLiteral("?");
        binds << id;
    }
    QSqlQuery q = db_.exec(QStringLiteral("SELECT s.share_id AS share_id, s.access_code AS access_code,"
                                          " s.file_id AS file_id, s.revoked AS revoked, f.file_id AS stored_id,"
                                          " f.file_name AS file_name, f.bytes AS bytes, f.sha256 AS sha256,"
                                          " f.storage_path AS storage_path FROM netdisk_shares s"
                                          " LEFT JOIN netdisk_files f ON f.file_id = s.file_id"
                                          " WHERE s.share_id IN (") +
                               marks.join(u',') + QLatin1Char(')'),
                           binds);
    while (q.next()) {
        const Row r(q);
        SharedFile shared{{r.text("share_id"), r.text("access_code"), r.text("file_id"), r.flag("revoked")},
                          std::nullopt};
        // The LEFT JOIN keeps shares whose file row is missing and fills the f columns with NULL.
        // stored_id comes from the file's side and shows this, while file_id comes from the share
        // and is set either way.
        if (!r.isNull("stored_id"))
            shared.file = NetdiskFile{r.text("stored_id"), r.text("file_name"), r.integer("bytes"), r.text("sha256"),
                                      r.text("storage_path")};
        out.insert(shared.share.shareId, shared);
    }
    return out;
}

void NetdiskStore::revokeShare(const QString& shareId)
{
    db_.exec(QStringLiteral("UPDATE netdisk_shares SET revoked = 1 WHERE share_id = ?"), {shareId});
}

void NetdiskStore::setShareCode(const QString& shareId, const QString& accessCode)
{
    db_.exec(QStringLiteral("UPDATE netdisk_shares SET access_code = ? WHERE share_id = ?"), {accessCode, shareId});
}

void NetdiskStore::setShareFile(const QString& shareId, const QString& fileId)
{
    db_.exec(QStringLiteral("UPDATE netdisk_shares SET file_id = ? WHERE share_id = ?"), {fileId, shareId});
}

// Replaces the whole list, so files left out are removed and an empty list clears the pack. The
// transaction keeps the delete and the inserts together; otherwise a failure between them could
// leave the pack with part of its files.
void NetdiskStore::setPackFiles(const QString& packId, const QList<PackFileEntry>& files)
{
    Transaction tx(db_);
    db_.exec(QStringLiteral("DELETE FROM pack_files WHERE pack_id = ?"), {packId});
    for (int i = 0; i < files.size(); ++i) {
        const PackFileEntry& f = files[i];
        // The position in the list becomes seq, counted from 0, and packFiles sorts by it to give
        // the same order back. An unknown size is stored as NULL, which stays distinct from a size
        // of 0.
        db_.exec(QStringLiteral(
                     "INSERT INTO pack_files (pack_id, seq, object_key, file_name, bytes) VALUES (?, ?, ?, ?, ?)"),
                 {packId, i, f.objectKey, f.fileName, f.bytes ? QVariant(*f.bytes) : sqlNullInt()});
    }
    tx.commit();
}

QList<PackFileEntry> NetdiskStore::packFiles(const QString& packId)
{
    QList<PackFileEntry> out;
    QSqlQuery q = db_.exec(
        QStringLiteral("SELECT object_key, file_name, bytes FROM pack_files WHERE pack_id = ? ORDER BY seq"), {packId});
    while (q.next()) {
        const Row r(q);
        out.append({r.text("object_key"), r.text("file_name"), r.optionalInteger("bytes")});
    }
    return out;
}

// No password is stored as NULL, which clears an earlier one.
void NetdiskStore::setArchivePassword(const QString& packId, const std::optional<QString>& password)
{
    db_.exec(QStringLiteral("UPDATE packs SET archive_password = ? WHERE id = ?"),
             {password ? QVariant(*password) : sqlNullText(), packId});
}

// An empty result means either an unknown pack or a pack without a password; callers cannot tell
// the two apart.
std::optional<QString> NetdiskStore::archivePassword(const QString& packId)
{
    QSqlQuery q = db_.exec(QStringLiteral("SELECT archive_password FROM packs WHERE id = ?"), {packId});
    if (!q.next())
        return std::nullopt;
    return Row(q).optionalText("archive_password");
}

}  // namespace kestrel::gw

/*
 * Stores resources, each a group of packs under one key with shared settings, one file list and a
 * revision number. A save runs its checks and writes in a single transaction, then tells the
 * catalogue about the change. Reads depend on whether the key has a row in resources: with one,
 * files come from the resource's own list, without one they come from the packs. The first edit of
 * a key without a row creates it and carries the packs' list over.
 */
#include "resource_store.h"

#include "admin_store.h"
#include "database.h"
#include "row.h"
#include "../time_util.h"

#include <algorithm>

namespace kestrel::gw {

// An absent row is meaningful to the callers: it tells them that the key's files still belong to
// its packs.
std::optional<ResourceRow> ResourceStore::resource(const QString& key)
{
    QSqlQuery q = db_.exec(QStringLiteral("SELECT resource_key, revision, common_json, create_digest FROM resources"
                                          " WHERE resource_key = ?"),
                           {key});
    if (!q.next())
        return std::nullopt;
    const Row r(q);
    return ResourceRow{r.text("resource_key"), r.integer("revision"), r.text("common_json"), r.text("create_digest")};
}

QStringList ResourceStore::allPackIds(const QString& key)
{
    // A pack without resource id is a resource of its own, keyed by its id.
    QStringList ids;
    QSqlQuery q = db_.exec(QStringLiteral("SELECT id FROM packs WHERE resource_id = ?"
                                          " OR (id = ? AND (resource_id IS NULL OR resource_id = ''))"
                                          " ORDER BY resource_seq, sort_order, id"),
                           {key, key});
    while (q.next())
        ids << Row(q).text("id");
    return ids;
}

// Keeps the order of allPackIds and drops archived packs.
QList<PackRecord> ResourceStore::entries(const QString& key)
{
    QList<PackRecord> out;
    for (const QString& id : allPackIds(key)) {
        auto pack = catalog_.pack(id);
        if (pack && !pack->archived)
            out.append(*pack);
    }
    return out;
}

QString ResourceStore::overridesOf(const QString& packId)
{
    QSqlQuery q = db_.exec(QStringLiteral("SELECT overrides_json FROM packs WHERE id = ?"), {packId});
    return q.next() ? Row(q).text("overrides_json") : QString();
}

QList<PackFileEntry> ResourceStore::files(const QString& key)
{
    QList<PackFileEntry> out;
    // The row alone decides, not the length of its list: a resource saved with no files returns an
    // empty list and does not fall back to its packs.
    if (resource(key)) {
        QSqlQuery q = db_.exec(QStringLiteral("SELECT object_key, file_name, bytes FROM resource_files"
                                              " WHERE resource_key = ? ORDER BY seq"),
                               {key});
        while (q.next()) {
            const Row r(q);
            out.append({r.text("object_key"), r.text("file_name"), r.optionalInteger("bytes")});
        }
        return out;
    }
    NetdiskStore netdisk(db_);
    for (const PackRecord& p : entries(key)) {
        out = netdisk.packFiles(p.id);
        if (!out.isEmpty())
            break;
    }
    return out;
}

// Unlike files(), a pack whose resource has no row gets just its own list here; it does not borrow
// one from a sibling pack. An id the catalogue doesn't know is looked up the same way.
QList<PackFileEntry> ResourceStore::packFiles(const QString& packId)
{
    const auto pack = catalog_.pack(packId);
    if (pack) {
        const QString key = keyOf(*pack);
        if (resource(key))
            return files(key);
    }
    return NetdiskStore(db_).packFiles(packId);
}

// Wider than allPackIds: a pack whose id equals the key blocks it even when that pack belongs to
// another resource. Archived packs block it too.
bool ResourceStore::keyTaken(const QString& key)
{
    QSqlQuery q = db_.exec(QStringLiteral("SELECT 1 FROM packs WHERE id = ? OR resource_id = ? LIMIT 1"), {key, key});
    return q.next();
}

// Writes one entry at position seq of its resource. It opens no transaction itself and relies on
// the one in save() to keep the pack, its password and its gallery together.
void ResourceStore::writePack(const PackRecord& p, const QString& overridesJson, int seq, bool isNew,
                              const QString& now)
{
    // Values common to the insert and the update, bound by position. Both statements name these
    // columns in this same order, so a new column must go into the list and both statements at the
    // same place.
    const QVariantList shared = {p.source,
                                 p.game,
                                 p.title,
                                 p.size,
                                 p.priceCents,
                                 int(p.published),
                                 int(p.pinned),
                                 int(p.cardRedeem),
                                 int(p.memberIncluded),
                                 textOrNull(p.resourceId),
                                 textOrNull(p.resourceName),
                                 p.category,
                                 p.description,
                                 textOrNull(p.videoUrl),
                                 textOrNull(p.iconUrl),
                                 textOrNull(p.coverUrl),
                                 overridesJson,
                                 seq,
                                 now};
    if (isNew) {
        QVariantList binds = {p.id};
        binds << shared << now;
        // Selecting from packs itself puts the new pack last in the sort order: with a highest
        // sort_order of 30 it gets 40, and in an empty table 10.
        db_.exec(QStringLiteral("INSERT INTO packs (id, source_id, game, title, size_text, price_cents, published,"
                                " pinned, card_redeem, member_included, resource_id, resource_name, category,"
                                " description, video_url, icon_url, cover_url, overrides_json, resource_seq,"
                                " updated_at, created_at, sort_order)"
                                " SELECT ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?,"
                                " COALESCE(MAX(sort_order), 0) + 10 FROM packs"),
                 binds);
        // A new entry of a resource unpacks with the password its files were made with.
        db_.exec(QStringLiteral("UPDATE packs SET archive_password = (SELECT o.archive_password FROM packs o"
                                " WHERE o.resource_id = ? AND o.id <> ? AND o.archive_password IS NOT NULL"
                                " ORDER BY o.resource_seq, o.sort_order, o.id LIMIT 1) WHERE id = ?"),
                 {p.resourceId, p.id, p.id});
    } else {
        QVariantList binds = shared;
        binds << p.id;
        // Clearing the archive mark here means that saving an archived entry again brings it back
        // to life.
        db_.exec(QStringLiteral("UPDATE packs SET source_id = ?, game = ?, title = ?, size_text = ?, price_cents = ?,"
                                " published = ?, pinned = ?, card_redeem = ?, member_included = ?, resource_id = ?,"
                                " resource_name = ?, category = ?, description = ?, video_url = ?, icon_url = ?,"
                                " cover_url = ?, overrides_json = ?, resource_seq = ?, updated_at = ?,"
                                " archived = 0, archived_at = NULL WHERE id = ?"),
                 binds);
    }
    // The gallery is rewritten only when it changed: each row bumps the
    // catalogue's version, and most saves leave it alone.
    if (!isNew) {
        QStringList current;
        QSqlQuery images =
            db_.exec(QStringLiteral("SELECT url FROM pack_images WHERE pack_id = ? ORDER BY seq"), {p.id});
        while (images.next())
            current << Row(images).text("url");
        // The comparison includes the order, so moving a picture also counts as a change.
        if (current == p.imageUrls)
            return;
    }
    db_.exec(QStringLiteral("DELETE FROM pack_images WHERE pack_id = ?"), {p.id});
    for (int i = 0; i < p.imageUrls.size(); ++i)
        db_.exec(QStringLiteral("INSERT INTO pack_images (pack_id, seq, url) VALUES (?, ?, ?)"),
                 {p.id, i, p.imageUrls[i]});
}

// The checks come first and the pack writes after them. A create needs a free key and unused pack
// ids; an edit needs a live entry, entry ids that fit and the current revision. A refused save
// returns revision 0 and no pack ids.
ResourceSaveOutcome ResourceStore::save(const ResourceWrite& w, AuditEntry audit)
{
    const QString now = nowIsoUtc();
    ResourceSaveOutcome out;
    auto fail = [&out](ResourceSaveResult result) {
        out.result = result;
        return out;
    };
    {
        Transaction tx(db_);  // rolled back on every early return
        const auto row = resource(w.key);
        // Read before anything is written, so that the entries left out of this save can be found
        // later. Archived packs are included, which lets an edit name one again.
        const QStringList known = allPackIds(w.key);
        std::optional<QList<PackFileEntry>> files = w.files;
        if (w.create) {
            if (row) {
                // A repeated create is recognised by its digest and answered with the current
                // revision and live entries, writing nothing. Edits leave the digest alone, so
                // this still works after later saves. A row with an empty digest came from an edit
                // and never matches.
                if (row->createDigest.isEmpty() || row->createDigest != w.digest)
                    return fail(ResourceSaveResult::Taken);
                out.result = ResourceSaveResult::Unchanged;
                out.revision = row->revision;
                for (const PackRecord& p : entries(w.key))
                    out.packIds << p.id;
                return out;
            }
            if (keyTaken(w.key))
                return fail(ResourceSaveResult::Taken);
            for (const ResourceEntryWrite& e : w.entries) {
                if (catalog_.pack(e.pack.id))
                    return fail(ResourceSaveResult::Taken);
            }
            QSqlQuery made = db_.exec(QStringLiteral("INSERT INTO resources (resource_key, revision, common_json,"
                                                     " create_digest, created_at, updated_at) VALUES (?, 1, ?, ?, ?, ?)"
                                                     " ON CONFLICT (resource_key) DO NOTHING"),
                                      {w.key, w.commonJson, w.digest, now, now});
            // No affected row means the key was inserted by someone else after the read above.
            if (made.numRowsAffected() != 1)
                return fail(ResourceSaveResult::Taken);
            out.revision = 1;
            // A new resource has no earlier list to keep, so nullopt becomes an empty one.
            if (!files)
                files = QList<PackFileEntry>();
        } else {
            QSqlQuery live = db_.exec(QStringLiteral("SELECT 1 FROM packs WHERE archived = 0 AND (resource_id = ?"
                                                     " OR (id = ? AND (resource_id IS NULL OR resource_id = '')))"
                                                     " LIMIT 1"),
                                      {w.key, w.key});
            if (!live.next())
                return fail(ResourceSaveResult::Missing);
            for (const ResourceEntryWrite& e : w.entries) {
                // A new entry must use an id that no pack has; an existing one must already belong
                // to this key.
                if (e.isNew ? bool(catalog_.pack(e.pack.id)) : !known.contains(e.pack.id))
                    return fail(ResourceSaveResult::ForeignEntry);
            }
            if (row) {
                // With a row at revision 4, an editor that read 4 saves as 5, and a second one
                // still holding 4 is refused. An edit that names no revision is refused as well.
                if (!w.expectedRevision || *w.expectedRevision != row->revision)
                    return fail(ResourceSaveResult::StaleRevision);
                // Testing the revision again in the statement catches a save that slipped in after
                // the row was read.
                QSqlQuery bumped = db_.exec(QStringLiteral("UPDATE resources SET revision = revision + 1,"
                                                           " common_json = ?, updated_at = ?"
                                                           " WHERE resource_key = ? AND revision = ?"),
                                            {w.commonJson, now, w.key, row->revision});
                if (bumped.numRowsAffected() != 1)
                    return fail(ResourceSaveResult::StaleRevision);
                out.revision = row->revision + 1;
            } else {
                // Read before the editor knew it: revision 0 (or none).
                if (w.expectedRevision && *w.expectedRevision != 0)
                    return fail(ResourceSaveResult::StaleRevision);
                // Must run before the insert below: once the row exists, files() reads
                // resource_files, which has nothing for this key yet, and the packs' list would be
                // lost.
                if (!files)
                    files = this->files(w.key);  // its packs' list becomes the resource's
                QSqlQuery made = db_.exec(QStringLiteral("INSERT INTO resources (resource_key, revision, common_json,"
                                                         " create_digest, created_at, updated_at)"
                                                         " VALUES (?, 1, ?, '', ?, ?)"
                                                         " ON CONFLICT (resource_key) DO NOTHING"),
                                          {w.key, w.commonJson, now, now});
                if (made.numRowsAffected() != 1)
                    return fail(ResourceSaveResult::StaleRevision);
                out.revision = 1;
            }
        }
        // The position in the list becomes resource_seq, which is what later reads sort by.
        for (int i = 0; i < w.entries.size(); ++i) {
            const ResourceEntryWrite& e = w.entries[i];
            writePack(e.pack, e.overridesJson, i, e.isNew, now);
            out.packIds << e.pack.id;
        }
        // Entries left out are archived, never erased: orders and owners name them.
        QStringList archived;
        // With known packs a, b, c and saved entries a, c, d, only b is archived here. The
        // archived = 0 test keeps the first archive time of a pack that was archived before.
        for (const QString& id : known) {
            if (out.packIds.contains(id))
                continue;
            QSqlQuery q = db_.exec(QStringLiteral("UPDATE packs SET archived = 1, archived_at = ?, updated_at = ?"
                                                  " WHERE id = ? AND archived = 0"),
                                   {now, now, id});
            if (q.numRowsAffected() > 0)
                archived << id;
        }
        // row is the state before this save. Without one there was no stored list to compare with,
        // so the list is written in any case.
        if (files && row) {
            const QList<PackFileEntry> current = this->files(w.key);
            const bool same = std::equal(current.cbegin(), current.cend(), files->cbegin(), files->cend(),
                                         [](const PackFileEntry& a, const PackFileEntry& b) {
                                             return a.objectKey == b.objectKey && a.fileName == b.fileName &&
                                                    a.bytes == b.bytes;
                                         });
            if (same)
                files.reset();  // nothing to rewrite
        }
        // Still set only when the list has to be written. The old rows go first, so the new ones
        // can be numbered from 0.
        if (files) {
            db_.exec(QStringLiteral("DELETE FROM resource_files WHERE resource_key = ?"), {w.key});
            for (int i = 0; i < files->size(); ++i) {
                const PackFileEntry& f = (*files)[i];
                db_.exec(QStringLiteral("INSERT INTO resource_files (resource_key, seq, object_key, file_name, bytes)"
                                        " VALUES (?, ?, ?, ?, ?)"),
                         {w.key, i, f.objectKey, f.fileName, f.bytes ? QVariant(*f.bytes) : sqlNullInt()});
            }
        }
        // Reads like "revision=5 packs=a,c,d archived=b files=2". The files part is missing when
        // the list was left as it was, and the text is cut at 1000 characters.
        audit.summary = (QStringLiteral("revision=%1 packs=%2").arg(out.revision).arg(out.packIds.join(u',')) +
                         (archived.isEmpty() ? QString() : QStringLiteral(" archived=") + archived.join(u',')) +
                         (files ? QStringLiteral(" files=%1").arg(files->size()) : QString()))
                            .left(1000);
        // Written before the commit, so the change and its audit row are stored together or not at
        // all.
        AdminStore(db_).writeAudit(audit);
        tx.commit();
    }
    // Reached only after the commit; the early returns skip it because they changed nothing.
    catalog_.noteLocalChange();
    return out;
}

}  // namespace kestrel::gw

/*
 * Stores and reads the catalogue: sources, packs and their pictures, site texts, membership plans
 * and the releases of each platform. Packs and sources are taken away by an archived flag rather
 * than deleted, and the list queries skip such rows. Successful writes to sources, packs, texts
 * and plans end with changed(); release writes do not call it. Methods that take an AuditEntry
 * write it through an AdminStore on the same Database, inside their own transaction, so a change
 * and its log row are kept or dropped together.
 */
#include "catalog_store.h"

#include "admin_store.h"
#include "database.h"
#include "row.h"
#include "../time_util.h"

#include <QHash>

#include <algorithm>

namespace kestrel::gw {

// An existing source gets a new name and position, but its archived flag stays as it was.
// saveSource is the method that brings an archived source back.
void CatalogStore::upsertSource(const SourceRecord& s)
{
    db_.exec(QStringLiteral("INSERT INTO sources (id, name, sort_order) VALUES (?, ?, ?)"
                            " ON CONFLICT (id) DO UPDATE SET name = excluded.name, sort_order = excluded.sort_order"),
             {s.id, s.name, s.sortOrder});
    changed();
}

QList<SourceRecord> CatalogStore::sources()
{
    QList<SourceRecord> out;
    QSqlQuery q = db_.exec(
        QStringLiteral("SELECT id, name, sort_order FROM sources WHERE archived = 0 ORDER BY sort_order, id"));
    while (q.next()) {
        const Row r(q);
        out.append({r.text("id"), r.text("name"), int(r.integer("sort_order"))});
    }
    return out;
}

// An archived source is treated like an unknown one.
std::optional<SourceRecord> CatalogStore::source(const QString& id)
{
    QSqlQuery q =
        db_.exec(QStringLiteral("SELECT id, name, sort_order FROM sources WHERE id = ? AND archived = 0"), {id});
    if (!q.next())
        return std::nullopt;
    const Row r(q);
    return SourceRecord{r.text("id"), r.text("name"), int(r.integer("sort_order"))};
}

// Writes the whole pack: on a known id every listed column is replaced, so a field left at its
// default overwrites the stored value. The update part leaves out created_at and archived, so the
// first creation time survives and an archived pack stays archived. The bound values follow the
// column list by position; a new column needs its place in the list, a placeholder, a value and a
// line in the update part.
void CatalogStore::upsertPack(const PackRecord& p)
{
    const QString now = nowIsoUtc();
    Transaction tx(db_);
    db_.exec(
        QStringLiteral("INSERT INTO packs (id, source_id, game, title, size_text, price_cents, published, pinned,"
                       " card_redeem, member_included, parent_id, resource_id, resource_name, category, description,"
                       " video_url, icon_url, cover_url, sort_order, created_at, updated_at)"
                       " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"
                       " ON CONFLICT (id) DO UPDATE SET source_id = excluded.source_id, game = excluded.game,"
                       " title = excluded.title, size_text = excluded.size_text, price_cents = excluded.price_cents,"
                       " published = excluded.published, pinned = excluded.pinned, card_redeem = excluded.card_redeem,"
                       " member_included = excluded.member_included, parent_id = excluded.parent_id,"
                       " resource_id = excluded.resource_id, resource_name = excluded.resource_name,"
                       " category = excluded.category, description = excluded.description,"
                       " video_url = excluded.video_url, icon_url = excluded.icon_url, cover_url = excluded.cover_url,"
                       " sort_order = excluded.sort_order, updated_at = excluded.updated_at"),
        {p.id,
         p.source,
         p.game,
         p.title,
         p.size,
         p.priceCents,
         int(p.published),
         int(p.pinned),
         int(p.cardRedeem),
         int(p.memberIncluded),
         textOrNull(p.parentId),
         textOrNull(p.resourceId),
         textOrNull(p.resourceName),
         p.category.isEmpty() ? QStringLiteral("uncategorized") : p.category,
         p.description,
         textOrNull(p.videoUrl),
         textOrNull(p.iconUrl),
         textOrNull(p.coverUrl),
         p.sortOrder,
         now,
         now});
    // The pictures are replaced as a set. Without the delete, going from five pictures to three
    // would leave the old rows with seq 3 and 4 behind. The new seq counts from 0 and is the order
    // in which they are read back.
    db_.exec(QStringLiteral("DELETE FROM pack_images WHERE pack_id = ?"), {p.id});
    for (int i = 0; i < p.imageUrls.size(); ++i)
        db_.exec(QStringLiteral("INSERT INTO pack_images (pack_id, seq, url) VALUES (?, ?, ?)"),
                 {p.id, i, p.imageUrls[i]});
    tx.commit();
    changed();
}

// Matches by id alone, so an archived pack is updated too, unlike in setPackStates.
void CatalogStore::setPackPublished(const QString& packId, bool published)
{
    db_.exec(QStringLiteral("UPDATE packs SET published = ?, updated_at = ? WHERE id = ?"),
             {int(published), nowIsoUtc(), packId});
    changed();
}

// Turns one key into pack ids, trying it as a resource id first. If packs a and b share resource
// "r1", the key "r1" gives both; a key no resource matches is then tried as a pack id and gives
// that one pack. An empty list means neither matched.
QStringList CatalogStore::resourcePacks(const QString& key)
{
    QStringList ids;
    QSqlQuery q = db_.exec(QStringLiteral("SELECT id FROM packs WHERE resource_id = ? AND archived = 0"
                                          " ORDER BY sort_order, id"),
                           {key});
    while (q.next())
        ids << Row(q).text("id");
    if (!ids.isEmpty())
        return ids;
    QSqlQuery one = db_.exec(QStringLiteral("SELECT id FROM packs WHERE id = ? AND archived = 0"), {key});
    if (one.next())
        ids << Row(one).text("id");
    return ids;
}

// An unset optional leaves its column alone: published = true with pinned unset writes published
// and keeps the stored pin. Ids that are unknown or archived are passed over without notice. One
// audit row covers the whole call, however many packs it names.
void CatalogStore::setPackStates(const QStringList& packIds, std::optional<bool> published,
                                 std::optional<bool> pinned, const AuditEntry& audit)
{
    const QString now = nowIsoUtc();
    {
        // The inner block ends the transaction before changed() runs, so the change is announced
        // once the new state is committed.
        Transaction tx(db_);
        for (const QString& id : packIds) {
            if (published)
                db_.exec(QStringLiteral("UPDATE packs SET published = ?, updated_at = ? WHERE id = ? AND archived = 0"),
                         {int(*published), now, id});
            if (pinned)
                db_.exec(QStringLiteral("UPDATE packs SET pinned = ?, updated_at = ? WHERE id = ? AND archived = 0"),
                         {int(*pinned), now, id});
        }
        AdminStore(db_).writeAudit(audit);
        tx.commit();
    }
    changed();
}

// The archived = 0 condition keeps the first archived_at when a pack is named again.
void CatalogStore::archivePacks(const QStringList& packIds, const AuditEntry& audit)
{
    const QString now = nowIsoUtc();
    {
        Transaction tx(db_);
        for (const QString& id : packIds)
            db_.exec(QStringLiteral("UPDATE packs SET archived = 1, archived_at = ?, updated_at = ?"
                                    " WHERE id = ? AND archived = 0"),
                     {now, now, id});
        AdminStore(db_).writeAudit(audit);
        tx.commit();
    }
    changed();
}

// Creates, renames or revives a source, and returns true for a new or revived one. The audit
// action and summary are set here from what was found, replacing whatever the caller put in them.
// Packs archived together with the source stay archived when it is revived.
bool CatalogStore::saveSource(const QString& id, const QString& name, AuditEntry audit)
{
    bool created = false;
    {
        Transaction tx(db_);
        QSqlQuery known = db_.exec(QStringLiteral("SELECT name, archived FROM sources WHERE id = ?"), {id});
        if (known.next()) {
            const Row r(known);
            // To the caller an archived source did not exist, so reviving it counts as a creation,
            // and the summary holds just the new name. A plain rename from A to B is logged as "A
            // → B".
            created = r.flag("archived");
            audit.summary = created ? name : r.text("name") + QStringLiteral(" → ") + name;
            db_.exec(QStringLiteral("UPDATE sources SET name = ?, archived = 0, archived_at = NULL WHERE id = ?"),
                     {name, id});
        } else {
            created = true;
            audit.summary = name;
            // Puts the new source last, with a gap of 10: a highest sort_order of 30 gives 40, and
            // an empty table gives 10, since the aggregate still returns one row. Archived sources
            // count towards the maximum.
            db_.exec(QStringLiteral("INSERT INTO sources (id, name, sort_order)"
                                    " SELECT ?, ?, COALESCE(MAX(sort_order), 0) + 10 FROM sources"),
                     {id, name});
        }
        audit.action = created ? QStringLiteral("source.create") : QStringLiteral("source.rename");
        AdminStore(db_).writeAudit(audit);
        tx.commit();
    }
    changed();
    return created;
}

// Archives a source with its packs. nullopt means there was no live source of that id, which
// differs from 0, a source archived without any live packs.
std::optional<int> CatalogStore::archiveSource(const QString& id, AuditEntry audit)
{
    const QString now = nowIsoUtc();
    int packCount = 0;
    {
        Transaction tx(db_);
        // The UPDATE is also the existence check: no affected row means unknown or already
        // archived, and nothing else is written.
        QSqlQuery source = db_.exec(
            QStringLiteral("UPDATE sources SET archived = 1, archived_at = ? WHERE id = ? AND archived = 0"), {now, id});
        if (source.numRowsAffected() <= 0)
            return std::nullopt;
        QSqlQuery packs = db_.exec(QStringLiteral("UPDATE packs SET archived = 1, archived_at = ?, updated_at = ?"
                                                  " WHERE source_id = ? AND archived = 0"),
                                   {now, now, id});
        // numRowsAffected can be -1 when the driver has no count, hence the floor of 0. Packs
        // archived earlier are not counted: of five packs with two already archived, the result is
        // 3.
        packCount = std::max(0, packs.numRowsAffected());
        audit.summary = QStringLiteral("%1 packs archived").arg(packCount);
        AdminStore(db_).writeAudit(audit);
        tx.commit();
    }
    changed();
    return packCount;
}

// All or nothing: returns the first key that matches no live pack, or nullopt when every key was
// applied. On a bad key the earlier updates are dropped, no audit row is kept and changed() is not
// called.
std::optional<QString> CatalogStore::setCategory(const QStringList& keys, const QString& category,
                                                 const AuditEntry& audit)
{
    const QString now = nowIsoUtc();
    {
        Transaction tx(db_);
        for (const QString& key : keys) {
            // A resource id first, else a pack of that id, as the console keys its rows.
            QSqlQuery byResource =
                db_.exec(QStringLiteral("UPDATE packs SET category = ?, updated_at = ?"
                                        " WHERE resource_id = ? AND archived = 0"),
                         {category, now, key});
            // One resource key may have moved several packs. The key is then settled and must not
            // be tried as a pack id as well.
            if (byResource.numRowsAffected() > 0)
                continue;
            QSqlQuery byPack = db_.exec(
                QStringLiteral("UPDATE packs SET category = ?, updated_at = ? WHERE id = ? AND archived = 0"),
                {category, now, key});
            if (byPack.numRowsAffected() <= 0)
                return key;  // rolled back: nothing changed
        }
        AdminStore(db_).writeAudit(audit);
        tx.commit();
    }
    changed();
    return std::nullopt;
}

namespace {

// The LEFT JOIN keeps packs whose source row is missing, and COALESCE then shows the source id as
// its name. The aliases are the names readPack asks for, so the two must change together. The
// archived column belongs to the pack, not to its source.
const QString packColumns = QStringLiteral(
    "SELECT p.id AS id, p.source_id AS source_id, COALESCE(s.name, p.source_id) AS source_name, p.game AS game,"
    " p.title AS title, p.size_text AS size_text, p.price_cents AS price_cents, p.published AS published,"
    " p.pinned AS pinned, p.card_redeem AS card_redeem, p.member_included AS member_included,"
    " p.parent_id AS parent_id, p.resource_id AS resource_id, p.resource_name AS resource_name,"
    " p.category AS category, p.description AS description, p.video_url AS video_url, p.icon_url AS icon_url,"
    " p.cover_url AS cover_url, p.sort_order AS sort_order, p.archived AS archived"
    " FROM packs p LEFT JOIN sources s ON s.id = p.source_id");

// Leaves imageUrls empty, because pictures are in their own table; packs() and pack() add them
// afterwards.
PackRecord readPack(const Row& r)
{
    PackRecord p;
    p.id = r.text("id");
    p.source = r.text("source_id");
    p.sourceName = r.text("source_name");
    p.game = r.text("game");
    p.title = r.text("title");
    p.size = r.text("size_text");
    p.priceCents = r.integer("price_cents");
    p.published = r.flag("published");
    p.pinned = r.flag("pinned");
    p.cardRedeem = r.flag("card_redeem");
    p.memberIncluded = r.flag("member_included");
    p.parentId = r.text("parent_id");
    p.resourceId = r.text("resource_id");
    p.resourceName = r.text("resource_name");
    p.category = r.text("category");
    p.description = r.text("description");
    p.videoUrl = r.text("video_url");
    p.iconUrl = r.text("icon_url");
    p.coverUrl = r.text("cover_url");
    p.sortOrder = int(r.integer("sort_order"));
    p.archived = r.flag("archived");
    return p;
}

}  // namespace

// Reads all packs and then all pictures, two queries in total instead of one more for each pack.
// The picture rows are matched to their packs in memory.
QList<PackRecord> CatalogStore::packs(bool includeUnpublished)
{
    QList<PackRecord> out;
    // Maps a pack id to its position in `out`. Positions stay right while the list grows, whereas
    // pointers to its elements might not.
    QHash<QString, qsizetype> index;
    QSqlQuery q = db_.scan(packColumns + QStringLiteral(" WHERE p.archived = 0") +
                           (includeUnpublished ? QString() : QStringLiteral(" AND p.published = 1")) +
                           QStringLiteral(" ORDER BY p.sort_order, p.id"));
    // One ColumnPositions is shared by all rows of its query, so the picture query needs its own.
    ColumnPositions packPositions(q);
    while (q.next()) {
        out.append(readPack(Row(q, &packPositions)));
        index.insert(out.last().id, out.size() - 1);
    }
    // This reads pictures of unlisted packs too; those find no entry in the index and are skipped.
    // Ordering by seq within a pack makes plain appending give the right picture order.
    QSqlQuery images = db_.scan(QStringLiteral("SELECT pack_id, url FROM pack_images ORDER BY pack_id, seq"));
    ColumnPositions imagePositions(images);
    while (images.next()) {
        const Row r(images, &imagePositions);
        const auto it = index.constFind(r.text("pack_id"));
        if (it != index.constEnd())
            out[*it].imageUrls.append(r.text("url"));
    }
    return out;
}

// Does not filter: an archived or unpublished pack is returned as well, and the caller must look
// at those flags before showing it.
std::optional<PackRecord> CatalogStore::pack(const QString& packId)
{
    QSqlQuery q = db_.exec(packColumns + QStringLiteral(" WHERE p.id = ?"), {packId});
    if (!q.next())
        return std::nullopt;
    PackRecord p = readPack(Row(q));
    QSqlQuery images = db_.exec(QStringLiteral("SELECT url FROM pack_images WHERE pack_id = ? ORDER BY seq"), {packId});
    while (images.next())
        p.imageUrls.append(Row(images).text("url"));
    return p;
}

void CatalogStore::setText(const QString& key, const QString& value)
{
    db_.exec(QStringLiteral("INSERT INTO site_texts (text_key, text_value) VALUES (?, ?)"
                            " ON CONFLICT (text_key) DO UPDATE SET text_value = excluded.text_value"),
             {key, value});
    changed();
}

// Removing a key that has no row is no error, and changed() is called all the same.
void CatalogStore::removeText(const QString& key)
{
    db_.exec(QStringLiteral("DELETE FROM site_texts WHERE text_key = ?"), {key});
    changed();
}

// No ORDER BY is needed, since QMap keeps its entries sorted by key.
QMap<QString, QString> CatalogStore::texts()
{
    QMap<QString, QString> out;
    QSqlQuery q = db_.exec(QStringLiteral("SELECT text_key, text_value FROM site_texts"));
    while (q.next()) {
        const Row r(q);
        out.insert(r.text("text_key"), r.text("text_value"));
    }
    return out;
}

// A plan without an original price is stored with NULL there, which keeps it apart from an
// original price of zero. As with packs, every listed field is overwritten on a known id.
void CatalogStore::upsertPlan(const PlanRecord& p)
{
    db_.exec(
        QStringLiteral("INSERT INTO membership_plans (id, name, permanent, duration_days, price_cents,"
                       " original_price_cents, description, published, sort_order) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"
                       " ON CONFLICT (id) DO UPDATE SET name = excluded.name, permanent = excluded.permanent,"
                       " duration_days = excluded.duration_days, price_cents = excluded.price_cents,"
                       " original_price_cents = excluded.original_price_cents, description = excluded.description,"
                       " published = excluded.published, sort_order = excluded.sort_order"),
        {p.id, p.name, int(p.permanent), p.durationDays, p.priceCents,
         p.originalPriceCents ? QVariant(*p.originalPriceCents) : sqlNullInt(), p.description, int(p.published),
         p.sortOrder});
    changed();
}

// Plans have just the published flag to hide them here. Equal sort_order values fall back to the
// id, so the order is the same on each read.
QList<PlanRecord> CatalogStore::plans(bool includeUnpublished)
{
    QList<PlanRecord> out;
    QSqlQuery q = db_.exec(QStringLiteral("SELECT id, name, permanent, duration_days, price_cents,"
                                          " original_price_cents, description, published, sort_order"
                                          " FROM membership_plans") +
                           (includeUnpublished ? QString() : QStringLiteral(" WHERE published = 1")) +
                           QStringLiteral(" ORDER BY sort_order, id"));
    while (q.next()) {
        const Row r(q);
        PlanRecord p;
        p.id = r.text("id");
        p.name = r.text("name");
        p.permanent = r.flag("permanent");
        p.durationDays = int(r.integer("duration_days"));
        p.priceCents = r.integer("price_cents");
        p.originalPriceCents = r.optionalInteger("original_price_cents");
        p.description = r.text("description");
        p.published = r.flag("published");
        p.sortOrder = int(r.integer("sort_order"));
        out.append(p);
    }
    return out;
}

// Adds a row on each call and never updates one, which is how the history builds up. Which release
// is current follows from the order of publishing, see latestRelease.
void CatalogStore::publishRelease(const ReleaseRecord& r)
{
    db_.exec(QStringLiteral("INSERT INTO releases (platform, version, release_url, notes, sha256, signature, mandatory,"
                            " published_by, published_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"),
             {r.platform, r.version, r.releaseUrl, r.notes, r.sha256, r.signature, int(r.mandatory),
              textOrNull(r.publishedBy), nowIsoUtc()});
}

// Deletes every release of the platform, not just the newest, so afterwards latestRelease gives
// nullopt and releaseHistory an empty list.
void CatalogStore::withdrawRelease(const QString& platform)
{
    db_.exec(QStringLiteral("DELETE FROM releases WHERE platform = ?"), {platform});
}

namespace {

ReleaseRecord readRelease(const Row& row)
{
    ReleaseRecord r;
    r.platform = row.text("platform");
    r.version = row.text("version");
    r.releaseUrl = row.text("release_url");
    r.notes = row.text("notes");
    r.sha256 = row.text("sha256");
    r.signature = row.text("signature");
    r.mandatory = row.flag("mandatory");
    r.publishedBy = row.text("published_by");
    r.publishedAt = row.text("published_at");
    return r;
}

// Shared by both release queries, so that readRelease finds each column it names.
const QString releaseColumns = QStringLiteral(
    "SELECT platform, version, release_url, notes, sha256, signature, mandatory, published_by, published_at"
    " FROM releases");

}  // namespace

// The highest row id wins; version texts are not compared. Publishing 1.2 after 1.3 makes 1.2 the
// latest.
std::optional<ReleaseRecord> CatalogStore::latestRelease(const QString& platform)
{
    QSqlQuery q = db_.exec(releaseColumns + QStringLiteral(" WHERE platform = ? ORDER BY id DESC LIMIT 1"), {platform});
    if (!q.next())
        return std::nullopt;
    return readRelease(Row(q));
}

// Newest first. The limit goes into the query as given, so the caller must pass one that is not
// negative.
QList<ReleaseRecord> CatalogStore::releaseHistory(const QString& platform, int limit)
{
    QList<ReleaseRecord> out;
    QSqlQuery q =
        db_.exec(releaseColumns + QStringLiteral(" WHERE platform = ? ORDER BY id DESC LIMIT ?"), {platform, limit});
    while (q.next())
        out.append(readRelease(Row(q)));
    return out;
}

// Maps each scope to its version number. A scope without a row is missing from the result rather
// than listed as 0.
QHash<QString, qint64> CatalogStore::dataVersions()
{
    QHash<QString, qint64> out;
    QSqlQuery q = db_.exec(QStringLiteral("SELECT scope, version FROM data_versions"));
    while (q.next()) {
        const Row r(q);
        out.insert(r.text("scope"), r.integer("version"));
    }
    return out;
}

}  // namespace kestrel::gw

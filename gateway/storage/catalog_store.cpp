#include "catalog_store.h"

#include "database.h"
#include "../time_util.h"

#include <QHash>

namespace kestrel::gw {

void CatalogStore::upsertSource(const SourceRecord &s)
{
    db_.exec(QStringLiteral("INSERT INTO sources (id, name, sort_order) VALUES (?, ?, ?)"
                            " ON CONFLICT (id) DO UPDATE SET name = excluded.name, sort_order = excluded.sort_order"),
             {s.id, s.name, s.sortOrder});
}

QList<SourceRecord> CatalogStore::sources()
{
    QList<SourceRecord> out;
    QSqlQuery q = db_.exec(QStringLiteral("SELECT id, name, sort_order FROM sources ORDER BY sort_order, id"));
    while (q.next())
        out.append({q.value(0).toString(), q.value(1).toString(), q.value(2).toInt()});
    return out;
}

void CatalogStore::upsertPack(const PackRecord &p)
{
    const QString now = nowIsoUtc();
    Transaction tx(db_);
    db_.exec(QStringLiteral(
                 "INSERT INTO packs (id, source_id, game, title, size_text, price_cents, published, pinned,"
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
             {p.id, p.source, p.game, p.title, p.size, p.priceCents, int(p.published), int(p.pinned),
              int(p.cardRedeem), int(p.memberIncluded), textOrNull(p.parentId), textOrNull(p.resourceId),
              textOrNull(p.resourceName), p.category.isEmpty() ? QStringLiteral("uncategorized") : p.category,
              p.description, textOrNull(p.videoUrl), textOrNull(p.iconUrl), textOrNull(p.coverUrl), p.sortOrder,
              now, now});
    db_.exec(QStringLiteral("DELETE FROM pack_images WHERE pack_id = ?"), {p.id});
    for (int i = 0; i < p.imageUrls.size(); ++i)
        db_.exec(QStringLiteral("INSERT INTO pack_images (pack_id, seq, url) VALUES (?, ?, ?)"),
                 {p.id, i, p.imageUrls[i]});
    tx.commit();
}

void CatalogStore::setPackPublished(const QString &packId, bool published)
{
    db_.exec(QStringLiteral("UPDATE packs SET published = ?, updated_at = ? WHERE id = ?"),
             {int(published), nowIsoUtc(), packId});
}

namespace {

const QString packColumns = QStringLiteral(
    "SELECT p.id, p.source_id, COALESCE(s.name, p.source_id), p.game, p.title, p.size_text, p.price_cents,"
    " p.published, p.pinned, p.card_redeem, p.member_included, p.parent_id, p.resource_id, p.resource_name,"
    " p.category, p.description, p.video_url, p.icon_url, p.cover_url, p.sort_order"
    " FROM packs p LEFT JOIN sources s ON s.id = p.source_id");

PackRecord readPack(const QSqlQuery &q)
{
    PackRecord p;
    p.id = q.value(0).toString();
    p.source = q.value(1).toString();
    p.sourceName = q.value(2).toString();
    p.game = q.value(3).toString();
    p.title = q.value(4).toString();
    p.size = q.value(5).toString();
    p.priceCents = q.value(6).toLongLong();
    p.published = q.value(7).toInt() != 0;
    p.pinned = q.value(8).toInt() != 0;
    p.cardRedeem = q.value(9).toInt() != 0;
    p.memberIncluded = q.value(10).toInt() != 0;
    p.parentId = q.value(11).toString();
    p.resourceId = q.value(12).toString();
    p.resourceName = q.value(13).toString();
    p.category = q.value(14).toString();
    p.description = q.value(15).toString();
    p.videoUrl = q.value(16).toString();
    p.iconUrl = q.value(17).toString();
    p.coverUrl = q.value(18).toString();
    p.sortOrder = q.value(19).toInt();
    return p;
}

} // namespace

QList<PackRecord> CatalogStore::packs(bool includeUnpublished)
{
    QList<PackRecord> out;
    QHash<QString, qsizetype> index;
    QSqlQuery q = db_.exec(packColumns + (includeUnpublished ? QString() : QStringLiteral(" WHERE p.published = 1"))
                           + QStringLiteral(" ORDER BY p.sort_order, p.id"));
    while (q.next()) {
        out.append(readPack(q));
        index.insert(out.last().id, out.size() - 1);
    }
    QSqlQuery images = db_.exec(QStringLiteral("SELECT pack_id, url FROM pack_images ORDER BY pack_id, seq"));
    while (images.next()) {
        const auto it = index.constFind(images.value(0).toString());
        if (it != index.constEnd())
            out[*it].imageUrls.append(images.value(1).toString());
    }
    return out;
}

std::optional<PackRecord> CatalogStore::pack(const QString &packId)
{
    QSqlQuery q = db_.exec(packColumns + QStringLiteral(" WHERE p.id = ?"), {packId});
    if (!q.next())
        return std::nullopt;
    PackRecord p = readPack(q);
    QSqlQuery images = db_.exec(QStringLiteral("SELECT url FROM pack_images WHERE pack_id = ? ORDER BY seq"), {packId});
    while (images.next())
        p.imageUrls.append(images.value(0).toString());
    return p;
}

void CatalogStore::setText(const QString &key, const QString &value)
{
    db_.exec(QStringLiteral("INSERT INTO site_texts (text_key, text_value) VALUES (?, ?)"
                            " ON CONFLICT (text_key) DO UPDATE SET text_value = excluded.text_value"),
             {key, value});
}

void CatalogStore::removeText(const QString &key)
{
    db_.exec(QStringLiteral("DELETE FROM site_texts WHERE text_key = ?"), {key});
}

QMap<QString, QString> CatalogStore::texts()
{
    QMap<QString, QString> out;
    QSqlQuery q = db_.exec(QStringLiteral("SELECT text_key, text_value FROM site_texts"));
    while (q.next())
        out.insert(q.value(0).toString(), q.value(1).toString());
    return out;
}

void CatalogStore::upsertPlan(const PlanRecord &p)
{
    db_.exec(QStringLiteral(
                 "INSERT INTO membership_plans (id, name, permanent, duration_days, price_cents,"
                 " original_price_cents, description, published, sort_order) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"
                 " ON CONFLICT (id) DO UPDATE SET name = excluded.name, permanent = excluded.permanent,"
                 " duration_days = excluded.duration_days, price_cents = excluded.price_cents,"
                 " original_price_cents = excluded.original_price_cents, description = excluded.description,"
                 " published = excluded.published, sort_order = excluded.sort_order"),
             {p.id, p.name, int(p.permanent), p.durationDays, p.priceCents,
              p.originalPriceCents ? QVariant(*p.originalPriceCents) : sqlNullInt(), p.description,
              int(p.published), p.sortOrder});
}

QList<PlanRecord> CatalogStore::plans(bool includeUnpublished)
{
    QList<PlanRecord> out;
    QSqlQuery q = db_.exec(QStringLiteral("SELECT id, name, permanent, duration_days, price_cents,"
                                          " original_price_cents, description, published, sort_order"
                                          " FROM membership_plans")
                           + (includeUnpublished ? QString() : QStringLiteral(" WHERE published = 1"))
                           + QStringLiteral(" ORDER BY sort_order, id"));
    while (q.next()) {
        PlanRecord p;
        p.id = q.value(0).toString();
        p.name = q.value(1).toString();
        p.permanent = q.value(2).toInt() != 0;
        p.durationDays = q.value(3).toInt();
        p.priceCents = q.value(4).toLongLong();
        if (!q.value(5).isNull())
            p.originalPriceCents = q.value(5).toLongLong();
        p.description = q.value(6).toString();
        p.published = q.value(7).toInt() != 0;
        p.sortOrder = q.value(8).toInt();
        out.append(p);
    }
    return out;
}

void CatalogStore::publishRelease(const ReleaseRecord &r)
{
    db_.exec(QStringLiteral(
                 "INSERT INTO releases (platform, version, release_url, notes, sha256, mandatory, published_at)"
                 " VALUES (?, ?, ?, ?, ?, ?, ?)"
                 " ON CONFLICT (platform) DO UPDATE SET version = excluded.version,"
                 " release_url = excluded.release_url, notes = excluded.notes, sha256 = excluded.sha256,"
                 " mandatory = excluded.mandatory, published_at = excluded.published_at"),
             {r.platform, r.version, r.releaseUrl, r.notes, r.sha256, int(r.mandatory), nowIsoUtc()});
}

void CatalogStore::withdrawRelease(const QString &platform)
{
    db_.exec(QStringLiteral("DELETE FROM releases WHERE platform = ?"), {platform});
}

std::optional<ReleaseRecord> CatalogStore::latestRelease(const QString &platform)
{
    QSqlQuery q = db_.exec(QStringLiteral("SELECT platform, version, release_url, notes, sha256, mandatory,"
                                          " published_at FROM releases WHERE platform = ?"),
                           {platform});
    if (!q.next())
        return std::nullopt;
    ReleaseRecord r;
    r.platform = q.value(0).toString();
    r.version = q.value(1).toString();
    r.releaseUrl = q.value(2).toString();
    r.notes = q.value(3).toString();
    r.sha256 = q.value(4).toString();
    r.mandatory = q.value(5).toInt() != 0;
    r.publishedAt = q.value(6).toString();
    return r;
}

} // namespace kestrel::gw

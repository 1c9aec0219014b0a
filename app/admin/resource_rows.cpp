/*
 * Groups packs into one row per resource and supplies the rows' texts and the JSON changes their
 * actions send. resourceKey decides the grouping, and resourceStateBody joins a key with such a
 * change into a request body. Labels and changes test the same pack flags, so the two must be
 * altered together or a button would do something other than it says.
 */
#include "admin/resource_rows.h"

#include <algorithm>
#include <map>

namespace kestrel {

QString resourceKey(const Pack& pack)
{
    // An empty id would put every such pack into one row.
    if (pack.resourceId && !pack.resourceId->isEmpty())
        return *pack.resourceId;
    return pack.id;
}

bool ResourceRow::allPinned() const
{
    // True for a row without packs, but resourceRows makes a row only together with its first
    // pack.
    return std::all_of(packs.begin(), packs.end(), [](const auto& p) { return p->pinned; });
}

bool ResourceRow::anyPublished() const
{
    return std::any_of(packs.begin(), packs.end(), [](const auto& p) { return p->published; });
}

std::vector<ResourceRow> resourceRows(const std::vector<std::shared_ptr<Pack>>& packs)
{
    std::vector<ResourceRow> rows;
    std::map<QString, size_t> rowOf;
    for (const auto& pack : packs) {
        const QString key = resourceKey(*pack);
        // A new key is given the index of the row about to be added. Indexes stay valid when the
        // vector grows, as pointers would not. Keys a, b, a give row a with two packs, then row b
        // with one.
        auto [it, added] = rowOf.try_emplace(key, rows.size());
        if (added)
            rows.push_back(ResourceRow{key, {}});
        rows[it->second].packs.push_back(pack);
    }
    return rows;
}

QString resourceTitle(const Pack& first)
{
    if (first.resourceName && !first.resourceName->isEmpty())
        return *first.resourceName;
    return first.game;
}

QString resourceLine(const QString& categoryLabel, int entries)
{
    return QStringLiteral("%1 · %2 个平台入口 · 共用一份资源").arg(categoryLabel).arg(entries);
}

QString entryChipText(const QString& sourceName, const Pack& pack)
{
    return sourceName + QStringLiteral(" · ") + pack.game +
           (pack.published ? QString() : QStringLiteral("（未上架）")) +
           (pack.pinned ? QStringLiteral(" · 已置顶") : QStringLiteral(" · 置顶"));
}

QString entryChipTip(const Pack& pack)
{
    return pack.pinned ? QStringLiteral("取消置顶") : QStringLiteral("置顶到红隼精选");
}

QString pinAllText(const ResourceRow& row)
{
    return row.allPinned() ? QStringLiteral("全部取消置顶") : QStringLiteral("全部置顶");
}

QString publishAllText(const ResourceRow& row)
{
    return row.anyPublished() ? QStringLiteral("全部下架") : QStringLiteral("全部上架");
}

QString sourceChipText(const QString& sourceName, int packCount)
{
    return QStringLiteral("%1 · %2 个商品").arg(sourceName).arg(packCount);
}

Json pinEntryChange(const Pack& pack)
{
    Json changes = Json::object();
    changes["pack_id"] = pack.id.toStdString();
    changes["pinned"] = !pack.pinned;
    return changes;
}

Json pinAllChange(const ResourceRow& row)
{
    Json changes = Json::object();
    // A mixed row is pinned first: with one of two entries pinned, this sends true.
    changes["pinned"] = !row.allPinned();
    return changes;
}

Json publishAllChange(const ResourceRow& row)
{
    Json changes = Json::object();
    // The reverse of pinning: with one of two entries published, this sends false and takes both
    // down.
    changes["published"] = !row.anyPublished();
    return changes;
}

Json resourceStateBody(const QString& key, const Json& changes)
{
    Json body = Json::object();
    body["resource_id"] = key.toStdString();
    // Changes that are no object add nothing, and a `resource_id` among them cannot replace the
    // key.
    if (changes.is_object())
        for (const auto& [name, value] : changes.items())
            if (name != "resource_id")
                body[name] = value;
    return body;
}

}  // namespace kestrel

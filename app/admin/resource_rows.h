#pragma once
// The console's resource list: one row per resource, a chip per platform
// entry, and the words its rows, chips and buttons show.
#include "model/json.h"
#include "model/pack.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

namespace kestrel {

// The resource a pack belongs to: its resource id, else its own pack id.
QString resourceKey(const Pack& pack);

struct ResourceRow {
    QString key;
    std::vector<std::shared_ptr<Pack>> packs;  // catalogue order; the first represents the row

    const Pack& first() const { return *packs.front(); }
    bool allPinned() const;
    bool anyPublished() const;
};

// Rows in the order of their first pack in `packs`.
std::vector<ResourceRow> resourceRows(const std::vector<std::shared_ptr<Pack>>& packs);

// The row's title: the resource name, else the game.
QString resourceTitle(const Pack& first);
// "{category label} · {n} 个平台入口 · 共用一份资源".
QString resourceLine(const QString& categoryLabel, int entries);
// "{source} · {game}{（未上架）}{ · 已置顶| · 置顶}".
QString entryChipText(const QString& sourceName, const Pack& pack);
QString entryChipTip(const Pack& pack);
QString pinAllText(const ResourceRow& row);
QString publishAllText(const ResourceRow& row);
// "{source name} · {count} 个商品".
QString sourceChipText(const QString& sourceName, int packCount);

// The changes each button sends.
Json pinEntryChange(const Pack& pack);
Json pinAllChange(const ResourceRow& row);
Json publishAllChange(const ResourceRow& row);
// The state request's body: resource_id first, then the changes in their order.
Json resourceStateBody(const QString& key, const Json& changes);

}  // namespace kestrel

#pragma once
// Which packs the explore page shows and in what order. Plain logic over the
// services, so it is fast enough to run on every keystroke of the search field.
#include "model/pack.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <memory>
#include <vector>

namespace kestrel {

class Catalog;
class DownloadHistory;
class Session;

// What the explore page reads.
struct ExploreSources {
    const Catalog& catalog;
    const Session& session;
    const DownloadHistory& history;
};

struct ExploreFilters {
    QString category = QStringLiteral("all");
    QString source = QStringLiteral("all");
    QString filter = QStringLiteral("all");
    QString sort = QStringLiteral("default");
    QString query;
};

// Per-pack values that only change with the catalogue: the lower-cased search
// text, the lower-cased game name and the resource group. Rebuilt by sync()
// whenever the catalogue's revision moved.
class CatalogIndex {
public:
    void sync(const Catalog& catalog);

    // Counts rebuilds; cards compare it to notice a new catalogue.
    quint64 generation() const { return m_generation; }
    const QString& haystack(size_t i) const { return m_entries[i].haystack; }
    const QString& lowerGame(size_t i) const { return m_entries[i].lowerGame; }
    const QString& groupKey(size_t i) const { return m_entries[i].groupKey; }
    // Packs of the catalogue sharing this pack's resource group (0 when unknown).
    int groupSize(const Pack* pack) const;

private:
    struct Entry {
        QString haystack;
        QString lowerGame;
        QString groupKey;
    };
    bool upToDate(const Catalog& catalog) const;

    std::vector<const Pack*> m_packs;
    std::vector<Entry> m_entries;
    QHash<const Pack*, int> m_groupSizeOf;
    quint64 m_generation = 0;
    const Catalog* m_catalog = nullptr;
    quint64 m_revision = 0;
};

// The visible packs in display order.
std::vector<std::shared_ptr<Pack>> visiblePacks(const ExploreSources& from, CatalogIndex& index,
                                                const ExploreFilters& filters);

// Bought directly, or another platform variant with the same resource id was.
bool isOwnedResource(const Session& session, const Catalog& catalog, const Pack& pack);

// The resource groups with a completed local copy in the download history.
QSet<QString> completedDownloadGroups(const Catalog& catalog, const DownloadHistory& history);

}  // namespace kestrel

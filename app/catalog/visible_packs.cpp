/*
 * Filters and sorts the catalogue's packs for the explore page and works out ownership and
 * download state per resource. visiblePacks() first syncs the CatalogIndex, which caches search
 * text and group keys by position in catalog.packs(), then filters positions, sorts them and turns
 * them into packs at the end. Because both sides share those positions, the index must be in step
 * with the catalogue before it is read.
 */
#include "catalog/visible_packs.h"
#include "account/session.h"
#include "catalog/catalog.h"
#include "downloads/download_history.h"
#include "model/downloaded_item.h"

#include <QSet>
#include <algorithm>

namespace kestrel {

bool CatalogIndex::upToDate(const Catalog& catalog) const
{
    // The catalogue raises its revision whenever it replaces packs or sources.
    return m_generation != 0 && m_catalog == &catalog && m_revision == catalog.revision();
}

// Rebuilds everything or nothing. The raw Pack pointers kept here belong to the catalogue, so
// after its packs change they must not be used until the next sync().
void CatalogIndex::sync(const Catalog& catalog)
{
    if (upToDate(catalog))
        return;
    ++m_generation;
    m_catalog = &catalog;
    m_revision = catalog.revision();
    const auto& packs = catalog.packs();
    m_packs.clear();
    m_entries.clear();
    m_groupSizeOf.clear();
    m_packs.reserve(packs.size());
    m_entries.reserve(packs.size());

    QHash<QString, QString> sourceNames;
    sourceNames.reserve(catalog.sources().size());
    for (const auto& s : catalog.sources()) {
        // With duplicate source ids the first name wins.
        if (!sourceNames.contains(s->id))
            sourceNames.insert(s->id, s->name);
    }
    // The group key reads the resource id of the first pack with the same id.
    QHash<QString, const Pack*> firstById;
    firstById.reserve(packs.size());
    for (const auto& p : packs)
        if (!firstById.contains(p->id))
            firstById.insert(p->id, p.get());

    QHash<QString, int> groupSizes;
    groupSizes.reserve(packs.size());
    m_groupSizeOf.reserve(packs.size());
    for (const auto& p : packs) {
        m_packs.push_back(p.get());
        Entry e;
        e.lowerGame = p->game.toLower();
        e.haystack = (p->game + u' ' + p->title + u' ' + sourceNames.value(p->source)).toLower();
        // Never null, since the loop above entered the id of every pack.
        const Pack* first = firstById.value(p->id);
        const auto& resourceId = first->resourceId;
        // Resource id first, then a non-blank parent id, then the pack's own id. Without resource
        // ids, pack "a" gets key "a" and a pack "b" with parent "a" also gets "a", so both end up
        // with group size 2.
        if (resourceId && !resourceId->isEmpty())
            e.groupKey = *resourceId;
        else if (p->parentId && !p->parentId->trimmed().isEmpty())
            e.groupKey = *p->parentId;
        else
            e.groupKey = p->id;
        ++groupSizes[e.groupKey];
        m_entries.push_back(std::move(e));
    }
    // Needs a second pass because a group's count is final only after all packs were seen.
    for (size_t i = 0; i < m_packs.size(); ++i)
        m_groupSizeOf.insert(m_packs[i], groupSizes.value(m_entries[i].groupKey));
}

// Looks up by address, so a copy of a pack counts as unknown even when its id is in the catalogue.
int CatalogIndex::groupSize(const Pack* pack) const
{
    return m_groupSizeOf.value(pack, 0);
}

namespace {
// Resource ids of the owned packs; owning one variant thereby covers the others with the same id.
// Packs without a resource id add nothing.
QSet<QString> ownedResourceIds(const Session& session, const Catalog& catalog)
{
    QSet<QString> ids;
    for (const auto& p : catalog.packs())
        if (p->resourceId && !p->resourceId->isEmpty() && session.ownedPackIds().contains(p->id))
            ids.insert(*p->resourceId);
    return ids;
}
}  // namespace

// The direct check comes first because the fallback scans the whole catalogue on each call;
// visiblePacks() builds that set once instead of calling this per pack.
bool isOwnedResource(const Session& session, const Catalog& catalog, const Pack& pack)
{
    if (session.ownedPackIds().contains(pack.id))
        return true;
    return pack.resourceId && !pack.resourceId->isEmpty() &&
           ownedResourceIds(session, catalog).contains(*pack.resourceId);
}

// The keys come from catalog.resourceGroupKey() but are matched against CatalogIndex::groupKey()
// in visiblePacks(), so the two rules have to stay the same.
QSet<QString> completedDownloadGroups(const Catalog& catalog, const DownloadHistory& history)
{
    QSet<QString> groups;
    for (const auto& item : history.downloadedItems())
        if (item->extractionState == QLatin1String("complete"))
            groups.insert(catalog.resourceGroupKey(item->pack));
    return groups;
}

std::vector<std::shared_ptr<Pack>> visiblePacks(const ExploreSources& from, CatalogIndex& index,
                                                const ExploreFilters& f)
{
    const Catalog& catalog = from.catalog;
    index.sync(catalog);
    const QString query = f.query.trimmed().toLower();
    const bool allCategories = f.category == QLatin1String("all");
    const bool allSources = f.source == QLatin1String("all");
    enum class Ownership { All, Owned, Free, Downloaded, Never };
    // An unrecognised filter name stays at Never and yields an empty list rather than all packs.
    Ownership ownership = Ownership::Never;
    if (f.filter == QLatin1String("all"))
        ownership = Ownership::All;
    else if (f.filter == QLatin1String("owned"))
        ownership = Ownership::Owned;
    else if (f.filter == QLatin1String("free"))
        ownership = Ownership::Free;
    else if (f.filter == QLatin1String("downloaded"))
        ownership = Ownership::Downloaded;
    if (ownership == Ownership::Never)
        return {};
    // Built once before the loop, and only for the filter that needs it.
    const QSet<QString> ownedResources =
        ownership == Ownership::Owned ? ownedResourceIds(from.session, catalog) : QSet<QString>();
    const QSet<QString> downloaded =
        ownership == Ownership::Downloaded ? completedDownloadGroups(catalog, from.history) : QSet<QString>();

    std::vector<size_t> shown;
    const auto& packs = catalog.packs();
    for (size_t i = 0; i < packs.size(); ++i) {
        const Pack& p = *packs[i];
        if (!p.published)
            continue;
        if (!allCategories && p.category != f.category)
            continue;
        if (!allSources && p.source != f.source)
            continue;
        // The query must occur as one piece in "game title source". For "halo map pack store", the
        // query "Pack St" matches across title and source name, while "halo pack" does not.
        if (!query.isEmpty() && !index.haystack(i).contains(query))
            continue;
        switch (ownership) {
        case Ownership::All: break;
        case Ownership::Owned:
            if (!from.session.ownedPackIds().contains(p.id) &&
                !(p.resourceId && !p.resourceId->isEmpty() && ownedResources.contains(*p.resourceId)))
                continue;
            break;
        case Ownership::Free:
            if (p.price != 0.0)
                continue;
            break;
        case Ownership::Downloaded:
            if (!downloaded.contains(index.groupKey(i)))
                continue;
            break;
        case Ownership::Never: continue;
        }
        shown.push_back(i);
    }

    // Stable sorting keeps catalogue order among equals: prices 5, 0, 5 give positions 1, 0, 2 for
    // price_up and 0, 2, 1 for price_down. Any other sort name, "default" included, leaves the
    // catalogue order.
    if (f.sort == QLatin1String("price_up")) {
        std::stable_sort(shown.begin(), shown.end(),
                         [&](size_t a, size_t b) { return packs[a]->price < packs[b]->price; });
    } else if (f.sort == QLatin1String("price_down")) {
        std::stable_sort(shown.begin(), shown.end(),
                         [&](size_t a, size_t b) { return packs[a]->price > packs[b]->price; });
    } else if (f.sort == QLatin1String("name")) {
        // Code unit by code unit, no locale collation.
        std::stable_sort(shown.begin(), shown.end(), [&](size_t a, size_t b) {
            // Both names are already lower-cased by the index, so the case-sensitive comparison
            // ignores case in effect.
            return QString::compare(index.lowerGame(a), index.lowerGame(b), Qt::CaseSensitive) < 0;
        });
    }

    std::vector<std::shared_ptr<Pack>> out;
    out.reserve(shown.size());
    for (size_t i : shown)
        out.push_back(packs[i]);
    return out;
}

}  // namespace kestrel

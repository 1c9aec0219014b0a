/*
 * Turns the catalogue's resources into ready-made display rows and serves them as a flat list
 * model. resourceRowViews works out each text and flag once per load, so painting needs no
 * catalogue lookups. setRows then compares the new rows with the old ones and reports the smallest
 * change it can.
 */
#include "admin/resources/resource_list_model.h"
#include "catalog/catalog.h"
#include "catalog/site_texts.h"

namespace kestrel {

std::vector<ResourceRowView> resourceRowViews(const Catalog& catalog, const SiteTexts& texts)
{
    std::vector<ResourceRowView> views;
    for (const ResourceRow& row : resourceRows(catalog.packs())) {
        ResourceRowView view;
        view.key = row.key;
        view.first = row.packs.front();
        view.title = resourceTitle(row.first());
        view.line = resourceLine(texts.categoryLabel(row.first().category), int(row.packs.size()));
        for (const auto& pack : row.packs) {
            const auto source = catalog.source(pack->source);
            // A pack whose source is not listed shows the id it names.
            const QString sourceName = source ? source->name : pack->source;
            view.entries.push_back({pack->id, entryChipText(sourceName, *pack), entryChipTip(*pack), pack->pinned});
        }
        view.allPinned = row.allPinned();
        view.anyPublished = row.anyPublished();
        view.pinAllText = pinAllText(row);
        view.publishAllText = publishAllText(row);
        views.push_back(std::move(view));
    }
    return views;
}

int ResourceListModel::rowCount(const QModelIndex& parent) const
{
    // List rows have no children, so a valid parent gets zero.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant ResourceListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= int(m_rows.size()))
        return {};
    const ResourceRowView& r = m_rows[size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole: return r.title + QStringLiteral("，") + r.line;
    case KeyRole: return r.key;
    default: return {};
    }
}

void ResourceListModel::setRows(std::vector<ResourceRowView> rows)
{
    // Keys are compared position by position: going from A, B to B, A counts as a change and
    // resets the model.
    const bool sameKeys =
        rows.size() == m_rows.size() && std::equal(rows.begin(), rows.end(), m_rows.begin(),
                                                   [](const auto& a, const auto& b) { return a.key == b.key; });
    if (!sameKeys) {
        beginResetModel();
        m_rows = std::move(rows);
        endResetModel();
        return;
    }
    for (size_t i = 0; i < rows.size(); ++i) {
        // Unchanged rows emit nothing. With the keys equal, selection, current row and scroll
        // position survive the reload, which a reset would lose.
        if (rows[i] == m_rows[i])
            continue;
        // Replacing the row ends the life of its old strings, so references from row() should not
        // be held across setRows.
        m_rows[i] = std::move(rows[i]);
        const QModelIndex at = index(int(i));
        emit dataChanged(at, at);
    }
}

}  // namespace kestrel

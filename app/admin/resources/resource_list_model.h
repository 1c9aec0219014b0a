#pragma once
// The console's resource rows as a list model. A reload that keeps the same
// resources updates the rows in place; only a changed set or order of
// resources resets the list.
#include "admin/resource_rows.h"

#include <QAbstractListModel>
#include <memory>
#include <vector>

namespace kestrel {

class Catalog;
class SiteTexts;

struct ResourceRowView {
    struct Entry {
        QString packId;
        QString text;
        QString tip;
        bool pinned = false;
        bool operator==(const Entry&) const = default;
    };

    QString key;
    QString title;
    QString line;
    std::vector<Entry> entries;
    bool allPinned = false;
    bool anyPublished = false;
    QString pinAllText;
    QString publishAllText;
    std::shared_ptr<Pack> first;  // the representative, for the editor

    bool operator==(const ResourceRowView& other) const
    {
        return key == other.key && title == other.title && line == other.line && entries == other.entries &&
               allPinned == other.allPinned && anyPublished == other.anyPublished &&
               (first == other.first || (first && other.first && *first == *other.first));
    }
};

std::vector<ResourceRowView> resourceRowViews(const Catalog& catalog, const SiteTexts& texts);

class ResourceListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { KeyRole = Qt::UserRole + 1 };

    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    const ResourceRowView& row(int index) const { return m_rows.at(size_t(index)); }
    void setRows(std::vector<ResourceRowView> rows);

private:
    std::vector<ResourceRowView> m_rows;
};

}  // namespace kestrel

#pragma once
// The catalogue browser: title, category/source/ownership chips, the sort
// choice, the count line and the card grid. Shown by the explore page and,
// below its own sections, by the home page. refresh() updates the existing
// widgets; only the source chips are rebuilt, and only when the sources change.
#include "catalog/visible_packs.h"

#include <QWidget>
#include <functional>
#include <map>

class QAbstractButton;
class QButtonGroup;
class QComboBox;
class QLabel;
class QVBoxLayout;

namespace kestrel {

class Empty;
class FlowLayout;
class PackGrid;
class FrameState;

class ExploreContent : public QWidget {
    Q_OBJECT
public:
    ExploreContent(FrameState& state, CatalogIndex* index, QWidget* parent = nullptr);

    void refresh();

    // Choice values as (key, label).
    static const std::vector<std::pair<QString, QString>>& ownershipChoices();
    static const std::vector<std::pair<QString, QString>>& sortChoices();

    PackGrid* grid() const { return m_grid; }
    QLabel* countLine() const { return m_count; }
    Empty* emptyState() const { return m_empty; }
    QComboBox* sortBox() const { return m_sort; }
    // The chip of a choice: "category:cg", "source:all", "source:<id>", "filter:free".
    QAbstractButton* chip(const QString& name) const;
    QWidget* categoryBanner() const { return m_banner; }

private:
    QAbstractButton* addChip(FlowLayout* row, const QString& name, const QString& label, std::function<void()> choose);
    void rebuildSourceChips();
    void updateBanner();

    FrameState& m_state;
    CatalogIndex* m_index;
    QLabel* m_title;
    FlowLayout* m_categoryRow;
    QVBoxLayout* m_bannerSlot;
    QWidget* m_banner = nullptr;
    QString m_bannerKey;
    int m_bannerGeneration = -1;
    QString m_bannerTexts;
    QWidget* m_sourceBox;
    FlowLayout* m_sourceRow;
    std::vector<std::pair<QString, QString>> m_sourceSignature;
    FlowLayout* m_filterRow;
    QComboBox* m_sort;
    QLabel* m_count;
    PackGrid* m_grid;
    Empty* m_empty;
    std::map<QString, QAbstractButton*> m_chips;
};

}  // namespace kestrel

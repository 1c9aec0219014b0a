#pragma once
// The card grid. It lays out any number of packs but creates cards only for
// the rows that intersect what its scroll area shows (plus one row either
// side), and rebinds those cards as the view scrolls or resizes.
#include "model/pack.h"

#include <QHash>
#include <QWidget>
#include <memory>
#include <vector>

namespace kestrel {

class CatalogIndex;
class PackCard;
class FrameState;

class PackGrid : public QWidget {
    Q_OBJECT
public:
    static constexpr int kGap = 16;

    PackGrid(FrameState& state, const CatalogIndex* index, QWidget* parent = nullptr);
    ~PackGrid() override;

    // Shows these packs in this order; cards already showing one of them keep it.
    void setPacks(std::vector<std::shared_ptr<Pack>> packs);
    const std::vector<std::shared_ptr<Pack>>& packs() const { return m_packs; }
    // Rebinds the shown cards after account, membership or image changes.
    void refreshCards();

    // Columns and card shape (width / height) for the width available to the grid.
    static int columnsFor(int width);
    static double shapeFor(int width);

    int columns() const { return m_columns; }
    int cardWidth() const { return m_cardWidth; }
    int cardHeight() const { return m_cardHeight; }
    // Card widgets in existence, shown or kept for reuse.
    int cardWidgetCount() const;
    // The shown cards, keyed by position in the list.
    const QHash<int, PackCard*>& shownCards() const { return m_shown; }

    // Brings the shown cards in line with the current scroll position.
    void updateVisibleCards();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void relayout();
    void watchScrollAreas();
    bool narrowWindow() const;
    PackCard* takeCard(const std::shared_ptr<Pack>& pack, QHash<const Pack*, PackCard*>& released);
    QRect visibleArea() const;

    FrameState& m_state;
    const CatalogIndex* m_index;
    std::vector<std::shared_ptr<Pack>> m_packs;
    QHash<int, PackCard*> m_shown;
    std::vector<PackCard*> m_spare;
    bool m_narrow = false;
    int m_columns = 1;
    int m_cardWidth = 0;
    int m_cardHeight = 0;
    int m_requiredHeight = 0;
};

}  // namespace kestrel

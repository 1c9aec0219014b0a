/*
 * Gives the grid the full height of all rows, so the surrounding scroll area scrolls it normally,
 * while card widgets exist only near the visible part. relayout() works out columns, card size and
 * total height, then calls updateVisibleCards(), which scrolling, moves and viewport resizes also
 * call directly. Cards move between m_shown, keyed by position, and m_spare, the pool for reuse;
 * both hold plain pointers to children of the grid. Nothing is laid out until the window is
 * visible, so showEvent() catches up.
 */
#include "catalog/explore/pack_grid.h"
#include "catalog/explore/pack_card.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QScrollBar>
#include <cmath>

namespace kestrel {

namespace {
constexpr int kNarrowWindow = 600;
}

PackGrid::PackGrid(FrameState& state, const CatalogIndex* index, QWidget* parent)
    : QWidget(parent), m_state(state), m_index(index)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(0);
}

PackGrid::~PackGrid() = default;

// Takes the grid's own width, so the limits are inclusive below: 981 gives 3 columns, 980 gives 2
// and 600 gives 1.
int PackGrid::columnsFor(int width)
{
    if (width > 980)
        return 3;
    if (width > 600)
        return 2;
    return 1;
}

double PackGrid::shapeFor(int width)
{
    return width > 600 ? 1.35 : 0.72;
}

int PackGrid::cardWidgetCount() const
{
    return m_shown.size() + static_cast<int>(m_spare.size());
}

bool PackGrid::narrowWindow() const
{
    // Measures the window, not the grid: a 580 wide grid in a 700 wide window has one column but
    // still uses wide cards.
    return window()->width() <= kNarrowWindow;
}

void PackGrid::setPacks(std::vector<std::shared_ptr<Pack>> packs)
{
    m_packs = std::move(packs);
    relayout();
    // relayout() leaves cards alone whose position and pack are unchanged; this rebinds them so
    // that their account state is current too.
    refreshCards();
}

void PackGrid::refreshCards()
{
    for (PackCard* card : std::as_const(m_shown))
        card->bind(card->pack());
}

void PackGrid::relayout()
{
    // Before the window is on screen no width is the real one yet: cards made
    // and measured then would be made again once it is shown.
    if (!window()->isVisible())
        return;
    const bool narrow = narrowWindow();
    if (narrow != m_narrow) {
        // Narrow and wide cards differ in structure: start over.
        m_narrow = narrow;
        for (PackCard* card : std::as_const(m_shown))
            delete card;
        for (PackCard* card : m_spare)
            delete card;
        m_shown.clear();
        m_spare.clear();
        m_requiredHeight = 0;
    }
    const int width = this->width();
    m_columns = columnsFor(width);
    // With a width of 1000: 3 columns, (1000 - 32) / 3 = 322 wide and 322 / 1.35 = 238 high if the
    // texts fit. Ten packs then take 4 rows and 4 * 238 + 3 * 16 = 1000 in height.
    m_cardWidth = qMax(0, (width - (m_columns - 1) * kGap) / m_columns);
    // Measured once per structure, on a card that then joins the spares. A value of 0 means not
    // measured yet.
    if (m_requiredHeight == 0 && !m_packs.empty()) {
        auto* probe = new PackCard(m_state, m_index, m_narrow, this);
        probe->hide();
        m_requiredHeight = probe->requiredHeight(m_cardWidth);
        m_spare.push_back(probe);
    }
    const int shaped = static_cast<int>(std::floor(m_cardWidth / shapeFor(width)));
    // The shape sets the height unless the texts need more.
    m_cardHeight = qMax(shaped, m_requiredHeight);
    const int count = static_cast<int>(m_packs.size());
    const int rows = (count + m_columns - 1) / m_columns;
    const int total = rows == 0 ? 0 : rows * m_cardHeight + (rows - 1) * kGap;
    // Changing the height can re-enter this method through resizeEvent(); the comparison ends that
    // recursion.
    if (height() != total)
        setFixedHeight(total);
    updateVisibleCards();
}

QRect PackGrid::visibleArea() const
{
    // Clips the grid by each ancestor up to the window, in grid coordinates. The result is empty
    // when the grid is scrolled out of view.
    QRect area = rect();
    for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
        area &= QRect(mapFrom(w, QPoint(0, 0)), w->size());
        if (w->isWindow())
            break;
    }
    return area;
}

PackCard* PackGrid::takeCard(const std::shared_ptr<Pack>& pack, QHash<const Pack*, PackCard*>& released)
{
    // A card that showed this very pack a moment ago keeps its images.
    if (PackCard* card = released.take(pack.get())) {
        // `released` indexes cards that are also in m_spare, so a card taken from one must leave
        // the other. It is returned without bind(), as it was on show until now.
        m_spare.erase(std::find(m_spare.begin(), m_spare.end(), card));
        return card;
    }
    PackCard* card = nullptr;
    if (!m_spare.empty()) {
        card = m_spare.back();
        m_spare.pop_back();
        // Without this, a later position could find the card in `released` and use it a second
        // time.
        if (card->pack())
            released.remove(card->pack().get());
    } else {
        card = new PackCard(m_state, m_index, m_narrow, this);
    }
    card->bind(pack);
    return card;
}

void PackGrid::updateVisibleCards()
{
    const int count = static_cast<int>(m_packs.size());
    const QRect area = visibleArea();
    int first = 0, last = 0;  // positions [first, last)
    if (count > 0 && m_cardWidth > 0 && !area.isEmpty()) {
        // With a pitch of 254, an area from 600 to 1199 touches rows 2 to 4, widened to 1 to 5.
        // Ten packs in 3 columns end at row 3, so positions 3 to 9 are shown.
        const int pitch = m_cardHeight + kGap;
        const int rows = (count + m_columns - 1) / m_columns;
        const int firstRow = qMax(0, area.top() / pitch - 1);
        const int lastRow = qMin(rows - 1, area.bottom() / pitch + 1);
        first = firstRow * m_columns;
        last = qMin(count, (lastRow + 1) * m_columns);
    }

    QHash<int, PackCard*> shown;
    QHash<const Pack*, PackCard*> released;
    for (auto it = m_shown.cbegin(); it != m_shown.cend(); ++it) {
        const int i = it.key();
        PackCard* card = it.value();
        // The range test must come first: after a shorter list is set, an old position may lie
        // beyond the end of m_packs.
        if (i >= first && i < last && card->pack() == m_packs[i]) {
            shown.insert(i, card);
        } else {
            m_spare.push_back(card);
            if (card->pack())
                released.insert(card->pack().get(), card);
        }
    }
    for (int i = first; i < last; ++i) {
        PackCard* card = shown.value(i);
        if (!card) {
            card = takeCard(m_packs[i], released);
            shown.insert(i, card);
        }
        const int row = i / m_columns, col = i % m_columns;
        const QRect geometry(col * (m_cardWidth + kGap), row * (m_cardHeight + kGap), m_cardWidth, m_cardHeight);
        if (card->geometry() != geometry)
            card->setGeometry(geometry);
        if (card->isHidden())
            card->show();
    }
    // Keep a few spare cards for the next scroll step; drop the rest.
    const size_t keep = static_cast<size_t>(2 * m_columns + 1);
    // Three columns keep 7 spares. The oldest are at the front and go first, while takeCard()
    // takes from the back.
    while (m_spare.size() > keep) {
        delete m_spare.front();
        m_spare.erase(m_spare.begin());
    }
    for (PackCard* card : m_spare)
        if (!card->isHidden())
            card->hide();
    m_shown = std::move(shown);
}

void PackGrid::watchScrollAreas()
{
    for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
        if (auto* area = qobject_cast<QAbstractScrollArea*>(w)) {
            // This runs again on each show and parent change; the unique connection keeps one
            // scroll step from updating the cards twice.
            connect(area->verticalScrollBar(), &QScrollBar::valueChanged, this, &PackGrid::updateVisibleCards,
                    Qt::UniqueConnection);
            area->viewport()->installEventFilter(this);
        }
        if (w->isWindow())
            break;
    }
}

void PackGrid::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    relayout();
}

void PackGrid::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    updateVisibleCards();
}

void PackGrid::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    watchScrollAreas();
    relayout();
}

bool PackGrid::event(QEvent* event)
{
    if (event->type() == QEvent::ParentChange)
        watchScrollAreas();
    return QWidget::event(event);
}

bool PackGrid::eventFilter(QObject* watched, QEvent* event)
{
    // A viewport can change height while the grid keeps its size, so resizeEvent() alone would
    // miss newly uncovered rows.
    if (event->type() == QEvent::Resize)
        updateVisibleCards();
    return QWidget::eventFilter(watched, event);
}

}  // namespace kestrel

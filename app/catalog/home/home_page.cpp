/*
 * Builds the home page's column once in the constructor and then keeps it current through
 * refresh(), which the constructor also runs as its last step. Banners and source tiles each
 * remember what they were last built from and are rebuilt when that differs, while the pinned grid
 * and the catalogue browser share one index, synced before either is filled. Clicks leave the page
 * through the shared frame state: they write the target page, and for a tile also the filters,
 * then ask for a redraw. Banner layout follows wideWindow(), tile width follows the tile box's own
 * width.
 */
#include "catalog/home/home_page.h"
#include "catalog/catalog.h"
#include "widgets/elided_text.h"
#include "catalog/explore/explore_content.h"
#include "widgets/flow_layout.h"
#include "catalog/explore/pack_grid.h"
#include "widgets/icons.h"
#include "widgets/shared_views.h"
#include "widgets/theme.h"
#include "shell/frame/frame_state.h"
#include "widgets/visibility.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace kestrel {

namespace {
// One source: colour bar, name and an arrow, framed in the source's colour.
// A button, so it is reached with Tab and read by its name.
class SourceTile : public QAbstractButton {
public:
    // Id and colour are copied out of the source, so the tile does not need it after construction.
    // The frame state is held by reference and must outlive the tile.
    SourceTile(FrameState& state, const Source& source, QWidget* parent)
        : QAbstractButton(parent), m_state(state), m_id(source.id), m_color(QColor::fromRgba(source.color))
    {
        setObjectName(QStringLiteral("sourceTile"));
        setProperty("sourceId", source.id);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        // paintEvent never draws this text; the visible name is the ElidedText added below.
        setText(source.name);
        connect(this, &QAbstractButton::clicked, this, [this] {
            // All three values are set before redraw(), so it finds them together. The category
            // goes back to "all" so that one picked earlier does not narrow this source's packs.
            m_state.exploreSource = m_id;
            m_state.exploreCategory = QStringLiteral("all");
            m_state.pageIndex = PageId::Explore;
            m_state.redraw();
        });
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(14, 12, 10, 12);
        row->setSpacing(10);
        m_bar = new QWidget(this);  // holds the colour bar's place; painted below
        m_bar->setFixedSize(4, 22);
        row->addWidget(m_bar);
        auto* name = new ElidedText(1, this);
        QFont f = name->font();
        f.setBold(true);
        name->setFont(f);
        name->setColor(theme::text);
        name->setText(source.name);
        row->addWidget(name, 1);
        row->addWidget(iconLabel(QStringLiteral("chevron_right"), theme::muted, 20, this));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        // The bar is painted at the place the layout gave m_bar, so a change of the row's margins
        // moves it too. The focus ring comes last to lie over the frame, 1 px inside the edge so
        // that its 2 px pen is not cut off.
        paintCard(p, rect(), 14, theme::surface, theme::withAlpha(m_color, 0.3));
        QPainterPath bar;
        bar.addRoundedRect(QRectF(m_bar->geometry()), 2, 2);
        p.fillPath(bar, m_color);
        if (hasFocus()) {
            QPainterPath ring;
            ring.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 14, 14);
            p.setPen(QPen(theme::accent, 2));
            p.drawPath(ring);
        }
    }

private:
    FrameState& m_state;
    QString m_id;
    QColor m_color;
    QWidget* m_bar = nullptr;
};
}  // namespace

HomePage::HomePage(FrameState& state, QWidget* parent) : ScrollingPage(state, parent)
{
    setObjectName(QStringLiteral("homePage"));
    QWidget* inner = columnWidget();

    m_bannerBox = new QWidget(inner);
    auto* banners = new QVBoxLayout(m_bannerBox);
    banners->setContentsMargins(0, 0, 0, 0);
    banners->setSpacing(16);
    column()->addWidget(m_bannerBox);

    // Unlike a source tile, this link changes the page alone and leaves the explore source and
    // category as they were.
    column()->addWidget(pageHeader(
        QStringLiteral("红隼精选"), QStringLiteral("查看全部"),
        [this] {
            m_state.pageIndex = PageId::Explore;
            m_state.redraw();
        },
        inner));
    m_pinned = new PackGrid(state, &m_index, inner);
    m_pinned->setObjectName(QStringLiteral("pinnedGrid"));
    column()->addWidget(m_pinned);

    m_content = new ExploreContent(state, &m_index, inner);
    column()->addWidget(m_content);

    m_sourcesHeaderSlot = new QWidget(inner);
    new QVBoxLayout(m_sourcesHeaderSlot);
    m_sourcesHeaderSlot->layout()->setContentsMargins(0, 0, 0, 0);
    column()->addWidget(m_sourcesHeaderSlot);
    m_tiles = new QWidget(inner);
    m_tileRow = new FlowLayout(m_tiles, 10, 10);
    // Installed once m_tileRow exists, because the filter calls sizeTiles(), which walks that
    // layout.
    m_tiles->installEventFilter(this);
    column()->addWidget(m_tiles);
    column()->addStretch(1);
    // Last, since refresh() fills every widget created above.
    refresh();
}

void HomePage::refresh()
{
    refreshBanners();
    // The index goes first: m_pinned and m_content hold a pointer to it and are filled from the
    // same catalogue state right after.
    m_index.sync(m_state.services.catalog);
    std::vector<std::shared_ptr<Pack>> pinned;
    for (const auto& p : m_state.services.catalog.packs())
        if (p->published && p->pinned)
            pinned.push_back(p);
    m_pinned->setPacks(std::move(pinned));
    m_content->refresh();
    refreshSources();
}

void HomePage::refreshBanners()
{
    auto banners = homeBannerContents(m_state);
    const bool wide = wideWindow();
    // Equal contents are not enough to skip the rebuild: a new image generation or a change
    // between wide and narrow also needs new views.
    if (banners == m_bannerContents && m_bannerGeneration == m_state.imageGeneration && wide == m_bannerWide)
        return;
    QLayout* layout = m_bannerBox->layout();
    // takeAt() hands over the layout item but not its widget, so both are deleted; deleting the
    // item alone would leave the old banner on screen.
    while (QLayoutItem* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const auto& banner : banners)
        layout->addWidget(homeBannerView(m_state, banner, wide, m_bannerBox));
    // The gap below the last banner comes from the column's spacing.
    setShown(m_bannerBox, !banners.empty());
    // Moved after the loop and the empty check, which still read the list.
    m_bannerContents = std::move(banners);
    m_bannerGeneration = m_state.imageGeneration;
    m_bannerWide = wide;
}

void HomePage::refreshSources()
{
    const auto& sources = m_state.services.catalog.sources();
    const int count = static_cast<int>(sources.size());
    // The header shows nothing but the count, so a renamed source leaves it alone. The starting
    // value of -1 makes the first call build it even with zero sources.
    if (count != m_sourcesShown) {
        QLayout* layout = m_sourcesHeaderSlot->layout();
        while (QLayoutItem* item = layout->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        layout->addWidget(pageHeader(QStringLiteral("来源平台"), QStringLiteral("%1 个已上线").arg(count), nullptr,
                                     m_sourcesHeaderSlot));
        m_sourcesShown = count;
    }
    // One entry for each source, holding what its tile shows or uses. The NUL between the parts
    // keeps id "ab" with name "c" apart from id "a" with name "bc".
    QStringList signature;
    for (const auto& s : sources)
        signature << s->id + QChar(0) + s->name + QChar(0) + QString::number(s->color);
    // With no sources the signature equals the empty initial one, so m_tilesBuilt is what marks
    // the first pass as done.
    if (signature != m_tileSignature || !m_tilesBuilt) {
        m_tileRow->clear();
        for (const auto& s : sources)
            m_tileRow->addWidget(new SourceTile(m_state, *s, m_tiles));
        m_tileSignature = signature;
        m_tilesBuilt = true;
    }
    // Runs even when the tiles were kept; new ones have no fixed width until here.
    sizeTiles();
}

// Above 600 px tiles are 190 wide; up to that, two tiles and the 10 px gap fill the row: 600 gives
// 295 each. A box narrower than 10 px would give a negative width, hence the floor at 0.
int HomePage::tileWidth() const
{
    const int available = m_tiles->width();
    return available > 600 ? 190 : qMax(0, (available - 10) / 2);
}

void HomePage::sizeTiles()
{
    const int width = tileWidth();
    // Tiles that already fit are skipped. A new tile width can change the box's height and so send
    // another Resize through the filter, which then finds nothing left to do.
    for (int i = 0; i < m_tileRow->count(); ++i)
        if (QWidget* tile = m_tileRow->itemAt(i)->widget(); tile && tile->width() != width)
            tile->setFixedWidth(width);
}

void HomePage::resizeEvent(QResizeEvent* event)
{
    ScrollingPage::resizeEvent(event);
    // Resizing within the same width class keeps the banner views.
    if (wideWindow() != m_bannerWide)
        refreshBanners();
}

bool HomePage::eventFilter(QObject* watched, QEvent* event)
{
    // Tile width depends on the box, so its own Resize is the moment to measure it. The event
    // still goes on to the base class.
    if (watched == m_tiles && event->type() == QEvent::Resize)
        sizeTiles();
    return ScrollingPage::eventFilter(watched, event);
}

Page* createHomePage(FrameState& state, QWidget* parent)
{
    return new HomePage(state, parent);
}

}  // namespace kestrel

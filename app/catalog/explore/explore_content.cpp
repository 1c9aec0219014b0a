/*
 * Builds the explore page and keeps it in step with the frame state. The constructor makes the
 * parts that stay, and refresh fills in what varies: texts, chosen chips, banner, source chips and
 * the packs shown. A click writes its key into the state and asks for a redraw; refresh reads the
 * keys back, so the state holds the choice and the widgets mirror it. Chips are found by names
 * such as category:all, filter:owned or source:all, which the building code and refresh must spell
 * alike.
 */
#include "catalog/explore/explore_content.h"
#include "catalog/catalog.h"
#include "widgets/chip.h"
#include "widgets/flow_layout.h"
#include "catalog/explore/pack_grid.h"
#include "catalog/banners/banners.h"
#include "widgets/icons.h"
#include "widgets/shared_views.h"
#include "widgets/theme.h"
#include "shell/frame/frame_state.h"
#include "widgets/visibility.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QLabel>
#include <QPainter>
#include <QWheelEvent>

namespace kestrel {

namespace {
// The sort dropdown: rounded like the chips, with the arrow drawn from the icon font.
class SortBox : public QComboBox {
public:
    explicit SortBox(QWidget* parent) : QComboBox(parent)
    {
        setObjectName(QStringLiteral("sortBox"));
        setSizeAdjustPolicy(QComboBox::AdjustToContents);
        setCursor(Qt::PointingHandCursor);
        // StrongFocus takes focus by click or Tab but not by the wheel. With a combo box's usual
        // wheel focus, turning the wheel would focus the box first and defeat the test in
        // wheelEvent.
        setFocusPolicy(Qt::StrongFocus);
    }

protected:
    // The page scrolls under the pointer: the wheel changes the order only
    // once the box has been chosen, never in passing.
    void wheelEvent(QWheelEvent* event) override
    {
        // An ignored event goes on to the parent, so the page keeps scrolling.
        if (hasFocus())
            QComboBox::wheelEvent(event);
        else
            event->ignore();
    }

    void paintEvent(QPaintEvent* event) override
    {
        QComboBox::paintEvent(event);
        QPainter p(this);
        const int size = 18;
        // The arrow sits 10 pixels from the right edge, centred vertically: in a box of 200 by 36
        // it is drawn at 172, 9.
        p.drawPixmap(width() - size - 10, (height() - size) / 2,
                     icons::pixmap(QStringLiteral("expand_more"), theme::muted, size, devicePixelRatioF()));
    }
};

// Returns the box for the column and hands out its flow layout through row. addChip later finds
// the box again as the layout's parent widget.
QWidget* chipBox(QWidget* parent, FlowLayout*& row)
{
    auto* box = new QWidget(parent);
    row = new FlowLayout(box, 8, 8);
    return box;
}

// The keys are compared with exploreCategory and also form the chip names and the banner's text
// keys, so renaming one affects all three.
const std::vector<std::pair<QString, QString>> kCategories = {
    {QStringLiteral("all"), QStringLiteral("全部分区")},
    {QStringLiteral("tech"), QStringLiteral("游戏科技区")},
    {QStringLiteral("cg"), QStringLiteral("游戏CG区")},
    {QStringLiteral("madou"), QString()},  // label from the text table
};
}  // namespace

// Keys go into exploreFilter and the chip names, labels go on screen. The list is built on the
// first call and kept, so the returned reference stays valid.
const std::vector<std::pair<QString, QString>>& ExploreContent::ownershipChoices()
{
    static const std::vector<std::pair<QString, QString>> choices = {
        {QStringLiteral("all"), QStringLiteral("全部资源")},
        {QStringLiteral("owned"), QStringLiteral("已购买")},
        {QStringLiteral("free"), QStringLiteral("免费资源")},
        {QStringLiteral("downloaded"), QStringLiteral("已下载")},
    };
    return choices;
}

// The keys are stored as item data in the sort box, where refresh looks up exploreSort.
const std::vector<std::pair<QString, QString>>& ExploreContent::sortChoices()
{
    static const std::vector<std::pair<QString, QString>> choices = {
        {QStringLiteral("default"), QStringLiteral("默认排序")},
        {QStringLiteral("price_up"), QStringLiteral("价格从低到高")},
        {QStringLiteral("price_down"), QStringLiteral("价格从高到低")},
        {QStringLiteral("name"), QStringLiteral("按名称排序")},
    };
    return choices;
}

ExploreContent::ExploreContent(FrameState& state, CatalogIndex* index, QWidget* parent)
    : QWidget(parent), m_state(state), m_index(index)
{
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(14);

    auto* heading = new QVBoxLayout;
    heading->setSpacing(6);
    heading->addWidget(new Label(QStringLiteral("CATALOGUE / AUTHORIZED ASSETS"), this));
    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("exploreTitle"));
    QFont f = m_title->font();
    f.setBold(true);
    f.setPointSizeF(f.pointSizeF() * 2.0);
    m_title->setFont(f);
    m_title->setWordWrap(true);
    heading->addWidget(m_title);
    col->addLayout(heading);

    col->addWidget(chipBox(this, m_categoryRow));
    for (const auto& [key, label] : kCategories) {
        // Copied so that the lambda owns its key and does not depend on the loop's reference.
        const QString k = key;
        addChip(m_categoryRow, QStringLiteral("category:") + k, label, [this, k] {
            m_state.exploreCategory = k;
            m_state.redraw();
        });
    }

    // Holds the banner's place between categories and sources while updateBanner takes one banner
    // out and puts another in.
    m_bannerSlot = new QVBoxLayout;
    m_bannerSlot->setContentsMargins(0, 0, 0, 0);
    col->addLayout(m_bannerSlot);

    m_sourceBox = chipBox(this, m_sourceRow);
    col->addWidget(m_sourceBox);

    col->addWidget(chipBox(this, m_filterRow));
    for (const auto& [key, label] : ownershipChoices()) {
        const QString k = key;
        addChip(m_filterRow, QStringLiteral("filter:") + k, label, [this, k] {
            m_state.exploreFilter = k;
            m_state.redraw();
        });
    }
    m_sort = new SortBox(this);
    m_sort->setObjectName(QStringLiteral("sortBox"));
    for (const auto& [key, label] : sortChoices())
        m_sort->addItem(label, key);
    // activated comes from the user's choice and not from setCurrentIndex, so refresh can set the
    // index without starting another redraw.
    connect(m_sort, &QComboBox::activated, this, [this](int i) {
        m_state.exploreSort = m_sort->itemData(i).toString();
        m_state.redraw();
    });
    m_filterRow->addWidget(m_sort);

    m_count = new QLabel(this);
    m_count->setObjectName(QStringLiteral("countLine"));
    theme::setTone(m_count, "muted");
    col->addWidget(m_count);

    m_grid = new PackGrid(state, index, this);
    col->addWidget(m_grid);
    m_empty = new Empty(QStringLiteral("search"), QStringLiteral("没有找到资源"),
                        QStringLiteral("可以换个搜索词、平台或筛选条件再试。"), this);
    m_empty->hide();
    col->addWidget(m_empty);
}

// Makes a chip, registers it in m_chips under its name and runs choose on a click. If the name is
// already present, the new chip takes over the entry.
QAbstractButton* ExploreContent::addChip(FlowLayout* row, const QString& name, const QString& label,
                                         std::function<void()> choose)
{
    auto* chip = new Chip(label, row->parentWidget());
    chip->setObjectName(QStringLiteral("chip"));
    chip->setProperty("choice", name);
    connect(chip, &Chip::clicked, this, [chip, choose = std::move(choose)] {
        // A click on a checked chip would switch it off; setting it again keeps the current choice
        // lit.
        chip->setChecked(true);
        choose();
    });
    row->addWidget(chip);
    m_chips[name] = chip;
    return chip;
}

QAbstractButton* ExploreContent::chip(const QString& name) const
{
    auto it = m_chips.find(name);
    return it == m_chips.end() ? nullptr : it->second;
}

// Builds the source chips from m_sourceSignature, which refresh must set beforehand; refresh also
// marks the chosen one afterwards.
void ExploreContent::rebuildSourceChips()
{
    // Old entries leave the map before their row is cleared, so chip() cannot return one from the
    // old row. erase gives the next iterator, which keeps the loop valid.
    for (auto it = m_chips.begin(); it != m_chips.end();)
        it = it->first.startsWith(QLatin1String("source:")) ? m_chips.erase(it) : std::next(it);
    m_sourceRow->clear();
    auto choose = [this](const QString& id) {
        return [this, id] {
            m_state.exploreSource = id;
            m_state.redraw();
        };
    };
    addChip(m_sourceRow, QStringLiteral("source:all"), QStringLiteral("全部来源"), choose(QStringLiteral("all")));
    for (const auto& [id, name] : m_sourceSignature)
        addChip(m_sourceRow, QStringLiteral("source:") + id, name, choose(id));
}

// Shows a banner for a category other than "all", and rebuilds it only when the category, its
// texts or the image generation has changed.
void ExploreContent::updateBanner()
{
    const QString key = m_state.exploreCategory;
    if (key == QLatin1String("all")) {
        if (m_banner) {
            delete m_banner;
            m_banner = nullptr;
        }
        m_bannerKey.clear();
        return;
    }
    const QString prefix = QStringLiteral("category.%1.").arg(key);
    // The null character keeps the parts apart, so text moving from one to the next is noticed:
    // "ab" and "c" would otherwise join to the same string as "a" and "bc".
    const QString texts = m_state.t(prefix + QStringLiteral("title")) + QChar(0) +
                          m_state.t(prefix + QStringLiteral("subtitle")) + QChar(0) +
                          m_state.t(prefix + QStringLiteral("image"));
    if (m_banner && key == m_bannerKey && texts == m_bannerTexts && m_bannerGeneration == m_state.imageGeneration)
        return;
    // Deleting the widget also takes it out of the layout; on first use the pointer is null and
    // nothing happens.
    delete m_banner;
    m_banner = kestrel::categoryBanner(m_state, key, this);
    m_bannerSlot->addWidget(m_banner);
    m_bannerKey = key;
    m_bannerTexts = texts;
    m_bannerGeneration = m_state.imageGeneration;
}

// Brings the widgets in line with the state and the catalogue. Category and filter chips are used
// without a null check because the constructor made one for each key of the same lists.
void ExploreContent::refresh()
{
    const Catalog& catalog = m_state.services.catalog;
    m_title->setText(m_state.t(QStringLiteral("explore.title")));

    if (auto* madou = chip(QStringLiteral("category:madou")))
        madou->setText(m_state.categoryLabel(QStringLiteral("madou")));
    for (const auto& [key, label] : kCategories)
        chip(QStringLiteral("category:") + key)->setChecked(key == m_state.exploreCategory);
    updateBanner();

    std::vector<std::pair<QString, QString>> sources;
    sources.reserve(catalog.sources().size());
    for (const auto& s : catalog.sources())
        sources.emplace_back(s->id, s->name);
    // Rebuilt only when an id, a name or the order has changed. The second test covers a first
    // call with an empty catalogue: both lists are then empty and equal, yet the "all" chip does
    // not exist.
    if (sources != m_sourceSignature || !chip(QStringLiteral("source:all"))) {
        m_sourceSignature = std::move(sources);
        rebuildSourceChips();
    }
    // mid(7) drops the prefix "source:", so "source:abc" is compared as "abc".
    for (const auto& [name, button] : m_chips)
        if (name.startsWith(QLatin1String("source:")))
            button->setChecked(name.mid(7) == m_state.exploreSource);

    for (const auto& [key, label] : ownershipChoices())
        chip(QStringLiteral("filter:") + key)->setChecked(key == m_state.exploreFilter);
    // findData gives -1 for a key it does not know, and the box then shows no choice.
    const int sortIndex = m_sort->findData(m_state.exploreSort);
    if (sortIndex != m_sort->currentIndex())
        m_sort->setCurrentIndex(sortIndex);

    auto packs = visiblePacks(m_state.exploreSources(), *m_index, m_state.exploreFilters());
    m_count->setText(QStringLiteral("%1 个可下载资源包").arg(packs.size()));
    // The count and this flag are taken before the list is moved into the grid, since packs must
    // not be read after that.
    const bool none = packs.empty();
    m_grid->setPacks(std::move(packs));
    setShown(m_grid, !none);
    setShown(m_empty, none);
}

}  // namespace kestrel

// The explore page, its cards and grid, and the home page, driven as a user would.
#include "catalog/explore/explore_content.h"
#include "catalog/explore/explore_page.h"
#include "catalog/explore/pack_card.h"
#include "catalog/explore/pack_grid.h"
#include "catalog/home/home_page.h"
#include "catalog/media/placeholder_tile.h"
#include "context/app_context.h"
#include "shell/frame/frame_state.h"
#include "shell/frame/top_bar.h"
#include "shell/vault_app.h"
#include "support/test_env.h"
#include "widgets/shared_views.h"
#include "widgets/theme.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QWheelEvent>
#include <QtTest>

using namespace kestrel;
using namespace kestrel::test;

namespace {
// Game and title are derived from the id, so "a" gives "游戏 a" and "资源包 a". The resourceId is not
// set here; tests that need variants give two packs the same one.
std::shared_ptr<Pack> makePack(const QString& id, const QString& source, double price, bool free = false)
{
    auto p = std::make_shared<Pack>();
    p->id = id;
    p->source = source;
    p->game = QStringLiteral("游戏 ") + id;
    p->title = QStringLiteral("资源包 ") + id;
    p->size = QStringLiteral("1 GB");
    p->price = price;
    p->free = free;
    return p;
}

// The catalogue with `packs` in place of its packs, the sources kept.
void replacePacks(Catalog& catalog, std::vector<std::shared_ptr<Pack>> packs)
{
    // The sources are passed back in because replace takes both lists; chips and source tiles
    // still need them.
    catalog.replace(catalog.sources(), std::move(packs));
}

// Brings up the window at the given size and switches it to the explore page. Gives null when the
// window never appears or another page is current, so callers verify the result before using it. A
// catalogue meant for the first layout has to be in place before this call.
ExplorePage* showExplore(VaultApp& app, int width = 1280, int height = 720)
{
    app.resize(width, height);
    app.show();
    if (!QTest::qWaitForWindowExposed(&app))
        return nullptr;
    // Sets the page in the state and redraws, with no click on any navigation, so tests do not
    // depend on how a user gets here.
    app.state().pageIndex = PageId::Explore;
    app.redrawNow();
    // Handles what the redraw has queued, so that callers find the page laid out.
    QCoreApplication::processEvents();
    return dynamic_cast<ExplorePage*>(app.currentPage());
}

// A real click; the page must refresh itself through the event loop, so
// callers check what it shows with QTRY_*.
void click(QAbstractButton* button)
{
    // A failure here leaves only this helper. The test is marked as failed, but its caller carries
    // on with the next line.
    QVERIFY(button);
    QTest::mouseClick(button, Qt::LeftButton);
}
}  // namespace

// Most tests drive a whole VaultApp window; gridShape and cardPriceAndAction do without one. Each
// test that needs a context makes its own, so changes to catalogue, session and texts end with it.
class ExplorePageTest : public QObject {
    Q_OBJECT
private slots:
    // Demo catalogue: nova-01 (39), orbit-02 (29), lumen-03 (free, 0), lumen-04 (49).
    void chipsSearchAndSort()
    {
        TestEnv env;
        AppContext context;
        VaultApp app(context.services());
        ExplorePage* page = showExplore(app);
        QVERIFY(page);
        FrameState& state = app.state();
        ExploreContent* content = page->content();
        // All four demo packs count, the free one too, as nothing is filtered yet.
        QCOMPARE(content->countLine()->text(), QStringLiteral("4 个可下载资源包"));
        QVERIFY(content->chip("category:all")->isChecked());
        QVERIFY(content->chip("source:all")->isChecked());
        QCOMPARE(content->chip("source:orbit")->text(), QStringLiteral("Orbit Studio"));

        // The click only changes the state and the page follows later, so each check retries while
        // the event loop runs.
        click(content->chip("source:orbit"));
        QTRY_COMPARE(state.exploreSource, QStringLiteral("orbit"));
        QTRY_VERIFY(content->chip("source:orbit")->isChecked());
        QTRY_VERIFY(!content->chip("source:all")->isChecked());
        QTRY_COMPARE(content->countLine()->text(), QStringLiteral("1 个可下载资源包"));

        // Filters add up: the source is still orbit, whose only pack costs 29, so nothing free is
        // left.
        click(content->chip("filter:free"));
        QTRY_COMPARE(state.exploreFilter, QStringLiteral("free"));
        QTRY_COMPARE(content->countLine()->text(), QStringLiteral("0 个可下载资源包"));
        // The empty state and the grid take turns: with no pack to show, one appears and the other
        // hides.
        QTRY_VERIFY(content->emptyState()->isVisible());
        QTRY_VERIFY(!content->grid()->isVisible());
        // The texts are collected once, so the retries below cannot pick up later changes. The
        // wait for the visible empty state has to come first.
        QStringList emptyTexts;
        for (QLabel* label : content->emptyState()->findChildren<QLabel*>())
            emptyTexts << label->text();
        QTRY_VERIFY(emptyTexts.contains(QStringLiteral("没有找到资源")));
        QTRY_VERIFY(emptyTexts.contains(QStringLiteral("可以换个搜索词、平台或筛选条件再试。")));

        // Lifting the source limit leaves the free filter on, so of the four packs only lumen-03
        // remains.
        click(content->chip("source:all"));
        QTRY_COMPARE(content->countLine()->text(), QStringLiteral("1 个可下载资源包"));
        QTRY_VERIFY(!content->emptyState()->isVisible());
        // The count was awaited above, so the list is not empty when front() is called.
        QTRY_COMPARE(content->grid()->packs().front()->id, QStringLiteral("lumen-03"));

        // A category shows its banner; the demo packs carry no category.
        click(content->chip("category:madou"));
        // The banner is null while all categories are shown, so it is awaited before anything is
        // looked up inside it.
        QTRY_VERIFY(content->categoryBanner());
        QTRY_VERIFY(content->categoryBanner()->findChild<QLabel*>(QStringLiteral("bannerTitle")));
        // The label is looked up again on each retry, so no pointer is held across a refresh.
        QTRY_COMPARE(content->categoryBanner()->findChild<QLabel*>(QStringLiteral("bannerTitle"))->text(),
                     QStringLiteral("真人/AI互动影游专区"));
        QTRY_COMPARE(content->countLine()->text(), QStringLiteral("0 个可下载资源包"));
        click(content->chip("category:all"));
        QTRY_VERIFY(!content->categoryBanner());
        // Needed for the sort check below, which expects lumen-04 in front; that pack is not free
        // and would stay hidden under this filter.
        click(content->chip("filter:all"));

        // The sort dropdown sets the order.
        QComboBox* sort = content->sortBox();
        QTRY_COMPARE(sort->currentText(), QStringLiteral("默认排序"));
        const int priceDown = sort->findData(QStringLiteral("price_down"));
        // Setting the index from code does not emit activated, which Qt keeps for a choice made by
        // the user. The next line emits it by hand to stand in for that choice.
        sort->setCurrentIndex(priceDown);
        emit sort->activated(priceDown);
        QTRY_COMPARE(state.exploreSort, QStringLiteral("price_down"));
        // Highest price first: 49 comes before 39, 29 and 0.
        QTRY_COMPARE(content->grid()->packs().front()->id, QStringLiteral("lumen-04"));

        // The wheel over the box scrolls the page past it; only a chosen box
        // turns its order with the wheel.
        auto wheel = [sort] {
            // An angle delta of -120 is one notch of an ordinary wheel, turned down.
            const QPoint at = sort->rect().center();
            QWheelEvent event(at, sort->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                              Qt::NoScrollPhase, false);
            // sendEvent delivers before it returns, so the event can live on the stack and its
            // accepted flag can be read right away.
            QApplication::sendEvent(sort, &event);
            return event.isAccepted();
        };
        // Without focus the box must leave the event unaccepted and keep its entry.
        sort->clearFocus();
        QVERIFY(!wheel());
        QCOMPARE(sort->currentIndex(), priceDown);
        // With focus the same notch is taken and moves to another entry. Which one does not
        // matter, as the steps after it compare counts and not order.
        sort->setFocus();
        QVERIFY(wheel());
        QVERIFY(sort->currentIndex() != priceDown);
        sort->clearFocus();

        // Typing in the top bar's search narrows the grid.
        QTest::keyClicks(app.topBar()->searchField(), QStringLiteral("ORBIT"));
        QTRY_COMPARE(state.searchQuery, QStringLiteral("ORBIT"));
        QTRY_COMPARE(content->countLine()->text(), QStringLiteral("1 个可下载资源包"));
        // The keys are added to what the field already holds, so the query becomes "ORBITzzz" and
        // matches nothing.
        QTest::keyClicks(app.topBar()->searchField(), QStringLiteral("zzz"));
        QTRY_COMPARE(content->countLine()->text(), QStringLiteral("0 个可下载资源包"));
        QTRY_VERIFY(content->emptyState()->isVisible());
    }

    // After a reload the grid recycles its cards for other packs: each card
    // must show its own pack's placeholder, never the one it showed before.
    void recycledCardsShowTheirOwnPack()
    {
        TestEnv env;
        AppContext context;
        Catalog& catalog = context.services().catalog;
        VaultApp app(context.services());
        auto a = makePack("a", "nova", 1);
        // The placeholder shows the game name, so each pack gets its own character to tell the
        // cards apart.
        a->game = QStringLiteral("甲");
        auto b = makePack("b", "orbit", 1);
        b->game = QStringLiteral("乙");
        replacePacks(catalog, {a, b});
        ExplorePage* page = showExplore(app);
        QVERIFY(page);
        PackGrid* grid = page->content()->grid();
        // Gives an empty string when the card or a visible tile is missing, so a retry just tries
        // again. value() returns null for an index without a card.
        auto placeholder = [&](int index) {
            PackCard* card = grid->shownCards().value(index);
            if (!card)
                return QString();
            for (auto* tile : card->findChildren<PlaceholderTile*>(QStringLiteral("coverPlaceholder")))
                if (tile->isVisibleTo(card))
                    return tile->text();
            return QString();
        };
        QTRY_COMPARE(placeholder(0), QStringLiteral("甲"));
        QTRY_COMPARE(placeholder(1), QStringLiteral("乙"));

        // The grid hands a card to another pack when it recycles it.
        PackCard* card = grid->shownCards().value(0);
        // Binds the card by hand while the catalogue stays as it is, so a stale placeholder could
        // not be put down to a reload.
        card->bind(b);
        QTRY_COMPARE(placeholder(0), QStringLiteral("乙"));
        card->bind(a);
        QTRY_COMPARE(placeholder(0), QStringLiteral("甲"));

        // And after a reload with new records in another order.
        replacePacks(catalog, {std::make_shared<Pack>(*b), std::make_shared<Pack>(*a)});
        QTRY_COMPARE(grid->shownCards().value(0)->pack()->id, QStringLiteral("b"));
        QTRY_COMPARE(placeholder(0), QStringLiteral("乙"));
        QTRY_COMPARE(placeholder(1), QStringLiteral("甲"));
    }

    // Ten thousand packs: only the rows near the viewport get card widgets,
    // before and after scrolling to the end.
    void gridKeepsCardCountBounded()
    {
        TestEnv env;
        AppContext context;
        VaultApp app(context.services());
        std::vector<std::shared_ptr<Pack>> packs;
        for (int i = 0; i < 10000; ++i)
            packs.push_back(makePack(QStringLiteral("p%1").arg(i), QStringLiteral("nova"), 10));
        // Done before the page is shown, so its first layout already has to cope with the full
        // list.
        replacePacks(app.state().services.catalog, std::move(packs));
        ExplorePage* page = showExplore(app);
        QVERIFY(page);
        PackGrid* grid = page->content()->grid();
        QCOMPARE(page->content()->countLine()->text(), QStringLiteral("10000 个可下载资源包"));

        const int cols = grid->columns();
        // Rounds up so that a partly filled last row counts. With 3 columns, (10000 + 2) / 3 gives
        // 3334 rows: 3333 full ones and one with a single card.
        const int rows = (10000 + cols - 1) / cols;
        // The grid takes the height of all rows although few cards exist, which gives the scroll
        // bar its true range. There is one gap fewer than there are rows.
        QCOMPARE(grid->height(), rows * grid->cardHeight() + (rows - 1) * PackGrid::kGap);
        const int viewport = page->scrollArea()->viewport()->height();
        // Rows that fit the viewport plus four to spare, times the columns. For instance, a
        // viewport of 700 with 350 for card and gap gives 2 + 4 rows, so 18 cards in 3 columns.
        const int bound = (viewport / (grid->cardHeight() + PackGrid::kGap) + 4) * cols;
        // Checked on its own because a grid without cards would also stay within the bound.
        QVERIFY2(grid->cardWidgetCount() > 0, "no cards");
        QVERIFY2(grid->cardWidgetCount() <= bound, qPrintable(QString::number(grid->cardWidgetCount())));
        // The map is keyed by pack index. This check guards the next line, where a missing card
        // would be a null pointer.
        QVERIFY(grid->shownCards().contains(0));
        QCOMPARE(grid->shownCards().value(0)->pack()->id, QStringLiteral("p0"));

        QScrollBar* bar = page->scrollArea()->verticalScrollBar();
        // Jumps through the range from 0 to 95 percent; the very end follows after the loop. The
        // bound must hold at each stop and not only once scrolling is over.
        for (int step = 0; step < 20; ++step) {
            bar->setValue(bar->maximum() * step / 20);
            QCoreApplication::processEvents();
            QVERIFY(grid->cardWidgetCount() <= bound);
        }
        bar->setValue(bar->maximum());
        QCoreApplication::processEvents();
        QVERIFY(grid->shownCards().contains(9999));
        QCOMPARE(grid->shownCards().value(9999)->pack()->id, QStringLiteral("p9999"));
        // The first card has to be gone by now; otherwise cards would pile up while scrolling.
        QVERIFY(!grid->shownCards().contains(0));
        QVERIFY(grid->cardWidgetCount() <= bound);
        // Each index has to match the id made from it, so a card reused for a new row but not
        // bound again would be caught.
        for (auto it = grid->shownCards().cbegin(); it != grid->shownCards().cend(); ++it)
            QCOMPARE(it.value()->pack()->id, QStringLiteral("p%1").arg(it.key()));
    }

    // The rows sit on both sides of each limit, and a limit belongs to the smaller layout: 981
    // gives three columns and 980 two, 601 gives two and 600 one.
    void gridShape_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("columns");
        QTest::addColumn<double>("shape");
        QTest::newRow("1200") << 1200 << 3 << 1.35;
        QTest::newRow("981") << 981 << 3 << 1.35;
        QTest::newRow("980") << 980 << 2 << 1.35;
        QTest::newRow("601") << 601 << 2 << 1.35;
        // The shape changes only with the step to one column; two and three columns share 1.35.
        QTest::newRow("600") << 600 << 1 << 0.72;
        QTest::newRow("360") << 360 << 1 << 0.72;
    }
    void gridShape()
    {
        QFETCH(int, width);
        QFETCH(int, columns);
        QFETCH(double, shape);
        QCOMPARE(PackGrid::columnsFor(width), columns);
        // QCOMPARE allows for rounding when it compares doubles, so the shape need not match to
        // the last bit.
        QCOMPARE(PackGrid::shapeFor(width), shape);
    }

    void cardPriceAndAction_data()
    {
        QTest::addColumn<QString>("account");  // member, owned, variant, none
        QTest::addColumn<double>("price");
        QTest::addColumn<bool>("free");
        QTest::addColumn<QString>("priceText");
        QTest::addColumn<bool>("accent");
        QTest::addColumn<bool>("memberTag");
        QTest::addColumn<QString>("action");  // objectName of the action button
        QTest::newRow("member") << "member" << 39.0 << false << "钻石会员免费下载" << true << false << "downloadButton";
        // Membership comes before the free flag: a member sees the member text here too, and the
        // member tag is hidden.
        QTest::newRow("member, free pack")
            << "member" << 0.0 << true << "钻石会员免费下载" << true << false << "downloadButton";
        QTest::newRow("free") << "none" << 0.0 << true << "免费预览" << true << true << "downloadButton";
        QTest::newRow("owned") << "owned" << 39.0 << false << "已获下载权限" << true << true << "downloadButton";
        // The account owns the other pack of the same resource, and that is enough to download
        // this one.
        QTest::newRow("owned variant") << "variant" << 39.0 << false << "已获下载权限" << true << true
                                       << "downloadButton";
        QTest::newRow("for sale") << "none" << 39.0 << false << "¥39" << false << true << "buyButton";
        // Whole prices are shown without decimals and others with two: 39 becomes "¥39" and 19.9
        // becomes "¥19.90".
        QTest::newRow("for sale, cents") << "none" << 19.9 << false << "¥19.90" << false << true << "buyButton";
    }
    void cardPriceAndAction()
    {
        QFETCH(QString, account);
        QFETCH(double, price);
        QFETCH(bool, free);
        QFETCH(QString, priceText);
        QFETCH(bool, accent);
        QFETCH(bool, memberTag);
        QFETCH(QString, action);
        TestEnv env;
        QWidget view;
        AppContext context;
        FrameState state(context.services(), &view);
        const Services& s = state.services;
        auto pack = makePack("x", "nova", price, free);
        // The same resourceId on both packs makes them variants of one resource.
        pack->resourceId = QStringLiteral("r");
        auto variant = makePack("y", "orbit", price);
        variant->resourceId = QStringLiteral("r");
        // Both packs and the session have to be in place before the card is bound, as the checks
        // follow straight after bind.
        replacePacks(s.catalog, {pack, variant});
        const QString user = QStringLiteral("u");
        const QString token = QStringLiteral("t");
        // Begins a session to suit the row: a member has an end date 30 days ahead by the
        // services' own clock, an owner has none but a list of pack ids. "none" matches no branch
        // and leaves the account signed out.
        if (account == "member")
            s.session.begin(user, token, s.clock.now().addDays(30), {});
        else if (account == "owned")
            s.session.begin(user, token, std::nullopt, {QStringLiteral("x")});
        else if (account == "variant")
            s.session.begin(user, token, std::nullopt, {QStringLiteral("y")});

        PackCard card(state, nullptr, false);
        card.resize(420, 330);
        card.bind(pack);
        QCOMPARE(card.priceText(), priceText);
        QCOMPARE(card.priceColor(), accent ? theme::accent : QColor(Qt::white));
        // The card itself is never shown, so isVisible() would be false for anything inside it.
        // isVisibleTo asks whether the tag would appear together with the card.
        QCOMPARE(card.memberTag()->isVisibleTo(&card), memberTag);
        QCOMPARE(card.actionButton()->objectName(), action);
        QVERIFY(card.actionButton()->isVisibleTo(&card));
    }

    // Buttons run their flow; the rest of the card opens the detail view.
    void cardButtonsAndVariants()
    {
        TestEnv env;
        AppContext context;
        const Services s = context.services();
        VaultApp app(s);
        // a and b come to share a resourceId while c has none, so only the first two have a
        // variant.
        auto a = makePack("a", "nova", 39);
        a->resourceId = QStringLiteral("r");
        auto b = makePack("b", "orbit", 29);
        b->resourceId = QStringLiteral("r");
        auto c = makePack("c", "lumen", 9);
        replacePacks(s.catalog, {a, b, c});
        // Signed in, but with no membership and no packs, so the cards start out with a buy
        // button.
        s.session.begin(QStringLiteral("u"), QStringLiteral("t"), std::nullopt, {});
        ExplorePage* page = showExplore(app);
        QVERIFY(page);
        PackGrid* grid = page->content()->grid();
        QCOMPARE(grid->shownCards().size(), 3);
        PackCard* first = grid->shownCards().value(0);
        PackCard* third = grid->shownCards().value(2);
        // The platforms button appears only on a pack with variants: on a, but not on c.
        QVERIFY(first->platformsButton()->isVisibleTo(first));
        QCOMPARE(first->platformsButton()->toolTip(), QStringLiteral("同资源的平台名称"));
        QVERIFY(!third->platformsButton()->isVisibleTo(third));

        // Rebinding a recycled card to another pack follows that pack.
        first->bind(c);
        // bind takes effect at once, so these checks need no retry.
        QVERIFY(!first->platformsButton()->isVisibleTo(first));
        QCOMPARE(first->priceText(), QStringLiteral("¥9"));
        first->bind(a);
        QVERIFY(first->platformsButton()->isVisibleTo(first));

        // Buying a variant turns the buy button into the download control on the next refresh.
        QCOMPARE(first->actionButton()->objectName(), QStringLiteral("buyButton"));
        // Grants b while the first card shows a, so the change can only come through the shared
        // resource. Nothing redraws by hand; the page has to notice by itself.
        s.session.updateEntitlements(std::nullopt, {QStringLiteral("b")});
        QTRY_COMPARE(first->actionButton()->objectName(), QStringLiteral("downloadButton"));
        QTRY_COMPARE(first->actionButton()->toolTip(), QStringLiteral("下载资源"));
        // c shares no resource with b, so its card must still offer to buy.
        QTRY_COMPARE(third->actionButton()->objectName(), QStringLiteral("buyButton"));
    }

    void narrowCardsStackTheFoot()
    {
        TestEnv env;
        AppContext context;
        VaultApp app(context.services());
        // A window 500 wide keeps the grid below the 600 limit, which means one column and narrow
        // cards.
        ExplorePage* page = showExplore(app, 500, 800);
        QVERIFY(page);
        PackGrid* grid = page->content()->grid();
        QCOMPARE(grid->columns(), 1);
        PackCard* card = grid->shownCards().value(0);
        QVERIFY(card);
        QVERIFY(card->isNarrow());
        auto* button = qobject_cast<QPushButton*>(card->actionButton());
        QCOMPARE(button->text(), QStringLiteral("购买"));
        // A button wider than half the card shows that it has a row of its own and no longer sits
        // beside the price.
        QVERIFY(button->width() > card->width() / 2);
        // Every text fits: the card is at least as tall as its contents need.
        QVERIFY(card->height() >= card->requiredHeight(card->width()));

        // Widens the same window, so a card layout has to change back as well. The card is fetched
        // anew afterwards, as the grid may use another widget for index 0.
        app.resize(1280, 720);
        QCoreApplication::processEvents();
        QVERIFY(!grid->shownCards().value(0)->isNarrow());
        QVERIFY(grid->shownCards().value(0)->height() >=
                grid->shownCards().value(0)->requiredHeight(grid->cardWidth()));
    }

    void homePage()
    {
        TestEnv env;
        AppContext context;
        const Services s = context.services();
        VaultApp app(s);
        app.resize(1280, 720);
        app.show();
        QVERIFY(QTest::qWaitForWindowExposed(&app));
        FrameState& state = app.state();
        // The list is a copy, but its pointers still lead to the catalogue's own records, so the
        // flags below change those records directly.
        auto packs = s.catalog.packs();
        packs[1]->pinned = true;
        packs[3]->pinned = true;
        // lumen-04 is pinned but not published, so it must be missing from both the pinned packs
        // and the count: one pinned and three in all.
        packs[3]->published = false;
        replacePacks(s.catalog, packs);
        app.redrawNow();
        // No page has been chosen, so this also shows that the window starts on the home page.
        auto* home = dynamic_cast<HomePage*>(app.currentPage());
        QVERIFY(home);

        QVERIFY(home->bannerBox()->isVisible());
        const auto titles = home->bannerBox()->findChildren<QLabel*>(QStringLiteral("bannerTitle"));
        QCOMPARE(titles.size(), 1);
        QCOMPARE(titles[0]->text(), QStringLiteral("你想要的游戏解包资源，\n我们都有"));
        QCOMPARE(home->pinnedGrid()->packs().size(), size_t(1));
        QCOMPARE(home->pinnedGrid()->packs()[0]->id, QStringLiteral("orbit-02"));
        QCOMPARE(home->content()->countLine()->text(), QStringLiteral("3 个可下载资源包"));
        QCOMPARE(home->tileWidth(), 190);

        // The banner button leads to the explore page.
        auto* button = home->bannerBox()->findChild<QPushButton*>(QStringLiteral("bannerButton"));
        QVERIFY(button);
        QCOMPARE(button->text(), QStringLiteral("探索资源"));
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(state.pageIndex, PageId::Explore);

        // A source tile chooses that source in every category.
        state.pageIndex = PageId::Home;
        // Set to something other than "all" beforehand, or the reset by the tile could not be
        // seen.
        state.exploreCategory = QStringLiteral("cg");
        // Brings the home page back before its tiles are searched and clicked.
        app.redrawNow();
        QWidget* tile = nullptr;
        // The tiles share one object name, so the wanted one is told apart by its sourceId
        // property.
        for (QWidget* w : home->sourceTiles()->findChildren<QWidget*>(QStringLiteral("sourceTile")))
            if (w->property("sourceId").toString() == QLatin1String("lumen"))
                tile = w;
        QVERIFY(tile);
        QTest::mouseClick(tile, Qt::LeftButton);
        QCOMPARE(state.exploreSource, QStringLiteral("lumen"));
        QCOMPARE(state.exploreCategory, QStringLiteral("all"));
        QCOMPARE(state.pageIndex, PageId::Explore);

        // Without banners the page starts with the pinned packs; narrow tiles take half the width.
        s.texts.replace({{QStringLiteral("home.banner1.enabled"), QStringLiteral("0")}});
        state.pageIndex = PageId::Home;
        app.resize(500, 800);
        app.redrawNow();
        QCoreApplication::processEvents();
        QVERIFY(!home->bannerBox()->isVisible());
        // Two tiles share a row with 10 pixels between them: a row 460 wide gives (460 - 10) / 2 =
        // 225 each.
        QCOMPARE(home->tileWidth(), (home->sourceTiles()->width() - 10) / 2);
        // Compares a real tile with the width the page reports, so the number and the layout
        // cannot drift apart.
        QCOMPARE(home->sourceTiles()->findChildren<QWidget*>(QStringLiteral("sourceTile")).first()->width(),
                 home->tileWidth());
    }
};

QTEST_MAIN(ExplorePageTest)
#include "explore_page_test.moc"

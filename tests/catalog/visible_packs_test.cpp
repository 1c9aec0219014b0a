// The explore page's filters, search and sort orders over a small catalogue.
#include "catalog/visible_packs.h"
#include "context/app_context.h"
#include "model/downloaded_item.h"
#include "support/test_env.h"

#include <QtTest>

using namespace kestrel;
using namespace kestrel::test;

namespace {
// The strings go through fromUtf8 because the fixture has Chinese titles. Leaving out resourceId
// keeps the field unset, while passing "" sets it to an empty string; the fixture uses that
// difference for pack g. The published and free flags keep their defaults here and are changed
// afterwards where a test needs it.
std::shared_ptr<Pack> pack(const char* id, const char* source, const char* game, const char* title, double price,
                           const char* category, const char* resourceId = nullptr)
{
    auto p = std::make_shared<Pack>();
    p->id = QString::fromUtf8(id);
    p->source = QString::fromUtf8(source);
    p->game = QString::fromUtf8(game);
    p->title = QString::fromUtf8(title);
    p->price = price;
    p->category = QString::fromUtf8(category);
    if (resourceId)
        p->resourceId = QString::fromUtf8(resourceId);
    return p;
}

// Catalogue order: a b c d e f g. e is unpublished; c and d are variants of r1;
// b has no price and no free flag; g is flagged free but has a price.
void installFixture(Catalog& catalog)
{
    std::vector<std::shared_ptr<Source>> sources;
    // The source names take part in the search. "Orbit Studio" belongs to b and c, so queries for
    // "orbit" are expected to return those two.
    sources.push_back(std::make_shared<Source>(Source{"nova", "Nova Archive", 0xFF00FFFFu}));
    sources.push_back(std::make_shared<Source>(Source{"orbit", "Orbit Studio", 0xFFFF00FFu}));
    sources.push_back(std::make_shared<Source>(Source{"lumen", "Lumen Works", 0xFFFFFF00u}));
    std::vector<std::shared_ptr<Pack>> packs = {
        pack("a", "nova", "Beta", "Core", 10, "tech"),
        pack("b", "orbit", "alpha", "Art set", 0, "cg"),
        pack("c", "orbit", "Gamma", "Orbital", 5, "cg", "r1"),
        pack("d", "lumen", "delta", "零点 回声", 5, "madou", "r1"),
        pack("e", "lumen", "Orbit Hidden", "x", 0, "cg"),
        pack("f", "nova", "beta", "Second", 10, "tech"),
        pack("g", "lumen", "Zeta", "flagged", 3, "tech", ""),
    };
    // e sits at position 4. Its game is "Orbit Hidden", so a search for "orbit" would return it if
    // unpublished packs were searched too.
    packs[4]->published = false;
    // g keeps its price of 3, so the "free" filter, which expects b alone, shows that the price
    // decides and not this flag.
    packs[6]->free = true;
    catalog.replace(std::move(sources), std::move(packs));
}

// The catalogue with `packs` in place of its packs, the sources kept.
void replacePacks(Catalog& catalog, std::vector<std::shared_ptr<Pack>> packs)
{
    // replace() installs both lists together, so changing the packs means handing the current
    // sources back in the same call.
    catalog.replace(catalog.sources(), std::move(packs));
}

// Keeps the order of the packs, so one comparison of the result checks which packs are shown and
// also their order.
QStringList ids(const std::vector<std::shared_ptr<Pack>>& packs)
{
    QStringList out;
    for (const auto& p : packs)
        out << p->id;
    return out;
}
}  // namespace

// Every test builds its own TestEnv and then its own AppContext, so no catalogue, session or
// download history carries over between rows. The context is declared second and therefore
// destroyed first, while the environment it was created in still exists.
class VisiblePacksTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this before filters() and then calls filters() once per row. The values
    // streamed into a row must follow the order and types of the columns added here, and filters()
    // fetches them by column name.
    void filters_data()
    {
        QTest::addColumn<QString>("category");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("owned");
        QTest::addColumn<QStringList>("expected");
        const QString all = QStringLiteral("all");
        QTest::newRow("defaults hide unpublished")
            << all << all << all << "" << QStringList() << QStringList{"a", "b", "c", "d", "f", "g"};
        QTest::newRow("category") << "cg" << all << all << "" << QStringList() << QStringList{"b", "c"};
        QTest::newRow("unknown category") << "uncategorized" << all << all << "" << QStringList() << QStringList();
        QTest::newRow("source") << all << "orbit" << all << "" << QStringList() << QStringList{"b", "c"};
        // The cg packs are b, c and e, and the lumen packs are d, e and g. The one pack in both
        // sets is e, which is unpublished, so nothing is left.
        QTest::newRow("category and source") << "cg"
                                             << "lumen" << all << "" << QStringList() << QStringList();
        QTest::newRow("upper-case source name")
            << all << all << all << "ORBIT" << QStringList() << QStringList{"b", "c"};
        QTest::newRow("blanks trimmed") << all << all << all << "  orbit \t" << QStringList() << QStringList{"b", "c"};
        // The words come from b's game "alpha", its title "Art set" and its source "orbit", in
        // that order. The query matches only if those fields are searched as one text joined by
        // single blanks.
        QTest::newRow("across fields") << all << all << all << "alpha art set orbit" << QStringList()
                                       << QStringList{"b"};
        // f has the same game (ignoring case) and the same source as a, but its title "Second"
        // breaks the phrase, so a alone matches.
        QTest::newRow("game to title") << all << all << all << "beta core nova" << QStringList() << QStringList{"a"};
        QTest::newRow("chinese") << all << all << all << "回声" << QStringList() << QStringList{"d"};
        QTest::newRow("no match") << all << all << all << "nothing" << QStringList() << QStringList();
        // The query trims down to nothing and stops restricting the result, which leaves the
        // category to select a, f and g.
        QTest::newRow("blank query matches all")
            << "tech" << all << all << "   " << QStringList() << QStringList{"a", "f", "g"};
        QTest::newRow("owned directly") << all << all << "owned"
                                        << "" << QStringList{"a"} << QStringList{"a"};
        // c and d share resource r1, so owning d brings in c as well. The result stays in
        // catalogue order, with the pack that is not directly owned first.
        QTest::newRow("owned via variant") << all << all << "owned"
                                           << "" << QStringList{"d"} << QStringList{"c", "d"};
        // g has an empty resource id and a, b and f have none. If an empty id counted as a shared
        // key, owning g could pull in other packs.
        QTest::newRow("empty resource id joins nothing") << all << all << "owned"
                                                         << "" << QStringList{"g"} << QStringList{"g"};
        QTest::newRow("owned unpublished stays hidden") << all << all << "owned"
                                                        << "" << QStringList{"e"} << QStringList();
        QTest::newRow("owned none") << all << all << "owned"
                                    << "" << QStringList() << QStringList();
        // b costs 0 without being flagged and passes. e also costs 0 but is unpublished, and g is
        // flagged but costs 3.
        QTest::newRow("free by price") << all << all << "free"
                                       << "" << QStringList() << QStringList{"b"};
        // a is owned but has no download record, so ownership must not be taken for a download.
        QTest::newRow("downloaded") << all << all << "downloaded"
                                    << "" << QStringList{"a"} << QStringList();
        // An unknown filter name shows nothing, whereas an unknown sort name in sortOrders_data()
        // leaves the full list.
        QTest::newRow("unknown filter") << all << all << "bogus"
                                        << "" << QStringList{"a"} << QStringList();
    }
    void filters()
    {
        QFETCH(QString, category);
        QFETCH(QString, source);
        QFETCH(QString, filter);
        QFETCH(QString, query);
        QFETCH(QStringList, owned);
        QFETCH(QStringList, expected);
        TestEnv env;
        AppContext context;
        const Services s = context.services();
        installFixture(s.catalog);
        // The owned ids reach visiblePacks() through the session, so it has to begin before the
        // call under test.
        s.session.begin(QStringLiteral("u"), QStringLiteral("t"), std::nullopt,
                        QSet<QString>(owned.begin(), owned.end()));
        CatalogIndex index;
        // The members are filled by position: category, source, filter, sort, query. The sort is
        // fixed to "default", so the expected lists are in catalogue order.
        ExploreFilters f{category, source, filter, QStringLiteral("default"), query};
        QCOMPARE(ids(visiblePacks(ExploreSources{s.catalog, s.session, s.downloadHistory}, index, f)), expected);
    }

    // The prices are a 10, b 0, c 5, d 5, f 10 and g 3. The "name" order compares the games, not
    // the titles: alpha, Beta, beta, delta, Gamma, Zeta gives b, a, f, d, c, g.
    void sortOrders_data()
    {
        QTest::addColumn<QString>("sort");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("default keeps catalogue order") << "default" << QStringList{"a", "b", "c", "d", "f", "g"};
        QTest::newRow("unknown keeps catalogue order") << "weird" << QStringList{"a", "b", "c", "d", "f", "g"};
        QTest::newRow("price up, ties stable") << "price_up" << QStringList{"b", "g", "c", "d", "a", "f"};
        // This is not the reverse of price_up, which would be f, a, d, c, g, b. Equal prices keep
        // catalogue order in both directions, so a stays before f and c before d.
        QTest::newRow("price down, ties stable") << "price_down" << QStringList{"a", "f", "c", "d", "g", "b"};
        // alpha before Beta; Beta and beta tie and keep their order.
        QTest::newRow("name ignores case") << "name" << QStringList{"b", "a", "f", "d", "c", "g"};
    }
    void sortOrders()
    {
        QFETCH(QString, sort);
        QFETCH(QStringList, expected);
        TestEnv env;
        AppContext context;
        const Services s = context.services();
        installFixture(s.catalog);
        CatalogIndex index;
        // Apart from the sort, the default filters apply, and they are expected to let every
        // published pack through.
        ExploreFilters f;
        f.sort = sort;
        QCOMPARE(ids(visiblePacks(ExploreSources{s.catalog, s.session, s.downloadHistory}, index, f)), expected);
    }

    // The search text is cached per catalogue revision: after any replace()
    // (a new list, an edited pack record, a renamed source, or the same
    // records edited in place) the index must not search stale text.
    void indexFollowsTheCatalogue()
    {
        TestEnv env;
        AppContext context;
        const Services s = context.services();
        Catalog& catalog = s.catalog;
        const ExploreSources from{s.catalog, s.session, s.downloadHistory};
        installFixture(catalog);
        CatalogIndex index;
        ExploreFilters f;
        f.query = QStringLiteral("kestrel");
        // No text in the fixture contains "kestrel", so each later match comes from an edit made
        // in this test. This first call also fills the index.
        QVERIFY(visiblePacks(from, index, f).empty());
        // Nothing replaced, nothing rebuilt: the search runs on every keystroke.
        const quint64 generation = index.generation();
        QVERIFY(visiblePacks(from, index, f).empty());
        QCOMPARE(index.generation(), generation);

        // This copies the list but shares the pack records. Assigning a new pointer to packs[0]
        // leaves the catalogue as it was until replacePacks() installs the copy.
        auto packs = catalog.packs();
        packs[0] = pack("a", "nova", "Kestrel Wings", "Core", 10, "tech");  // same size, new record
        replacePacks(catalog, packs);
        QCOMPARE(ids(visiblePacks(from, index, f)), QStringList{"a"});
        QVERIFY(index.generation() > generation);

        auto sources = catalog.sources();
        // No pack changes here, only the name of the source that b and c belong to. a still
        // matches through the game it was given in the step before.
        sources[1] = std::make_shared<Source>(Source{"orbit", "Kestrel Orbit", 0xFFFF00FFu});
        catalog.replace(sources, catalog.packs());
        QCOMPARE(ids(visiblePacks(from, index, f)), (QStringList{"a", "b", "c"}));

        replacePacks(catalog, {pack("z", "lumen", "kestrel", "", 1, "cg")});
        QCOMPARE(ids(visiblePacks(from, index, f)), QStringList{"z"});

        // A record edited in place (same address) counts once it is put back with replace().
        catalog.packs()[0]->game = QStringLiteral("Falcon");
        // replacePacks() takes its list by value, so the catalogue's own list is copied before
        // replace() overwrites it.
        replacePacks(catalog, catalog.packs());
        // The list has the same size and the same record addresses as before, so an index that
        // compared those would still find "kestrel".
        QVERIFY(visiblePacks(from, index, f).empty());
    }

    void resourceGroups()
    {
        TestEnv env;
        AppContext context;
        Catalog& catalog = context.services().catalog;
        installFixture(catalog);
        auto packs = catalog.packs();
        packs.push_back(pack("h", "nova", "Eta", "", 1, "cg"));
        // h names a as its parent, which puts the two in one group although neither has a resource
        // id. i gets a parent id of blanks, which must count as no parent.
        packs.back()->parentId = QStringLiteral("a");
        packs.push_back(pack("i", "nova", "Iota", "", 1, "cg"));
        packs.back()->parentId = QStringLiteral("  ");
        replacePacks(catalog, packs);
        CatalogIndex index;
        // The group getters are read directly here, without a visiblePacks() call beforehand, so
        // the index has to be synced by hand.
        index.sync(catalog);
        const auto& all = catalog.packs();
        // The index looks up a key by position and the catalogue works it out from the pack.
        // Comparing them for the whole list keeps the two in agreement.
        for (size_t i = 0; i < all.size(); ++i)
            QCOMPARE(index.groupKey(i), catalog.resourceGroupKey(*all[i]));
        // The fixture fills positions 0 to 6, so h is at 7 and i at 8.
        QCOMPARE(index.groupSize(all[2].get()), 2);  // c with d
        QCOMPARE(index.groupSize(all[0].get()), 2);  // a with its child h
        QCOMPARE(index.groupSize(all[8].get()), 1);  // blank parent id
        QCOMPARE(index.groupSize(all[6].get()), 1);  // empty resource id
    }

    void ownedResource()
    {
        TestEnv env;
        AppContext context;
        const Services s = context.services();
        installFixture(s.catalog);
        // Only c is owned. Position 3 is d, which counts as owned through the shared r1, while a
        // at position 0 shares nothing with c.
        s.session.begin(QStringLiteral("u"), QStringLiteral("t"), std::nullopt, {QStringLiteral("c")});
        QVERIFY(isOwnedResource(s.session, s.catalog, *s.catalog.packs()[3]));
        QVERIFY(!isOwnedResource(s.session, s.catalog, *s.catalog.packs()[0]));
    }

    // "downloaded": a complete record of any variant counts for the whole group.
    void downloadedFilterFollowsTheHistory()
    {
        TestEnv env;
        AppContext context;
        const Services s = context.services();
        installFixture(s.catalog);
        const ExploreSources from{s.catalog, s.session, s.downloadHistory};
        const auto& packs = s.catalog.packs();
        CatalogIndex index;
        ExploreFilters filters;
        filters.filter = QStringLiteral("downloaded");
        // With no history the filter shows nothing. The same index is used again after the history
        // changes, so download state must not be cached with the search text.
        QVERIFY(visiblePacks(from, index, filters).empty());
        auto complete = std::make_shared<DownloadedItem>();
        // The record holds its own copy of the pack, so its link to the catalogue has to be made
        // through the pack's ids and not through the address.
        complete->pack = *packs[2];
        complete->extractionState = QStringLiteral("complete");
        auto failed = std::make_shared<DownloadedItem>();
        failed->pack = *packs[0];
        failed->extractionState = QStringLiteral("failed");
        // a has a record too, but a failed one, so its absence below shows that the state is
        // checked. d appears without any record because c is complete.
        s.downloadHistory.replace({failed, complete});
        QStringList shown;
        for (const auto& p : visiblePacks(from, index, filters))
            shown << p->id;
        QCOMPARE(shown, QStringList({packs[2]->id, packs[3]->id}));
    }
};

// The class with Q_OBJECT is defined in this .cpp, so the generated moc code has to be included
// below it, where the class is already known.
QTEST_MAIN(VisiblePacksTest)
#include "visible_packs_test.moc"

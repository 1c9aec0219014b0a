// The console's home without widgets: resource rows and their words, the
// catalogue changes and their requests, sources with local roll-back, the
// category batch, the fresh reload after a change and the payment console.
#include "admin/admin_session.h"
#include "admin/payment_console.h"
#include "admin/resource_admin.h"
#include "admin/resource_rows.h"
#include "admin_fixture.h"
#include "catalog/catalog.h"
#include "core/clock.h"

#include <QtTest>
#include <atomic>

using namespace kestrel;
using namespace kestrel::test;

namespace {

// A null resource leaves the resource id unset, while "" sets an empty one; rows_data relies on
// the difference. The game name is built from the id, so p0 becomes 游戏p0 in the expected chip
// texts. The source is s1 for every pack.
std::shared_ptr<Pack> pack(const char* id, const char* resource, bool published = true, bool pinned = false)
{
    auto p = std::make_shared<Pack>();
    p->id = QString::fromUtf8(id);
    p->source = QStringLiteral("s1");
    p->game = QStringLiteral("游戏") + p->id;
    p->published = published;
    p->pinned = pinned;
    if (resource)
        p->resourceId = QString::fromUtf8(resource);
    return p;
}

// p1 and p2 share resource r1 across two sources, and p3 has no resource id, so it is addressed by
// its pack id. Two of the three packs belong to s2, which is what the deletion test counts on.
const char* kCatalog = R"({"packs":[
  {"id":"p1","source":"s1","source_name":"一号","game":"甲","resource_id":"r1","published":true},
  {"id":"p2","source":"s2","source_name":"二号","game":"甲","resource_id":"r1","published":false},
  {"id":"p3","source":"s2","source_name":"二号","game":"乙"}],
 "sources":[{"id":"s1","name":"一号"},{"id":"s2","name":"二号"}]})";

// A signed-in fixture with the three-pack catalogue loaded and a ResourceAdmin on its services.
// The service is a member of the derived struct, so it is destroyed before the context it refers
// to.
struct Station : AdminFixture {
    std::unique_ptr<ResourceAdmin> owned;

    Station() : AdminFixture(true)
    {
        owned = std::make_unique<ResourceAdmin>(admin(), s().catalog, s().clock);
        // Replaces the empty catalogue scripted by the base fixture, so it has to come before the
        // load.
        server.json("GET", "/admin/catalog", 200, kCatalog);
        run(s().catalog.loadCloudCatalog());
        // On a mismatch the macro returns from this constructor only: the failure is recorded, but
        // the test function goes on.
        QCOMPARE(s().catalog.packs().size(), size_t(3));
    }
    ResourceAdmin& resources() const { return *owned; }
    // The constructor has already caused a load, so tests take this number before the action and
    // compare the difference.
    int catalogLoads() const { return server.count("GET", "/admin/catalog"); }
    // Keeps the catalogue's order, so comparing the list also checks where a new source was
    // placed.
    QStringList sourceIds() const
    {
        QStringList ids;
        for (const auto& source : s().catalog.sources())
            ids << source->id;
        return ids;
    }
};

}  // namespace

// The row tests work on packs made by hand; the others drive a ResourceAdmin against scripted
// answers. They watch three things together: the request body, the local catalogue, and whether
// another catalogue load followed. Creating and renaming a source show locally at once and are
// undone on refusal, while deleting waits for the answer. To see such a state in between, a test
// keeps the task, looks at the catalogue, and then runs the task to its end.
class ResourceAdminTest : public QObject {
    Q_OBJECT
private slots:
    void rows_data();
    void rows();
    void rowWords_data();
    void rowWords();
    void stateBodyPutsResourceFirst();

    void stateChangeSendsAndReloads_data();
    void stateChangeSendsAndReloads();
    void failedChangesKeepTheCatalogue();
    void deleteResource();

    void createSource();
    void sourcesInOneMillisecondGetTwoIds();
    void refusedCreationLeavesNoTrace();
    void blankNamesSendNothing();
    void renameAndItsRollback();
    void deleteSourceOnlyAfterTheGatewayAgreed();
    void categories();

    void reloadAfterChangeDoesNotJoinAStaleLoad();
    void localEditOutlivesAnOlderLoad();
    void serviceDestroyedMidRequest();

    void paymentConsole_data();
    void paymentConsole();
    void paymentConsoleBrowserFailure();
};

// Keys and sizes run in parallel, one entry per expected row.
void ResourceAdminTest::rows_data()
{
    QTest::addColumn<std::vector<std::shared_ptr<Pack>>>("packs");
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QList<int>>("sizes");
    QTest::newRow("empty") << std::vector<std::shared_ptr<Pack>>{} << QStringList{} << QList<int>{};
    // Pack a opens row r2 and b opens r1; c and d then join them. The order is that of the first
    // packs, not of the ids, so r2 stands before r1 with two packs each.
    QTest::newRow("grouped in first-pack order")
        << std::vector{pack("a", "r2"), pack("b", "r1"), pack("c", "r2"), pack("d", "r1")} << QStringList{"r2", "r1"}
        << QList<int>{2, 2};
    QTest::newRow("no resource id: own row by pack id")
        << std::vector{pack("a", nullptr), pack("b", "r1"), pack("c", nullptr)} << QStringList{"a", "r1", "c"}
        << QList<int>{1, 1, 1};
    QTest::newRow("empty resource id counts as none")
        << std::vector{pack("a", ""), pack("b", "")} << QStringList{"a", "b"} << QList<int>{1, 1};
    // The first pack has no resource id and falls back to its pack id "r1", which is the same key
    // as the second pack's resource, so both land in one row.
    QTest::newRow("a pack id equal to a resource id joins it")
        << std::vector{pack("r1", nullptr), pack("b", "r1")} << QStringList{"r1"} << QList<int>{2};
}

// Compares keys and sizes in order. The check on order inside a row runs only where the first row
// has two packs: in the grouped case that row holds a and c, and a must come first.
void ResourceAdminTest::rows()
{
    QFETCH(std::vector<std::shared_ptr<Pack>>, packs);
    QFETCH(QStringList, keys);
    QFETCH(QList<int>, sizes);
    const auto rows = resourceRows(packs);
    QStringList gotKeys;
    QList<int> gotSizes;
    for (const ResourceRow& row : rows) {
        gotKeys << row.key;
        gotSizes << int(row.packs.size());
    }
    QCOMPARE(gotKeys, keys);
    QCOMPARE(gotSizes, sizes);
    // Inside a row the packs keep catalogue order.
    if (!rows.empty() && rows.front().packs.size() == 2)
        QVERIFY(std::find(packs.begin(), packs.end(), rows.front().packs[0]) <
                std::find(packs.begin(), packs.end(), rows.front().packs[1]));
}

// The two batch buttons decide differently. Pinning is undone only when every pack is pinned;
// publishing is undone as soon as one pack is published. With published {false, true} and pinned
// {true, false} the row therefore offers to pin all and to take all down. The label and the change
// that is sent must agree.
void ResourceAdminTest::rowWords_data()
{
    QTest::addColumn<QList<bool>>("published");
    QTest::addColumn<QList<bool>>("pinned");
    QTest::addColumn<QString>("firstChip");
    QTest::addColumn<QString>("pinAll");
    QTest::addColumn<QString>("publishAll");
    QTest::addColumn<QByteArray>("pinChange");
    QTest::addColumn<QByteArray>("publishChange");
    QTest::newRow("unpublished unpinned")
        << QList<bool>{false} << QList<bool>{false} << QStringLiteral("一号 · 游戏p0（未上架） · 置顶")
        << QStringLiteral("全部置顶") << QStringLiteral("全部上架") << QByteArray(R"({"pinned":true})")
        << QByteArray(R"({"published":true})");
    QTest::newRow("partly published, partly pinned")
        << QList<bool>{false, true} << QList<bool>{true, false} << QStringLiteral("一号 · 游戏p0（未上架） · 已置顶")
        << QStringLiteral("全部置顶") << QStringLiteral("全部下架") << QByteArray(R"({"pinned":true})")
        << QByteArray(R"({"published":false})");
    QTest::newRow("all pinned and published")
        << QList<bool>{true, true} << QList<bool>{true, true} << QStringLiteral("一号 · 游戏p0 · 已置顶")
        << QStringLiteral("全部取消置顶") << QStringLiteral("全部下架") << QByteArray(R"({"pinned":false})")
        << QByteArray(R"({"published":false})");
}

void ResourceAdminTest::rowWords()
{
    QFETCH(QList<bool>, published);
    QFETCH(QList<bool>, pinned);
    ResourceRow row{QStringLiteral("r"), {}};
    // The packs are named p0, p1 and so on; the chip text is taken from the first, so the expected
    // texts speak of p0 alone.
    for (int i = 0; i < published.size(); ++i)
        row.packs.push_back(pack(qPrintable(QStringLiteral("p%1").arg(i)), "r", published[i], pinned[i]));
    // QTEST fetches the expected value by column name, so the string must match the one declared
    // in rowWords_data.
    QTEST(entryChipText(QStringLiteral("一号"), row.first()), "firstChip");
    QTEST(pinAllText(row), "pinAll");
    QTEST(publishAllText(row), "publishAll");
    QTEST(QByteArray::fromStdString(pinAllChange(row).dump()), "pinChange");
    QTEST(QByteArray::fromStdString(publishAllChange(row).dump()), "publishChange");
    // The tip names what a click would do, not the present state, so it is the opposite of the
    // first pack's pinned flag.
    QCOMPARE(entryChipTip(row.first()), pinned[0] ? QStringLiteral("取消置顶") : QStringLiteral("置顶到红隼精选"));
}

void ResourceAdminTest::stateBodyPutsResourceFirst()
{
    // A pinned pack without a resource id: the change must unpin it, and the caller passes the
    // pack id as the resource id.
    auto p = pack("p9", nullptr, true, true);
    QCOMPARE(resourceStateBody(QStringLiteral("p9"), pinEntryChange(*p)).dump(),
             R"({"resource_id":"p9","pack_id":"p9","pinned":false})");
    // A change cannot name another resource.
    QCOMPARE(resourceStateBody(QStringLiteral("r1"), Json{{"resource_id", "x"}, {"published", true}}).dump(),
             R"({"resource_id":"r1","published":true})");
    QCOMPARE(resourceLine(QStringLiteral("游戏CG区"), 3), QStringLiteral("游戏CG区 · 3 个平台入口 · 共用一份资源"));
    QCOMPARE(sourceChipText(QStringLiteral("一号"), 0), QStringLiteral("一号 · 0 个商品"));
    auto named = pack("p1", "r1");
    // Without a resource name the title falls back to the game; once a name is set, it wins.
    QCOMPARE(resourceTitle(*named), named->game);
    named->resourceName = QStringLiteral("合集");
    QCOMPARE(resourceTitle(*named), QStringLiteral("合集"));
}

// The key goes out as resource_id and the changes follow unaltered. The second row uses p3, whose
// key is its pack id.
void ResourceAdminTest::stateChangeSendsAndReloads_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QByteArray>("changes");
    QTest::addColumn<QByteArray>("sent");
    QTest::newRow("one entry's pin") << "r1" << QByteArray(R"({"pack_id":"p2","pinned":true})")
                                     << QByteArray(R"({"resource_id":"r1","pack_id":"p2","pinned":true})");
    QTest::newRow("pack without resource id")
        << "p3" << QByteArray(R"({"published":false})") << QByteArray(R"({"resource_id":"p3","published":false})");
}

void ResourceAdminTest::stateChangeSendsAndReloads()
{
    QFETCH(QString, key);
    QFETCH(QByteArray, changes);
    QFETCH(QByteArray, sent);
    Station f;
    f.server.json("POST", "/admin/resource/state", 200, R"({"ok":true})");
    const int before = f.catalogLoads();
    run(f.resources().resourceState(key, Json::parse(changes.toStdString())));
    const auto posts = f.requestsTo("/admin/resource/state");
    QCOMPARE(posts.size(), size_t(1));
    // Compared byte for byte, so neither an additional field nor another order would pass.
    QCOMPARE(QByteArray::fromStdString(posts[0].body), sent);
    QCOMPARE(posts[0].header("authorization"), "Bearer adm-1");
    // The load is already counted when the task ends, and there is exactly one.
    QCOMPARE(f.catalogLoads(), before + 1);
}

// Both calls are refused, so neither may reload or alter the catalogue. The load count is checked
// once at the end for the two of them.
void ResourceAdminTest::failedChangesKeepTheCatalogue()
{
    Station f;
    f.server.json("POST", "/admin/resource/state", 500, "db down");
    f.server.json("POST", "/admin/resources/category", 400, "bad category");
    const int before = f.catalogLoads();
    // A copy of the list of shared pointers. The comparison at the end is by pointer, so even
    // equal packs rebuilt by a reload would be noticed.
    const auto packs = f.s().catalog.packs();
    try {
        run(f.resources().resourceState(QStringLiteral("r1"), Json{{"published", false}}));
        // Reached only if no exception came; QFAIL records the failure and returns, it does not
        // throw into the handler below.
        QFAIL("a refused change counted as done");
    } catch (const std::exception& error) {
        QVERIFY2(saveFailedText(error).startsWith(QStringLiteral("保存失败：")), qPrintable(saveFailedText(error)));
        // The gateway's own text has to survive behind the prefix, as it tells the administrator
        // the cause.
        QVERIFY(saveFailedText(error).contains(QStringLiteral("db down")));
    }
    try {
        run(f.resources().setCategories({QStringLiteral("r1")}, QStringLiteral("cg")));
        QFAIL("a refused category change counted as done");
    } catch (const std::exception& error) {
        QVERIFY(categoryFailedText(error).startsWith(QStringLiteral("设置分区失败：")));
    }
    QCOMPARE(f.catalogLoads(), before);
    QCOMPARE(f.s().catalog.packs(), packs);
}

void ResourceAdminTest::deleteResource()
{
    Station f;
    f.server.json("POST", "/admin/resource/delete", 200, R"({"ok":true})");
    int before = f.catalogLoads();
    run(f.resources().deleteResource(QStringLiteral("p3")));
    QCOMPARE(f.requestsTo("/admin/resource/delete").at(0).body, R"({"resource_id":"p3"})");
    QCOMPARE(f.catalogLoads(), before + 1);

    f.server.json("POST", "/admin/resource/delete", 403, "forbidden");
    // Taken anew, because the successful deletion above has already caused a load.
    before = f.catalogLoads();
    const QString failure = failureOf(f.resources().deleteResource(QStringLiteral("r1")));
    QVERIFY(failure.contains(QStringLiteral("403")));
    // The service throws the bare error; the prefix comes from saveFailedText, which this path
    // does not go through.
    QVERIFY(!failure.startsWith(QStringLiteral("保存失败")));
    QCOMPARE(f.catalogLoads(), before);
}

void ResourceAdminTest::createSource()
{
    Station f;
    // The id is "s" followed by the clock's milliseconds, so a fixed clock makes it predictable:
    // 1700000000123 gives s1700000000123.
    f.s().clock.set([] { return QDateTime::fromMSecsSinceEpoch(1700000000123); });
    f.server.json("POST", "/admin/source", 200, R"({"ok":true,"source":{}})");
    int changes = 0;
    QObject::connect(&f.s().catalog, &Catalog::changed, [&] { ++changes; });
    const int before = f.catalogLoads();
    QVERIFY(run(f.resources().createSource(QStringLiteral("  三号  "))));
    // The name is trimmed before it is sent; the spaces around 三号 do not reach the gateway.
    QCOMPARE(f.requestsTo("/admin/source").at(0).body, R"({"id":"s1700000000123","name":"三号"})");
    QCOMPARE(f.sourceIds(), (QStringList{"s1", "s2", "s1700000000123"}));
    QCOMPARE(f.s().catalog.sources().back()->color, quint32(kGatewaySourceColor));
    // Asks for at least one signal, so the number of notifications during a creation is left open.
    QVERIFY(changes >= 1);
    // Creation is not followed by a reload.
    QCOMPARE(f.catalogLoads(), before);
}

void ResourceAdminTest::sourcesInOneMillisecondGetTwoIds()
{
    Station f;
    f.s().clock.set([] { return QDateTime::fromMSecsSinceEpoch(5000); });
    f.server.json("POST", "/admin/source", 200, R"({"ok":true})");
    // An id already listed is never issued, whoever made it.
    f.resources().addSource(QStringLiteral("旧"));
    // Both creations are started before either is waited for. Each puts its source into the list
    // before the call returns, so the second already sees the id taken by the first.
    auto a = f.resources().createSource(QStringLiteral("甲"));
    auto b = f.resources().createSource(QStringLiteral("乙"));
    QVERIFY(run(std::move(a)));
    QVERIFY(run(std::move(b)));
    // The clock stands at 5000 throughout. The source added by hand took s5000, so the two
    // creations move on to s5001 and s5002.
    QCOMPARE(f.sourceIds(), (QStringList{"s1", "s2", "s5000", "s5001", "s5002"}));
    // A removed id is not issued again in the same run either.
    f.resources().deleteSource(QStringLiteral("s5002"));
    // s5002 is no longer listed, yet it is skipped. Looking only at the present list would give it
    // out again, so the last issued id has to be remembered as well.
    QCOMPARE(f.resources().addSource(QStringLiteral("丙"))->id, QStringLiteral("s5003"));
}

void ResourceAdminTest::refusedCreationLeavesNoTrace()
{
    Station f;
    FakeReply slow(500, "nope");
    // Without the delay the refusal could arrive before the test has looked at the state in
    // between.
    slow.delayMs = 150;
    f.server.on("POST", "/admin/source", slow);
    const auto sources = f.s().catalog.sources();
    auto creating = f.resources().createSource(QStringLiteral("新"));
    // Shown at once, before the gateway answered.
    QCOMPARE(f.s().catalog.sources().size(), sources.size() + 1);
    try {
        run(std::move(creating));
        QFAIL("a refused creation counted as done");
    } catch (const std::exception& error) {
        QVERIFY(sourceCreateFailedText(error).startsWith(QStringLiteral("平台同步失败：")));
    }
    // The same pointers in the same order: the added source is gone and the older ones were not
    // rebuilt.
    QCOMPARE(f.s().catalog.sources(), sources);
    QCOMPARE(f.s().catalog.packs().size(), size_t(3));
}

// A blank name is reported by a false result and not by an exception. Tabs count as blank too.
void ResourceAdminTest::blankNamesSendNothing()
{
    Station f;
    QVERIFY(!run(f.resources().createSource(QStringLiteral("   "))));
    QVERIFY(!run(f.resources().renameSourceRemote(QStringLiteral("s1"), QStringLiteral("\t "))));
    // Creating and renaming post to the same path, so one count covers both calls.
    QCOMPARE(f.server.count("POST", "/admin/source"), 0);
    QCOMPARE(f.sourceIds(), (QStringList{"s1", "s2"}));
}

void ResourceAdminTest::renameAndItsRollback()
{
    Station f;
    f.server.json("POST", "/admin/source", 200, R"({"ok":true})");
    int before = f.catalogLoads();
    QVERIFY(run(f.resources().renameSourceRemote(QStringLiteral("s2"), QStringLiteral(" 新名 "))));
    QCOMPARE(f.requestsTo("/admin/source").at(0).body, R"({"id":"s2","name":"新名"})");
    QCOMPARE(f.catalogLoads(), before + 1);

    // The reload brought the gateway's name back; a refused rename restores it.
    FakeReply refused(409, "taken");
    // Holds the refusal back long enough to see the new name in the local catalogue first.
    refused.delayMs = 150;
    f.server.on("POST", "/admin/source", refused);
    before = f.catalogLoads();
    auto renaming = f.resources().renameSourceRemote(QStringLiteral("s2"), QStringLiteral("另名"));
    // The rename shows before the gateway has answered, so the old name must be kept for the way
    // back.
    QCOMPARE(f.s().catalog.source(QStringLiteral("s2"))->name, QStringLiteral("另名"));
    try {
        run(std::move(renaming));
        QFAIL("a refused rename counted as done");
    } catch (const std::exception& error) {
        QVERIFY(sourceRenameFailedText(error).startsWith(QStringLiteral("平台名称同步失败：")));
    }
    QCOMPARE(f.s().catalog.source(QStringLiteral("s2"))->name, QStringLiteral("二号"));
    // No load followed the refusal, so the old name came from the local roll-back and not from the
    // gateway.
    QCOMPARE(f.catalogLoads(), before);
}

// Unlike creating and renaming, deleting changes nothing locally until the gateway has agreed, so
// a refusal leaves nothing to restore.
void ResourceAdminTest::deleteSourceOnlyAfterTheGatewayAgreed()
{
    Station f;
    FakeReply refused(500, "no");
    refused.delayMs = 100;
    f.server.on("POST", "/admin/source/delete", refused);
    auto deleting = f.resources().deleteSourceRemote(QStringLiteral("s2"));
    // Nothing goes locally before the answer.
    QCOMPARE(f.s().catalog.packs().size(), size_t(3));
    try {
        run(std::move(deleting));
        QFAIL("a refused delete counted as done");
    } catch (const std::exception& error) {
        QVERIFY(sourceDeleteFailedText(error).startsWith(QStringLiteral("删除同步失败：")));
    }
    QCOMPARE(f.sourceIds(), (QStringList{"s1", "s2"}));

    f.server.json("POST", "/admin/source/delete", 200, R"({"ok":true})");
    const int before = f.catalogLoads();
    run(f.resources().deleteSourceRemote(QStringLiteral("s2")));
    // The refused attempt was recorded first under the same path, so the accepted one is the last
    // entry.
    QCOMPARE(f.requestsTo("/admin/source/delete").back().body, R"({"id":"s2"})");
    // Its packs leave the local catalogue at once, without a reload; the others stay.
    QCOMPARE(f.sourceIds(), QStringList{"s1"});
    // p2 and p3 belonged to s2 and go with it. p1 stays, although it shares resource r1 with p2.
    QCOMPARE(f.s().catalog.packs().size(), size_t(1));
    QCOMPARE(f.s().catalog.packs().front()->id, QStringLiteral("p1"));
    QCOMPARE(f.catalogLoads(), before);
}

void ResourceAdminTest::categories()
{
    Station f;
    f.server.json("POST", "/admin/resources/category", 200, R"({"ok":true})");
    const int before = f.catalogLoads();
    // The whole batch goes out in one request with the ids in the order given, followed by a
    // single reload. p3 stands for a pack that has no resource id.
    run(f.resources().setCategories({QStringLiteral("p3"), QStringLiteral("r1")}, QStringLiteral("madou")));
    QCOMPARE(f.requestsTo("/admin/resources/category").at(0).body,
             R"({"resource_ids":["p3","r1"],"category":"madou"})");
    QCOMPARE(f.catalogLoads(), before + 1);
}

// Three loads overlap: an old one, an ordinary one that joins it, and one after a change that must
// not join. Only two requests may reach the gateway, and the newer answer must win although the
// older one lands last.
void ResourceAdminTest::reloadAfterChangeDoesNotJoinAStaleLoad()
{
    Station f;
    // The first load is answered before the change but lands late; the
    // second is asked for after it.
    std::atomic<int> served{0};
    f.server.on("GET", "/admin/catalog", [&](const RecordedRequest&) {
        const int n = ++served;
        FakeReply reply(200, n == 1 ? R"({"packs":[{"id":"p1","source":"s1","published":true}],"sources":[]})"
                                    : R"({"packs":[{"id":"p1","source":"s1","published":false}],"sources":[]})");
        // Only the first answer is held back, so the second request overtakes it.
        reply.delayMs = n == 1 ? 300 : 0;
        return reply;
    });
    auto stale = f.s().catalog.loadCloudCatalog();
    // The first request must have reached the handler before the others start; otherwise it would
    // not be certain which of them gets the old answer.
    QTRY_COMPARE(served.load(), 1);
    // Asked for while the first load is still in flight, so it shares that request and adds none
    // of its own.
    auto joined = f.s().catalog.loadCloudCatalog();
    auto fresh = f.s().catalog.reloadAfterChange();
    run(std::move(fresh));
    // The old answer, with p1 still published, arrives after the fresh one has been applied and
    // must be thrown away.
    run(std::move(stale));
    run(std::move(joined));
    // Three calls, two requests: one for the first pair and one for the reload after the change.
    QCOMPARE(served.load(), 2);
    QCOMPARE(f.s().catalog.packs().size(), size_t(1));
    QVERIFY(!f.s().catalog.packs().front()->published);
}

void ResourceAdminTest::localEditOutlivesAnOlderLoad()
{
    Station f;
    FakeReply slow(200, kCatalog);
    slow.delayMs = 300;
    f.server.on("GET", "/admin/catalog", slow);
    f.server.json("POST", "/admin/source", 200, R"({"ok":true})");
    const int before = f.catalogLoads();
    auto older = f.s().catalog.loadCloudCatalog();
    // The older load must be under way before the source is created, or its answer would not be
    // out of date.
    QTRY_COMPARE(f.catalogLoads(), before + 1);
    QVERIFY(run(f.resources().createSource(QStringLiteral("新"))));
    run(std::move(older));
    // The answer was asked for before the source existed: it does not take it away.
    QCOMPARE(f.sourceIds().size(), 3);
    QCOMPARE(f.s().catalog.sources().back()->name, QStringLiteral("新"));
}

// Two requests are open when their service is deleted: one will succeed and one will be refused.
// Both tasks must still end properly for their callers without touching the deleted object.
void ResourceAdminTest::serviceDestroyedMidRequest()
{
    Station f;
    FakeReply slow(200, R"({"ok":true})");
    slow.delayMs = 200;
    f.server.on("POST", "/admin/resource/state", slow);
    FakeReply refused(500, "no");
    refused.delayMs = 200;
    f.server.on("POST", "/admin/source", refused);
    // A separate instance held by a raw pointer, so the test can delete it while its tasks live
    // on; the fixture's own service is not involved.
    auto* owned = new ResourceAdmin(f.admin(), f.s().catalog, f.s().clock);
    auto change = owned->resourceState(QStringLiteral("r1"), Json{{"pinned", true}});
    auto create = owned->createSource(QStringLiteral("新"));
    // Makes sure the creation has been sent, so that the deletion below falls into the 200 ms
    // before its answer.
    QTRY_COMPARE(f.server.count("POST", "/admin/source"), 1);
    delete owned;
    const int before = f.catalogLoads();
    // The change itself was accepted, so it ends without an error; only the reload that would have
    // followed is left out.
    QVERIFY(failureOf(std::move(change)).isEmpty());
    // The refusal still reaches the caller even though the service can no longer undo its local
    // edit.
    QVERIFY(!failureOf(std::move(create)).isEmpty());
    // Nothing reloaded for a service that is gone, and its source was not rolled back by it.
    QCOMPARE(f.catalogLoads(), before);
    // s1, s2 and the source shown at the start of the creation: with the service gone, it stays in
    // the list.
    QCOMPARE(f.s().catalog.sources().size(), size_t(3));
}

// Two rules meet here: plain http is accepted only for the local machine, and some characters rule
// an address out even under https. The query row fails for its ampersand, and the last rows cover
// another scheme, a user name and an empty string.
void ResourceAdminTest::paymentConsole_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("usable");
    QTest::newRow("https") << "https://pay.example.com/My/Api" << true;
    QTest::newRow("http on loopback") << "http://127.0.0.1:8787/pay/console" << true;
    QTest::newRow("http on localhost") << "http://localhost/My/Api" << true;
    QTest::newRow("http elsewhere") << "http://pay.example.com/My/Api" << false;
    QTest::newRow("ampersand") << "https://pay.example.com/My/Api?a=1&b=2" << false;
    QTest::newRow("pipe") << "https://pay.example.com/|calc" << false;
    QTest::newRow("angle") << "https://pay.example.com/<x>" << false;
    QTest::newRow("caret") << "https://pay.example.com/^x" << false;
    QTest::newRow("percent") << "https://pay.example.com/%41" << false;
    QTest::newRow("semicolon") << "https://pay.example.com/;x" << false;
    QTest::newRow("blank") << "https://pay.example.com/ x" << false;
    QTest::newRow("file") << "file:///etc/passwd" << false;
    QTest::newRow("user info") << "https://a@pay.example.com/" << false;
    QTest::newRow("empty") << "" << false;
}

void ResourceAdminTest::paymentConsole()
{
    QFETCH(QString, address);
    QFETCH(bool, usable);
    // A new environment for each row, so the list of opened addresses starts empty.
    TestEnv env;
    QCOMPARE(paymentConsoleUsable(address), usable);
    QCOMPARE(openPaymentConsole(address), usable);
    // An unusable address must not reach the platform at all, and a usable one must arrive there
    // unchanged and once.
    QCOMPARE(env.platform().openedUrls, usable ? QStringList{address} : QStringList{});
}

void ResourceAdminTest::paymentConsoleBrowserFailure()
{
    // Overrides just the opening of addresses and takes over the base constructors, so everything
    // else behaves as in the other tests.
    struct NoBrowser : FakePlatform {
        using FakePlatform::FakePlatform;
        bool openUrl(const QString&) override { return false; }
    };
    TestEnv env;
    NoBrowser platform(env.root());
    Platform::setCurrent(&platform);
    const bool opened = openPaymentConsole(QStringLiteral("https://pay.example.com/My/Api"));
    // The usual platform is put back before the first check. A failing QVERIFY returns at once and
    // would otherwise leave the current platform pointing at a local object that is being
    // destroyed.
    Platform::setCurrent(&env.platform());
    QVERIFY(!opened);
    // The build's own address is usable.
    QVERIFY(openPaymentConsole());
}

// No widgets are used here, so a core application is enough; the tasks still need its event loop.
QTEST_GUILESS_MAIN(ResourceAdminTest)
#include "resource_admin_test.moc"

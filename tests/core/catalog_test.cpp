// Catalogue conversion, source merging, pruning and ordering.
#include "catalog/catalog_conversion.h"
#include "model/errors.h"
#include "context/app_context.h"
#include "support/fake_http_server.h"
#include "support/test_env.h"

#include <QtTest>

namespace {

// The one pack of an answer that lists `element`.
kestrel::Pack packOf(const QString& element)
{
    // The element goes through the same function as a full gateway answer, so the tests cover the
    // conversion in its real setting. The pack is returned as a copy because the answer that holds
    // it ends with this function, and at(0) throws if no pack came out.
    const auto answer = kestrel::catalogAnswer(QStringLiteral(R"({"packs":[%1]})").arg(element).toUtf8(), {}, false);
    return *answer.packs.at(0);
}

}  // namespace

using namespace kestrel;
using namespace kestrel::test;

namespace {
// Keeps catalogue order, which the ordering tests depend on.
QStringList ids(const Catalog& catalog)
{
    QStringList out;
    for (const auto& p : catalog.packs())
        out << p->id;
    return out;
}
// Joining id and name lets one comparison check a source's position, id and name together.
QStringList sourceNames(const Catalog& catalog)
{
    QStringList out;
    for (const auto& s : catalog.sources())
        out << s->id + u'=' + s->name;
    return out;
}
}  // namespace

// Tests that talk to a gateway write the configuration before creating the AppContext and then
// drive loadCloudCatalog() through run(). The fake server is declared before the context, so it
// outlives the catalogue that sends requests to it.
class CatalogTest : public QObject {
    Q_OBJECT
private slots:
    void demoCatalogBeforeTheGateway()
    {
        TestEnv env;  // no configuration: local mode
        AppContext context;
        Catalog& catalog = context.services().catalog;
        // The demo packs are there as soon as the context exists, before any load. In local mode
        // the load that follows leaves them in place.
        QCOMPARE(ids(catalog), QStringList({"nova-01", "orbit-02", "lumen-03", "lumen-04"}));
        QCOMPARE(catalog.sources().size(), size_t(3));
        run(catalog.loadCloudCatalog());
        QCOMPARE(catalog.packs().size(), size_t(4));
        // lumen-03 and lumen-04 both belong to this source.
        QCOMPARE(catalog.sourcePackCount(*catalog.source("lumen")), 2);
        QVERIFY(catalog.packs()[2]->free);
        QCOMPARE(catalog.source("orbit")->color, 0xFFA78BFAu);
    }

    // Prices arrive in cents, so 1990 becomes 19.9. Columns a row is not about hold the value the
    // conversion gives when the key is missing, such as published true and no parent.
    void conversion_data()
    {
        QTest::addColumn<QString>("element");
        QTest::addColumn<double>("price");
        QTest::addColumn<bool>("free");
        QTest::addColumn<bool>("published");
        QTest::addColumn<QString>("parent");  // "<none>" for none
        QTest::newRow("cents") << R"({"price":1990})" << 19.9 << false << true << "<none>";
        QTest::newRow("zero is free") << R"({"price":0})" << 0.0 << true << true << "<none>";
        QTest::newRow("zero float is free") << R"({"price":0.0})" << 0.0 << true << true << "<none>";
        // The price is 0 here as well, but a missing price must not make the pack free; an
        // explicit 0 does.
        QTest::newRow("no price is not free") << R"({})" << 0.0 << false << true << "<none>";
        QTest::newRow("published 0") << R"({"published":0})" << 0.0 << false << false << "<none>";
        QTest::newRow("published false") << R"({"published":false})" << 0.0 << false << false << "<none>";
        // The text "1" hides the pack although the number 1 shows it. A missing or null value
        // counts as published.
        QTest::newRow("published text 1") << R"({"published":"1"})" << 0.0 << false << false << "<none>";
        QTest::newRow("published 1") << R"({"published":1})" << 0.0 << false << true << "<none>";
        QTest::newRow("published null") << R"({"published":null})" << 0.0 << false << true << "<none>";
        QTest::newRow("blank parent") << R"({"parent_id":"   "})" << 0.0 << false << true << "<none>";
        // Blanks decide whether there is a parent at all, but an id with other characters is kept
        // untrimmed, since it has to equal another pack's id exactly.
        QTest::newRow("parent keeps blanks") << R"({"parent_id":" p1 "})" << 0.0 << false << true << " p1 ";
        QTest::newRow("numeric parent") << R"({"parent_id":7})" << 0.0 << false << true << "7";
    }
    void conversion()
    {
        QFETCH(QString, element);
        QFETCH(double, price);
        QFETCH(bool, free);
        QFETCH(bool, published);
        QFETCH(QString, parent);
        const Pack pack = packOf(element);
        // QCOMPARE compares doubles with a small tolerance, so 19.9 need not match to the last
        // bit.
        QCOMPARE(pack.price, price);
        QCOMPARE(pack.free, free);
        QCOMPARE(pack.published, published);
        // The marker text matches the one in the data table, so an unset parent and an empty one
        // cannot be confused.
        QCOMPARE(pack.parentId.value_or(QStringLiteral("<none>")), parent);
    }

    void conversionDefaultsAndTextForms()
    {
        // An empty object is a valid pack: the missing id stays empty, and source and category
        // fall back to fixed names.
        const Pack empty = packOf(QStringLiteral("{}"));
        QCOMPARE(empty.id, QString());
        QCOMPARE(empty.source, QStringLiteral("other"));
        QCOMPARE(empty.category, QStringLiteral("uncategorized"));
        QVERIFY(empty.cardRedeem);
        QVERIFY(!empty.pinned);
        QVERIFY(!empty.resourceId && !empty.videoUrl && !empty.iconUrl && !empty.coverUrl);

        const Pack pack = packOf(QString::fromUtf8(
            "{\"id\":12,\"resource_id\":5,\"card_redeem\":0,\"pinned\":true,\"image_urls\":[\"a\",3,null,\"b\"],"
            "\"video_url\":\"v\",\"category\":\"cg\",\"title\":{\"a\": [1, 2]},\"size\":1.5,"
            "\"game\":\"\\u661f\\\"\",\"description\":null}"));
        QCOMPARE(pack.id, QStringLiteral("12"));
        QCOMPARE(*pack.resourceId, QStringLiteral("5"));
        QVERIFY(!pack.cardRedeem);
        QVERIFY(pack.pinned);
        // The number and the null in image_urls are dropped without failing the pack. A value that
        // is not a list at all does fail, as malformedAnswersFail_data() shows.
        QCOMPARE(pack.imageUrls, QStringList({"a", "b"}));
        QCOMPARE(*pack.videoUrl, QStringLiteral("v"));
        // An object given as the title becomes its JSON text. The blanks after the colon and the
        // comma are part of the expected result; a compact dump would leave them out.
        QCOMPARE(pack.title, QStringLiteral(R"({"a": [1, 2]})"));
        QCOMPARE(pack.size, QStringLiteral("1.5"));
        QCOMPARE(pack.game, QStringLiteral("星\""));
        QCOMPARE(pack.description, QString());
    }

    // A broken answer fails as a whole: the catalogue on screen stays.
    void malformedAnswersFail_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("price as text") << QByteArray(R"({"packs":[{"price":"9"}]})");
        QTest::newRow("image_urls not a list") << QByteArray(R"({"packs":[{"image_urls":"a"}]})");
        QTest::newRow("pack not an object") << QByteArray(R"({"packs":[1]})");
        QTest::newRow("packs not a list") << QByteArray(R"({"packs":{"id":"a"}})");
        QTest::newRow("not an object") << QByteArray(R"([{"id":"a"}])");
        QTest::newRow("not JSON") << QByteArray("<html>502</html>");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("cut short") << QByteArray("{\"packs\":[{\"id\":\"a\",\"title\":\"x");
        // The first object is complete and valid, so a parser that stopped after it would accept
        // this body.
        QTest::newRow("trailing content") << QByteArray(R"({"packs":[]} {"packs":[]})");
        // The bytes 0xFF and 0xFE never occur in UTF-8, and the JSON around them is well formed.
        QTest::newRow("invalid UTF-8") << QByteArray("{\"packs\":[{\"id\":\"\xff\xfe\"}]}");
        // The 5000 opening brackets have 5000 closing ones, so the nesting depth is the one reason
        // to refuse this text.
        QTest::newRow("deep") << QByteArray(R"({"packs":[{"title":)") + QByteArray(5000, '[') + QByteArray(5000, ']') +
                                     QByteArray("}]}");
    }
    void malformedAnswersFail()
    {
        QFETCH(QByteArray, body);
        QVERIFY_THROWS_EXCEPTION(FormatError, catalogAnswer(body, {}, false));
    }

    void loadMergesPrunesAndOrders()
    {
        TestEnv env;
        FakeHttpServer server;
        // The base carries a path, yet the request is expected at "/catalog": only the host part
        // of the address is used.
        env.writeCloudConfig(server.baseUrl() + "/api");
        // b and d are pinned, one by a number and one by a boolean, and move to the front in
        // answer order; a, c and e follow in theirs. s1 is named twice and the later "Renamed"
        // wins, s2 has no name and shows its id, and d has no source and falls under "other".
        server.json("GET", "/catalog", 200, R"({"packs":[
            {"id":"a","source":"s1","source_name":"One"},
            {"id":"b","source":"s2","pinned":1},
            {"id":"c","source":"s1","source_name":"Renamed"},
            {"id":"d","pinned":true},
            {"id":"e","source":"nova","source_name":"Nova Cloud"}]})");
        AppContext context;
        Catalog& catalog = context.services().catalog;
        // The spies are attached after the context is built, so they count the signals of this one
        // load.
        QSignalSpy changed(&catalog, &Catalog::changed);
        QSignalSpy loadingChanged(&catalog, &Catalog::loadingChanged);
        run(catalog.loadCloudCatalog());
        QCOMPARE(ids(catalog), QStringList({"b", "d", "a", "c", "e"}));
        // Demo sources without packs are pruned, nova is renamed but keeps its place.
        QCOMPARE(sourceNames(catalog), QStringList({"nova=Nova Cloud", "s1=Renamed", "s2=s2", "other=other"}));
        // A source first seen in the answer gets the gateway colour, while nova keeps the colour
        // it had as a demo source.
        QCOMPARE(catalog.source("s1")->color, kGatewaySourceColor);
        QCOMPARE(catalog.source("nova")->color, 0xFF77F7E6u);
        // The list changed once; loading was announced as it started and as it ended.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(loadingChanged.count(), 2);
        QVERIFY(!catalog.loading());
        QCOMPARE(server.requests().front().target, std::string("/catalog"));
        QVERIFY(!server.requests().front().hasHeader("authorization"));
    }

    void failuresKeepThePreviousCatalogue_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        // The body is valid and lists no packs. Reading it despite the status would empty the
        // catalogue, so the status alone must stop it.
        QTest::newRow("500") << 500 << R"({"packs":[]})";
        QTest::newRow("malformed json") << 200 << R"({"packs":[)";
        QTest::newRow("not an object") << 200 << R"([])";
        QTest::newRow("packs not a list") << 200 << R"({"packs":{}})";
        // The first pack is fine and the second is not. Nothing may be installed from such an
        // answer, not even the good part.
        QTest::newRow("one bad element") << 200 << R"({"packs":[{"id":"x"},7]})";
        QTest::newRow("price text") << 200 << R"({"packs":[{"id":"x","price":"1"}]})";
    }
    void failuresKeepThePreviousCatalogue()
    {
        QFETCH(int, status);
        QFETCH(QString, body);
        TestEnv env;
        FakeHttpServer server;
        env.writeCloudConfig(server.baseUrl());
        server.json("GET", "/catalog", status, body.toStdString());
        AppContext context;
        Catalog& catalog = context.services().catalog;
        run(catalog.loadCloudCatalog());  // never fails on the request
        QCOMPARE(ids(catalog), QStringList({"nova-01", "orbit-02", "lumen-03", "lumen-04"}));
        // The loading flag has to be cleared on the failure path as well.
        QVERIFY(!catalog.loading());
    }

    void unreachableGatewayIsSilent()
    {
        TestEnv env;
        // The connection cannot be made, and run() is called without a handler, so an exception
        // from the load would fail this test.
        env.writeCloudConfig(QStringLiteral("http://127.0.0.1:9"));
        AppContext context;
        Catalog& catalog = context.services().catalog;
        run(catalog.loadCloudCatalog());
        QCOMPARE(catalog.packs().size(), size_t(4));
    }

    void emptyAnswerRemovesEverySource()
    {
        TestEnv env;
        FakeHttpServer server;
        env.writeCloudConfig(server.baseUrl());
        // An object without "packs" is a valid, empty catalogue, unlike the broken answers above.
        // It replaces the demo packs, and all sources go because none has a pack left.
        server.json("GET", "/catalog", 200, R"({})");
        AppContext context;
        Catalog& catalog = context.services().catalog;
        run(catalog.loadCloudCatalog());
        QVERIFY(catalog.packs().empty());
        QVERIFY(catalog.sources().empty());
    }

    // Loads three times with one catalogue: without an administrator, with one, and without again.
    // The two lists have different ETags and different sources, so mixing them up shows in the
    // source names or in the request headers.
    void adminCatalogue()
    {
        TestEnv env;
        FakeHttpServer server;
        env.writeCloudConfig(server.baseUrl(), {{"admin_enabled", true}});
        // s9 is listed but has no pack, so it must not appear after a public load. s1 comes from
        // the pack, which gives no name, so its id is shown.
        FakeReply publicList{200, R"({"packs":[{"id":"p","source":"s1"}],"sources":[{"id":"s9","name":"Nine"}]})"};
        publicList.headers = {{"ETag", "\"public\""}};
        server.on("GET", "/catalog", publicList);
        FakeReply adminList{
            200,
            R"({"packs":[{"id":"p","source":"s1","source_name":"One"}],"sources":[{"id":"s9","name":"Nine"},{"id":"s1","name":"Old"}]})"};
        adminList.headers = {{"ETag", "\"admin\""}};
        server.on("GET", "/admin/catalog", adminList);
        AppContext context;
        Catalog& catalog = context.services().catalog;
        // Admin build without an administrator: public catalogue, pruned sources.
        run(catalog.loadCloudCatalog());
        QVERIFY(catalog.adminEnabled());
        QCOMPARE(sourceNames(catalog), QStringList({"s1=s1"}));
        // Signed-in administrator: the full source list, renamed by the packs, nothing pruned.
        context.services().admin.setToken(QStringLiteral("adm"));
        run(catalog.loadCloudCatalog());
        // s9 stays although it has no pack. s1 is listed as "Old", but the pack's source_name
        // "One" takes precedence.
        QCOMPARE(sourceNames(catalog), QStringList({"s9=Nine", "s1=One"}));
        const auto last = server.requests().back();
        QCOMPARE(last.path, std::string("/admin/catalog"));
        QCOMPARE(last.header("authorization"), std::string("Bearer adm"));
        // The ETag of one list is never sent for the other.
        QVERIFY(!last.hasHeader("if-none-match"));
        context.services().admin.setToken(std::nullopt);
        run(catalog.loadCloudCatalog());
        QCOMPARE(server.requests().back().path, std::string("/catalog"));
        // The catalogue now holds the administrator's list. A conditional request could be
        // answered with 304 and no body, which would leave that list in place.
        QVERIFY(!server.requests().back().hasHeader("if-none-match"));
        QCOMPARE(sourceNames(catalog), QStringList({"s1=s1"}));  // the public list again, read whole
    }
};

// The test needs an event loop for the network and signals but no windows, so it runs without the
// GUI application object.
QTEST_GUILESS_MAIN(CatalogTest)
#include "catalog_test.moc"

// The console's home on the gateway: publishing and pinning resources,
// deleting them (archived, never erased), sources and categories.
#include "gateway_fixture.h"

#include <QDir>
#include <QTest>

using namespace kestrel::gw;
using kestrel::gw::test::GatewayFixture;
using kestrel::gw::test::Reply;

namespace {

// Returns the admin's access token, or an empty string if the login is refused or its answer has
// no token. init() checks for the empty string, so a failed login stops the test early.
std::string adminSignIn(GatewayFixture& gw)
{
    const Reply r = gw.post("/admin/login", Json{{"username", "demo_admin"}, {"password", "admin12345"}});
    return r.status == 200 ? r.json.value("access_token", std::string()) : std::string();
}

// Reads the first column of the first row as a number. No row gives -1, which cannot be confused
// with a count of zero. packFlag() uses it too, to read a single flag.
qint64 count(GatewayFixture& gw, const QString& sql)
{
    QSqlQuery q = gw.storage().database().exec(sql);
    return q.next() ? q.value(0).toLongLong() : -1;
}

// Every pack's flags and category, and every source, as one text: a refused
// change must leave it exactly as it was.
QString catalogState(GatewayFixture& gw)
{
    // Sorting by id makes two snapshots comparable as plain text. A pack with published 1, pinned
    // 0, category cg and archived 0 reads "id:10cg0"; a source reads "id=name0".
    QStringList parts;
    QSqlQuery packs = gw.storage().database().exec(
        QStringLiteral("SELECT id, published, pinned, category, archived FROM packs ORDER BY id"));
    while (packs.next())
        parts << QStringLiteral("%1:%2%3%4%5")
                     .arg(packs.value(0).toString(), packs.value(1).toString(), packs.value(2).toString(),
                          packs.value(3).toString(), packs.value(4).toString());
    QSqlQuery sources =
        gw.storage().database().exec(QStringLiteral("SELECT id, name, archived FROM sources ORDER BY id"));
    while (sources.next())
        parts << QStringLiteral("%1=%2%3").arg(sources.value(0).toString(), sources.value(1).toString(),
                                               sources.value(2).toString());
    return parts.join(u' ');
}

// Tests take this number before and after a request: an accepted change adds one row, a refused
// one adds none.
qint64 auditRows(GatewayFixture& gw)
{
    return count(gw, QStringLiteral("SELECT COUNT(*) FROM admin_audit"));
}

// Keeps the order of the list, so comparing two results also compares positions. It serves both
// the public and the admin catalogue, which share the `packs` array.
QStringList packIds(const Json& list)
{
    QStringList ids;
    for (const Json& p : list["packs"])
        ids << QString::fromStdString(p["id"].get<std::string>());
    return ids;
}

// The order matters here too: a new source is expected last, and a renamed one in its old place.
QStringList sourceIds(const Json& list)
{
    QStringList ids;
    for (const Json& s : list["sources"])
        ids << QString::fromStdString(s["id"].get<std::string>());
    return ids;
}

}  // namespace

// Sends the console's requests to a running gateway and compares the state before and after. Each
// test gets a new fixture and a new admin token from init(). An accepted request is checked in the
// database, in the admin and public catalogues and in the audit table; a refused one must leave
// flags, sources and audit rows as they were. The public catalogue's ETag serves as the sign that
// users will see a change. Deletions are followed further, into the buyer's account, history and
// downloads.
class GatewayResourceAdminTest : public QObject {
    Q_OBJECT

    std::unique_ptr<GatewayFixture> gw;
    // Access token for the current fixture, set by init(); every console request carries it.
    std::string admin;

    // The column name is put into the text because SQL cannot bind one; callers pass fixed names.
    // An unknown pack gives -1 from count() and so reads as a cleared flag.
    bool packFlag(const char* packId, const char* column)
    {
        return count(*gw, QStringLiteral("SELECT %1 FROM packs WHERE id = '%2'").arg(column, packId)) == 1;
    }

private slots:
    void init()
    {
        // Runs for every data row as well, so a row that changes the catalogue cannot influence
        // the next.
        gw = std::make_unique<GatewayFixture>();
        QString error;
        QVERIFY2(gw->start(&error), qPrintable(error));
        // Signing in belongs here because each fixture is a new gateway. Without a token every
        // console request would fail for the wrong reason, so the test is stopped at once.
        admin = adminSignIn(*gw);
        QVERIFY(!admin.empty());
    }

    void cleanup() { gw.reset(); }

    // Each row: a body, the answer, and the published / pinned flags of the
    // resource's two entries and of a pack without resource afterwards; all
    // three start published and unpinned.
    void stateChanges_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("after");  // pc.published pc.pinned mobile.published mobile.pinned neon.pub neon.pin

        // Three pairs of published and pinned: "10" for each pack means published and not pinned.
        // Refused rows expect exactly this.
        const QString untouched = QStringLiteral("101010");
        // The resource key reaches both of its entries, so the first two pairs go from "10" to
        // "00". The pin is not named and keeps its value.
        QTest::newRow("unpublish every entry") << R"({"resource_id":"res-starfall","published":false})" << 200
                                               << QStringLiteral("000010");
        QTest::newRow("pin every entry") << R"({"resource_id":"res-starfall","pinned":true})" << 200
                                         << QStringLiteral("111110");
        QTest::newRow("both at once") << R"({"resource_id":"res-starfall","published":false,"pinned":true})" << 200
                                      << QStringLiteral("010110");
        // `pack_id` narrows the change to one entry of the resource: only the second pair becomes
        // "11".
        QTest::newRow("pin one entry") << R"({"resource_id":"res-starfall","pack_id":"pk-starfall-mobile","pinned":true})"
                                       << 200 << QStringLiteral("101110");
        // A pack that belongs to no resource is addressed by its own id in the `resource_id`
        // field.
        QTest::newRow("pack without resource by its id") << R"({"resource_id":"pk-neon-story","pinned":true})" << 200
                                                         << QStringLiteral("101011");
        QTest::newRow("other keys ignored")
            << R"({"resource_id":"pk-neon-story","published":false,"category":"cg","price":1})" << 200
            << QStringLiteral("101000");
        // `pack_id` must name an entry of the given resource. The pack exists here but belongs
        // elsewhere, and the answer is the same 400 as for an id that names nothing.
        QTest::newRow("foreign pack_id") << R"({"resource_id":"res-starfall","pack_id":"pk-neon-story","pinned":true})"
                                         << 400 << untouched;
        QTest::newRow("pack_id of nothing") << R"({"resource_id":"res-starfall","pack_id":"x","pinned":true})" << 400
                                            << untouched;
        QTest::newRow("no change named") << R"({"resource_id":"res-starfall"})" << 400 << untouched;
        QTest::newRow("published as text") << R"({"resource_id":"res-starfall","published":"false"})" << 400
                                           << untouched;
        QTest::newRow("pinned as number") << R"({"resource_id":"res-starfall","pinned":1})" << 400 << untouched;
        // The valid flag must not be applied on its own: both are checked before anything is
        // written, so `published` stays 1.
        QTest::newRow("one good flag, one bad") << R"({"resource_id":"res-starfall","published":false,"pinned":[]})"
                                                << 400 << untouched;
        QTest::newRow("pack_id as number") << R"({"resource_id":"res-starfall","pack_id":3,"pinned":true})" << 400
                                           << untouched;
        QTest::newRow("resource_id as number") << R"({"resource_id":7,"pinned":true})" << 400 << untouched;
        QTest::newRow("resource_id missing") << R"({"pinned":true})" << 400 << untouched;
        QTest::newRow("unknown resource") << R"({"resource_id":"res-none","pinned":true})" << 404 << untouched;
        QTest::newRow("quote in the key") << R"({"resource_id":"res-starfall\u0027 OR \u00271\u0027=\u00271","pinned":true})" << 404
                                          << untouched;
        QTest::newRow("not an object") << R"(["res-starfall"])" << 400 << untouched;
    }
    void stateChanges()
    {
        QFETCH(QString, body);
        QFETCH(int, status);
        QFETCH(QString, after);
        // Puts the three packs into the known start state, published and not pinned, whatever the
        // fixture's own data says. The call takes an audit entry of its own.
        AuditEntry reset;
        reset.action = QStringLiteral("test.reset");
        gw->storage().catalog().setPackStates(
            {QStringLiteral("pk-starfall-pc"), QStringLiteral("pk-starfall-mobile"), QStringLiteral("pk-neon-story")},
            true, false, reset);
        // Counted after the reset, so that its audit entry does not get mixed up with the row the
        // request should add.
        const qint64 audits = auditRows(*gw);
        const std::string etag = gw->get("/catalog").header("ETag");

        const Reply r = gw->post("/admin/resource/state", body.toStdString(), admin);
        QCOMPARE(r.status, status);
        if (status == 200)
            QCOMPARE(r.json, Json({{"ok", true}}));
        else
            QVERIFY(r.isJsonError());

        // Builds the text in the order of the `after` column: published, then pinned, for each of
        // the three packs. Reading the database shows the effect even where the answer would not.
        QString flags;
        for (const char* id : {"pk-starfall-pc", "pk-starfall-mobile", "pk-neon-story"})
            flags += QString::number(packFlag(id, "published")) + QString::number(packFlag(id, "pinned"));
        QCOMPARE(flags, after);
        // One audit row per change, none for a refusal; the public copy follows.
        QCOMPARE(auditRows(*gw), audits + (status == 200 ? qint64(1) : qint64(0)));
        // The tag must change exactly when the request was accepted. An unchanged tag after a
        // change would let clients keep an old copy; a new one after a refusal would mean
        // something was written.
        QCOMPARE(gw->get("/catalog").header("ETag") != etag, status == 200);
    }

    // Deleting a resource archives it: gone from both catalogues, while its
    // owner keeps the purchase, the history line and a clear answer.
    void deletedResourceIsArchived()
    {
        const std::string owner = gw->signIn("demo_owner", "owner123");
        const Json manifest = {{"pack_id", "pk-moonlit-cg"}};
        // The owner can download before the deletion, so the 403 later is due to the archiving and
        // not to a lack of rights.
        QCOMPARE(gw->post("/download/manifest", manifest, owner).status, 200);
        const qint64 files = count(*gw, QStringLiteral("SELECT COUNT(*) FROM pack_files WHERE pack_id = 'pk-moonlit-cg'"));
        // With no files at all, the later comparison of the counts would prove nothing.
        QVERIFY(files > 0);
        // Only the number of entries in the directory matters, compared before and after; count()
        // includes "." and ".." both times.
        const qsizetype netdiskFiles = QDir(gw->dataDir() + QStringLiteral("/netdisk")).count();
        const std::string etag = gw->get("/catalog").header("ETag");

        const Reply r = gw->post("/admin/resource/delete", Json{{"resource_id", "pk-moonlit-cg"}}, admin);
        QCOMPARE(r.status, 200);

        const Reply publicList = gw->get("/catalog");
        QVERIFY(publicList.header("ETag") != etag);
        QVERIFY(!packIds(publicList.json).contains(QStringLiteral("pk-moonlit-cg")));
        QVERIFY(!packIds(gw->get("/admin/catalog", admin).json).contains(QStringLiteral("pk-moonlit-cg")));
        // Ownership, history, files: all still there.
        const Reply me = gw->get("/account/me", owner);
        QVERIFY(me.json["owned"].dump().find("pk-moonlit-cg") != std::string::npos);
        // The history still shows the pack by its title, so the name must remain available after
        // the deletion.
        QVERIFY(gw->get("/account/history", owner).body.find("月下回廊 全结局 CG 合集") != std::string::npos);
        QCOMPARE(count(*gw, QStringLiteral("SELECT COUNT(*) FROM pack_files WHERE pack_id = 'pk-moonlit-cg'")), files);
        QCOMPARE(qsizetype(QDir(gw->dataDir() + QStringLiteral("/netdisk")).count()), netdiskFiles);
        // The row itself stays in the table, which is what keeps the ownership and the history
        // line attached to something.
        QCOMPARE(count(*gw, QStringLiteral("SELECT COUNT(*) FROM packs WHERE id = 'pk-moonlit-cg'")), qint64(1));

        const Reply download = gw->post("/download/manifest", manifest, owner);
        QCOMPARE(download.status, 403);
        // The owner is told that the resource has been taken down, and not that the pack was never
        // bought.
        QCOMPARE(download.json["error"], Json("资源已下架。"));
        // Nobody can buy it any more, and it cannot be deleted or changed twice.
        const std::string member = gw->signIn("demo_owner", "owner123");
        // This user owns the pack, and an owned pack on sale is answered with 409. The 404 shows
        // that an archived pack counts as not on sale in the first place.
        QCOMPARE(gw->post("/orders/create", Json{{"kind", "pack"}, {"pack_id", "pk-moonlit-cg"}}, member).status, 404);
        QCOMPARE(gw->post("/admin/resource/delete", Json{{"resource_id", "pk-moonlit-cg"}}, admin).status, 404);
        QCOMPARE(gw->post("/admin/resource/state", Json{{"resource_id", "pk-moonlit-cg"}, {"published", true}}, admin)
                     .status,
                 404);
        // Exactly one row: the second delete was refused and so left no trace in the audit.
        QCOMPARE(count(*gw, QStringLiteral("SELECT COUNT(*) FROM admin_audit WHERE action = 'resource.delete'"
                                           " AND target = 'pk-moonlit-cg'")),
                 qint64(1));
    }

    // A resource key deletes every entry of the resource and nothing else.
    void deleteTakesEveryEntryOfTheResource()
    {
        const QStringList before = packIds(gw->get("/admin/catalog", admin).json);
        QCOMPARE(gw->post("/admin/resource/delete", Json{{"resource_id", "res-starfall"}}, admin).status, 200);
        // The expected list is the old one without the two entries, so the comparison also catches
        // a pack too many removed or a changed order.
        QStringList expected = before;
        expected.removeAll(QStringLiteral("pk-starfall-pc"));
        expected.removeAll(QStringLiteral("pk-starfall-mobile"));
        QCOMPARE(packIds(gw->get("/admin/catalog", admin).json), expected);
        QCOMPARE(gw->post("/admin/resource/delete", Json{{"resource_id", 1}}, admin).status, 400);
        QCOMPARE(gw->post("/admin/resource/delete", Json::object(), admin).status, 400);
        // An overlong key is well formed and simply matches nothing, hence 404; a number or a
        // missing key is a fault in the body and gets 400.
        QCOMPARE(gw->post("/admin/resource/delete", Json{{"resource_id", std::string(500, 'r')}}, admin).status, 404);
        QCOMPARE(packIds(gw->get("/admin/catalog", admin).json), expected);
    }

    // Every row is refused with 400. An id may hold no blank, slash, quote or non-ASCII letter,
    // and both id and name must be strings within their length.
    void sourceRefusals_data()
    {
        QTest::addColumn<QString>("body");
        QTest::newRow("id with a blank") << R"({"id":"my shop","name":"店"})";
        QTest::newRow("id with a slash") << R"({"id":"a/b","name":"店"})";
        QTest::newRow("id with a quote") << R"({"id":"a\u0027--","name":"店"})";
        QTest::newRow("empty id") << R"({"id":"","name":"店"})";
        QTest::newRow("id of 65") << (R"({"id":")" + QString(65, u'a') + R"(","name":"店"})");
        QTest::newRow("non-ASCII id") << R"({"id":"商城","name":"店"})";
        QTest::newRow("blank name") << R"({"id":"shop","name":"   "})";
        // 41 characters, one more than the name of 40 that the next test gets accepted. The
        // character takes three bytes in UTF-8, so the limit is counted in characters and not in
        // bytes.
        QTest::newRow("name of 41") << (R"({"id":"shop","name":")" + QString(41, QChar(0x5E97)) + R"("})");
        QTest::newRow("name as number") << R"({"id":"shop","name":5})";
        QTest::newRow("id as number") << R"({"id":5,"name":"店"})";
        QTest::newRow("name missing") << R"({"id":"shop"})";
    }
    void sourceRefusals()
    {
        QFETCH(QString, body);
        // The snapshot covers packs as well as sources, so a refused source that touched either
        // would be noticed.
        const QString before = catalogState(*gw);
        const qint64 audits = auditRows(*gw);
        const Reply r = gw->post("/admin/source", body.toStdString(), admin);
        QCOMPARE(r.status, 400);
        QVERIFY(r.isJsonError());
        QCOMPARE(catalogState(*gw), before);
        QCOMPARE(auditRows(*gw), audits);
    }

    void sourceCreatedRenamedAndDeleted()
    {
        // Created: trimmed, placed last, answered in the admin list's shape.
        const QString fortyChars(40, QChar(0x5E97));
        // With its blanks the name has 43 characters, with 40 left after trimming. It is accepted,
        // so the length is measured on the trimmed name.
        const Reply created =
            gw->post("/admin/source", Json{{"id", "s1700000000000"}, {"name", "  " + fortyChars.toStdString() + " "}},
                     admin);
        QCOMPARE(created.status, 200);
        QCOMPARE(created.json, Json({{"id", "s1700000000000"}, {"name", fortyChars.toStdString()}}));
        Json list = gw->get("/admin/catalog", admin).json;
        QCOMPARE(sourceIds(list).last(), QStringLiteral("s1700000000000"));
        QCOMPARE(list["sources"].back(), created.json);

        // Renamed in place: same position, same count.
        const QStringList order = sourceIds(list);
        // The same route creates and renames: an id that already exists keeps its place and gets
        // the new name.
        QCOMPARE(gw->post("/admin/source", Json{{"id", "steam"}, {"name", "Steam 商店"}}, admin).status, 200);
        list = gw->get("/admin/catalog", admin).json;
        QCOMPARE(sourceIds(list), order);
        // Packs carry their source's name in the list, so a rename has to show there too and not
        // only among the sources.
        for (const Json& p : list["packs"]) {
            if (p["source"] == "steam")
                QCOMPARE(p["source_name"], Json("Steam 商店"));
        }

        // Deleted with its packs: both leave both lists; other sources' packs stay.
        const QStringList steamPacks = {QStringLiteral("pk-starfall-pc"), QStringLiteral("pk-moonlit-cg")};
        const Reply gone = gw->post("/admin/source/delete", Json{{"id", "steam"}}, admin);
        QCOMPARE(gone.status, 200);
        list = gw->get("/admin/catalog", admin).json;
        QVERIFY(!sourceIds(list).contains(QStringLiteral("steam")));
        for (const QString& id : steamPacks) {
            QVERIFY(!packIds(list).contains(id));
            QVERIFY(!packIds(gw->get("/catalog").json).contains(id));
        }
        QVERIFY(packIds(list).contains(QStringLiteral("pk-starfall-mobile")));
        QCOMPARE(gw->post("/download/manifest", Json{{"pack_id", "pk-moonlit-cg"}}, gw->signIn("demo_owner", "owner123"))
                     .json["error"],
                 Json("资源已下架。"));
        // A deleted source is answered like one that never existed; only an id of the wrong type
        // is a 400.
        QCOMPARE(gw->post("/admin/source/delete", Json{{"id", "steam"}}, admin).status, 404);
        QCOMPARE(gw->post("/admin/source/delete", Json{{"id", "nowhere"}}, admin).status, 404);
        QCOMPARE(gw->post("/admin/source/delete", Json{{"id", 4}}, admin).status, 400);

        // The id made again brings the source back, empty.
        QCOMPARE(gw->post("/admin/source", Json{{"id", "steam"}, {"name", "Steam"}}, admin).status, 200);
        list = gw->get("/admin/catalog", admin).json;
        QVERIFY(sourceIds(list).contains(QStringLiteral("steam")));
        // Bringing the source back does not bring back its packs, which were archived one by one
        // and stay so.
        for (const QString& id : steamPacks)
            QVERIFY(!packIds(list).contains(id));

        // A source without packs is deleted like any other.
        QCOMPARE(gw->post("/admin/source/delete", Json{{"id", "store"}}, admin).status, 200);
        QVERIFY(!sourceIds(gw->get("/admin/catalog", admin).json).contains(QStringLiteral("store")));
        // Five accepted changes: created, renamed, deleted, made again, and the deletion of
        // `store`. The three refused deletions add nothing.
        QCOMPARE(count(*gw, QStringLiteral("SELECT COUNT(*) FROM admin_audit WHERE action LIKE 'source.%'")), qint64(5));
    }

    // Keys are resource ids, else pack ids; all change or none.
    void categories_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("after");  // categories of pc, mobile, neon, moonlit

        // These are the categories in the fixture's own data; unlike stateChanges(), this test
        // resets nothing first.
        const QString untouched = QStringLiteral("tech tech madou cg");
        // The resource key moves both starfall entries and the pack id moves the third; the fourth
        // was `cg` already.
        QTest::newRow("resource and pack keys") << R"({"category":"cg","resource_ids":["res-starfall","pk-neon-story"]})"
                                                << 200 << QStringLiteral("cg cg cg cg");
        QTest::newRow("back to uncategorized") << R"({"category":"uncategorized","resource_ids":["pk-moonlit-cg"]})"
                                               << 200 << QStringLiteral("tech tech madou uncategorized");
        // Naming a key twice is no error, and the audit still gets a single row.
        QTest::newRow("repeated key") << R"({"category":"madou","resource_ids":["res-starfall","res-starfall"]})" << 200
                                      << QStringLiteral("madou madou madou cg");
        // The first key is valid and would match two packs, yet they must stay as they are: one
        // unknown key refuses the whole batch.
        QTest::newRow("one unknown key") << R"({"category":"cg","resource_ids":["res-starfall","res-none"]})" << 400
                                         << untouched;
        QTest::newRow("unknown category") << R"({"category":"all","resource_ids":["res-starfall"]})" << 400
                                          << untouched;
        QTest::newRow("category in capitals") << R"({"category":"CG","resource_ids":["res-starfall"]})" << 400
                                              << untouched;
        QTest::newRow("empty list") << R"({"category":"cg","resource_ids":[]})" << 400 << untouched;
        QTest::newRow("not a list") << R"({"category":"cg","resource_ids":"res-starfall"})" << 400 << untouched;
        QTest::newRow("number among keys") << R"({"category":"cg","resource_ids":["res-starfall",3]})" << 400
                                           << untouched;
        QTest::newRow("list missing") << R"({"category":"cg"})" << 400 << untouched;
        // Every key in this list is valid, and repeating one is allowed, so only the number of
        // keys can be the reason for the refusal.
        QString many = QStringLiteral(R"({"category":"cg","resource_ids":[)");
        for (int i = 0; i < 5001; ++i)
            many += QStringLiteral("\"res-starfall\",");
        // Removes the comma after the last key, which would otherwise make the body invalid JSON
        // and give a 400 for the wrong reason.
        many.chop(1);
        many += QStringLiteral("]}");
        QTest::newRow("5,001 keys") << many << 400 << untouched;
    }
    void categories()
    {
        QFETCH(QString, body);
        QFETCH(int, status);
        QFETCH(QString, after);
        const qint64 audits = auditRows(*gw);
        const Reply r = gw->post("/admin/resources/category", body.toStdString(), admin);
        QCOMPARE(r.status, status);
        QStringList categories;
        for (const char* id : {"pk-starfall-pc", "pk-starfall-mobile", "pk-neon-story", "pk-moonlit-cg"}) {
            QSqlQuery q = gw->storage().database().exec(QStringLiteral("SELECT category FROM packs WHERE id = ?"),
                                                        {QString::fromLatin1(id)});
            QVERIFY(q.next());
            categories << q.value(0).toString();
        }
        QCOMPARE(categories.join(u' '), after);
        // One row for each accepted request, however many keys or packs it covers.
        QCOMPARE(auditRows(*gw), audits + (status == 200 ? qint64(1) : qint64(0)));
    }

    // An archived resource is not a key any more: the whole batch is refused.
    void categoryOfAnArchivedResourceIsRefused()
    {
        QCOMPARE(gw->post("/admin/resource/delete", Json{{"resource_id", "pk-moonlit-cg"}}, admin).status, 200);
        // Taken after the deletion, so that the archiving itself does not count as a change. The
        // batch also holds a valid key, whose packs must not move either.
        const QString before = catalogState(*gw);
        const Reply r = gw->post("/admin/resources/category",
                                 Json{{"category", "tech"}, {"resource_ids", {"res-starfall", "pk-moonlit-cg"}}}, admin);
        QCOMPARE(r.status, 400);
        QCOMPARE(catalogState(*gw), before);
    }
};

QTEST_GUILESS_MAIN(GatewayResourceAdminTest)
#include "gateway_resource_admin_test.moc"

// Storage behaviour on SQLite, and on PostgreSQL when KESTREL_TEST_PG_DSN
// names a throwaway database (scripts/pg_test_server.sh starts one). The
// PostgreSQL rows empty that database's public schema first.
#include "auth/backoff.h"
#include "auth/credentials.h"
#include "orders/order_payment.h"
#include "orders/order_placement.h"
#include "orders/refund_list.h"
#include "storage/migrations.h"
#include "storage/storage.h"
#include "time_util.h"

#include <QFile>
#include <QTemporaryDir>
#include <nlohmann/json.hpp>
#include <QTest>
#include <QTimeZone>
#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace kestrel::gw;
using Json = nlohmann::ordered_json;

// JSON values compare as their serialised text, which QTest can print.
#define JCOMPARE(actual, expected)                                                                                     \
    QCOMPARE(QString::fromStdString(Json(actual).dump()), QString::fromStdString(Json(expected).dump()))

// Each private slot runs once per backend row from initTestCase_data. Slots that need a database
// get their own through FRESH_STORAGE, so no rows carry over from one test to the next; dir and
// serial are the only state the slots share. Tests that do not depend on the backend skip
// themselves on the PostgreSQL row.
class GatewayStorageTest : public QObject {
    Q_OBJECT

private:
    // Holds the SQLite files of the whole run; QTemporaryDir deletes them when the test object
    // goes.
    QTemporaryDir dir;
    // Counts up and is never reset, so no two numbered SQLite files share a path. The migration
    // tests draw from it too: s1.sqlite from freshStorage may be followed by old2.sqlite.
    int serial = 0;

    // A fresh, migrated storage for the current data row's backend.
    std::unique_ptr<Storage> freshStorage()
    {
        // Reads the global data row, so this helper works only while a test function is running.
        QFETCH_GLOBAL(QString, backend);
        if (backend == QLatin1String("sqlite")) {
            auto s = std::make_unique<Storage>(
                DatabaseConfig::sqlite(dir.filePath(QStringLiteral("s%1.sqlite").arg(++serial))));
            // open() brings the schema up to date. The migration tests rely on this the other way
            // round: they build a Storage without calling open() so that they can stop at an older
            // step.
            s->open();
            return s;
        }
        const QString dsn = qEnvironmentVariable("KESTREL_TEST_PG_DSN");
        // Null tells FRESH_STORAGE to skip. The helper cannot skip by itself, because QSKIP
        // expands to a plain return, which would leave only this function and does not fit its
        // return type.
        if (dsn.isEmpty())
            return nullptr;
        QString error;
        const auto config = DatabaseConfig::postgres(dsn, &error);
        // A DSN that is set but cannot be parsed is a setup mistake, so the run aborts instead of
        // passing as a skipped backend.
        if (!config)
            qFatal("bad KESTREL_TEST_PG_DSN: %s", qPrintable(error));
        {
            // The wiping connection lives in its own block, so it is gone before the Storage below
            // opens its connection. CASCADE takes every table in the schema with it, which is why
            // the DSN must name a database whose contents may be lost.
            Database wipe(*config);
            wipe.exec(QStringLiteral("DROP SCHEMA public CASCADE"));
            wipe.exec(QStringLiteral("CREATE SCHEMA public"));
        }
        auto s = std::make_unique<Storage>(*config);
        s->open();
        return s;
    }

// A macro and not a function, because QSKIP has to return from the test slot itself. It declares
// var in the caller's scope and spans several statements, so it must stand alone at block level,
// never as the body of an unbraced if.
#define FRESH_STORAGE(var)                                                                                             \
    auto var = freshStorage();                                                                                         \
    if (!var)                                                                                                          \
        QSKIP("KESTREL_TEST_PG_DSN is not set (scripts/pg_test_server.sh starts a server)");

private slots:
    // Qt Test reads this as the global data table: every test slot runs for each row. A slot with
    // rows of its own is multiplied by it, so the five rows of connectionStrings make ten runs.
    void initTestCase_data()
    {
        QTest::addColumn<QString>("backend");
        QTest::newRow("sqlite") << QStringLiteral("sqlite");
        QTest::newRow("postgres") << QStringLiteral("postgres");
    }

    void migrationsRunOnce()
    {
        FRESH_STORAGE(s);
        // Takes the last list entry as the newest, so migrations() must stay in ascending version
        // order.
        const int latest = migrations().back().version;
        QCOMPARE(schemaVersion(s->database()), latest);
        QCOMPARE(migrate(s->database()), latest);  // a second run applies nothing
        // There is one row per applied step. A step recorded again by the second migrate() would
        // push the count above the length of the list.
        QSqlQuery q = s->database().exec(QStringLiteral("SELECT COUNT(*) FROM schema_migrations"));
        // A QSqlQuery starts before its first row, so value() is valid only after next() has
        // succeeded.
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toInt(), int(migrations().size()));
    }

    void packsRoundTrip()
    {
        FRESH_STORAGE(s);
        CatalogStore& c = s->catalog();
        // The pack below names its source only by the id "steam"; the display name checked later
        // as sourceName has to come from this row. The non-ASCII name also checks the text
        // encoding on the way in and out.
        c.upsertSource({QStringLiteral("steam"), QStringLiteral("Steam 平台"), 1});
        PackRecord p;
        p.id = QStringLiteral("p1");
        p.source = QStringLiteral("steam");
        // The quotes and the semicolon would end the statement early if the title were pasted into
        // the SQL text. Coming back unchanged shows that it travels as a value.
        p.title = QStringLiteral("标题 'quoted' \"text\"; DROP TABLE packs;--");
        p.priceCents = 1990;
        p.pinned = true;
        p.resourceId = QStringLiteral("r1");
        p.imageUrls = {QStringLiteral("/media/b.jpg"), QStringLiteral("https://x.example/a.jpg")};
        c.upsertPack(p);
        // The copy differs from p1 only in id, visibility and its empty gallery, so a difference
        // in listing is down to the published flag.
        PackRecord hidden = p;
        hidden.id = QStringLiteral("p2");
        hidden.published = false;
        hidden.imageUrls.clear();
        c.upsertPack(hidden);

        // Without an argument packs() lists published packs only; packs(true) further down adds
        // the hidden p2.
        const auto published = c.packs();
        QCOMPARE(published.size(), 1);
        const PackRecord& got = published.first();
        QCOMPARE(got.title, p.title);
        QCOMPARE(got.sourceName, QStringLiteral("Steam 平台"));
        QCOMPARE(got.priceCents, qint64(1990));
        // Only pinned was set above. The other two flags are true by the record's defaults, and
        // those must survive the round trip as well.
        QVERIFY(got.pinned && got.published && got.cardRedeem);
        QCOMPARE(got.resourceId, QStringLiteral("r1"));
        QVERIFY(got.parentId.isEmpty() && got.videoUrl.isEmpty());
        // List equality takes order into account, so the gallery has to come back in the order it
        // was given.
        QCOMPARE(got.imageUrls, p.imageUrls);
        QCOMPARE(c.packs(true).size(), 2);

        // Upsert replaces fields and gallery.
        p.imageUrls = {QStringLiteral("/media/c.jpg")};
        // Zero is a real price. It must replace 1990 and not be taken for a field left unset.
        p.priceCents = 0;
        // The gallery shrinks from two pictures to one here; an upsert that only added pictures
        // would leave three.
        c.upsertPack(p);
        QCOMPARE(c.pack(QStringLiteral("p1"))->imageUrls, p.imageUrls);
        QCOMPARE(c.pack(QStringLiteral("p1"))->priceCents, qint64(0));
        c.setPackPublished(QStringLiteral("p2"), true);
        QCOMPARE(c.packs().size(), 2);
    }

    void textsPlansAndReleases()
    {
        FRESH_STORAGE(s);
        CatalogStore& c = s->catalog();
        c.setText(QStringLiteral("a.b"), QStringLiteral("一"));
        // Writing the key again replaces the text, and an empty text is stored as such instead of
        // removing the key.
        c.setText(QStringLiteral("a.b"), QString());
        c.setText(QStringLiteral("c.d"), QStringLiteral("二"));
        // The default "missing" tells the two cases apart: a key that was dropped would give it
        // back, while a stored empty text gives an empty string.
        QCOMPARE(c.texts().value(QStringLiteral("a.b"), QStringLiteral("missing")), QString());
        c.removeText(QStringLiteral("c.d"));
        QCOMPARE(c.texts().size(), 1);

        // The late plan is stored before the early one, so plans() returning early first shows an
        // order of its own, not the order of insertion.
        PlanRecord late{QStringLiteral("late"), QStringLiteral("年卡"), false, 365, 19900, std::nullopt, {}, true, 20};
        PlanRecord early{QStringLiteral("early"), QStringLiteral("月卡"), false, 30, 2990, 3990, {}, true, 10};
        PlanRecord hidden{QStringLiteral("hidden"), QStringLiteral("内部"), true, 0, 1, std::nullopt, {}, false, 0};
        for (const auto& p : {late, early, hidden})
            c.upsertPlan(p);
        // The hidden plan appears only in plans(true), hence two entries here and three below.
        const auto plans = c.plans();
        QCOMPARE(plans.size(), 2);
        QCOMPARE(plans[0].id, QStringLiteral("early"));
        // A missing original price must stay distinct from a number: early keeps 3990, late stays
        // without a value.
        QVERIFY(plans[0].originalPriceCents == std::optional<qint64>(3990));
        QVERIFY(!plans[1].originalPriceCents);
        QCOMPARE(c.plans(true).size(), 3);

        QVERIFY(!c.latestRelease(QStringLiteral("windows")));
        // No platform is set on the record, yet it is looked up as "windows" below, so the test
        // relies on that being the default.
        ReleaseRecord r;
        r.version = QStringLiteral("1.0.0");
        c.publishRelease(r);
        r.version = QStringLiteral("1.0.1");
        r.mandatory = true;
        c.publishRelease(r);
        QCOMPARE(c.latestRelease(QStringLiteral("windows"))->version, QStringLiteral("1.0.1"));
        QVERIFY(c.latestRelease(QStringLiteral("windows"))->mandatory);
        QVERIFY(!c.latestRelease(QStringLiteral("android")));
        // Withdrawing leaves the platform with no current release at all; 1.0.0 does not step back
        // in for 1.0.1.
        c.withdrawRelease(QStringLiteral("windows"));
        QVERIFY(!c.latestRelease(QStringLiteral("windows")));
    }

    // A station from before release history keeps its release, and the
    // newest publication is the current one afterwards.
    void releaseHistoryMigrationKeepsTheRelease()
    {
        FRESH_STORAGE(s);
        Database& db = s->database();
        // Back to the schema before administrators: drop everything, apply steps 1-5.
        if (db.isPostgres()) {
            db.exec(QStringLiteral("DROP SCHEMA public CASCADE"));
            db.exec(QStringLiteral("CREATE SCHEMA public"));
        } else {
            // Destroys the Storage that db refers to, so db must not be used on SQLite after this.
            // The reference is taken again as old from the replacement.
            s.reset();
            const QString file = dir.filePath(QStringLiteral("old%1.sqlite").arg(++serial));
            // Left unopened on purpose: open() would apply the whole list, and the table under
            // test must still have its older shape.
            s = std::make_unique<Storage>(DatabaseConfig::sqlite(file));
        }
        Database& old = s->database();
        // The returned version is dropped; the call is made for its effect on the database, ahead
        // of the loop that writes to schema_migrations.
        schemaVersion(old);
        for (const Migration& step : migrations()) {
            // Stopping at the first later step works because the list is in ascending order. Steps
            // 1 to 5 are applied and the rest are left for migrate() below.
            if (step.version > 5)
                break;
            // A step has statements shared by both backends and a list for each one. The shared
            // ones run first.
            for (const QString& sql : step.statements)
                old.exec(sql);
            for (const QString& sql : old.isPostgres() ? step.postgresStatements : step.sqliteStatements)
                old.exec(sql);
            // Marks the step as applied. Without these rows migrate() would take the database for
            // an empty one and run steps 1 to 5 again over existing tables.
            old.exec(QStringLiteral("INSERT INTO schema_migrations (version, applied_at) VALUES (?, ?)"),
                     {step.version, nowIsoUtc()});
        }
        // Raw SQL writes the row in the shape the old table has; the store's methods are written
        // for the latest schema.
        old.exec(QStringLiteral("INSERT INTO releases (platform, version, release_url, notes, sha256, mandatory,"
                                " published_at) VALUES ('windows', '0.10.49', 'https://a.example/k.exe', '', '', 0,"
                                " '2026-01-01T00:00:00Z')"));
        // migrate() returns the version it reached, here after upgrading a database that already
        // holds data.
        QCOMPARE(migrate(old), migrations().back().version);
        CatalogStore& c = s->catalog();
        QCOMPARE(c.latestRelease(QStringLiteral("windows"))->version, QStringLiteral("0.10.49"));
        ReleaseRecord r;
        r.version = QStringLiteral("0.10.50");
        r.publishedBy = QStringLiteral("a_1");
        c.publishRelease(r);
        QCOMPARE(c.latestRelease(QStringLiteral("windows"))->version, QStringLiteral("0.10.50"));
        // History runs newest first, so the new release is at index 0 and the migrated one at
        // index 1. The limit of 10 is well above the two rows expected.
        const auto history = c.releaseHistory(QStringLiteral("windows"), 10);
        QCOMPARE(history.size(), 2);
        QCOMPARE(history[1].version, QStringLiteral("0.10.49"));
        QCOMPARE(history[0].publishedBy, QStringLiteral("a_1"));
    }

    // Pictures stored in the message rows before they had a table of their
    // own move there; packs and sources made before archiving stay live.
    void archiveAndPictureMigrationKeepsTheData()
    {
        FRESH_STORAGE(s);
        Database& db = s->database();
        if (db.isPostgres()) {
            db.exec(QStringLiteral("DROP SCHEMA public CASCADE"));
            db.exec(QStringLiteral("CREATE SCHEMA public"));
        } else {
            // This frees the object db refers to; from here on only old, taken from the
            // replacement, is valid on SQLite.
            s.reset();
            s = std::make_unique<Storage>(DatabaseConfig::sqlite(dir.filePath(QStringLiteral("old%1.sqlite").arg(++serial))));
        }
        Database& old = s->database();
        schemaVersion(old);
        for (const Migration& step : migrations()) {
            // Applies steps 1 to 6 by hand, so pictures still sit in the message rows and
            // archiving does not exist yet when the sample data goes in.
            if (step.version > 6)
                break;
            for (const QString& sql : step.statements)
                old.exec(sql);
            for (const QString& sql : old.isPostgres() ? step.postgresStatements : step.sqliteStatements)
                old.exec(sql);
            old.exec(QStringLiteral("INSERT INTO schema_migrations (version, applied_at) VALUES (?, ?)"),
                     {step.version, nowIsoUtc()});
        }
        const QString at = QStringLiteral("2026-01-01T00:00:00Z");
        // The rows go in parent first: source before pack, user before ticket, ticket before
        // message.
        old.exec(QStringLiteral("INSERT INTO sources (id, name) VALUES ('s1', 'S')"));
        old.exec(QStringLiteral("INSERT INTO packs (id, source_id, created_at, updated_at) VALUES ('p1', 's1', ?, ?)"),
                 {at, at});
        // The phone is NULL on purpose; the board check at the end depends on it.
        old.exec(QStringLiteral("INSERT INTO users (id, username, username_key, password_hash, phone, created_at)"
                                " VALUES ('u1', 'Old_User', 'old_user', 'h', NULL, ?)"),
                 {at});
        old.exec(QStringLiteral("INSERT INTO tickets (id, user_id, subject, detail, state, created_at)"
                                " VALUES ('TK1', 'u1', 's', 'd', '待处理', ?)"),
                 {at});
        // Covers both shapes of the old column: message 1 carries a picture, message 2 an empty
        // string, which must end up as no picture instead of an empty one.
        old.exec(QStringLiteral("INSERT INTO ticket_messages (ticket_id, seq, author_type, body, image_data, created_at)"
                                " VALUES ('TK1', 1, 'user', 'd', 'aGk=', ?), ('TK1', 2, 'admin', 'ok', '', ?)"),
                 {at, at});
        QCOMPARE(migrate(old), migrations().back().version);

        // The default lists leave archived rows out, so finding the pack and the source here shows
        // that the migration did not mark them archived.
        QCOMPARE(s->catalog().packs().size(), 1);
        QCOMPARE(s->catalog().sources().size(), 1);
        TicketStore& t = s->tickets();
        const auto mine = t.ticketsOf(QStringLiteral("u1"));
        QCOMPARE(mine.size(), 1);
        QVERIFY(mine[0].messages[0].hasImage);
        QVERIFY(!mine[0].messages[1].hasImage);
        // pictureOf counts messages from 0 while the stored seq starts at 1, so the picture of seq
        // 1 is asked for as index 0.
        QCOMPARE(t.pictureOf(QStringLiteral("u1"), QStringLiteral("TK1"), 0), std::optional<QString>(QStringLiteral("aGk=")));
        QCOMPARE(t.pictureOf(QStringLiteral("u1"), QStringLiteral("TK1"), 1), std::nullopt);
        // The old column still exists but must be NULL throughout. The empty string of message 2
        // would be counted here too if it were left behind.
        QSqlQuery left = old.exec(QStringLiteral("SELECT COUNT(*) FROM ticket_messages WHERE image_data IS NOT NULL"));
        QVERIFY(left.next());
        QCOMPARE(left.value(0).toInt(), 0);
        const auto one = t.boardTicket(QStringLiteral("TK1"));
        QVERIFY(one);
        // The user has no phone number, so the board shows the username in its place, in its
        // original spelling.
        QCOMPARE(one->phone, QStringLiteral("Old_User"));
        QCOMPARE(one->messages[0].imageData, QStringLiteral("aGk="));
        QVERIFY(one->messages[1].imageData.isEmpty());
    }

    // The board's order and cursor on every backend: open first, newest
    // first, ties by id; a page boundary inside a tie loses nothing.
    void ticketBoardPages()
    {
        FRESH_STORAGE(s);
        // createUser returns an empty optional when the name is taken. Dereferencing at once is
        // fine here because the database is new.
        const QString user = *s->users().createUser(QStringLiteral("board_user"), QStringLiteral("h"));
        TicketStore& t = s->tickets();
        QStringList ids;
        for (int i = 0; i < 7; ++i)
            ids << t.createTicket(user, QStringLiteral("s%1").arg(i), QStringLiteral("d"));
        // Three in one second, two answered.
        const QStringList times = {QStringLiteral("2026-01-03T00:00:00Z"), QStringLiteral("2026-01-02T00:00:00Z"),
                                   QStringLiteral("2026-01-02T00:00:00Z"), QStringLiteral("2026-01-02T00:00:00Z"),
                                   QStringLiteral("2026-01-01T00:00:00Z"), QStringLiteral("2026-01-05T00:00:00Z"),
                                   QStringLiteral("2026-01-04T00:00:00Z")};
        // createTicket takes no time argument, so the times are written over afterwards. Tickets
        // 1, 2 and 3 now share one second.
        for (int i = 0; i < 7; ++i)
            s->database().exec(QStringLiteral("UPDATE tickets SET created_at = ? WHERE id = ?"), {times[i], ids[i]});
        // The two answered tickets have the newest times of all, 5 and 4 January, yet must come
        // last: the state is compared before the time.
        t.setTicketState(ids[5], kTicketAnswered);
        t.setTicketState(ids[6], kTicketAnswered);
        QStringList tie = {ids[1], ids[2], ids[3]};
        // Ids are not known in advance, so the tie is sorted here. Within one second the larger id
        // comes first.
        std::sort(tie.begin(), tie.end(), std::greater<>());
        const QStringList expected = QStringList{ids[0]} + tie + QStringList{ids[4], ids[5], ids[6]};
        // A limit of 1 cuts after each ticket. With 2 the first page ends after one tied ticket,
        // with 3 after two, so both cuts fall inside the tie. 7 fits the list exactly and 8
        // exceeds it.
        for (int limit : {1, 2, 3, 7, 8}) {
            QStringList seen;
            std::optional<TicketCursor> after;
            // The cap ends the loop if the cursor stops advancing; the comparison with expected
            // then fails instead of the test hanging. The longest proper walk, at limit 1, needs
            // seven pages plus at most an empty one.
            for (int pages = 0; pages < 10; ++pages) {
                const TicketBoardPage page = t.board(limit, after);
                // The count covers the whole board, not the page: seven tickets less two answered
                // is 5, whatever the limit.
                QCOMPARE(page.openCount, qint64(5));
                for (const TicketRecord& r : page.tickets)
                    seen << r.id;
                if (!page.next)
                    break;
                // The cursor goes through its text form on each page, so the walk also shows that
                // encoding loses nothing of the position.
                after = TicketCursor::decoded(page.next->encoded());
                QVERIFY(after);
            }
            QCOMPARE(seen, expected);
        }
    }

    // The console's catalogue changes on every backend: keys, all-or-nothing
    // categories, archiving and a source that comes back; each with its audit row.
    void catalogueAdministration()
    {
        FRESH_STORAGE(s);
        CatalogStore& c = s->catalog();
        c.upsertSource({QStringLiteral("a"), QStringLiteral("A"), 10});
        c.upsertSource({QStringLiteral("b"), QStringLiteral("B"), 20});
        // Leaves every other field at its default. An empty resource, as for p3, means that the
        // pack is addressed by its own id.
        auto pack = [&](const char* id, const char* source, const char* resource) {
            PackRecord p;
            p.id = QString::fromLatin1(id);
            p.source = QString::fromLatin1(source);
            p.resourceId = QString::fromLatin1(resource);
            c.upsertPack(p);
        };
        pack("p1", "a", "r1");
        pack("p2", "b", "r1");
        pack("p3", "a", "");
        // One entry is reused for all the changes below, so the audit check at the end can only
        // count rows, not tell them apart.
        AuditEntry audit;
        audit.action = QStringLiteral("test");
        audit.atMs = 1;

        // Two packs of different sources share r1, so one resource key stands for both.
        QCOMPARE(c.resourcePacks(QStringLiteral("r1")), (QStringList{QStringLiteral("p1"), QStringLiteral("p2")}));
        QCOMPARE(c.resourcePacks(QStringLiteral("p3")), QStringList{QStringLiteral("p3")});
        QVERIFY(c.resourcePacks(QStringLiteral("nothing")).isEmpty());

        // This call takes pack ids, not resource keys: p2 is pinned while p1 stays unpinned,
        // although both belong to r1.
        c.setPackStates({QStringLiteral("p2")}, std::nullopt, true, audit);
        QVERIFY(c.pack(QStringLiteral("p2"))->pinned && !c.pack(QStringLiteral("p1"))->pinned);
        // Returns the key that matched nothing, or no value on success. The valid r1 comes first
        // in the list, so p1 still being uncategorized afterwards shows that nothing was applied
        // in part.
        QCOMPARE(c.setCategory({QStringLiteral("r1"), QStringLiteral("nothing")}, QStringLiteral("cg"), audit),
                 std::optional<QString>(QStringLiteral("nothing")));
        QCOMPARE(c.pack(QStringLiteral("p1"))->category, QStringLiteral("uncategorized"));
        QCOMPARE(c.setCategory({QStringLiteral("r1"), QStringLiteral("p3")}, QStringLiteral("cg"), audit), std::nullopt);
        QCOMPARE(c.pack(QStringLiteral("p3"))->category, QStringLiteral("cg"));

        // The result says whether the source is newly there: false for renaming the live "a", true
        // for "new", and true again further down when the archived "a" returns.
        QVERIFY(!c.saveSource(QStringLiteral("a"), QStringLiteral("A2"), audit));
        QVERIFY(c.saveSource(QStringLiteral("new"), QStringLiteral("N"), audit));
        // A new source is placed after the existing ones, which hold positions 10 and 20.
        QCOMPARE(c.sources().last().id, QStringLiteral("new"));
        // Returns how many packs were archived along with the source: p1 and p3. The second call
        // finds no live source and gives no value, not zero.
        QCOMPARE(c.archiveSource(QStringLiteral("a"), audit), std::optional<int>(2));
        QCOMPARE(c.archiveSource(QStringLiteral("a"), audit), std::nullopt);
        // Even packs(true), which includes unpublished packs, leaves archived ones out, so only p2
        // remains. Looking up p1 by id still finds it.
        QCOMPARE(c.packs(true).size(), 1);
        QVERIFY(c.pack(QStringLiteral("p1"))->archived);
        QCOMPARE(c.resourcePacks(QStringLiteral("r1")), QStringList{QStringLiteral("p2")});
        QVERIFY(c.saveSource(QStringLiteral("a"), QStringLiteral("A3"), audit));  // back, without its packs
        QCOMPARE(c.sources().size(), 3);
        QCOMPARE(c.packs(true).size(), 1);
        c.archivePacks({QStringLiteral("p2")}, audit);
        QVERIFY(c.packs(true).isEmpty());
        // One row per change that happened; the refused category change wrote none.
        QCOMPARE(s->admins().auditCount(), 7);
    }

    void administratorsTokensAndAudit()
    {
        FRESH_STORAGE(s);
        AdminStore& admins = s->admins();
        QVERIFY(!admins.anyAdmin());
        // Stands for a setup key waiting to be used; bootstrapFirst must remove it once the first
        // administrator exists.
        s->settings().setSetting(QStringLiteral("admin_setup_key_hash"), QStringLiteral("h"));
        AuditEntry audit;
        audit.action = QStringLiteral("admin.bootstrap");
        audit.address = QStringLiteral("127.0.0.1");
        audit.atMs = 1000;
        // Creates the administrator, starts token t1 lasting until 5000 and writes the audit row
        // in one call.
        const auto first = admins.bootstrapFirst(QStringLiteral("Ops_Admin"), QStringLiteral("hash"),
                                                 QStringLiteral("t1"), 5000, audit);
        QVERIFY(first);
        QVERIFY(!s->settings().setting(QStringLiteral("admin_setup_key_hash")));
        // Both the name and the token are new, so the refusal can only come from an administrator
        // already being there.
        QVERIFY(!admins.bootstrapFirst(QStringLiteral("second"), QStringLiteral("hash"), QStringLiteral("t2"), 5000,
                                       audit));
        QVERIFY(!admins.createAdmin(QStringLiteral("ops_admin"), QStringLiteral("x")));  // names ignore case
        // The lookup ignores case, but the spelling given at creation is kept, as the next check
        // shows.
        QCOMPARE(admins.adminByName(QStringLiteral("OPS_ADMIN"))->id, *first);

        // The expiry time itself no longer counts as valid: with 5000 as the end, 4999 is accepted
        // and 5000 is not.
        QCOMPARE(admins.adminForToken(QStringLiteral("t1"), 4999)->username, QStringLiteral("Ops_Admin"));
        QVERIFY(!admins.adminForToken(QStringLiteral("t1"), 5000));  // expired
        audit.action = QStringLiteral("admin.login");
        // Two tokens for the same administrator, so that revoking one can be seen to leave the
        // other working.
        admins.startToken(*first, QStringLiteral("t3"), 6000, 9000, audit);
        admins.startToken(*first, QStringLiteral("t4"), 6000, 9000, audit);
        QVERIFY(admins.adminForToken(QStringLiteral("t3"), 7000));
        QVERIFY(admins.revokeToken(QStringLiteral("t3")));
        QVERIFY(!admins.adminForToken(QStringLiteral("t3"), 7000));
        QVERIFY(admins.adminForToken(QStringLiteral("t4"), 7000));  // another token stays
        // Counts only t4: t3 was revoked above, and t1, which ran out at 5000, is not counted.
        QCOMPARE(admins.revokeTokensOf(QStringLiteral("ops_admin")), 1);
        QVERIFY(!admins.adminForToken(QStringLiteral("t4"), 7000));

        // The limit keeps the newest rows, but they are returned oldest first. Of bootstrap,
        // login, login this gives the two logins, while a limit of 10 starts with the bootstrap.
        // All three were passed with atMs 1000, so the order cannot rest on the time.
        const auto log = admins.auditLog(2);
        QCOMPARE(log.size(), 2);
        QCOMPARE(admins.auditCount(), 3);
        QCOMPARE(log[0].action, QStringLiteral("admin.login"));
        QCOMPARE(admins.auditLog(10).first().action, QStringLiteral("admin.bootstrap"));
        // The entry was passed in without a name; the store fills in the administrator it has just
        // created.
        QCOMPARE(admins.auditLog(10).first().adminName, QStringLiteral("Ops_Admin"));
    }

    void usersAndSessions()
    {
        FRESH_STORAGE(s);
        UserStore& u = s->users();
        SessionStore& sessions = s->sessions();
        const auto id = u.createUser(QStringLiteral("Alice_1"), QStringLiteral("hash"));
        QVERIFY(id);
        QVERIFY(!u.createUser(QStringLiteral("alice_1"), QStringLiteral("hash")));
        QCOMPARE(u.userByName(QStringLiteral("ALICE_1"))->username, QStringLiteral("Alice_1"));

        // The last argument decides about the user's other sessions. With false h1 and h2 live
        // side by side; with true, as for h3, the earlier ones end.
        sessions.startSession(*id, QStringLiteral("h1"), QStringLiteral("dev"), false);
        sessions.startSession(*id, QStringLiteral("h2"), QStringLiteral("dev"), false);
        QVERIFY(sessions.userIdForTokenHash(QStringLiteral("h1")) == id);
        sessions.startSession(*id, QStringLiteral("h3"), QStringLiteral("dev"), true);
        QVERIFY(!sessions.userIdForTokenHash(QStringLiteral("h1")));
        QVERIFY(!sessions.userIdForTokenHash(QStringLiteral("h2")));
        QVERIFY(sessions.userIdForTokenHash(QStringLiteral("h3")) == id);
        // True only if there was a session to end, so the same call a second time returns false.
        QVERIFY(sessions.revokeTokenHash(QStringLiteral("h3")));
        QVERIFY(!sessions.revokeTokenHash(QStringLiteral("h3")));
        QVERIFY(!sessions.userIdForTokenHash(QStringLiteral("h3")));

        const QDateTime until(QDate(2099, 12, 31), QTime(23, 59, 59), QTimeZone::utc());
        QVERIFY(u.setMemberUntil(QStringLiteral("alice_1"), until));
        QVERIFY(u.userById(*id)->memberUntil == std::optional<QDateTime>(until));
        QVERIFY(u.grantPack(QStringLiteral("Alice_1"), QStringLiteral("p1")));
        // Granting a pack twice succeeds both times but leaves one entry in the owned list.
        QVERIFY(u.grantPack(QStringLiteral("Alice_1"), QStringLiteral("p1")));
        QCOMPARE(u.ownedPackIds(*id), QStringList{QStringLiteral("p1")});
    }

    void historyAndTickets()
    {
        FRESH_STORAGE(s);
        const QString id = *s->users().createUser(QStringLiteral("bob_1"), QStringLiteral("hash"));
        AccountRecord order;
        order.type = QStringLiteral("order");
        order.status = QStringLiteral("pending");
        order.amountCents = 990;
        // Id and creation time are left empty in the record and are filled in on storing. The
        // unset months must come back without a value, not as zero.
        s->history().addAccountRecord(id, order);
        const auto items = s->history().accountHistory(id);
        QCOMPARE(items.size(), 1);
        QVERIFY(items[0].amountCents == std::optional<qint64>(990));
        QVERIFY(!items[0].months);
        QVERIFY(!items[0].id.isEmpty() && !items[0].createdAt.isEmpty());

        TicketStore& t = s->tickets();
        const QString first =
            t.createTicket(id, QStringLiteral("主题"), QStringLiteral("描述"), QStringLiteral("aGk="));
        t.addTicketMessage(first, QStringLiteral("admin"), QStringLiteral("好的"));
        const auto tickets = t.ticketsOf(id);
        QCOMPARE(tickets.size(), 1);
        QCOMPARE(tickets[0].id, first);
        QCOMPARE(tickets[0].messages.size(), 2);
        QVERIFY(tickets[0].messages[0].hasImage);
        QVERIFY(!tickets[0].messages[1].hasImage);
        QCOMPARE(t.pictureOf(id, first, 0), std::optional<QString>(QStringLiteral("aGk=")));
        // A message without a picture, an index past the last message and another user's ticket
        // all give the same empty result, so a caller cannot tell them apart.
        QCOMPARE(t.pictureOf(id, first, 1), std::nullopt);
        QCOMPARE(t.pictureOf(id, first, 2), std::nullopt);
        QCOMPARE(t.pictureOf(QStringLiteral("someone else"), first, 0), std::nullopt);
        QCOMPARE(tickets[0].messages[1].authorType, QStringLiteral("admin"));

        // A ticket whose first message cannot be stored is not stored either.
        s->database().exec(QStringLiteral("ALTER TABLE ticket_messages RENAME TO ticket_messages_away"));
        QVERIFY_THROWS_EXCEPTION(StorageError, t.createTicket(id, QStringLiteral("半张"), QStringLiteral("描述")));
        s->database().exec(QStringLiteral("ALTER TABLE ticket_messages_away RENAME TO ticket_messages"));
        QCOMPARE(t.ticketsOf(id).size(), 1);
        // The failed ticket must not count as opened either; only the first one does.
        QCOMPARE(t.openedSince(id, QStringLiteral("1970-01-01T00:00:00Z")), 1);
    }

    // Placing and paying from several connections at once, as several
    // workers or gateway processes do: one order per thing, one grant.
    void ordersPlacedAndPaidOnceUnderRaces()
    {
        FRESH_STORAGE(s);
        const QString user = *s->users().createUser(QStringLiteral("racer_1"), QStringLiteral("hash"));
        // One fixed time is handed to every call, so the paid time in the refund line can be
        // compared exactly.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // Only the price varies. The same pack at the same price should lead to the same pending
        // order, a different price to a new one.
        auto packOrder = [&](qint64 cents) {
            OrderRecord o;
            o.userId = user;
            o.kind = QStringLiteral("pack");
            o.packId = QStringLiteral("p1");
            o.title = QStringLiteral("一号");
            o.amountCents = cents;
            return o;
        };
        // Runs `work` on `n` threads at once; what each returned, or "error".
        auto race = [](int n, const std::function<QString()>& work) {
            // Sized before the threads start, so each of them writes its own element and none
            // makes the list grow.
            QStringList results(n);
            std::vector<std::thread> threads;
            for (int i = 0; i < n; ++i)
                threads.emplace_back([&, i] {
                    // An exception leaving a thread function would end the process, so it is
                    // turned into text that the checks then report.
                    try {
                        results[i] = work();
                    } catch (const std::exception& e) {
                        results[i] = QStringLiteral("error: ") + QString::fromUtf8(e.what());
                    }
                });
            // The threads hold references to results and work, so they must be finished before
            // this returns.
            for (std::thread& t : threads)
                t.join();
            return results;
        };

        const QStringList placed = race(4, [&] { return placeOrder(*s, packOrder(4990), now, 30).order.id; });
        // Counting alone is not enough: four identical error texts would also give 4. The prefix
        // shows that the shared value is an order number.
        QVERIFY2(placed.count(placed[0]) == 4 && placed[0].startsWith(QStringLiteral("KS")),
                 qPrintable(placed.join(',')));
        QVERIFY(placeOrder(*s, packOrder(4990), now, 30).reused);
        const QString dearer = placeOrder(*s, packOrder(5990), now, 30).order.id;
        QVERIFY(dearer != placed[0]);
        // Two orders exist by now, at 4990 and 5990. The last argument is the limit, so with 2 a
        // third new order is refused, while the 30 used elsewhere leaves room.
        QVERIFY(placeOrder(*s, packOrder(100), now, 2).rateLimited);

        const QStringList ids = {placed[0], dearer};
        // Hands each thread a different order id; it is changed only under pick while the threads
        // run.
        int next = 0;
        std::mutex pick;
        const QStringList paid = race(2, [&] {
            QString id;
            {
                std::lock_guard lock(pick);
                id = ids[next++];
            }
            const PaymentResult r = applyOrderPayment(*s, id, QStringLiteral("T-") + id, now);
            return QString::number(int(r.outcome)) + (r.refundDue ? QStringLiteral(" refund") : QString());
        });
        // count() compares whole strings, so "0" does not match "0 refund". Both payments are
        // accepted, but only one grants the pack; the other is flagged for refund.
        QCOMPARE(paid.count(QStringLiteral("0")), 1);
        QCOMPARE(paid.count(QStringLiteral("0 refund")), 1);
        QCOMPARE(s->users().ownedPackIds(user), QStringList{QStringLiteral("p1")});
        const QList<RefundDue> refunds = s->orders().refundsDue();
        QCOMPARE(refunds.size(), 1);
        QCOMPARE(refunds[0].username, QStringLiteral("racer_1"));
        QVERIFY(refunds[0].order.refundDue && refunds[0].order.status == QLatin1String("paid"));
        // Which order ends up due for refund depends on the thread that was second, so the
        // expected amount is chosen by id. Cents are printed with two decimals: 5990 becomes
        // 59.90.
        QCOMPARE(refundLine(refunds[0]),
                 refunds[0].order.id + QStringLiteral("\tracer_1\tpack:p1\t") +
                     (refunds[0].order.id == dearer ? QStringLiteral("59.90") : QStringLiteral("49.90")) +
                     QLatin1Char('\t') + isoUtc(now));
        // A replay reports the flag again and changes nothing.
        const PaymentResult replay = applyOrderPayment(*s, refunds[0].order.id, QStringLiteral("T"), now);
        QVERIFY(replay.outcome == PaymentOutcome::AlreadyPaid && replay.refundDue);
        QCOMPARE(s->orders().refundsDue().size(), 1);

        // A month and the permanent plan paid at once: whichever comes
        // second, the user ends permanent.
        auto planOrder = [&](const QString& plan, bool permanent) {
            OrderRecord o;
            o.userId = user;
            o.kind = QStringLiteral("membership");
            o.planId = plan;
            o.title = plan;
            o.amountCents = permanent ? 29900 : 2990;
            o.durationDays = permanent ? 0 : 30;
            o.permanent = permanent;
            return placeOrder(*s, o, now, 30).order.id;
        };
        // Both orders are placed one after the other before the race, so only the payments
        // compete.
        const QStringList plans = {planOrder(QStringLiteral("plan-month"), false),
                                   planOrder(QStringLiteral("plan-forever"), true)};
        next = 0;
        const QStringList terms = race(2, [&] {
            QString id;
            {
                std::lock_guard lock(pick);
                id = plans[next++];
            }
            return QString::number(int(applyOrderPayment(*s, id, QStringLiteral("T-") + id, now).outcome));
        });
        QCOMPARE(terms, QStringList({QStringLiteral("0"), QStringLiteral("0")}));
        // Permanent membership is held as this fixed date. A month applied second must neither add
        // 30 days to it nor replace it with a nearer end.
        QCOMPARE(isoUtc(*s->users().userById(user)->memberUntil), QStringLiteral("2099-12-31T23:59:59Z"));
    }

    // Back-off by name: free attempts, then refusals until the delay has run,
    // the window forgetting old streaks, and parallel claims counted one by one.
    void signInBackoff()
    {
        FRESH_STORAGE(s);
        LoginFailureStore& f = s->loginFailures();
        const QString key = QStringLiteral("bob_1");
        // The clock is passed in as milliseconds, so the test steps through the delays without
        // sleeping.
        qint64 now = 1'700'000'000'000;
        for (int i = 0; i < LoginBackoff::kFreeAttempts; ++i)
            QVERIFY(f.claimAttempt(key, now).allowed);
        const AttemptVerdict refused = f.claimAttempt(key, now + 100);
        QVERIFY(!refused.allowed);
        // The wait runs from the last counted attempt, so after 100 ms the first delay less 100
        // remains.
        QCOMPARE(refused.retryAfterMs, LoginBackoff::kFirstDelay.count() - 100);
        QCOMPARE(f.recentFailures(key, now), LoginBackoff::kFreeAttempts);  // a refusal is not an attempt
        // Moves to the exact moment the delay ends, which already counts as waited long enough.
        now += LoginBackoff::kFirstDelay.count();
        QVERIFY(f.claimAttempt(key, now).allowed);
        // One failure past the free ones doubles the delay; 1 ms of it has gone by.
        QCOMPARE(f.claimAttempt(key, now + 1).retryAfterMs, 2 * LoginBackoff::kFirstDelay.count() - 1);
        // Takes back one claimed attempt, so the count drops from one above the free number to the
        // free number.
        f.unclaimAttempt(key);
        QCOMPARE(f.recentFailures(key, now), LoginBackoff::kFreeAttempts);

        // After the window the streak starts over, and pruning forgets it.
        const qint64 later = now + std::chrono::duration_cast<std::chrono::milliseconds>(LoginBackoff::kWindow).count();
        QCOMPARE(f.recentFailures(key, later), 0);
        // A second name with a current attempt, so that prune() has one entry to drop and one to
        // keep.
        QVERIFY(f.claimAttempt(QStringLiteral("other"), later).allowed);
        QCOMPARE(f.prune(later), 1);
        QCOMPARE(f.recentFailures(QStringLiteral("other"), later), 1);
        f.clear(QStringLiteral("other"));
        QCOMPARE(f.recentFailures(QStringLiteral("other"), later), 0);
    }

    void catalogueChangesBumpTheirVersion()
    {
        FRESH_STORAGE(s);
        CatalogStore& c = s->catalog();
        auto versions = c.dataVersions();
        QCOMPARE(versions.size(), 3);
        c.upsertSource({QStringLiteral("steam"), QStringLiteral("Steam"), 1});
        PackRecord p;
        p.id = QStringLiteral("p1");
        p.source = QStringLiteral("steam");
        c.upsertPack(p);
        auto after = c.dataVersions();
        // Compared with greater-than because one change may raise the counter by more than one.
        // The texts counter, which these writes do not concern, must stand still.
        QVERIFY(after.value(QStringLiteral("catalog")) > versions.value(QStringLiteral("catalog")));
        QCOMPARE(after.value(QStringLiteral("texts")), versions.value(QStringLiteral("texts")));
        // Plain SQL counts as well: the triggers live in the database.
        versions = after;
        // The update and the delete may match no rows; the insert is the one certain to change
        // something, and so to raise the counter.
        s->database().exec(QStringLiteral("UPDATE site_texts SET text_value = 'x'"));
        s->database().exec(QStringLiteral("INSERT INTO site_texts (text_key, text_value) VALUES ('k', 'v')"));
        s->database().exec(QStringLiteral("DELETE FROM pack_images"));
        after = c.dataVersions();
        QVERIFY(after.value(QStringLiteral("texts")) > versions.value(QStringLiteral("texts")));
        c.upsertPlan({QStringLiteral("m"), QStringLiteral("月卡"), false, 30, 100, std::nullopt, {}, true, 1});
        QVERIFY(c.dataVersions().value(QStringLiteral("plans")) > versions.value(QStringLiteral("plans")));
    }

    void sqliteFileIsPrivate()
    {
        QFETCH_GLOBAL(QString, backend);
        if (backend != QLatin1String("sqlite"))
            QSKIP("a file only on SQLite");
        const QString path = dir.filePath(QStringLiteral("private.sqlite"));
        {
            // The files are checked while the storage is open, since SQLite normally deletes the
            // -wal file when the last connection closes.
            Storage s(DatabaseConfig::sqlite(path));
            s.open();
            // A write, so that the write-ahead log has a reason to exist.
            s.settings().setSetting(QStringLiteral("k"), QStringLiteral("v"));
            for (const QString& file : {path, path + QStringLiteral("-wal")}) {
                if (!QFile::exists(file))
                    continue;
                const auto perms = QFile::permissions(file);
                // Masks the read and write bits of group and others; the owner's own bits are not
                // looked at.
                QVERIFY2(!(perms & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther)),
                         qPrintable(file));
            }
        }
    }

    void connectionStrings_data()
    {
        QTest::addColumn<QString>("dsn");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<int>("port");
        QTest::newRow("full") << "host=127.0.0.1 port=5433 dbname=kestrel user=postgres password=pw" << true << 5433;
        // Only dbname is required; a port left out becomes 5432.
        QTest::newRow("defaults") << "dbname=kestrel" << true << 5432;
        // In the rows marked invalid the port of 0 is a filler that the test does not compare.
        QTest::newRow("no dbname") << "host=127.0.0.1" << false << 0;
        QTest::newRow("bad port") << "dbname=k port=abc" << false << 0;
        QTest::newRow("no equals") << "dbname=k junk" << false << 0;
    }

    void connectionStrings()
    {
        QFETCH_GLOBAL(QString, backend);
        if (backend != QLatin1String("sqlite"))
            QSKIP("independent of the backend");
        QFETCH(QString, dsn);
        QFETCH(bool, valid);
        QFETCH(int, port);
        QString error;
        const auto c = DatabaseConfig::postgres(dsn, &error);
        QCOMPARE(c.has_value(), valid);
        if (valid)
            QCOMPARE(c->port, port);
        else
            QVERIFY(!error.isEmpty() && !error.contains(QLatin1String("pw")));
    }

    void passwordHashesAndTokens()
    {
        QFETCH_GLOBAL(QString, backend);
        if (backend != QLatin1String("sqlite"))
            QSKIP("independent of the backend");
        const QString hash = hashPassword(QStringLiteral("secret12"));
        QVERIFY(hash.startsWith(QLatin1String("$argon2id$")));
        // The encoded hash carries its own cost settings, here 65536 KiB of memory and two passes,
        // so verification needs nothing beyond the stored string.
        QVERIFY(hash.contains(QLatin1String("m=65536,t=2")));
        QVERIFY(verifyPassword(hash, QStringLiteral("secret12")));
        QVERIFY(!verifyPassword(hash, QStringLiteral("secret13")));
        // An account with no stored hash must match no password.
        QVERIFY(!verifyPassword(QString(), QStringLiteral("secret12")));
        QVERIFY(newAccessToken() != newAccessToken());
        QCOMPARE(tokenHash(QStringLiteral("abc")).size(), 64);
        // The scheme is matched without regard to case and spaces around the token are dropped.
        // Any other scheme yields an empty string.
        QCOMPARE(bearerToken("bearer  tok "), QStringLiteral("tok"));
        QCOMPARE(bearerToken("Basic tok"), QString());
    }
};

// Runs the slots under a QCoreApplication, so no display is needed. The .moc include after it is
// required because a class with Q_OBJECT is defined in a .cpp file.
QTEST_GUILESS_MAIN(GatewayStorageTest)
#include "gateway_storage_test.moc"

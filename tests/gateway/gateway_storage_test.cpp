// Storage behaviour on SQLite, and on PostgreSQL when KESTREL_TEST_PG_DSN
// names a throwaway database (scripts/pg_test_server.sh starts one). The
// PostgreSQL rows empty that database's public schema first.
#include "auth/credentials.h"
#include "storage/migrations.h"
#include "storage/storage.h"
#include "time_util.h"

#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <memory>

using namespace kestrel::gw;
using Json = nlohmann::ordered_json;

// JSON values compare as their serialised text, which QTest can print.
#define JCOMPARE(actual, expected) \
    QCOMPARE(QString::fromStdString(Json(actual).dump()), QString::fromStdString(Json(expected).dump()))

class GatewayStorageTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir;
    int serial = 0;

    // A fresh, migrated storage for the current data row's backend.
    std::unique_ptr<Storage> freshStorage()
    {
        QFETCH_GLOBAL(QString, backend);
        if (backend == QLatin1String("sqlite")) {
            auto s = std::make_unique<Storage>(
                DatabaseConfig::sqlite(dir.filePath(QStringLiteral("s%1.sqlite").arg(++serial))));
            s->open();
            return s;
        }
        const QString dsn = qEnvironmentVariable("KESTREL_TEST_PG_DSN");
        if (dsn.isEmpty())
            return nullptr;
        QString error;
        const auto config = DatabaseConfig::postgres(dsn, &error);
        if (!config)
            qFatal("bad KESTREL_TEST_PG_DSN: %s", qPrintable(error));
        {
            Database wipe(*config);
            wipe.exec(QStringLiteral("DROP SCHEMA public CASCADE"));
            wipe.exec(QStringLiteral("CREATE SCHEMA public"));
        }
        auto s = std::make_unique<Storage>(*config);
        s->open();
        return s;
    }

#define FRESH_STORAGE(var)                                                                   \
    auto var = freshStorage();                                                               \
    if (!var)                                                                                \
        QSKIP("KESTREL_TEST_PG_DSN is not set (scripts/pg_test_server.sh starts a server)");

private slots:
    void initTestCase_data()
    {
        QTest::addColumn<QString>("backend");
        QTest::newRow("sqlite") << QStringLiteral("sqlite");
        QTest::newRow("postgres") << QStringLiteral("postgres");
    }

    void migrationsRunOnce()
    {
        FRESH_STORAGE(s);
        const int latest = migrations().back().version;
        QCOMPARE(schemaVersion(s->database()), latest);
        QCOMPARE(migrate(s->database()), latest); // a second run applies nothing
        QSqlQuery q = s->database().exec(QStringLiteral("SELECT COUNT(*) FROM schema_migrations"));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toInt(), int(migrations().size()));
    }

    void packsRoundTrip()
    {
        FRESH_STORAGE(s);
        CatalogStore &c = s->catalog();
        c.upsertSource({QStringLiteral("steam"), QStringLiteral("Steam 平台"), 1});
        PackRecord p;
        p.id = QStringLiteral("p1");
        p.source = QStringLiteral("steam");
        p.title = QStringLiteral("标题 'quoted' \"text\"; DROP TABLE packs;--");
        p.priceCents = 1990;
        p.pinned = true;
        p.resourceId = QStringLiteral("r1");
        p.imageUrls = {QStringLiteral("/media/b.jpg"), QStringLiteral("https://x.example/a.jpg")};
        c.upsertPack(p);
        PackRecord hidden = p;
        hidden.id = QStringLiteral("p2");
        hidden.published = false;
        hidden.imageUrls.clear();
        c.upsertPack(hidden);

        const auto published = c.packs();
        QCOMPARE(published.size(), 1);
        const PackRecord &got = published.first();
        QCOMPARE(got.title, p.title);
        QCOMPARE(got.sourceName, QStringLiteral("Steam 平台"));
        QCOMPARE(got.priceCents, qint64(1990));
        QVERIFY(got.pinned && got.published && got.cardRedeem);
        QCOMPARE(got.resourceId, QStringLiteral("r1"));
        QVERIFY(got.parentId.isEmpty() && got.videoUrl.isEmpty());
        QCOMPARE(got.imageUrls, p.imageUrls);
        QCOMPARE(c.packs(true).size(), 2);

        // Upsert replaces fields and gallery.
        p.imageUrls = {QStringLiteral("/media/c.jpg")};
        p.priceCents = 0;
        c.upsertPack(p);
        QCOMPARE(c.pack(QStringLiteral("p1"))->imageUrls, p.imageUrls);
        QCOMPARE(c.pack(QStringLiteral("p1"))->priceCents, qint64(0));
        c.setPackPublished(QStringLiteral("p2"), true);
        QCOMPARE(c.packs().size(), 2);
    }

    void textsPlansAndReleases()
    {
        FRESH_STORAGE(s);
        CatalogStore &c = s->catalog();
        c.setText(QStringLiteral("a.b"), QStringLiteral("一"));
        c.setText(QStringLiteral("a.b"), QString());
        c.setText(QStringLiteral("c.d"), QStringLiteral("二"));
        QCOMPARE(c.texts().value(QStringLiteral("a.b"), QStringLiteral("missing")), QString());
        c.removeText(QStringLiteral("c.d"));
        QCOMPARE(c.texts().size(), 1);

        PlanRecord late{QStringLiteral("late"), QStringLiteral("年卡"), false, 365, 19900, std::nullopt, {}, true, 20};
        PlanRecord early{QStringLiteral("early"), QStringLiteral("月卡"), false, 30, 2990, 3990, {}, true, 10};
        PlanRecord hidden{QStringLiteral("hidden"), QStringLiteral("内部"), true, 0, 1, std::nullopt, {}, false, 0};
        for (const auto &p : {late, early, hidden})
            c.upsertPlan(p);
        const auto plans = c.plans();
        QCOMPARE(plans.size(), 2);
        QCOMPARE(plans[0].id, QStringLiteral("early"));
        QVERIFY(plans[0].originalPriceCents == std::optional<qint64>(3990));
        QVERIFY(!plans[1].originalPriceCents);
        QCOMPARE(c.plans(true).size(), 3);

        QVERIFY(!c.latestRelease(QStringLiteral("windows")));
        ReleaseRecord r;
        r.version = QStringLiteral("1.0.0");
        c.publishRelease(r);
        r.version = QStringLiteral("1.0.1");
        r.mandatory = true;
        c.publishRelease(r);
        QCOMPARE(c.latestRelease(QStringLiteral("windows"))->version, QStringLiteral("1.0.1"));
        QVERIFY(c.latestRelease(QStringLiteral("windows"))->mandatory);
        QVERIFY(!c.latestRelease(QStringLiteral("android")));
        c.withdrawRelease(QStringLiteral("windows"));
        QVERIFY(!c.latestRelease(QStringLiteral("windows")));
    }

    void usersAndSessions()
    {
        FRESH_STORAGE(s);
        AccountStore &a = s->accounts();
        const auto id = a.createUser(QStringLiteral("Alice_1"), QStringLiteral("hash"));
        QVERIFY(id);
        QVERIFY(!a.createUser(QStringLiteral("alice_1"), QStringLiteral("hash")));
        QCOMPARE(a.userByName(QStringLiteral("ALICE_1"))->username, QStringLiteral("Alice_1"));

        a.startSession(*id, QStringLiteral("h1"), QStringLiteral("dev"), false);
        a.startSession(*id, QStringLiteral("h2"), QStringLiteral("dev"), false);
        QVERIFY(a.userIdForTokenHash(QStringLiteral("h1")) == id);
        a.startSession(*id, QStringLiteral("h3"), QStringLiteral("dev"), true);
        QVERIFY(!a.userIdForTokenHash(QStringLiteral("h1")));
        QVERIFY(!a.userIdForTokenHash(QStringLiteral("h2")));
        QVERIFY(a.userIdForTokenHash(QStringLiteral("h3")) == id);
        QVERIFY(a.revokeTokenHash(QStringLiteral("h3")));
        QVERIFY(!a.revokeTokenHash(QStringLiteral("h3")));
        QVERIFY(!a.userIdForTokenHash(QStringLiteral("h3")));

        const QDateTime until(QDate(2099, 12, 31), QTime(23, 59, 59), QTimeZone::utc());
        QVERIFY(a.setMemberUntil(QStringLiteral("alice_1"), until));
        QVERIFY(a.userById(*id)->memberUntil == std::optional<QDateTime>(until));
        QVERIFY(a.grantPack(QStringLiteral("Alice_1"), QStringLiteral("p1")));
        QVERIFY(a.grantPack(QStringLiteral("Alice_1"), QStringLiteral("p1")));
        QCOMPARE(a.ownedPackIds(*id), QStringList{QStringLiteral("p1")});
    }

    void historyTicketsAndFailures()
    {
        FRESH_STORAGE(s);
        AccountStore &a = s->accounts();
        const QString id = *a.createUser(QStringLiteral("bob_1"), QStringLiteral("hash"));
        AccountRecord order;
        order.type = QStringLiteral("order");
        order.status = QStringLiteral("pending");
        order.amountCents = 990;
        a.addAccountRecord(id, order);
        const Json items = a.accountHistory(id);
        QCOMPARE(int(items.size()), 1);
        JCOMPARE(items[0]["amount_cents"], Json(990));
        QVERIFY(!items[0].contains("months"));

        const QString ticket = a.createTicket(id, QStringLiteral("主题"), QStringLiteral("描述"), QStringLiteral("aGk="));
        a.addTicketMessage(ticket, QStringLiteral("admin"), QStringLiteral("好的"));
        const Json tickets = a.ticketsOf(id);
        JCOMPARE(tickets[0]["id"], Json(ticket.toStdString()));
        QCOMPARE(int(tickets[0]["messages"].size()), 2);
        JCOMPARE(tickets[0]["messages"][0]["image_data"], Json("aGk="));
        QVERIFY(!tickets[0]["messages"][1].contains("image_data"));

        const QDateTime windowStart = QDateTime::currentDateTimeUtc().addSecs(-900);
        a.recordFailure(QStringLiteral("bob_1"), windowStart);
        a.recordFailure(QStringLiteral("bob_1"), windowStart);
        QCOMPARE(a.recentFailures(QStringLiteral("bob_1"), windowStart), 2);
        // Outside the window the old streak no longer counts, and restarts.
        const QDateTime future = QDateTime::currentDateTimeUtc().addSecs(60);
        QCOMPARE(a.recentFailures(QStringLiteral("bob_1"), future), 0);
        a.recordFailure(QStringLiteral("bob_1"), future);
        QCOMPARE(a.recentFailures(QStringLiteral("bob_1"), windowStart), 1);
        a.clearFailures(QStringLiteral("bob_1"));
        QCOMPARE(a.recentFailures(QStringLiteral("bob_1"), windowStart), 0);
    }

    void connectionStrings_data()
    {
        QTest::addColumn<QString>("dsn");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<int>("port");
        QTest::newRow("full") << "host=127.0.0.1 port=5433 dbname=kestrel user=postgres password=pw" << true << 5433;
        QTest::newRow("defaults") << "dbname=kestrel" << true << 5432;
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
        QVERIFY(hash.contains(QLatin1String("m=65536,t=2")));
        QVERIFY(verifyPassword(hash, QStringLiteral("secret12")));
        QVERIFY(!verifyPassword(hash, QStringLiteral("secret13")));
        QVERIFY(!verifyPassword(QString(), QStringLiteral("secret12")));
        QVERIFY(newAccessToken() != newAccessToken());
        QCOMPARE(tokenHash(QStringLiteral("abc")).size(), 64);
        QCOMPARE(bearerToken("bearer  tok "), QStringLiteral("tok"));
        QCOMPARE(bearerToken("Basic tok"), QString());
    }
};

QTEST_GUILESS_MAIN(GatewayStorageTest)
#include "gateway_storage_test.moc"

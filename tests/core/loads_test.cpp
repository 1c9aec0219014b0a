// The store's loads: overlapping calls share one request, a silent gateway
// cannot hold a load for ever, unchanged answers notify nothing, and the
// lists are read into records at the boundary.
#include "core/gateway_request.h"
#include "core/store.h"
#include "support/fake_http_server.h"
#include "support/test_env.h"

#include <QtTest>

using namespace kestrel;
using namespace kestrel::test;

namespace {
const char* kCatalog = R"({"packs":[{"id":"a","source":"s1","game":"G"}]})";

// Runs several tasks side by side and waits for all of them.
void runTogether(std::vector<QCoro::Task<void>> tasks)
{
    run([](std::vector<QCoro::Task<void>> all) -> QCoro::Task<void> {
        for (auto& t : all)
            co_await std::move(t);
    }(std::move(tasks)));
}
}  // namespace

class LoadsTest : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { setGatewayInactivityLimitMs(60000); }

    void overlappingLoadsShareOneRequest_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("body");
        QTest::newRow("catalogue") << "/catalog" << kCatalog;
        QTest::newRow("texts") << "/content/texts"
                               << R"({"texts":{"nav.home":"首页"}})";
        QTest::newRow("plans") << "/membership/plans"
                               << R"({"plans":[{"id":1}]})";
        QTest::newRow("update") << "/updates/latest"
                                << R"({"version":"9.9.9"})";
    }
    void overlappingLoadsShareOneRequest()
    {
        QFETCH(QString, path);
        QFETCH(QString, body);
        TestEnv env;
        FakeHttpServer server;
        env.writeCloudConfig(server.baseUrl());
        FakeReply slow{200, body.toStdString()};
        slow.delayMs = 200;
        server.on("GET", path.toStdString(), slow);
        Store store;
        auto load = [&]() -> QCoro::Task<void> {
            if (path == "/catalog")
                return store.loadCloudCatalog();
            if (path == "/content/texts")
                return store.loadCustomTexts();
            if (path == "/membership/plans")
                return store.loadMembershipPlans();
            return store.checkForUpdate();
        };
        std::vector<QCoro::Task<void>> tasks;
        tasks.push_back(load());
        tasks.push_back(load());
        tasks.push_back(load());
        runTogether(std::move(tasks));
        QCOMPARE(server.count("GET", path.toStdString()), 1);
        // Once it has landed, the next call asks again.
        run(load());
        QCOMPARE(server.count("GET", path.toStdString()), 2);
    }

    void joinersSeeTheFailure()
    {
        TestEnv env;
        FakeHttpServer server;
        env.writeCloudConfig(server.baseUrl());
        FakeReply broken{200, "{not json"};
        broken.delayMs = 100;
        server.on("GET", "/membership/plans", broken);
        Store store;
        int failures = 0;
        auto guarded = [&]() -> QCoro::Task<void> {
            try {
                co_await store.loadMembershipPlans();
            } catch (const std::exception&) {
                ++failures;
            }
        };
        std::vector<QCoro::Task<void>> tasks;
        tasks.push_back(guarded());
        tasks.push_back(guarded());
        runTogether(std::move(tasks));
        QCOMPARE(failures, 2);
        QCOMPARE(server.count("GET", "/membership/plans"), 1);
    }

    // A gateway that accepts the connection and never answers.
    void silentGatewayEndsTheLoad()
    {
        TestEnv env;
        FakeHttpServer server;
        env.writeCloudConfig(server.baseUrl());
        FakeReply never{200, kCatalog};
        never.delayMs = 3000;
        server.on("GET", "/catalog", never);
        server.on("GET", "/membership/plans", never);
        setGatewayInactivityLimitMs(300);
        Store store;
        QElapsedTimer clock;
        clock.start();
        run(store.loadCloudCatalog());  // failures are dropped: the old catalogue stays
        QVERIFY(!store.catalogLoading);
        QCOMPARE(store.packs.size(), size_t(4));
        QString failure;
        try {
            run(store.loadMembershipPlans());
        } catch (const std::exception& e) {
            failure = QString::fromStdString(e.what());
        }
        QVERIFY2(!failure.isEmpty(), "a silent gateway must fail the call");
        QVERIFY(clock.elapsed() < 2500);
    }

    void unchangedAnswersNotifyNothing()
    {
        TestEnv env;
        FakeHttpServer server;
        env.writeCloudConfig(server.baseUrl());
        server.json("GET", "/catalog", 200, kCatalog);
        server.json("GET", "/content/texts", 200, R"({"texts":{"a":"b"}})");
        Store store;
        StoreAspects seen;
        QObject::connect(&store, &Store::changed, [&](StoreAspects aspects) { seen |= aspects; });
        run(store.loadCloudCatalog());
        run(store.loadCustomTexts());
        QVERIFY(seen & StoreAspect::Catalog);
        QVERIFY(seen & StoreAspect::Texts);
        const auto firstPack = store.packs.front();
        const quint64 revision = store.catalogRevision;
        seen = {};
        run(store.loadCloudCatalog());
        run(store.loadCustomTexts());
        QCOMPARE(seen, StoreAspects(StoreAspect::CatalogLoading));
        QCOMPARE(store.packs.front(), firstPack);  // the same records, so views keep their cards
        QCOMPARE(store.catalogRevision, revision);
    }

    void recordsAreReadAtTheBoundary()
    {
        const MembershipPlan plan = MembershipPlan::fromJson(Json::parse(
            R"({"id":7,"permanent":1,"duration_days":30.9,"price_cents":3000,"original_price_cents":null})"));
        QCOMPARE(plan.id, QStringLiteral("7"));
        QCOMPARE(plan.name, QStringLiteral("钻石会员"));
        QVERIFY(plan.permanent);
        QCOMPARE(plan.durationDays, 30);
        QCOMPARE(plan.price(), 30.0);
        QVERIFY(!plan.originalPriceCents);

        const HistoryRecord record = HistoryRecord::fromJson(
            Json::parse(R"({"id":"e1","type":"grant","permanent":1,"months":3,"amount_cents":"12"})"));
        QVERIFY(!record.isOrder());
        QVERIFY(!record.permanent);  // only the value true counts
        QCOMPARE(record.months, std::optional<QString>("3"));
        QVERIFY(!record.amountCents);
        QVERIFY(!record.title);

        const RemoteTicket ticket = RemoteTicket::fromJson(Json::parse(
            R"({"id":12,"state":"已处理","messages":[{"author_type":"admin","body":"好"},{"body":"谢谢"}]})"));
        QCOMPARE(ticket.id, QStringLiteral("12"));
        QVERIFY(ticket.answered());
        QCOMPARE(ticket.messages.size(), size_t(2));
        QVERIFY(ticket.messages[0].fromAdmin);
        QVERIFY(!ticket.messages[1].fromAdmin);
        QVERIFY_THROWS_EXCEPTION(std::exception, RemoteTicket::fromJson(Json::parse(R"({"messages":{}})")));
    }
};

QTEST_GUILESS_MAIN(LoadsTest)
#include "loads_test.moc"

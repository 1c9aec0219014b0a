// The services' loads: overlapping calls share one request, a silent gateway
// cannot hold a load for ever, unchanged answers notify nothing, polled lists
// ask with the ETag of the answer they applied, and the lists are read into
// records at the boundary.
#include "context/app_context.h"
#include "core/gateway_client.h"
#include "model/history_record.h"
#include "model/membership_plan.h"
#include "model/ticket.h"
#include "support/fake_http_server.h"
#include "support/test_env.h"

#include <QtTest>
#include <mutex>

using namespace kestrel;
using namespace kestrel::test;

namespace {
const char* kCatalog = R"({"packs":[{"id":"a","source":"s1","game":"G"}]})";

// A polled list as a gateway with validators serves it: 304 when the client
// names the current ETag, else the whole body with that ETag.
struct VersionedList {
    std::mutex mutex;
    std::string etag;
    std::string body;

    void set(std::string tag, std::string text)
    {
        std::lock_guard lock(mutex);
        etag = std::move(tag);
        body = std::move(text);
    }
    FakeReply answer(const RecordedRequest& request)
    {
        std::lock_guard lock(mutex);
        if (request.header("if-none-match") == etag)
            return FakeReply{304, ""};
        FakeReply reply{200, body};
        reply.headers = {{"ETag", etag}};
        return reply;
    }
};

// One polled list of the services: how to load it, what it holds now, how
// to put another list in place locally, and how many times it announced a change.
struct PolledList {
    std::function<QCoro::Task<void>()> load;
    std::function<QString()> contents;
    std::function<void()> replaceLocally;
    std::unique_ptr<QSignalSpy> changed;
};

PolledList polledList(const Services& s, const QString& path)
{
    PolledList list;
    if (path == "/catalog") {
        list.load = [&catalog = s.catalog] { return catalog.loadCloudCatalog(); };
        list.contents = [&catalog = s.catalog] {
            QStringList ids;
            for (const auto& p : catalog.packs())
                ids << p->id;
            return ids.join(u',');
        };
        list.replaceLocally = [&catalog = s.catalog] {
            auto pack = std::make_shared<Pack>();
            pack->id = QStringLiteral("local");
            catalog.replace({}, {pack});
        };
        list.changed = std::make_unique<QSignalSpy>(&s.catalog, &Catalog::changed);
    } else if (path == "/content/texts") {
        list.load = [&texts = s.texts] { return texts.loadCustomTexts(); };
        list.contents = [&texts = s.texts] {
            QStringList pairs;
            for (auto it = texts.overrides().begin(); it != texts.overrides().end(); ++it)
                pairs << it.key() + u'=' + it.value();
            return pairs.join(u',');
        };
        list.replaceLocally = [&texts = s.texts] { texts.replace({{QStringLiteral("local"), QStringLiteral("x")}}); };
        list.changed = std::make_unique<QSignalSpy>(&s.texts, &SiteTexts::changed);
    } else {
        list.load = [&plans = s.plans] { return plans.loadMembershipPlans(); };
        list.contents = [&plans = s.plans] {
            QStringList ids;
            for (const auto& p : plans.plans())
                ids << p.id;
            return ids.join(u',');
        };
        list.replaceLocally = [&plans = s.plans] {
            MembershipPlan plan = MembershipPlan::fromJson(Json{{"id", "local"}});
            plans.replace({plan});
        };
        list.changed = std::make_unique<QSignalSpy>(&s.plans, &Plans::changed);
    }
    return list;
}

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
        AppContext context;
        const Services s = context.services();
        auto load = [&]() -> QCoro::Task<void> {
            if (path == "/catalog")
                return s.catalog.loadCloudCatalog();
            if (path == "/content/texts")
                return s.texts.loadCustomTexts();
            if (path == "/membership/plans")
                return s.plans.loadMembershipPlans();
            return s.updater.checkForUpdate();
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
        AppContext context;
        const Services s = context.services();
        int failures = 0;
        auto guarded = [&]() -> QCoro::Task<void> {
            try {
                co_await s.plans.loadMembershipPlans();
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
        AppContext context;
        const Services s = context.services();
        QElapsedTimer clock;
        clock.start();
        run(s.catalog.loadCloudCatalog());  // failures are dropped: the old catalogue stays
        QVERIFY(!s.catalog.loading());
        QCOMPARE(s.catalog.packs().size(), size_t(4));
        QString failure;
        try {
            run(s.plans.loadMembershipPlans());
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
        AppContext context;
        const Services s = context.services();
        QSignalSpy catalogChanged(&s.catalog, &Catalog::changed);
        QSignalSpy catalogLoading(&s.catalog, &Catalog::loadingChanged);
        QSignalSpy textsChanged(&s.texts, &SiteTexts::changed);
        run(s.catalog.loadCloudCatalog());
        run(s.texts.loadCustomTexts());
        QVERIFY(catalogChanged.count() > 0);
        QVERIFY(textsChanged.count() > 0);
        const auto firstPack = s.catalog.packs().front();
        const quint64 revision = s.catalog.revision();
        catalogChanged.clear();
        catalogLoading.clear();
        textsChanged.clear();
        run(s.catalog.loadCloudCatalog());
        run(s.texts.loadCustomTexts());
        // Only the loading state moved.
        QVERIFY(catalogLoading.count() > 0);
        QCOMPARE(catalogChanged.count(), 0);
        QCOMPARE(textsChanged.count(), 0);
        QCOMPARE(s.catalog.packs().front(), firstPack);  // the same records, so views keep their cards
        QCOMPARE(s.catalog.revision(), revision);
    }

    // The catalogue, the texts and the plans are polled: each asks with the
    // ETag of the answer it last applied, and a 304 changes nothing. An
    // answer that could not be applied is not remembered, so it is fetched
    // whole the next time; nor is an ETag kept for a list put in place locally.
    void conditionalRequests_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("firstContents");
        QTest::addColumn<QString>("second");
        QTest::addColumn<QString>("secondContents");
        QTest::newRow("catalogue") << "/catalog"
                                   << R"({"packs":[{"id":"a","source":"s1"}]})"
                                   << "a"
                                   << R"({"packs":[{"id":"b","source":"s1"},{"id":"c","source":"s1"}]})"
                                   << "b,c";
        QTest::newRow("texts") << "/content/texts"
                               << R"({"texts":{"a":"1"}})"
                               << "a=1"
                               << R"({"texts":{"a":"2","b":"3"}})"
                               << "a=2,b=3";
        QTest::newRow("plans") << "/membership/plans"
                               << R"({"plans":[{"id":1}]})"
                               << "1"
                               << R"({"plans":[{"id":2},{"id":3}]})"
                               << "2,3";
    }
    void conditionalRequests()
    {
        QFETCH(QString, path);
        QFETCH(QString, first);
        QFETCH(QString, firstContents);
        QFETCH(QString, second);
        QFETCH(QString, secondContents);
        TestEnv env;
        FakeHttpServer server;
        env.writeCloudConfig(server.baseUrl());
        VersionedList served;
        server.on("GET", path.toStdString(), [&served](const RecordedRequest& r) { return served.answer(r); });
        AppContext context;
        const Services s = context.services();
        PolledList list = polledList(s, path);
        const QString before = list.contents();
        int asked = 0;
        // The If-None-Match of the latest request, "<none>" when it had none.
        auto lastValidator = [&]() -> std::string {
            std::vector<RecordedRequest> requests;
            for (const auto& r : server.requests())
                if (r.path == path.toStdString())
                    requests.push_back(r);
            if (int(requests.size()) != asked)
                return "<request count " + std::to_string(requests.size()) + ">";
            return requests.back().hasHeader("if-none-match") ? requests.back().header("if-none-match") : "<none>";
        };
        // The catalogue drops its load failures; the texts and the plans report them.
        auto loadExpectingFailure = [&] {
            ++asked;
            if (path == "/catalog")
                run(list.load());
            else
                QVERIFY_THROWS_EXCEPTION(std::exception, run(list.load()));
        };
        auto load = [&] {
            ++asked;
            run(list.load());
        };

        // A malformed first answer is not applied, and its ETag is not kept.
        served.set("\"v0\"", R"({"broken":)");
        loadExpectingFailure();
        QCOMPARE(lastValidator(), std::string("<none>"));
        QCOMPARE(list.contents(), before);
        QCOMPARE(list.changed->count(), 0);

        served.set("\"v1\"", first.toStdString());
        load();
        QCOMPARE(lastValidator(), std::string("<none>"));
        QCOMPARE(list.contents(), firstContents);
        QCOMPARE(list.changed->count(), 1);

        // Unchanged on the gateway: 304, the list and its records stay, nobody is told.
        const quint64 revision = s.catalog.revision();
        const auto firstPack = s.catalog.packs().empty() ? nullptr : s.catalog.packs().front();
        load();
        QCOMPARE(lastValidator(), std::string("\"v1\""));
        QCOMPARE(list.contents(), firstContents);
        QCOMPARE(list.changed->count(), 1);
        QCOMPARE(s.catalog.revision(), revision);
        if (path == "/catalog")
            QCOMPARE(s.catalog.packs().front(), firstPack);
        QVERIFY(!s.catalog.loading());

        // A new version that cannot be read: the list stays and the old ETag is still the one sent.
        served.set("\"v2\"", R"({"broken":)");
        loadExpectingFailure();
        QCOMPARE(lastValidator(), std::string("\"v1\""));
        loadExpectingFailure();
        QCOMPARE(lastValidator(), std::string("\"v1\""));
        QCOMPARE(list.contents(), firstContents);
        QCOMPARE(list.changed->count(), 1);

        served.set("\"v3\"", second.toStdString());
        load();
        QCOMPARE(lastValidator(), std::string("\"v1\""));
        QCOMPARE(list.contents(), secondContents);
        QCOMPARE(list.changed->count(), 2);
        load();
        QCOMPARE(lastValidator(), std::string("\"v3\""));
        QCOMPARE(list.changed->count(), 2);

        // A list put in place locally is not what the ETag stands for: the next load asks for the whole list.
        list.replaceLocally();
        QVERIFY(list.contents() != secondContents);
        load();
        QCOMPARE(lastValidator(), std::string("<none>"));
        QCOMPARE(list.contents(), secondContents);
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

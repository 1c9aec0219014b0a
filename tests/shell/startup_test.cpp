// The start-up sequence, the silent refresh and the automatic update offer.
#include "core/store.h"
#include "shell/vault_app_state.h"
#include "support/fake_http_server.h"
#include "support/test_env.h"

#include <QSignalSpy>
#include <QTimer>
#include <QWidget>
#include <QtTest>

using namespace kestrel;
using namespace kestrel::test;

namespace {
void scriptStation(FakeHttpServer& server)
{
    server.json("GET", "/catalog", 200, R"({"packs":[{"id":"p1","source":"s","source_name":"Station"}]})");
    server.json("GET", "/content/texts", 200, R"({"texts":{"nav.home":"主页"}})");
    server.json("GET", "/membership/plans", 200, R"({"plans":[{"id":"m1","name":"月卡"}]})");
    server.json("GET", "/updates/latest", 200,
                R"({"version":"0.10.50","release_url":"https:\/\/x\/k.exe","notes":"n","sha256":"ABC","mandatory":1})");
}
}  // namespace

class StartupTest : public QObject {
    Q_OBJECT
private slots:
    void initialLoadOrder()
    {
        TestEnv env;
        FakeHttpServer server;
        env.writeCloudConfig(server.baseUrl());
        scriptStation(server);
        QWidget view;
        Store appStore;
        VaultAppState state(appStore, &view);
        QSignalSpy offers(&state, &VaultAppState::updateOfferRequested);
        state.initState();
        QCOMPARE(state.refreshTimer->interval(), 20000);
        QVERIFY(state.refreshTimer->isActive());
        QTRY_COMPARE(offers.count(), 1);
        QCOMPARE(offers.front().front().toBool(), true);  // mandatory release

        auto paths = server.paths();
        QCOMPARE(int(paths.size()), 7);
        QStringList firstThree;
        for (int i = 0; i < 3; ++i)
            firstThree << QString::fromStdString(paths[i]);
        firstThree.sort();
        QCOMPARE(firstThree, QStringList({"GET /catalog", "GET /content/texts", "GET /membership/plans"}));
        QCOMPARE(paths[3], std::string("GET /updates/latest"));
        QCOMPARE(paths[4], std::string("GET /catalog"));
        QCOMPARE(paths[5], std::string("GET /content/texts"));
        QCOMPARE(paths[6], std::string("GET /membership/plans"));

        Store& store = *state.store;
        QCOMPARE(store.packs.size(), size_t(1));
        QCOMPARE(store.customTexts.value("nav.home"), QStringLiteral("主页"));
        QCOMPARE(store.membershipPlans.size(), size_t(1));
        QVERIFY(store.updateAvailable());
        QCOMPARE(*store.releaseSha256, QStringLiteral("abc"));
        QVERIFY(state.updatePrompted);

        // A manual refresh finds the update again but does not offer it again.
        QSignalSpy messages(&state, &VaultAppState::messageRequested);
        const int generation = state.imageGeneration;
        run(state._refreshCatalog());
        QCOMPARE(state.imageGeneration, generation + 1);
        QCOMPARE(messages.count(), 1);
        QCOMPARE(messages.front().front().toString(), QStringLiteral("已刷新资源目录与账户权益。"));
        QTest::qWait(20);
        QCOMPARE(offers.count(), 1);
    }

    void failuresAreDroppedAndTheSequenceGoesOn()
    {
        TestEnv env;
        FakeHttpServer server;
        env.writeCloudConfig(server.baseUrl());
        scriptStation(server);
        server.json("GET", "/catalog", 500, "down");
        server.json("GET", "/content/texts", 200, "{broken");
        QWidget view;
        Store appStore;
        VaultAppState state(appStore, &view);
        state.initState();
        // The silent refresh stops at its first failure (the texts), so the plans are read once.
        QTRY_COMPARE(server.count("GET", "/content/texts"), 2);
        QTest::qWait(50);
        QCOMPARE(server.count("GET", "/updates/latest"), 1);
        QCOMPARE(server.count("GET", "/catalog"), 2);
        QCOMPARE(server.count("GET", "/membership/plans"), 1);
        QCOMPARE(state.store->packs.size(), size_t(4));  // demo catalogue stays

        // A failed manual refresh shows nothing.
        QSignalSpy messages(&state, &VaultAppState::messageRequested);
        server.json("GET", "/updates/latest", 404, "{}");
        run(state._refreshCatalog());
        QCOMPARE(messages.count(), 1);  // the catalogue load itself never fails
        env.writeConfigText(0, "{broken");
        run(state._refreshCatalog());
        QCOMPARE(messages.count(), 1);
    }

    void localModeChangesNothing()
    {
        TestEnv env;
        env.writeConfig(0, {{"api_mode", "local"}, {"gateway_url", "http://127.0.0.1:9"}});
        QWidget view;
        Store appStore;
        VaultAppState state(appStore, &view);
        state.initState();
        run(state._silentRefresh());
        QCOMPARE(state.store->packs.size(), size_t(4));
        QCOMPARE(state.store->sources.size(), size_t(3));
        QVERIFY(!state.store->updateAvailable());
    }

    void sessionExpiryMessageOncePerExpiry()
    {
        TestEnv env;
        QWidget view;
        Store appStore;
        VaultAppState state(appStore, &view);
        state.initState();
        QSignalSpy messages(&state, &VaultAppState::messageRequested);
        Store& store = *state.store;
        store.sessionExpired = true;
        store.notify(kAllAspects);
        store.notify(kAllAspects);
        QTRY_COMPARE(messages.count(), 1);
        QCOMPARE(messages.front().front().toString(), QStringLiteral("登录会话已失效，请重新登录后继续使用。"));
        store.sessionExpired = false;  // signed in again
        store.notify(kAllAspects);
        store.sessionExpired = true;
        store.notify(kAllAspects);
        QTRY_COMPARE(messages.count(), 2);

        // Nothing after the view is gone.
        state.dispose();
        store.sessionExpired = false;
        store.notify(kAllAspects);
        store.sessionExpired = true;
        store.notify(kAllAspects);
        QTest::qWait(20);
        QCOMPARE(messages.count(), 2);
    }

    void versionComparison_data()
    {
        QTest::addColumn<QString>("published");
        QTest::addColumn<bool>("newer");
        QTest::newRow("patch") << "0.10.50" << true;
        QTest::newRow("same") << "0.10.49" << false;
        QTest::newRow("older minor") << "0.9.99" << false;
        QTest::newRow("fourth part ignored") << "0.10.49.7" << false;
        QTest::newRow("two parts") << "0.11" << true;
        QTest::newRow("junk part counts 0") << "1.x.0" << true;
        QTest::newRow("junk older") << "0.x.99" << false;
    }
    void versionComparison()
    {
        QFETCH(QString, published);
        QFETCH(bool, newer);
        TestEnv env;
        Store store;
        store.latestVersion = published;
        QCOMPARE(store.updateAvailable(), newer);
    }
};

QTEST_MAIN(StartupTest)
#include "startup_test.moc"

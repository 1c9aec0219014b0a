// The frame may go while its requests are still out: the store belongs to
// the application, so the answers land in it and nothing touches the gone
// widgets. Runs under the sanitizer build as well.
#include "shell/vault_app.h"
#include "shell/vault_app_state.h"
#include "support/fake_http_server.h"
#include "support/test_env.h"

#include <QtTest>

using namespace kestrel;
using namespace kestrel::test;

class LifetimeTest : public QObject {
    Q_OBJECT
private slots:
    void frameGoesMidRequest_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::newRow("initial load") << "initial";
        QTest::newRow("silent refresh") << "silent";
        QTest::newRow("manual refresh") << "manual";
        QTest::newRow("page change") << "navigate";
        QTest::newRow("tick") << "tick";
    }
    void frameGoesMidRequest()
    {
        QFETCH(QString, operation);
        TestEnv env;
        FakeHttpServer server;
        env.writeCloudConfig(server.baseUrl());
        FakeReply slow{200, R"({"packs":[{"id":"late","source":"s","game":"G"}]})"};
        slow.delayMs = 150;
        server.on("GET", "/catalog", slow);
        FakeReply update{200, R"({"version":"99.0.0"})"};
        update.delayMs = 150;
        server.on("GET", "/updates/latest", update);

        Store store;
        auto* app = new VaultApp(store);
        VaultAppState& state = app->state();
        if (operation == "initial")
            state._initialLoad();
        else if (operation == "silent")
            state._silentRefresh();
        else if (operation == "manual")
            state._refreshCatalog();
        else if (operation == "navigate")
            state._navigateTo(PageId::Explore);
        else
            state._backgroundTick();
        QTRY_VERIFY(server.count("GET", "/catalog") >= 1);
        delete app;

        // The answer still lands in the store, and later steps run without the frame.
        QTRY_COMPARE(store.packs.size(), size_t(1));
        QTRY_VERIFY(!store.catalogLoading);
        QTest::qWait(400);
        QCOMPARE(store.packs.front()->id, QStringLiteral("late"));
    }
};

QTEST_MAIN(LifetimeTest)
#include "lifetime_test.moc"

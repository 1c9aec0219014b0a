// The frame may go while its requests are still out: the services belong to
// the application, so the answers land in them and nothing touches the gone
// widgets. Runs under the sanitizer build as well.
#include "catalog/catalog.h"
#include "context/app_context.h"
#include "account/account_history.h"
#include "account/plans.h"
#include "account/session.h"
#include "catalog/site_texts.h"
#include "tickets/tickets.h"
#include "update/updater.h"
#include "shell/app_controller.h"
#include "shell/vault_app.h"
#include "support/fake_http_server.h"
#include "support/test_env.h"

#include <QtTest>

using namespace kestrel;
using namespace kestrel::test;

// Each test holds an answer back with a delay, destroys an object while the request is out, and
// then waits for the answer to arrive.
class LifetimeTest : public QObject {
    Q_OBJECT
private slots:
    // The rows name the ways a catalogue request starts. "tick" and "silent" end in the same call.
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
        // The delay leaves time to delete the frame between the request's arrival and its answer.
        slow.delayMs = 150;
        server.on("GET", "/catalog", slow);
        FakeReply update{200, R"({"version":"99.0.0"})"};
        update.delayMs = 150;
        server.on("GET", "/updates/latest", update);

        AppContext context;
        // The reference stays valid after the frame is deleted, because the context owns the
        // services and lives to the end of the test.
        const Catalog& catalog = context.services().catalog;
        // Created on the heap so that it can be destroyed in the middle of the test; the
        // controller reference is dead from that point on.
        auto* app = new VaultApp(context.services());
        AppController& controller = app->controller();
        if (operation == "initial")
            controller.initialLoad();
        else if (operation == "silent")
            controller.silentRefresh();
        else if (operation == "manual")
            controller.refreshCatalog();
        else if (operation == "navigate")
            controller.navigateTo(PageId::Explore);
        else
            controller.silentRefresh();  // what the refresh timer runs
        // Deleting before the server has seen the request would test a request that was never out.
        QTRY_VERIFY(server.count("GET", "/catalog") >= 1);
        delete app;

        // The answer still lands in the catalogue, and later steps run without the frame.
        QTRY_COMPARE(catalog.packs().size(), size_t(1));
        QTRY_VERIFY(!catalog.loading());
        // The update answer is delayed by 150 ms too. This longer wait lets such late steps run,
        // so that one touching the deleted frame would show up before the test ends.
        QTest::qWait(400);
        QCOMPARE(catalog.packs().front()->id, QStringLiteral("late"));
    }

    // The services themselves may go while their loads are out (the
    // application ends): the late answers must find nothing to write into.
    void servicesGoMidRequest_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("catalogue") << "/catalog";
        QTest::newRow("texts") << "/content/texts";
        QTest::newRow("plans") << "/membership/plans";
        QTest::newRow("update") << "/updates/latest";
        QTest::newRow("account") << "/account/me";
        QTest::newRow("history") << "/account/history";
        QTest::newRow("tickets") << "/tickets/mine";
    }
    void servicesGoMidRequest()
    {
        QFETCH(QString, path);
        TestEnv env;
        FakeHttpServer server;
        env.writeCloudConfig(server.baseUrl());
        // One body carries the fields of all seven endpoints, so each load finds its own and the
        // rows differ only in path.
        FakeReply slow{200, R"({"packs":[],"texts":{},"plans":[],"version":"9.9.9","items":[],"tickets":[]})"};
        slow.delayMs = 200;
        server.on("GET", path.toStdString(), slow);

        auto context = std::make_unique<AppContext>();
        const Services s = context->services();
        // A session with a token is in place before any load starts, including those for the
        // account, its history and the tickets.
        s.session.begin(QStringLiteral("kestrel_user"), QStringLiteral("tok"), std::nullopt, {});
        bool ended = false;
        // This lambda is no coroutine: it picks the load that belongs to the path and passes its
        // task on. Tickets are the fallback for the last row.
        auto load = [&]() -> QCoro::Task<void> {
            if (path == QLatin1String("/catalog"))
                return s.catalog.loadCloudCatalog();
            if (path == QLatin1String("/content/texts"))
                return s.texts.loadCustomTexts();
            if (path == QLatin1String("/membership/plans"))
                return s.plans.loadMembershipPlans();
            if (path == QLatin1String("/updates/latest"))
                return s.updater.checkForUpdate();
            if (path == QLatin1String("/account/me"))
                return s.session.refreshAccount();
            if (path == QLatin1String("/account/history"))
                return s.accountHistory.loadAccountHistory();
            return s.tickets.loadTickets();
        };
        // The coroutine reaches ended through this closure, so watch must remain a named local
        // that outlives the task. Exceptions are swallowed so that ended is set however the load
        // finishes.
        auto watch = [&ended](QCoro::Task<void> task) -> QCoro::Task<void> {
            try {
                co_await std::move(task);
            } catch (...) {
            }
            ended = true;
        };
        // QCoro tasks begin running when called, so the request goes out here, before anything
        // awaits the result.
        QCoro::Task<void> watching = watch(load());
        QTRY_VERIFY(server.count("GET", path.toStdString()) >= 1);
        // This ends the services while the answer is still held back. s must not be used after it.
        context.reset();
        // The answer lands after the services have gone; the load ends quietly.
        QTRY_VERIFY_WITH_TIMEOUT(ended, 5000);
    }
};

// The frame consists of widgets, so a full application object is needed.
QTEST_MAIN(LifetimeTest)
#include "lifetime_test.moc"

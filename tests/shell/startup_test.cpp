// The start-up sequence, the silent refresh and the automatic update offer.
#include "account/plans.h"
#include "account/session.h"
#include "catalog/catalog.h"
#include "catalog/site_texts.h"
#include "context/app_context.h"
#include "shell/app_controller.h"
#include "shell/frame/frame_state.h"
#include "update/updater.h"
#include "support/fake_http_server.h"
#include "support/test_env.h"

#include <QSignalSpy>
#include <QTimer>
#include <QWidget>
#include <QtTest>

using namespace kestrel;
using namespace kestrel::test;

namespace {
// Scripts one good answer for each of the four addresses the start-up reads. A test can call
// json() again afterwards to replace a single answer, since a route holds only its latest script.
void scriptStation(FakeHttpServer& server)
{
    server.json("GET", "/catalog", 200, R"({"packs":[{"id":"p1","source":"s","source_name":"Station"}]})");
    server.json("GET", "/content/texts", 200, R"({"texts":{"nav.home":"主页"}})");
    server.json("GET", "/membership/plans", 200, R"({"plans":[{"id":"m1","name":"月卡"}]})");
    // The hash is in upper case and the mandatory mark is the number 1. The test expects "abc" and
    // true, so both must be normalised when the release is read.
    server.json("GET", "/updates/latest", 200,
                R"({"version":"0.10.50","release_url":"https:\/\/x\/k.exe","notes":"n","sha256":"ABC","mandatory":1})");
}
}  // namespace

// These tests drive the controller without the frame: a plain widget serves as the view, and the
// state is built before the controller that refers to it and destroyed after it.
class StartupTest : public QObject {
    Q_OBJECT
private slots:
    void initialLoadOrder()
    {
        TestEnv env;
        FakeHttpServer server;
        // The configuration is in place before the services are created, so the very first load
        // already goes to the fake server.
        env.writeCloudConfig(server.baseUrl());
        scriptStation(server);
        QWidget view;
        AppContext context;
        FrameState state(context.services(), &view);
        AppController controller(state);
        // The spy is connected before start(), so an offer cannot slip by unseen.
        QSignalSpy offers(&controller, &AppController::updateOfferRequested);
        controller.start();
        // The refresh timer is the controller's only timer.
        QCOMPARE(AppController::kRefreshPeriodMs, 20000);
        const auto timers = controller.findChildren<QTimer*>();
        QCOMPARE(timers.size(), 1);
        QCOMPARE(timers.front()->interval(), 20000);
        // The timer has to be active as soon as start() has returned, before this test waits for
        // any reply.
        QVERIFY(timers.front()->isActive());
        // The offer is the end mark of the sequence: the seven requests are counted right after it
        // without further waiting, so it must not come before the silent refresh is through.
        QTRY_COMPARE(offers.count(), 1);
        QCOMPARE(offers.front().front().toBool(), true);  // mandatory release

        auto paths = server.paths();
        // Seven requests are three initial loads, one update check and the three loads of the
        // silent refresh.
        QCOMPARE(int(paths.size()), 7);
        QStringList firstThree;
        for (int i = 0; i < 3; ++i)
            firstThree << QString::fromStdString(paths[i]);
        // The first three loads may arrive in any order, so they are sorted before the comparison.
        // The four after them are compared by position and must keep their order.
        firstThree.sort();
        QCOMPARE(firstThree, QStringList({"GET /catalog", "GET /content/texts", "GET /membership/plans"}));
        QCOMPARE(paths[3], std::string("GET /updates/latest"));
        QCOMPARE(paths[4], std::string("GET /catalog"));
        QCOMPARE(paths[5], std::string("GET /content/texts"));
        QCOMPARE(paths[6], std::string("GET /membership/plans"));

        const Services s = context.services();
        QCOMPARE(s.catalog.packs().size(), size_t(1));
        QCOMPARE(s.texts.overrides().value("nav.home"), QStringLiteral("主页"));
        QCOMPARE(s.plans.plans().size(), size_t(1));
        QVERIFY(s.updater.updateAvailable());
        QCOMPARE(*s.updater.releaseSha256(), QStringLiteral("abc"));
        QVERIFY(controller.updatePrompted());

        // A manual refresh finds the update again but does not offer it again.
        QSignalSpy messages(&state, &FrameState::messageRequested);
        // The generation is compared with its value before the refresh, so loads made during
        // start-up do not matter; one manual refresh adds exactly 1.
        const int generation = state.imageGeneration;
        run(controller.refreshCatalog());
        QCOMPARE(state.imageGeneration, generation + 1);
        QCOMPARE(messages.count(), 1);
        QCOMPARE(messages.front().front().toString(), QStringLiteral("已刷新资源目录与账户权益。"));
        // That something does not happen cannot be polled for. The short wait gives a wrongly
        // repeated offer the time to arrive.
        QTest::qWait(20);
        QCOMPARE(offers.count(), 1);
    }

    void failuresAreDroppedAndTheSequenceGoesOn()
    {
        TestEnv env;
        FakeHttpServer server;
        env.writeCloudConfig(server.baseUrl());
        scriptStation(server);
        // This replaces the answer set by scriptStation(). The two failures differ in kind: the
        // catalogue fails by its status, the texts come with status 200 but cannot be parsed.
        server.json("GET", "/catalog", 500, "down");
        server.json("GET", "/content/texts", 200, "{broken");
        QWidget view;
        AppContext context;
        FrameState state(context.services(), &view);
        AppController controller(state);
        controller.start();
        // The silent refresh stops at its first failure (the texts), so the plans are read once.
        QTRY_COMPARE(server.count("GET", "/content/texts"), 2);
        // The second texts request has only just arrived here. The wait leaves room for a plans
        // request that should not follow, which the counts below would then show.
        QTest::qWait(50);
        QCOMPARE(server.count("GET", "/updates/latest"), 1);
        // Two catalogue requests show that its status 500 did not stop the silent refresh, which
        // went on to the texts.
        QCOMPARE(server.count("GET", "/catalog"), 2);
        QCOMPARE(server.count("GET", "/membership/plans"), 1);
        QCOMPARE(context.services().catalog.packs().size(), size_t(4));  // demo catalogue stays

        // A failed manual refresh shows nothing.
        QSignalSpy messages(&state, &FrameState::messageRequested);
        // The manual refresh still reports success with the catalogue at 500 and the update check
        // at 404, hence one message.
        server.json("GET", "/updates/latest", 404, "{}");
        run(controller.refreshCatalog());
        QCOMPARE(messages.count(), 1);  // the catalogue load itself never fails
        // With a configuration that cannot be parsed the refresh adds no message, so the count
        // stays at 1. run() must also return normally, without the error reaching the test.
        env.writeConfigText(0, "{broken");
        run(controller.refreshCatalog());
        QCOMPARE(messages.count(), 1);
    }

    void localModeChangesNothing()
    {
        TestEnv env;
        // A gateway address is given as well, so that the mode alone has to decide that the demo
        // catalogue with its four packs stays.
        env.writeConfig(0, {{"api_mode", "local"}, {"gateway_url", "http://127.0.0.1:9"}});
        QWidget view;
        AppContext context;
        FrameState state(context.services(), &view);
        AppController controller(state);
        controller.start();
        // The refresh is called directly, since the timer would need 20 seconds to do it.
        run(controller.silentRefresh());
        const Services s = context.services();
        QCOMPARE(s.catalog.packs().size(), size_t(4));
        QCOMPARE(s.catalog.sources().size(), size_t(3));
        QVERIFY(!s.updater.updateAvailable());
    }

    void sessionExpiryMessageOncePerExpiry()
    {
        TestEnv env;
        QWidget view;
        AppContext context;
        FrameState state(context.services(), &view);
        AppController controller(state);
        controller.start();
        QSignalSpy messages(&state, &FrameState::messageRequested);
        Session& session = context.services().session;
        // Starts a session without any server. A new session ends the expired state, so the next
        // logout(true) counts as a fresh expiry.
        const auto signIn = [&] { session.begin(QStringLiteral("u"), QStringLiteral("t"), std::nullopt, {}); };
        signIn();
        // The session expires; a further change while it stays expired adds no message.
        session.logout(true);
        session.logout(true);
        QTRY_COMPARE(messages.count(), 1);
        QCOMPARE(messages.front().front().toString(), QStringLiteral("登录会话已失效，请重新登录后继续使用。"));
        signIn();  // signed in again
        session.logout(true);
        QTRY_COMPARE(messages.count(), 2);

        // Nothing after the view is gone.
        controller.stop();
        // This is the sequence that produced a message twice above. After stop() the count has to
        // remain at 2.
        signIn();
        session.logout(true);
        QTest::qWait(20);
        QCOMPARE(messages.count(), 2);
    }

    // The row "same" shows that the client counts as 0.10.49. Parts are compared as numbers from
    // the left: 0.9.99 is older because 9 is below 10, although it would sort higher as text.
    void versionComparison_data()
    {
        QTest::addColumn<QString>("published");
        QTest::addColumn<bool>("newer");
        QTest::newRow("patch") << "0.10.50" << true;
        QTest::newRow("same") << "0.10.49" << false;
        QTest::newRow("older minor") << "0.9.99" << false;
        // The first three parts are equal and the 7 is not looked at, so this is no update.
        QTest::newRow("fourth part ignored") << "0.10.49.7" << false;
        // 11 against 10 already decides, so the lacking third part plays no role.
        QTest::newRow("two parts") << "0.11" << true;
        QTest::newRow("junk part counts 0") << "1.x.0" << true;
        // The junk part is read as 0, and 0 is below 10; the 99 behind it is no longer compared.
        QTest::newRow("junk older") << "0.x.99" << false;
    }
    void versionComparison()
    {
        QFETCH(QString, published);
        QFETCH(bool, newer);
        TestEnv env;
        Updater updater;
        // The release is handed over directly, so the comparison is tested without a server or a
        // controller.
        updater.apply(Release{published, std::nullopt, std::nullopt, std::nullopt, false});
        QCOMPARE(updater.updateAvailable(), newer);
    }
};

// The views above are widgets, so the application object created here has to be one that supports
// them.
QTEST_MAIN(StartupTest)
#include "startup_test.moc"

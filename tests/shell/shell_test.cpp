// The frame: width switches, navigation highlighting, search and small helpers.
#include "shell/frame/bottom_bar.h"
#include "shell/frame/dialogs.h"
#include "shell/frame/page.h"
#include "widgets/shared_views.h"
#include "shell/frame/side_nav.h"
#include "shell/frame/top_bar.h"
#include "catalog/catalog.h"
#include "context/app_context.h"
#include "shell/app_controller.h"
#include "shell/frame/frame_state.h"
#include "shell/vault_app.h"
#include "support/fake_http_server.h"
#include "support/test_env.h"

#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

using namespace kestrel;
using namespace kestrel::test;

namespace {
// The admin build is a configuration flag the catalogue takes from its last
// cloud load. The station is back in local mode afterwards, as it was, so
// the frame sends nothing and no request is left out when the test ends.
bool enableAdminBuild(TestEnv& env, Catalog& catalog)
{
    FakeHttpServer server;  // the flag is taken whatever the catalogue answer
    env.writeCloudConfig(server.baseUrl(), {{"admin_enabled", true}});
    // The server has no scripted routes, so the load is answered with 404. The helper needs only
    // the flag from the configuration, and run() keeps the server alive until the load has ended.
    run(catalog.loadCloudCatalog());
    // The configuration goes before the server does. The server is destroyed on return, and a
    // frame still in cloud mode would then send its requests to a closed port.
    env.removeConfig(0);
    return catalog.adminEnabled();
}
}  // namespace

// Each frame test builds TestEnv first, then AppContext, then VaultApp. Destruction runs the other
// way round, so the frame goes before the services it uses and the environment goes last. Keep
// that order in new tests.
class ShellTest : public QObject {
    Q_OBJECT
private slots:
    // The rows sit on both sides of two separate limits. Between 851 and 850 the side navigation
    // gives way to the bottom bar, and between 601 and 600 the top bar turns compact. At 700 the
    // bottom bar therefore goes with a full top bar.
    void widthSwitches_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("sideNav");
        QTest::addColumn<bool>("bottomBar");
        QTest::addColumn<bool>("compactTop");
        QTest::newRow("1280") << 1280 << true << false << false;
        QTest::newRow("851") << 851 << true << false << false;
        QTest::newRow("850") << 850 << false << true << false;
        QTest::newRow("700") << 700 << false << true << false;
        QTest::newRow("601") << 601 << false << true << false;
        QTest::newRow("600") << 600 << false << true << true;
        QTest::newRow("500") << 500 << false << true << true;
    }
    void widthSwitches()
    {
        QFETCH(int, width);
        QFETCH(bool, sideNav);
        QFETCH(bool, bottomBar);
        QFETCH(bool, compactTop);
        TestEnv env;
        AppContext context;
        VaultApp app(context.services());
        app.resize(width, 720);
        app.show();
        // isVisible() is true only once the widget and its ancestors are shown, so the window has
        // to be up before the bars are compared.
        QVERIFY(QTest::qWaitForWindowExposed(&app));
        QCOMPARE(app.sideNav()->isVisible(), sideNav);
        QCOMPARE(app.bottomBar()->isVisible(), bottomBar);
        QCOMPARE(app.topBar()->isCompact(), compactTop);
    }

    // Pages without a bottom entry of their own light up a related one: 5 and 6 share the label of
    // page 4, and 7 shares that of page 2.
    void bottomBarHighlight_data()
    {
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("label");
        QTest::newRow("home") << 0 << "首页";
        QTest::newRow("explore") << 1 << "探索";
        QTest::newRow("queue") << 2 << "下载";
        QTest::newRow("membership") << 3 << "会员";
        QTest::newRow("account") << 4 << "我的";
        QTest::newRow("help") << 5 << "我的";
        QTest::newRow("admin") << 6 << "我的";
        QTest::newRow("downloaded") << 7 << "下载";
    }
    // The frame is never shown here; the label is read straight after a forced redraw. The
    // highlight follows the stored page index and not the effective page: row 6 expects the
    // account label although the ordinary build resolves the admin page to Home.
    void bottomBarHighlight()
    {
        QFETCH(int, page);
        QFETCH(QString, label);
        TestEnv env;
        AppContext context;
        VaultApp app(context.services());
        app.state().pageIndex = pageFromIndex(page);
        app.redrawNow();
        QCOMPARE(app.bottomBar()->highlightedLabel(), label);
    }

    // The same frame is checked before and after the flag is set, so the page must be resolved
    // anew on redraw and not fixed when the frame is built.
    void adminPageOnlyInTheAdminBuild()
    {
        TestEnv env;
        AppContext context;
        VaultApp app(context.services());
        app.resize(1280, 720);
        app.show();
        app.state().pageIndex = PageId::Admin;
        app.redrawNow();
        // The state goes on holding Admin; effectivePage() maps it to Home while the flag is off.
        QCOMPARE(app.effectivePage(PageId::Admin), PageId::Home);
        // isVisibleTo() looks at the hidden state of the entry and its parents up to the frame, so
        // an entry inside a closed or hidden group counts as not visible.
        QVERIFY(!app.sideNav()->entry(QStringLiteral("admin:2"))->isVisibleTo(&app));
        // A number that matches no page, here 42, also falls back to Home.
        QCOMPARE(app.effectivePage(static_cast<PageId>(42)), PageId::Home);
        // The frame's start-up loads (local mode: nothing to wait for) run first.
        QTRY_VERIFY(app.controller().findChild<QTimer*>());
        QVERIFY(enableAdminBuild(env, context.services().catalog));
        // The redraw lets the frame pick up the flag, which was changed behind its back through
        // the catalogue.
        app.redrawNow();
        QCOMPARE(app.effectivePage(PageId::Admin), PageId::Admin);
    }

    // A group opens when one of its pages is entered, whatever page the frame started on.
    void navigationGroupsOpenWithTheirPages()
    {
        TestEnv env;
        AppContext context;
        // Here the flag is set before the frame is built, so its first layout already belongs to
        // the admin build.
        QVERIFY(enableAdminBuild(env, context.services().catalog));
        VaultApp app(context.services());
        app.resize(1280, 720);
        app.show();
        SideNav* nav = app.sideNav();
        // The entry exists from the start but its group is closed. entry() has to return a widget
        // here, or the call would go through a null pointer.
        QVERIFY(!nav->entry(QStringLiteral("downloaded"))->isVisibleTo(&app));
        app.controller().navigateTo(PageId::Downloaded);
        // Navigation may take effect in a later turn of the event loop, so the result is polled
        // and not read once.
        QTRY_VERIFY(nav->entry(QStringLiteral("downloaded"))->isVisibleTo(&app));
        QVERIFY(nav->entry(QStringLiteral("downloads"))->isVisibleTo(&app));
        // Entering one group's page must leave the other group closed. This also proves that the
        // admin entry becomes visible below because of the second navigation.
        QVERIFY(!nav->entry(QStringLiteral("admin:2"))->isVisibleTo(&app));
        app.controller().navigateTo(PageId::Admin);
        QTRY_VERIFY(nav->entry(QStringLiteral("admin:2"))->isVisibleTo(&app));
    }

    void categoryEntriesSetTheFilterWithoutRefresh()
    {
        TestEnv env;
        AppContext context;
        VaultApp app(context.services());
        app.resize(1280, 720);
        app.show();
        FrameState& state = app.state();
        // The source starts at a value other than the default, so that the comparison with "all"
        // below can tell a reset from a field nobody touched.
        state.exploreSource = QStringLiteral("s1");
        // mouseClick() delivers the events before it returns, so the state can be compared at once
        // without waiting for the event loop.
        QTest::mouseClick(app.sideNav()->entry(QStringLiteral("cat:cg")), Qt::LeftButton);
        QCOMPARE(state.pageIndex, PageId::Explore);
        QCOMPARE(state.exploreCategory, QStringLiteral("cg"));
        QCOMPARE(state.exploreSource, QStringLiteral("all"));
        // The selection mark is a widget property brought up to date by a redraw. Forcing one
        // avoids reading the marks of the previous page.
        app.redrawNow();
        QCOMPARE(app.sideNav()->entry(QStringLiteral("cat:cg"))->property("navSelected").toBool(), true);
        // The top-level Explore entry follows the page, whatever the category.
        QCOMPARE(app.sideNav()->entry(QStringLiteral("explore"))->property("navSelected").toBool(), true);
        QCOMPARE(app.sideNav()->entry(QStringLiteral("cat:tech"))->property("navSelected").toBool(), false);
        // The category is "cg" at this point, so the click on the top-level entry has to widen it
        // to "all" again.
        QTest::mouseClick(app.sideNav()->entry(QStringLiteral("explore")), Qt::LeftButton);
        QCOMPARE(state.exploreCategory, QStringLiteral("all"));
    }

    void searchOpensExplore()
    {
        TestEnv env;
        AppContext context;
        VaultApp app(context.services());
        app.resize(1280, 720);
        app.show();
        FrameState& state = app.state();
        state.pageIndex = PageId::Account;
        QLineEdit* search = app.topBar()->searchField();
        // The keys go in one at a time, and the query must hold the full text after the second
        // one. The page was Account, so the move to Explore comes from typing.
        QTest::keyClicks(search, QStringLiteral("ab"));
        QCOMPARE(state.searchQuery, QStringLiteral("ab"));
        QCOMPARE(state.pageIndex, PageId::Explore);
        // The page is moved away again, as the next two steps could not be told apart if Explore
        // were still current.
        state.pageIndex = PageId::Help;
        // With the whole text selected, one Backspace empties the field. Without the selection "a"
        // would remain and the empty case would not be reached.
        search->selectAll();
        QTest::keyClick(search, Qt::Key_Backspace);
        QCOMPARE(state.searchQuery, QString());
        QCOMPARE(state.pageIndex, PageId::Help);  // clearing leaves the page
        // Return opens Explore even though the query is empty, unlike the clearing just before it.
        QTest::keyClick(search, Qt::Key_Return);
        QCOMPARE(state.pageIndex, PageId::Explore);
    }

    // Whole amounts are written without decimals and others with exactly two, so 39.0 gives "39"
    // while 19.9 gives "19.90".
    void money_data()
    {
        QTest::addColumn<double>("amount");
        QTest::addColumn<QString>("text");
        QTest::newRow("whole") << 39.0 << "39";
        QTest::newRow("one decimal") << 19.9 << "19.90";
        QTest::newRow("zero") << 0.0 << "0";
        QTest::newRow("cents") << 0.01 << "0.01";
    }
    void money()
    {
        QFETCH(double, amount);
        QFETCH(QString, text);
        QCOMPARE(moneyText(amount), text);
    }

    void confirmAnswers()
    {
        TestEnv env;
        QWidget window;
        window.resize(800, 600);
        window.show();
        // Opens the dialog, lets act answer it and returns the result. The zero timer fires only
        // when run() spins the event loop, by which time the dialog exists. Capturing act by
        // reference holds because run() does not return before the dialog is answered.
        auto answer = [&](auto act) {
            auto task = confirmDialog(&window, QStringLiteral("删除"), QStringLiteral("确定？"));
            QTimer::singleShot(0, [&] {
                // The dialog is looked up among the children of the window, so it must be parented
                // there.
                auto* dialog = window.findChild<QDialog*>();
                act(dialog);
            });
            return run(std::move(task));
        };
        // Buttons are picked by their visible text, so a change of wording in the dialog has to be
        // made here too; otherwise nothing is clicked and the task stays unanswered.
        QCOMPARE(answer([](QDialog* d) {
                     for (auto* b : d->findChildren<QPushButton*>())
                         if (b->text() == QStringLiteral("确认"))
                             b->click();
                 }),
                 true);
        QCOMPARE(answer([](QDialog* d) {
                     for (auto* b : d->findChildren<QPushButton*>())
                         if (b->text() == QStringLiteral("取消"))
                             b->click();
                 }),
                 false);
        // A click on the barrier outside the dialog cancels.
        QCOMPARE(answer([&](QDialog*) { QTest::mouseClick(window.childAt(5, 5), Qt::LeftButton, {}, QPoint(5, 5)); }),
                 false);
        // A dialog destroyed unanswered (its window went) cancels too, and
        // takes its barrier along.
        QCOMPARE(answer([](QDialog* d) { delete d; }), false);
        // After four dialogs the window must have no direct children left, neither dialog nor
        // barrier. The check polls because deferred deletion needs further turns of the event
        // loop.
        QTRY_VERIFY(window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly).isEmpty());
    }
};

// The macro creates the application object that widgets need. The moc file is included below it
// because the Q_OBJECT class is declared in a source file.
QTEST_MAIN(ShellTest)
#include "shell_test.moc"

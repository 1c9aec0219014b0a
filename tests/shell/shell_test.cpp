// The frame: width switches, navigation highlighting, search and small helpers.
#include "shell/bottom_bar.h"
#include "shell/dialogs.h"
#include "shell/page.h"
#include "widgets/shared_views.h"
#include "shell/side_nav.h"
#include "shell/top_bar.h"
#include "shell/vault_app.h"
#include "shell/vault_app_state.h"
#include "support/test_env.h"

#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

using namespace kestrel;
using namespace kestrel::test;

class ShellTest : public QObject {
    Q_OBJECT
private slots:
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
        Store appStore;
        VaultApp app(appStore);
        app.resize(width, 720);
        app.show();
        QVERIFY(QTest::qWaitForWindowExposed(&app));
        QCOMPARE(app.sideNav()->isVisible(), sideNav);
        QCOMPARE(app.bottomBar()->isVisible(), bottomBar);
        QCOMPARE(app.topBar()->isCompact(), compactTop);
    }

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
    void bottomBarHighlight()
    {
        QFETCH(int, page);
        QFETCH(QString, label);
        TestEnv env;
        Store appStore;
        VaultApp app(appStore);
        app.state().pageIndex = pageFromIndex(page);
        app.rebuildNow();
        QCOMPARE(app.bottomBar()->highlightedLabel(), label);
    }

    void adminPageOnlyInTheAdminBuild()
    {
        TestEnv env;
        Store appStore;
        VaultApp app(appStore);
        app.resize(1280, 720);
        app.show();
        app.state().pageIndex = PageId::Admin;
        app.rebuildNow();
        QCOMPARE(app.effectivePage(PageId::Admin), PageId::Home);
        QVERIFY(!app.sideNav()->entry(QStringLiteral("admin:2"))->isVisibleTo(&app));
        QCOMPARE(app.effectivePage(static_cast<PageId>(42)), PageId::Home);
        app.state().store->adminEnabled = true;
        app.rebuildNow();
        QCOMPARE(app.effectivePage(PageId::Admin), PageId::Admin);
    }

    // A group opens when one of its pages is entered, whatever page the frame started on.
    void navigationGroupsOpenWithTheirPages()
    {
        TestEnv env;
        Store appStore;
        appStore.adminEnabled = true;
        VaultApp app(appStore);
        app.resize(1280, 720);
        app.show();
        SideNav* nav = app.sideNav();
        QVERIFY(!nav->entry(QStringLiteral("downloaded"))->isVisibleTo(&app));
        app.state()._navigateTo(PageId::Downloaded);
        QTRY_VERIFY(nav->entry(QStringLiteral("downloaded"))->isVisibleTo(&app));
        QVERIFY(nav->entry(QStringLiteral("downloads"))->isVisibleTo(&app));
        QVERIFY(!nav->entry(QStringLiteral("admin:2"))->isVisibleTo(&app));
        app.state()._navigateTo(PageId::Admin);
        QTRY_VERIFY(nav->entry(QStringLiteral("admin:2"))->isVisibleTo(&app));
    }

    void categoryEntriesSetTheFilterWithoutRefresh()
    {
        TestEnv env;
        Store appStore;
        VaultApp app(appStore);
        app.resize(1280, 720);
        app.show();
        VaultAppState& state = app.state();
        state.exploreSource = QStringLiteral("s1");
        QTest::mouseClick(app.sideNav()->entry(QStringLiteral("cat:cg")), Qt::LeftButton);
        QCOMPARE(state.pageIndex, PageId::Explore);
        QCOMPARE(state.exploreCategory, QStringLiteral("cg"));
        QCOMPARE(state.exploreSource, QStringLiteral("all"));
        app.rebuildNow();
        QCOMPARE(app.sideNav()->entry(QStringLiteral("cat:cg"))->property("navSelected").toBool(), true);
        // The top-level Explore entry follows the page, whatever the category.
        QCOMPARE(app.sideNav()->entry(QStringLiteral("explore"))->property("navSelected").toBool(), true);
        QCOMPARE(app.sideNav()->entry(QStringLiteral("cat:tech"))->property("navSelected").toBool(), false);
        QTest::mouseClick(app.sideNav()->entry(QStringLiteral("explore")), Qt::LeftButton);
        QCOMPARE(state.exploreCategory, QStringLiteral("all"));
    }

    void searchOpensExplore()
    {
        TestEnv env;
        Store appStore;
        VaultApp app(appStore);
        app.resize(1280, 720);
        app.show();
        VaultAppState& state = app.state();
        state.pageIndex = PageId::Account;
        QLineEdit* search = app.topBar()->searchField();
        QTest::keyClicks(search, QStringLiteral("ab"));
        QCOMPARE(state.searchQuery, QStringLiteral("ab"));
        QCOMPARE(state.pageIndex, PageId::Explore);
        state.pageIndex = PageId::Help;
        search->selectAll();
        QTest::keyClick(search, Qt::Key_Backspace);
        QCOMPARE(state.searchQuery, QString());
        QCOMPARE(state.pageIndex, PageId::Help);  // clearing leaves the page
        QTest::keyClick(search, Qt::Key_Return);
        QCOMPARE(state.pageIndex, PageId::Explore);
    }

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
        QCOMPARE(_money(amount), text);
    }

    void confirmAnswers()
    {
        TestEnv env;
        QWidget window;
        window.resize(800, 600);
        window.show();
        auto answer = [&](auto act) {
            auto task = _confirm(&window, QStringLiteral("删除"), QStringLiteral("确定？"));
            QTimer::singleShot(0, [&] {
                auto* dialog = window.findChild<QDialog*>();
                act(dialog);
            });
            return run(std::move(task));
        };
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
        QTRY_VERIFY(window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly).isEmpty());
    }
};

QTEST_MAIN(ShellTest)
#include "shell_test.moc"

// The admin page through the frame: the sign-in page and its set-up form,
// the console's sections with their chips, loaders and tick, and the page
// going while a sign-in runs.
#include "admin/admin_login.h"
#include "admin_frame_fixture.h"
#include "shell/frame/side_nav.h"
#include "widgets/chip.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QtTest>

using namespace kestrel;
using namespace kestrel::test;

namespace {

// inputRule uses this text both ways: a blocked form must report exactly this, and a form that
// went out must report something else. A change of wording in the page has to be repeated here.
const QString kRule = QStringLiteral("请填写合规账号、至少 8 位密码，并确认两次密码一致。");

// Sets the fields directly, without key events, so nothing is submitted until the test clicks. The
// confirmation is overwritten as well; left at its default it becomes empty.
void fill(AdminSignInPage* page, const QString& name, const QString& password, const QString& confirm = QString())
{
    page->nameField()->setText(name);
    page->passwordField()->setText(password);
    page->confirmField()->setText(confirm);
}

}  // namespace

// Each test builds its own fixture: without a token the admin page opens on the sign-in form, with
// one it opens on the console. Gateway answers are scripted before the action that needs them, and
// results are read from the frame's messages, its state and the recorded requests. Whatever
// depends on a reply or a later redraw is polled with the QTRY macros; plain comparisons mark what
// must hold as soon as the call returns.
class AdminPageTest : public QObject {
    Q_OBJECT
private slots:
    void signInPageTexts();
    void toggleClearsOnlyTheConfirmation();
    void inputRule_data();
    void inputRule();
    void signInResults_data();
    void signInResults();
    void pressWhileRunningIsIgnored();
    void refusedTokenBringsTheSignInBack();
    void pageGoesMidSignIn();

    void sectionsAndChips();
    void chipStripByWidth_data();
    void chipStripByWidth();
    void navigationStartsLoaders();
    void tickReloadsTheSectionShown();
    void userSignOutLeavesTheConsole();
};

void AdminPageTest::signInPageTexts()
{
    AdminFrameFixture f;
    AdminPage* page = f.showAdmin();
    QVERIFY(page);
    AdminSignInPage* signIn = page->signInPage();
    QVERIFY(signIn->isVisible());
    QCOMPARE(signIn->titleLabel()->text(), QStringLiteral("管理员登录"));
    QCOMPARE(signIn->explanationLabel()->text(),
             QStringLiteral("后台操作需要管理员账号登录。关闭程序后会自动退出后台会话。"));
    QCOMPARE(signIn->form()->width(), 420);
    // The confirmation field exists in both modes and is merely hidden here, so the test asks for
    // visibility and not for a null pointer.
    QVERIFY(!signIn->confirmField()->isVisible());
    QCOMPARE(signIn->passwordField()->echoMode(), QLineEdit::Password);
    QCOMPARE(signIn->submitButton()->text(), QStringLiteral("登录后台"));
    QCOMPARE(signIn->toggleButton()->text(), QStringLiteral("首次使用？初始化管理员"));
    shoot(f.frame.app.get(), QStringLiteral("admin_signin"));
    bool caption = false;
    // The caption is found by its text among all child labels, so one match anywhere in the page
    // is enough.
    for (QLabel* label : signIn->findChildren<QLabel*>())
        caption |= label->text() == QLatin1String("ADMINISTRATOR AUTHENTICATION");
    QVERIFY(caption);

    // mouseClick delivers the event before it returns and the mode flips in the handler, so the
    // new texts can be compared without polling.
    QTest::mouseClick(signIn->toggleButton(), Qt::LeftButton);
    QCOMPARE(signIn->titleLabel()->text(), QStringLiteral("初始化管理员账号"));
    QCOMPARE(signIn->explanationLabel()->text(),
             QStringLiteral("仅首次使用时创建管理员账号。创建后旧版内置令牌会自动失效。"));
    QVERIFY(signIn->confirmField()->isVisible());
    QCOMPARE(signIn->confirmField()->echoMode(), QLineEdit::Password);
    QCOMPARE(signIn->submitButton()->text(), QStringLiteral("创建并登录"));
    QCOMPARE(signIn->toggleButton()->text(), QStringLiteral("返回管理员登录"));
    shoot(f.frame.app.get(), QStringLiteral("admin_setup"));
}

void AdminPageTest::toggleClearsOnlyTheConfirmation()
{
    AdminFrameFixture f;
    AdminSignInPage* signIn = f.showAdmin()->signInPage();
    QTest::mouseClick(signIn->toggleButton(), Qt::LeftButton);
    // Password and confirmation get the same text, so an empty confirmation afterwards can only
    // come from the toggle, and a password that is still there shows it was spared.
    fill(signIn, QStringLiteral("ops_admin"), QStringLiteral("12345678"), QStringLiteral("12345678"));
    QTest::mouseClick(signIn->toggleButton(), Qt::LeftButton);
    QVERIFY(!signIn->setupMode());
    QCOMPARE(signIn->nameField()->text(), QStringLiteral("ops_admin"));
    QCOMPARE(signIn->passwordField()->text(), QStringLiteral("12345678"));
    QCOMPARE(signIn->confirmField()->text(), QString());
}

// The column "sent" says whether a request leaves the page. The rows sit on both sides of each
// limit: 7 characters are held back and 8 go out. Eight spaces pass as a password because it is
// not trimmed, while a name of three spaces counts as blank.
void AdminPageTest::inputRule_data()
{
    QTest::addColumn<bool>("setup");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("confirm");
    QTest::addColumn<bool>("sent");

    QTest::newRow("7 characters") << false << "ops" << "1234567" << "" << false;
    QTest::newRow("8 characters") << false << "ops" << "12345678" << "" << true;
    QTest::newRow("8 spaces as password") << false << "ops" << "        " << "" << true;
    QTest::newRow("name of spaces") << false << "   " << "12345678" << "" << false;
    QTest::newRow("name rule is the gateway's") << false << "a" << "12345678" << "" << true;
    // The confirmation is not trimmed either: "12345678 " has nine characters, differs from the
    // password and blocks the form.
    QTest::newRow("set-up, confirmation with a trailing space")
        << true << "ops" << "12345678" << "12345678 " << false;
    QTest::newRow("set-up, no confirmation") << true << "ops" << "12345678" << "" << false;
    QTest::newRow("set-up, same confirmation") << true << "ops" << "12345678" << "12345678" << true;
    QTest::newRow("confirmation not asked outside set-up") << false << "ops" << "12345678" << "x" << true;
}

// Both paths answer 401, so a form that goes out also ends in a message, though a different one.
// That gives sent and blocked rows something definite to wait for.
void AdminPageTest::inputRule()
{
    QFETCH(bool, setup);
    QFETCH(QString, name);
    QFETCH(QString, password);
    QFETCH(QString, confirm);
    QFETCH(bool, sent);
    AdminFrameFixture f;
    f.writeAdminConfig(R"({"admin_token":"k"})");
    f.server.json("POST", "/admin/login", 401, "no");
    f.server.json("POST", "/admin/bootstrap", 401, "no");
    AdminSignInPage* signIn = f.showAdmin()->signInPage();
    // The mode is set before the fields are filled, because a mode switch can clear the
    // confirmation and the row's value would be lost.
    signIn->setSetupMode(setup);
    fill(signIn, name, password, confirm);
    QTest::mouseClick(signIn->submitButton(), Qt::LeftButton);
    if (!sent) {
        // value(0) gives an empty string while the list is empty, so the macro can poll from the
        // start without reading past the end.
        QTRY_COMPARE(f.frame.messages.value(0), kRule);
        QCOMPARE(f.requestsTo(setup ? "/admin/bootstrap" : "/admin/login").size(), size_t(0));
        return;
    }
    // The message follows the gateway's refusal, so once it is there the request has been recorded
    // and index 0 exists.
    QTRY_VERIFY(!f.frame.messages.isEmpty());
    QVERIFY(f.frame.messages[0] != kRule);
    const auto sentRequests = f.requestsTo(setup ? "/admin/bootstrap" : "/admin/login");
    QCOMPARE(sentRequests.size(), size_t(1));
    const Json body = Json::parse(sentRequests[0].body);
    // The name travels trimmed and the password exactly as typed; in the row with 8 spaces the
    // body must carry all eight.
    QCOMPARE(qs(body["username"].get<std::string>()), name.trimmed());
    QCOMPARE(qs(body["password"].get<std::string>()), password);
}

// A failure message is put together from a prefix for the mode, the exception with its HTTP
// status, and the gateway's body. With status 409 and body "refused" in set-up mode that gives the
// last row; the middle part speaks of signing in for both modes.
void AdminPageTest::signInResults_data()
{
    QTest::addColumn<bool>("setup");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");

    QTest::newRow("signed in") << false << 200 << QStringLiteral("管理员登录成功。");
    QTest::newRow("set up") << true << 200 << QStringLiteral("管理员账号已创建并登录。");
    QTest::newRow("sign-in refused") << false << 401
                                     << QStringLiteral("管理员登录失败：HttpException: 管理员登录返回 HTTP 401：refused");
    QTest::newRow("set-up refused") << true << 409
                                    << QStringLiteral("初始化失败：HttpException: 管理员登录返回 HTTP 409：refused");
}

void AdminPageTest::signInResults()
{
    QFETCH(bool, setup);
    QFETCH(int, status);
    QFETCH(QString, message);
    AdminFrameFixture f;
    f.writeAdminConfig(R"({"admin_token":"k"})");
    const std::string ok = R"({"access_token":"adm-9"})";
    // On success the body carries a token; otherwise it is the plain word that the expected
    // message ends with.
    f.server.json("POST", setup ? "/admin/bootstrap" : "/admin/login", status, status == 200 ? ok : "refused");
    AdminPage* page = f.showAdmin();
    AdminSignInPage* signIn = page->signInPage();
    signIn->setSetupMode(setup);
    fill(signIn, QStringLiteral(" ops_admin "), QStringLiteral("12345678"), QStringLiteral("12345678"));
    QTest::mouseClick(signIn->submitButton(), Qt::LeftButton);
    QTRY_COMPARE(f.frame.messages.value(0), message);
    // One press gives one message, so the result is not announced a second time when the console
    // takes over.
    QCOMPARE(f.frame.messages.size(), 1);
    if (status == 200) {
        // The console shows; the secrets are gone, the name stays.
        QTRY_VERIFY(!signIn->isVisible());
        QVERIFY(page->content() && page->content()->isVisible());
        QCOMPARE(signIn->passwordField()->text(), QString());
        QCOMPARE(signIn->confirmField()->text(), QString());
        // Trimming applies to the request alone; the field keeps the spaces that were typed.
        QCOMPARE(signIn->nameField()->text(), QStringLiteral(" ops_admin "));
    } else {
        // After a refusal the form stays with its password, so the user can try again without
        // typing it anew, and no token has been stored.
        QVERIFY(signIn->isVisible());
        QCOMPARE(signIn->passwordField()->text(), QStringLiteral("12345678"));
        QVERIFY(!f.admin().signedIn());
    }
    // The button is disabled while the request runs, so it has to be enabled again on both
    // outcomes.
    QVERIFY(signIn->submitButton()->isEnabled());
}

void AdminPageTest::pressWhileRunningIsIgnored()
{
    AdminFrameFixture f;
    FakeReply slow(200, R"({"access_token":"adm-9"})");
    // The delay keeps the first request open long enough for the further presses below to fall
    // into it.
    slow.delayMs = 400;
    f.server.on("POST", "/admin/login", slow);
    AdminSignInPage* signIn = f.showAdmin()->signInPage();
    fill(signIn, QStringLiteral("ops"), QStringLiteral("12345678"));
    QTest::mouseClick(signIn->submitButton(), Qt::LeftButton);
    // The running flag and the disabled button are set within the click itself. If they came
    // later, a second press could slip in between.
    QVERIFY(signIn->running());
    QVERIFY(!signIn->submitButton()->isEnabled());
    signIn->submit();  // a press that reaches it anyway (Enter in a field)
    // Emitting the signal takes the same way as Enter in the password field, which a disabled
    // button does not stop. The guard therefore has to sit in submit().
    emit signIn->passwordField()->returnPressed();
    QTRY_COMPARE(f.frame.messages.value(0), QStringLiteral("管理员登录成功。"));
    // Three attempts, one request and one message: the other two were dropped and not queued for
    // after the first.
    QCOMPARE(f.requestsTo("/admin/login").size(), size_t(1));
    QCOMPARE(f.frame.messages.size(), 1);
}

void AdminPageTest::refusedTokenBringsTheSignInBack()
{
    // The fixture has stored a token, so the page opens on the console and the sign-in form starts
    // hidden.
    AdminFrameFixture f(true);
    AdminPage* page = f.showAdmin();
    QVERIFY(!page->signInPage()->isVisible());
    f.server.json("POST", "/admin/update", 401, "expired");
    // The refusal has two effects that are checked separately: the caller still gets its
    // exception, and the page goes back to the sign-in form.
    QVERIFY(!failureOf(f.admin().call(QStringLiteral("/admin/update"))).isEmpty());
    QTRY_VERIFY(page->signInPage()->isVisible());
    QCOMPARE(page->signInPage()->passwordField()->text(), QString());
}

// The sign-in has to finish without the page that started it: the token belongs to the services,
// which are still alive.
void AdminPageTest::pageGoesMidSignIn()
{
    AdminFrameFixture f;
    FakeReply slow(200, R"({"access_token":"adm-9"})");
    slow.delayMs = 300;
    f.server.on("POST", "/admin/login", slow);
    AdminSignInPage* signIn = f.showAdmin()->signInPage();
    fill(signIn, QStringLiteral("ops"), QStringLiteral("12345678"));
    QTest::mouseClick(signIn->submitButton(), Qt::LeftButton);
    // Waiting for the gateway to count the request makes sure the page is destroyed during the 300
    // ms delay and not before anything was sent.
    QTRY_COMPARE(f.server.count("POST", "/admin/login"), 1);
    // The page goes with the application frame, so signIn must not be used after this line.
    f.frame.app.reset();
    // The sign-in lands on the services alone.
    QTRY_VERIFY(f.admin().signedIn());
    // Gives the event loop time for anything still queued after the sign-in; a late access to the
    // destroyed page would surface here.
    QTest::qWait(50);
}

void AdminPageTest::sectionsAndChips()
{
    AdminFrameFixture f(true);
    AdminPage* page = f.showAdmin(800);
    QVERIFY(page->chipStrip()->isVisible());
    QCOMPARE(page->chipStrip()->height(), 54);
    const QStringList labels = {"资源", "用户", "运营", "文案", "会员"};
    // Chips are addressed by section number, not by position, and there is no section 1: index 1
    // in the labels belongs to section 2.
    const int values[] = {0, 2, 3, 4, 5};
    for (int i = 0; i < 5; ++i) {
        Chip* chip = page->chip(values[i]);
        QVERIFY(chip);
        QCOMPARE(chip->text(), labels[i]);
        QVERIFY(!chip->icon().isNull());
        QCOMPARE(chip->isChecked(), values[i] == 0);
    }
    Page* first = page->content();
    QVERIFY(first);
    // Values not in the table show section 0.
    for (int odd : {1, 6, -3}) {
        // The state is written directly and redrawNow applies it, so numbers can be tried that no
        // chip would produce.
        f.frame.state().adminSection = odd;
        f.frame.app->redrawNow();
        QVERIFY(page->chip(0)->isChecked());
        // Compares the pointer: an unknown number must keep the existing page object, not build
        // another page for section 0.
        QCOMPARE(page->content(), first);
    }
    QTest::mouseClick(page->chip(4), Qt::LeftButton);
    // The click writes the state at once, while the chips follow with a later redraw and are
    // therefore polled.
    QCOMPARE(f.frame.state().adminSection, 4);
    QTRY_VERIFY(!page->chip(0)->isChecked());
    QVERIFY(page->chip(4)->isChecked());
    shoot(f.frame.app.get(), QStringLiteral("admin_console_800"));
    QVERIFY(page->content()->isVisible());
}

// The limit of 850 is inclusive: 850 still has the chip strip and 851 does not.
void AdminPageTest::chipStripByWidth_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("chips");
    QTest::newRow("800") << 800 << true;
    QTest::newRow("850 exactly") << 850 << true;
    QTest::newRow("851") << 851 << false;
    QTest::newRow("1280") << 1280 << false;
}

void AdminPageTest::chipStripByWidth()
{
    QFETCH(int, width);
    QFETCH(bool, chips);
    AdminFrameFixture f(true);
    AdminPage* page = f.showAdmin(width);
    QCOMPARE(page->chipStrip()->isVisible(), chips);
    // And again after the window changes width.
    f.frame.app->resize(chips ? 1280 : 800, 760);
    // Each row crosses the limit in the other direction, from 800 to 1280 or from 851 to 800, so
    // the expected visibility is the opposite of the first.
    QTRY_COMPARE(page->chipStrip()->isVisible(), !chips);
}

// Loaders are replaced in the shared registry before the page is shown, so a load caused by
// opening it would be counted too. The fixture puts the old table back at the end.
void AdminPageTest::navigationStartsLoaders()
{
    AdminFrameFixture f(true);
    std::map<int, int> loads;
    for (AdminSection& section : adminSections())
        section.load = [&loads, value = section.section](Services) -> QCoro::Task<void> {
            ++loads[value];
            co_return;
        };
    AdminPage* page = f.showAdmin(800);
    // Section 0 comes last, so the click on it is a real change of section. Its expected count of
    // 1 leaves no room for a further load when the page was opened.
    for (int value : {2, 3, 4, 5, 0})
        QTest::mouseClick(page->chip(value), Qt::LeftButton);
    QCOMPARE(loads, (std::map<int, int>{{0, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}}));

    // The side navigation's entries: page 6 and the section, with its loader.
    f.frame.app->resize(1280, 760);
    // Starts from another page, so the entry has to change both the page index and the section.
    f.frame.state().pageIndex = PageId::Home;
    f.frame.app->redrawNow();
    QPushButton* entry = f.frame.app->sideNav()->entry(QStringLiteral("admin:3"));
    QVERIFY(entry);
    entry->click();
    QTRY_COMPARE(f.frame.state().pageIndex, PageId::Admin);
    QCOMPARE(f.frame.state().adminSection, 3);
    // One load came from the chip and the second from the side navigation.
    QCOMPARE(loads[3], 2);
    QTRY_COMPARE(f.frame.app->currentPage(), static_cast<Page*>(page));
    // At width 1280 the strip is hidden, yet its chips still follow the section.
    QVERIFY(page->chip(3)->isChecked());

    // A failing loader is dropped.
    adminSections()[1].load = [](Services) -> QCoro::Task<void> {
        // The co_return below is never reached but makes the lambda a coroutine, so the exception
        // is kept in the task and not thrown at whoever calls the loader.
        throw StateError(QStringLiteral("down"));
        co_return;
    };
    // Presses the chip of the section whose loader now throws; the section changes all the same.
    QTest::mouseClick(page->chip(2), Qt::LeftButton);
    QCOMPARE(f.frame.state().adminSection, 2);
}

void AdminPageTest::tickReloadsTheSectionShown()
{
    AdminFrameFixture f(true);
    std::map<int, int> reloads;
    for (AdminSection& section : adminSections())
        if (section.section == 0 || section.section == 2 || section.section == 3)
            section.tickReload = [&reloads, value = section.section](Services) -> QCoro::Task<void> {
                // Counted before the throw below, so the failing reload of section 2 still leaves
                // its mark.
                ++reloads[value];
                if (value == 2)
                    throw StateError(QStringLiteral("down"));  // dropped
                co_return;
            };
    f.showAdmin(1280);
    // The start-up's own pass ends with a tick; the counting starts after it.
    QTRY_COMPARE(reloads[0], 1);
    // From here on the counts belong to the refreshes that the test runs itself.
    reloads.clear();
    run(f.frame.controller().silentRefresh());
    f.frame.state().adminSection = 2;
    // run would rethrow, so this line also checks that the failure in section 2 does not come out
    // of silentRefresh.
    run(f.frame.controller().silentRefresh());
    f.frame.state().adminSection = 4;  // no tick reload of its own
    run(f.frame.controller().silentRefresh());
    // The whole map is compared: section 3 has a reload but was not shown, and section 4 has none,
    // so neither may appear as a key.
    QCOMPARE(reloads, (std::map<int, int>{{0, 1}, {2, 1}}));

    // Not on the console, or nobody signed in: nothing.
    f.frame.state().adminSection = 3;
    f.frame.state().pageIndex = PageId::Home;
    run(f.frame.controller().silentRefresh());
    f.frame.state().pageIndex = PageId::Admin;
    f.admin().setToken(std::nullopt);
    run(f.frame.controller().silentRefresh());
    // Reading a missing key inserts 0, so this holds whether or not the entry existed.
    QCOMPARE(reloads[3], 0);
}

void AdminPageTest::userSignOutLeavesTheConsole()
{
    AdminFrameFixture f(true);
    // The user's session is begun beside the administrator's token; ending the first must leave
    // the second alone.
    f.s().session.begin(QStringLiteral("demo_member"), QStringLiteral("tok-1"), std::nullopt, {});
    AdminPage* page = f.showAdmin(800);
    f.frame.state().adminSection = 3;
    f.frame.app->redrawNow();
    f.s().session.logout();
    // Nothing is expected to change, so there is no condition to poll for; the short wait lets
    // queued reactions to the sign-out run first.
    QTest::qWait(20);
    QCOMPARE(f.frame.app->currentPage(), static_cast<Page*>(page));
    QVERIFY(f.admin().signedIn());
    QVERIFY(!page->signInPage()->isVisible());
    QCOMPARE(f.frame.state().adminSection, 3);
}

// Widgets need the QApplication that this macro creates. The moc file is included below because
// the Q_OBJECT class is defined in this source file.
QTEST_MAIN(AdminPageTest)
#include "admin_page_test.moc"

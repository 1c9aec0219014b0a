// Publishing a release from the console: the dialog's platform rules, what
// "发布" sends, busy and failure, and the dialog or the frame going mid-request.
#include "admin/admin_fixture.h"
#include "admin/shots.h"
#include "catalog/catalog.h"
#include "shell/frame/top_bar.h"
#include "support/frame_harness.h"
#include "update/dialog/publish_dialog.h"
#include "update/update_publish.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

using namespace kestrel;
using namespace kestrel::test;

namespace {

// Drives the publish dialog inside a real frame against a fake server, and checks both what the
// dialog shows and what reaches /admin/update. Each test builds its own fixture, opens the dialog
// through the top bar button and then works its fields. The outcome is read from three places: the
// frame's messages, the requests the server recorded and the dialog's own state. A test that
// publishes must set the server's reply before pressing the button. Replies arrive through the
// event loop, so results that depend on them are polled with the QTRY macros rather than checked
// at once.
struct PublishFixture : AdminFixture {
    FrameHarness frame;

    // Passing false leaves the administrator signed out, so a test can sign in later and watch the
    // button appear in a frame that is already open.
    explicit PublishFixture(bool signedIn = true) : AdminFixture(signedIn)
    {
        run(s().catalog.loadCloudCatalog());
        frame.openFrame(*context);
        frame.show<Page>(PageId::Home);
    }
    // The window is destroyed here, before the members and the base fixture that it was built on.
    // A test may already have reset it to imitate the frame closing, in which case this second
    // reset does nothing.
    ~PublishFixture()
    {
        frame.app.reset();
        retireAfterFrame();
    }

    // Opens the dialog the way a user does. Null comes back when the button is missing or hidden,
    // and the first test relies on that to show that a signed-out user has no way in.
    PublishUpdateDialog* open()
    {
        QPushButton* button = buttonNamed(frame.app->topBar(), QStringLiteral("发布更新"));
        if (!button || !button->isVisible())
            return nullptr;
        button->click();
        return frame.openDialog<PublishUpdateDialog>();
    }
    // An empty result shows that cancelling sent nothing; a size of one shows that a repeated
    // press was ignored.
    std::vector<RecordedRequest> publishes() const { return requestsTo("/admin/update"); }
};

}  // namespace

// Qt Test runs the private slots as tests, and a slot ending in _data supplies the rows for the
// slot whose name it extends. Adding a column there means fetching it in its partner as well.
class PublishDialogTest : public QObject {
    Q_OBJECT
private slots:
    void opensFromTheTopBarOnlyForAnAdministrator();
    void platformRules();
    void sendsTheReleaseTrimmed_data();
    void sendsTheReleaseTrimmed();
    void busyWhileSending();
    void failureKeepsTheDialogOpen_data();
    void failureKeepsTheDialogOpen();
    void dialogOrFrameGoesMidRequest_data();
    void dialogOrFrameGoesMidRequest();
};

void PublishDialogTest::opensFromTheTopBarOnlyForAnAdministrator()
{
    PublishFixture f(false);
    QVERIFY(!f.open());
    f.admin().setToken(QStringLiteral("adm-1"));
    // The frame was built while signed out, so the button has to appear in answer to the new
    // token. That may take a turn of the event loop, hence the polling.
    QTRY_VERIFY(buttonNamed(f.frame.app->topBar(), QStringLiteral("发布更新")));
    PublishUpdateDialog* dialog = f.open();
    QVERIFY(dialog);
    QCOMPARE(dialog->titleLabel()->text(), QStringLiteral("发布 Windows 客户端更新"));
    QCOMPARE(dialog->windowTitle(), QStringLiteral("发布 Windows 客户端更新"));
    QCOMPARE(dialog->platform(), QStringLiteral("windows"));
    QCOMPARE(dialog->versionField()->text(), QStringLiteral("0.10.49"));
    QCOMPARE(dialog->addressField()->text(), QString());
    QVERIFY(!dialog->mandatorySwitch()->isVisible());
    shoot(dialog, QStringLiteral("publish_dialog"));
    QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
    QTRY_VERIFY(!f.frame.openDialog<PublishUpdateDialog>());
    QCOMPARE(f.publishes().size(), size_t(0));
}

void PublishDialogTest::platformRules()
{
    PublishFixture f;
    PublishUpdateDialog* dialog = f.open();
    QVERIFY(dialog);
    // Index 1 is Android and index 0 is Windows; the tests below depend on that order in the box.
    dialog->platformBox()->setCurrentIndex(1);
    QCOMPARE(dialog->platform(), QStringLiteral("android"));
    QCOMPARE(dialog->titleLabel()->text(), QStringLiteral("发布 Android APK 更新"));
    QVERIFY(dialog->mandatorySwitch()->isVisible());
    QCOMPARE(dialog->mandatoryLine()->text(), QStringLiteral("旧版安卓端必须安装新版后才能继续获取资源。"));
    shoot(dialog, QStringLiteral("publish_dialog_android"));
    dialog->mandatorySwitch()->setChecked(true);
    QVERIFY(dialog->draft().mandatory);

    // Any other choice clears it; back on Android it stays off.
    dialog->platformBox()->setCurrentIndex(0);
    QVERIFY(!dialog->mandatorySwitch()->isVisible());
    // The switch is hidden by now, so this guards against a choice the user can no longer see
    // still being published.
    QVERIFY(!dialog->draft().mandatory);
    dialog->platformBox()->setCurrentIndex(1);
    QVERIFY(!dialog->mandatorySwitch()->isChecked());
    dialog->mandatorySwitch()->setChecked(true);
    // An empty platform name falls back to Windows. The box has to follow and the mandatory choice
    // has to be dropped, just as if the user had picked Windows by hand.
    dialog->choosePlatform(QString());
    QCOMPARE(dialog->platform(), QStringLiteral("windows"));
    QCOMPARE(dialog->platformBox()->currentIndex(), 0);
    QVERIFY(!dialog->draft().mandatory);
}

void PublishDialogTest::sendsTheReleaseTrimmed_data()
{
    QTest::addColumn<bool>("android");
    QTest::addColumn<QString>("message");
    QTest::newRow("windows") << false << QStringLiteral("Windows 更新提示已发布。");
    QTest::newRow("android") << true << QStringLiteral("Android 更新提示已发布。");
}

// Outer spaces, tabs and line breaks are stripped from the fields before sending, while the line
// break between the two notes survives.
void PublishDialogTest::sendsTheReleaseTrimmed()
{
    QFETCH(bool, android);
    QFETCH(QString, message);
    PublishFixture f;
    f.server.json("POST", "/admin/update", 200, R"({"ok":true})");
    PublishUpdateDialog* dialog = f.open();
    QVERIFY(dialog);
    // Ticking the switch on Android makes the expected body carry true for mandatory; the Windows
    // row leaves it alone and expects false.
    if (android) {
        dialog->platformBox()->setCurrentIndex(1);
        dialog->mandatorySwitch()->setChecked(true);
    }
    dialog->versionField()->setText(QStringLiteral(" 0.10.50 "));
    dialog->addressField()->setText(QStringLiteral("\thttps://downloads.example/k.exe  "));
    dialog->digestField()->setText(QStringLiteral("  "));  // empty digest: still sent
    dialog->notesField()->setPlainText(QStringLiteral("\n修复下载问题\n新增后台\n"));
    QTest::mouseClick(dialog->publishButton(), Qt::LeftButton);
    QTRY_COMPARE(f.frame.messages.value(0), message);
    QTRY_VERIFY(!f.frame.openDialog<PublishUpdateDialog>());

    const auto sent = f.publishes();
    QCOMPARE(sent.size(), size_t(1));
    QCOMPARE(sent[0].method, std::string("POST"));
    QCOMPARE(sent[0].header("authorization"), std::string("Bearer adm-1"));
    const Json expected = {{"version", "0.10.50"},
                           {"release_url", "https://downloads.example/k.exe"},
                           {"notes", "修复下载问题\n新增后台"},
                           {"sha256", ""},
                           {"platform", android ? "android" : "windows"},
                           {"mandatory", android}};
    // Comparing the whole serialised body also catches an extra key, or a flag sent as text
    // instead of a JSON boolean.
    QCOMPARE(sent[0].body, expected.dump());
}

void PublishDialogTest::busyWhileSending()
{
    PublishFixture f;
    // The 201 here also shows that success is not limited to status 200.
    FakeReply slow(201, "{}");
    // The delay keeps the request open while the checks straight after the click run, so they see
    // the dialog in its busy state.
    slow.delayMs = 400;
    f.server.on("POST", "/admin/update", slow);
    PublishUpdateDialog* dialog = f.open();
    QTest::mouseClick(dialog->publishButton(), Qt::LeftButton);
    QVERIFY(dialog->busy());
    QVERIFY(!dialog->publishButton()->isEnabled());
    // Emitting the signal bypasses the disabled button, so the dialog's handling of the signal has
    // to refuse a second send by itself.
    emit dialog->publishRequested();  // a press that reaches it anyway
    QTRY_COMPARE(f.frame.messages.value(0), QStringLiteral("Windows 更新提示已发布。"));
    QCOMPARE(f.publishes().size(), size_t(1));
    QCOMPARE(f.frame.messages.size(), 1);
}

// An empty message means that the exact wording is not compared and just the failure prefix is
// required.
void PublishDialogTest::failureKeepsTheDialogOpen_data()
{
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    QTest::newRow("refused") << true << 400 << QStringLiteral("发布失败：HttpException: 卡密服务返回 HTTP 400：bad digest");
    // A 200 is still a failure when the body is a JSON array, because an object is expected.
    QTest::newRow("answer not an object") << true << 200 << QString();
}

void PublishDialogTest::failureKeepsTheDialogOpen()
{
    QFETCH(bool, signedIn);
    QFETCH(int, status);
    QFETCH(QString, message);
    PublishFixture f(signedIn);
    // The refusal's body is plain text, and it reappears at the end of the message shown to the
    // user.
    f.server.json("POST", "/admin/update", status, status == 200 ? "[]" : "bad digest");
    PublishUpdateDialog* dialog = f.open();
    QVERIFY(dialog);
    dialog->versionField()->setText(QStringLiteral("0.10.50"));
    QTest::mouseClick(dialog->publishButton(), Qt::LeftButton);
    QTRY_VERIFY(!f.frame.messages.isEmpty());
    if (!message.isEmpty())
        QCOMPARE(f.frame.messages[0], message);
    QVERIFY(f.frame.messages[0].startsWith(QStringLiteral("发布失败：")));
    // The same dialog must still be open with the typed version in it, so the administrator can
    // correct the release and press again.
    QCOMPARE(f.frame.openDialog<PublishUpdateDialog>(), dialog);
    QVERIFY(!dialog->busy());
    QVERIFY(dialog->publishButton()->isEnabled());
    QCOMPARE(dialog->versionField()->text(), QStringLiteral("0.10.50"));
}

void PublishDialogTest::dialogOrFrameGoesMidRequest_data()
{
    QTest::addColumn<bool>("frameGoes");
    QTest::newRow("dialog") << false;
    QTest::newRow("frame") << true;
}

void PublishDialogTest::dialogOrFrameGoesMidRequest()
{
    QFETCH(bool, frameGoes);
    PublishFixture f;
    FakeReply slow(401, "expired");
    slow.delayMs = 300;
    f.server.on("POST", "/admin/update", slow);
    PublishUpdateDialog* dialog = f.open();
    QTest::mouseClick(dialog->publishButton(), Qt::LeftButton);
    // The request has to reach the server before anything is deleted, otherwise the test would not
    // cover a reply that arrives for a missing dialog or frame.
    QTRY_COMPARE(f.server.count("POST", "/admin/update"), 1);
    if (frameGoes)
        f.frame.app.reset();
    else
        delete dialog;
    // The refusal still ends the admin session, on the services alone.
    QTRY_VERIFY(!f.admin().signedIn());
    // Gives work still queued after the sign-out time to run, so that a use of the deleted widgets
    // would surface inside this test.
    QTest::qWait(50);
    // With just the dialog gone, the frame still reports the failure. With the frame gone there is
    // nowhere to show it, so nothing is compared.
    if (!frameGoes)
        QCOMPARE(f.frame.messages.value(0), QStringLiteral("发布失败：HttpException: 卡密服务返回 HTTP 401：expired"));
}

// The tests create widgets, so they need the full application object that this macro sets up.
QTEST_MAIN(PublishDialogTest)
#include "publish_dialog_test.moc"

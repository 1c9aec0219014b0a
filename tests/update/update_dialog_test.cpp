// The update dialog driven through the frame: refusals, the texts, the
// mandatory decline, the download with and without a total, failures and
// retries, and the frame or the dialog going mid-download.
#include "context/app_context.h"
#include "shell/app_controller.h"
#include "shell/frame/frame_state.h"
#include "shell/vault_app.h"
#include "support/fake_http_server.h"
#include "support/test_env.h"
#include "update/dialog/update_dialog.h"
#include "update/update_files.h"
#include "update_fixture.h"

#include "build_settings.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>
#include <QtTest>

using namespace kestrel;
using namespace kestrel::test;

namespace {

// Runs the update dialog inside a real frame, with local servers in place of the gateway and the
// download host. Each test builds a station and puts a release into its updater, either directly
// or through a check against the fake gateway. It then opens the offer and follows the dialog's
// texts, buttons and progress. Installing and exiting are recorded instead of carried out, so a
// finished update appears as one started command and exit code 0 while the test goes on. The
// release must be in the updater before the offer is opened, and the file must be served before
// the update button is pressed.
constexpr char kPath[] = "/kestrel-0.10.50.exe";

// The loop writes every byte, so the uninitialised buffer never leaks into the result.
QByteArray installerBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // The values run 3, 10, 17 and so on; index 35 gives 248 and index 36 wraps to 2. The pattern
    // repeats every 253 bytes, which does not divide a block of 64 KiB, so a lost, repeated or
    // misplaced block changes the content. The product fits an int for sizes up to about 306
    // million bytes.
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + 3) % 253);
    return bytes;
}

// A frame over services whose updater already knows of a release, and a
// platform that records the hand-off.
struct Station {
    // Members are initialised in the order declared: the platform takes its root from the
    // environment, and the updater reference below points into the context. Reordering them would
    // read an object that does not exist yet.
    TestEnv env;
    UpdatePlatform platform{env.root()};
    ExitRecorder exits;
    AppContext context;
    Updater& updater = context.services().updater;
    // Owned by the station. A test that deletes the frame itself must set this to null, so that
    // the destructor's delete becomes harmless.
    VaultApp* app = nullptr;

    Station()
    {
        platform.temp = env.root() + "/tmp";
        platform.client = env.root() + "/exe/kestrel_station";
        // The current platform is shared by the whole process and refers to a member of this
        // station, so two stations must not be alive at the same time.
        Platform::setCurrent(&platform);
        // The starting release has neither address nor digest, so a test has to publish a complete
        // one before an offer can open.
        publishRelease(std::nullopt, std::nullopt);
        app = new VaultApp(context.services());
        app->resize(1280, 720);
    }
    // The frame goes while its platform is still current; the platform is then withdrawn before
    // the member itself is destroyed.
    ~Station()
    {
        delete app;
        Platform::setCurrent(nullptr);
    }
    // Release 0.10.50 with its notes, at `url` with `sha256`.
    void publishRelease(std::optional<QString> url, std::optional<QString> sha256)
    {
        // The last field is the mandatory flag. It is false here, so tests that need a mandatory
        // release apply their own.
        updater.apply(Release{QStringLiteral("0.10.50"), std::move(url), QStringLiteral("修复下载问题"),
                              std::move(sha256), false});
    }
    // The digest is computed from the same bytes the test serves, so an unaltered download passes
    // verification.
    void publish(const QString& url, const QByteArray& bytes)
    {
        publishRelease(url, QString::fromLatin1(sha256Hex(bytes)));
    }
    // Null once the frame is gone or while no offer is open, so it also serves to check that a
    // refusal opened nothing.
    UpdateDialog* dialog() const { return app ? app->findChild<UpdateDialog*>() : nullptr; }
    // Unlike the lookup above, this needs a live frame.
    FrameState& state() { return app->state(); }
};

}  // namespace

class UpdateDialogTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this once before the other tests. The download server speaks TLS with a test
    // certificate, which the client would otherwise reject.
    void initTestCase() { trustTestCertificates(); }

    // Each row spoils one part of an otherwise complete release: the address is empty, or the
    // digest is one character short, empty, or of the right length but made of letters that are
    // not hexadecimal.
    void refusedWithoutSafeRelease_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("digest");
        const QString good = QString::fromLatin1(sha256Hex("x"));
        QTest::newRow("no address") << "" << good;
        QTest::newRow("63 characters") << "https://127.0.0.1:1/x.exe" << good.left(63);
        QTest::newRow("no digest") << "https://127.0.0.1:1/x.exe"
                                   << "";
        QTest::newRow("not hex") << "https://127.0.0.1:1/x.exe" << QString(64, u'z');
    }
    // Refused with the message before any dialog or request.
    void refusedWithoutSafeRelease()
    {
        QFETCH(QString, url);
        QFETCH(QString, digest);
        Station s;
        s.publishRelease(url, digest);
        // The spy has to be connected before the offer is requested, or the message would be
        // missed.
        QSignalSpy messages(&s.state(), &FrameState::messageRequested);
        s.state().actions().openUpdate(false);
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages[0][0].toString(), QStringLiteral("该更新尚未配置完整的安全校验信息，暂不能自动安装。"));
        QVERIFY(!s.dialog());
    }

    // A digest published in upper case is lower-cased by the check and offered.
    void upperCaseDigestOffered()
    {
        Station s;
        FakeHttpServer gateway;
        s.env.writeCloudConfig(gateway.baseUrl());
        const QString digest = QString::fromLatin1(sha256Hex("x")).toUpper();
        const Json release = {{"version", "0.10.50"},
                              {"release_url", "https:"
                                              "//127.0.0.1:1/k.exe"},
                              {"sha256", digest.toStdString()},
                              {"mandatory", 1}};
        gateway.json("GET", "/updates/latest", 200, release.dump());
        run(s.updater.checkForUpdate());
        // The gateway sent the number 1, which counts as mandatory just as true does.
        QVERIFY(s.updater.updateMandatory());
        s.state().actions().openUpdate(s.updater.updateMandatory());
        QVERIFY(s.dialog());
        QVERIFY(s.dialog()->required());
    }

    void textsAndDecline_data()
    {
        QTest::addColumn<bool>("required");
        QTest::newRow("optional") << false;
        QTest::newRow("mandatory") << true;
    }
    // Neither Escape nor the close button dismisses it; "稍后更新" does, and
    // ends the client with 0 only for a mandatory release.
    void textsAndDecline()
    {
        QFETCH(bool, required);
        Station s;
        // This test never presses the update button, so nothing has to answer at the address; a
        // well-formed digest is enough for the offer to open.
        s.publish("https://127.0.0.1:1/k.exe", "x");
        s.state().actions().openUpdate(required);
        // The guarded pointer turns null when the dialog is destroyed, which is how the wait after
        // the decline notices that it has closed.
        QPointer<UpdateDialog> d = s.dialog();
        QVERIFY(d);
        QCOMPARE(d->windowTitle(), QStringLiteral("发现客户端新版"));
        QCOMPARE(d->versionLabel()->text(), QStringLiteral("v0.10.50"));
        QCOMPARE(d->notesLabel()->text(), QStringLiteral("修复下载问题"));
        // A mandatory release puts an extra line in front of this sentence instead of replacing
        // it.
        const QString offer = QStringLiteral("将下载并校验 v0.10.50，随后自动安装和重启。");
        QCOMPARE(d->statusLabel()->text(),
                 required ? QStringLiteral("本次更新为必需更新。完成安装后才能继续获取资源。\n") + offer : offer);
        QVERIFY(d->progressBar()->isHidden());
        QCOMPARE(d->laterButton()->text(), QStringLiteral("稍后更新"));
        QCOMPARE(d->updateButton()->text(), QStringLiteral("立即更新"));

        QTest::keyClick(d, Qt::Key_Escape);
        // A false result means that the dialog refused the close event.
        QVERIFY(!d->close());
        // Lets anything queued by the two attempts run before checking that the dialog is still
        // there.
        QCoreApplication::processEvents();
        QVERIFY(d && d->isVisible());

        // A second offer while it is open shows the same dialog.
        s.state().actions().openUpdate(false);
        QCOMPARE(s.app->findChildren<UpdateDialog*>().size(), 1);

        d->laterButton()->click();
        QTRY_VERIFY(!d);
        // In the mandatory row the second offer was an optional one, yet declining still ends the
        // client. An optional offer therefore must not lift the requirement from a dialog that is
        // already open.
        QCOMPARE(s.exits.codes, required ? std::vector<int>{0} : std::vector<int>{});
        QVERIFY(s.platform.started.empty());
    }

    void downloadsVerifiesAndHandsOff_data()
    {
        QTest::addColumn<bool>("withLength");
        QTest::newRow("with a length") << true;
        QTest::newRow("without a length") << false;
    }
    // Progress while it streams (indefinite without a total), then the
    // verified installer is handed off and the client ends with 0.
    void downloadsVerifiesAndHandsOff()
    {
        QFETCH(bool, withLength);
        Station s;
        TlsFileServer server;
        const QByteArray bytes = installerBytes(3 * 1024 * 1024);
        server.serve(kPath, {bytes, withLength ? TlsFile::Slow : TlsFile::NoLength, 200, {}, 64 * 1024, 40});
        s.publish(server.url(kPath), bytes);
        s.app->show();
        s.state().actions().openUpdate(false);
        QPointer<UpdateDialog> d = s.dialog();
        QVERIFY(d);
        d->updateButton()->click();
        // These checks follow the click directly, so the dialog must switch to its busy state
        // before the click returns, not when the first data arrives.
        QVERIFY(d->updating());
        QCOMPARE(d->updateButton()->text(), QStringLiteral("正在更新"));
        QVERIFY(!d->updateButton()->isEnabled());
        QVERIFY(d->laterButton()->isHidden());
        QVERIFY(!d->progressBar()->isHidden());

        if (withLength) {
            // Waiting for a fifth of the file, about 0.6 MB, puts the text checks in the middle of
            // the download.
            QTRY_VERIFY_WITH_TIMEOUT(d->progress() && *d->progress() > 0.2, 20000);
            QVERIFY(d->statusLabel()->text().startsWith(QStringLiteral("正在下载更新包：")));
            // The file is 3 × 1024 × 1024 bytes and is shown as 3.0, so a megabyte counts as
            // 1,048,576 bytes here.
            QVERIFY(d->statusLabel()->text().endsWith(QStringLiteral(" / 3.0 MB")));
            QCOMPARE(d->progressBar()->maximum(), 1000);
        } else {
            // With no total there is no fraction to wait for. The test waits for the request to
            // arrive and then a moment longer, so the checks see a running download.
            QTRY_VERIFY_WITH_TIMEOUT(server.count(kPath) == 1, 20000);
            QTest::qWait(300);
            QVERIFY(!d->progress());
            QCOMPARE(d->progressBar()->maximum(), 0);  // moving without a value
            QCOMPARE(d->statusLabel()->text(), QStringLiteral("正在下载更新包…"));
        }
        QTRY_COMPARE_WITH_TIMEOUT(s.exits.codes, std::vector<int>{0}, 60000);
        // The exit was just recorded, so the dialog is still open and its final state can be read.
        QVERIFY(d);
        QCOMPARE(d->statusLabel()->text(), QStringLiteral("校验完成，正在启动安装程序…"));
        // This holds for the row without a length too: the progress had no value during the
        // download but must be complete at the end.
        QCOMPARE(*d->progress(), 1.0);
        QCOMPARE(s.platform.started.size(), std::size_t(1));
        const QString installer = updateInstallerFile(QStringLiteral("0.10.50"));
        // What gets started is the shell with an install script from the update folder, not the
        // installer itself.
        QCOMPARE(s.platform.started[0], QStringList({"/bin/sh", updateFolder() + "/install_kestrel_update.sh"}));
        QFile f(installer);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The file left on disk must match the served bytes exactly, not merely exist.
        QCOMPARE(f.readAll(), bytes);
    }

    // A failure is shown in the dialog, which stays; trying again works.
    void failureThenRetry()
    {
        Station s;
        TlsFileServer server;
        const QByteArray bytes = installerBytes(10000);
        server.serve(kPath, {{}, TlsFile::Status, 404});
        s.publish(server.url(kPath), bytes);
        s.state().actions().openUpdate(false);
        QPointer<UpdateDialog> d = s.dialog();
        d->updateButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(!d->updating(), 20000);
        QCOMPARE(d->statusLabel()->text(), QStringLiteral("更新失败：HttpException: 更新服务器返回 HTTP 404"));
        // After a failure both ways out have to return: the decline button is visible again and
        // the update button has its first label back.
        QVERIFY(!d->laterButton()->isHidden());
        QCOMPARE(d->updateButton()->text(), QStringLiteral("立即更新"));
        QVERIFY(s.exits.codes.empty());

        // Serving the same path again replaces the 404, so the retry succeeds without publishing
        // the release anew.
        server.serve(kPath, {bytes});
        d->updateButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(s.exits.codes, std::vector<int>{0}, 20000);
        // One request failed and one succeeded. A higher count would mean that the dialog had also
        // retried without being asked.
        QCOMPARE(server.count(kPath), 2);
    }

    // The check's field rules: a 200 sets all five fields from the answer
    // (a missing key clears its field); anything else keeps what was known.
    void checkFieldRules_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("version");  // "-": absent
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("notes");
        QTest::addColumn<QString>("sha256");
        QTest::addColumn<bool>("mandatory");
        // The gateway sends this digest in upper case while the row expects it in lower case, so
        // the row covers the conversion as well.
        const QString digest = QString(64, 'a');
        QTest::newRow("all keys") << 200
                                  << QByteArray(R"({"version":"0.10.60","release_url":"https://h/k.exe","notes":"n",)"
                                                R"("sha256":")" + digest.toUpper().toLatin1() + R"(","mandatory":true})")
                                  << "0.10.60" << "https://h/k.exe" << "n" << digest << true;
        QTest::newRow("missing keys clear") << 200 << QByteArray(R"({"version":"0.10.60"})") << "0.10.60"
                                            << "-" << "-" << "-" << false;
        QTest::newRow("mandatory 1") << 200 << QByteArray(R"({"version":"0.10.60","mandatory":1})") << "0.10.60"
                                     << "-" << "-" << "-" << true;
        // Text never counts as mandatory, whether it reads 1 or true; just the JSON number and the
        // JSON boolean do.
        QTest::newRow("mandatory \"1\" as text") << 200 << QByteArray(R"({"version":"0.10.60","mandatory":"1"})")
                                                 << "0.10.60" << "-" << "-" << "-" << false;
        QTest::newRow("mandatory \"true\" as text") << 200 << QByteArray(R"({"version":"0.10.60","mandatory":"true"})")
                                                    << "0.10.60" << "-" << "-" << "-" << false;
        // A version sent as the number 1 is accepted and kept as the text "1".
        QTest::newRow("number version in text form") << 200 << QByteArray(R"({"version":1})") << "1"
                                                     << "-" << "-" << "-" << false;
        // The earlier fields stay: release 0.10.50 at https://old/k.exe, mandatory.
        for (int status : {404, 500, 503})
            QTest::addRow("HTTP %d keeps", status) << status << QByteArray(R"({"version":"9.9.9"})") << "0.10.50"
                                                   << "https://old/k.exe" << "old notes" << QString(64, 'b') << true;
        // A success status is not enough: a body cut off in the middle of its JSON leaves the
        // known release untouched.
        QTest::newRow("malformed keeps") << 200 << QByteArray("{\"version\":") << "0.10.50"
                                         << "https://old/k.exe" << "old notes" << QString(64, 'b') << true;
        // This body is valid JSON but a list, and it is treated like an unreadable one.
        QTest::newRow("not an object keeps") << 200 << QByteArray("[1,2]") << "0.10.50"
                                             << "https://old/k.exe" << "old notes" << QString(64, 'b') << true;
    }
    // The station is first given a release with all five fields set and mandatory true. Rows that
    // expect an absent field or false therefore prove that the answer cleared it, and rows that
    // keep the old values prove that nothing was overwritten.
    void checkFieldRules()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, version);
        QFETCH(QString, url);
        QFETCH(QString, notes);
        QFETCH(QString, sha256);
        QFETCH(bool, mandatory);
        Station s;
        s.updater.apply(Release{QStringLiteral("0.10.50"), QStringLiteral("https://old/k.exe"),
                                QStringLiteral("old notes"), QString(64, 'b'), true});
        FakeHttpServer gateway;
        s.env.writeCloudConfig(gateway.baseUrl());
        gateway.json("GET", "/updates/latest", status, body.toStdString());
        run(s.updater.checkForUpdate());
        // Without this, the rows that keep the old release would also pass if no check had been
        // made. It also rules out a repeated request after an error such as 503.
        QCOMPARE(gateway.count("GET", "/updates/latest"), 1);
        // Turns an absent field into a dash, so that it cannot be mistaken for an empty text.
        const auto shown = [](const std::optional<QString>& field) { return field.value_or(QStringLiteral("-")); };
        QCOMPARE(shown(s.updater.latestVersion()), version);
        QCOMPARE(shown(s.updater.releaseUrl()), url);
        QCOMPARE(shown(s.updater.releaseNotes()), notes);
        QCOMPARE(shown(s.updater.releaseSha256()), sha256);
        QCOMPARE(s.updater.updateMandatory(), mandatory);
    }

    void topBarEntry_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("shown");
        QTest::newRow("wide, newer") << 1280 << "0.10.50" << true;
        QTest::newRow("wide, same") << 1280 << QString::fromLatin1(build::clientVersion) << false;
        // Versions have to be compared part by part as numbers. As plain text 0.9.99 would sort
        // after 0.10.50, and this row and the first one could not both hold for the same client.
        QTest::newRow("wide, older") << 1280 << "0.9.99" << false;
        QTest::newRow("narrow, newer") << 560 << "1.0" << true;
        QTest::newRow("narrow, older") << 560 << "0.1" << false;
    }
    // "发现 v{version}" in the wide bar, an icon hinted "发现新版本" in the
    // narrow one, only while the release is newer; either opens the optional offer.
    void topBarEntry()
    {
        QFETCH(int, width);
        QFETCH(QString, version);
        QFETCH(bool, shown);
        Station s;
        // The release is mandatory on purpose: the last check shows that opening the offer by hand
        // still gives the optional dialog.
        s.updater.apply(Release{version, QStringLiteral("https://127.0.0.1:1/k.exe"), {}, QString(64, 'a'), true});
        s.app->resize(width, 720);
        s.app->show();
        QVERIFY(QTest::qWaitForWindowExposed(s.app));
        QAbstractButton* entry = nullptr;
        // The labelled button is accepted even while hidden, so rows that expect no entry still
        // have a widget to examine. The icon button below is taken just when visible, and then
        // replaces it.
        for (auto* b : s.app->findChildren<QPushButton*>())
            if (b->text().startsWith(QStringLiteral("发现 v")))
                entry = b;
        for (auto* b : s.app->findChildren<QToolButton*>())
            if (b->toolTip() == QStringLiteral("发现新版本") && b->isVisibleTo(s.app))
                entry = b;
        QVERIFY(entry);
        QCOMPARE(entry->isVisibleTo(s.app), shown);
        // The text with the version belongs to the wide bar; the narrow entry was already
        // identified by its tooltip.
        if (shown && width > VaultApp::kWideTopBarBreakpoint)
            QCOMPARE(entry->text(), QStringLiteral("发现 v") + version);
        if (!shown)
            return;
        entry->click();
        QTRY_VERIFY(s.dialog());
        QVERIFY(!s.dialog()->required());
    }

    // The user opens the offer from the top bar; the automatic offer of a
    // mandatory release then arrives: the open dialog becomes the required
    // one, and "稍后更新" ends the client.
    void requiredOfferTakesOverOpenDialog()
    {
        Station s;
        // The release is mandatory from the start, but the manual opening below asks for the
        // optional form, so the dialog has something to be upgraded from.
        s.updater.apply(Release{QStringLiteral("0.10.50"), QStringLiteral("https://127.0.0.1:1/k.exe"), {},
                                QString(64, 'a'), true});
        s.state().actions().openUpdate(false);
        QPointer<UpdateDialog> d = s.dialog();
        QVERIFY(d && !d->required());
        s.app->controller().promptUpdateIfAvailable();
        QTRY_VERIFY(d->required());
        // The dialog already on screen has to change; a second one on top of it would leave the
        // optional decline within reach.
        QCOMPARE(s.app->findChildren<UpdateDialog*>().size(), 1);
        QVERIFY(d->statusLabel()->text().startsWith(QStringLiteral("本次更新为必需更新。完成安装后才能继续获取资源。\n")));
        d->laterButton()->click();
        QTRY_VERIFY(!d);
        QCOMPARE(s.exits.codes, std::vector<int>{0});
    }

    // Deleting the frame takes the dialog with it, while deleting the dialog leaves the frame
    // running, so the two rows cover different survivors.
    void ownerGoesMidDownload_data()
    {
        QTest::addColumn<QString>("gone");
        QTest::newRow("frame") << "frame";
        QTest::newRow("dialog") << "dialog";
    }
    // Nothing is handed off and the client is not ended once the frame or
    // the dialog has gone; nothing touches the gone widgets.
    void ownerGoesMidDownload()
    {
        QFETCH(QString, gone);
        Station s;
        TlsFileServer server;
        const QByteArray bytes = installerBytes(1024 * 1024);
        server.serve(kPath, {bytes, TlsFile::Slow, 200, {}, 32 * 1024, 30});
        s.publish(server.url(kPath), bytes);
        s.state().actions().openUpdate(false);
        QPointer<UpdateDialog> d = s.dialog();
        d->updateButton()->click();
        // Five percent of 1 MiB is about 52 KB, enough to show that data is flowing while most of
        // the file is still to come.
        QTRY_VERIFY_WITH_TIMEOUT(d->progress() && *d->progress() > 0.05, 20000);
        if (gone == "frame") {
            delete s.app;
            // Keeps the station's destructor from deleting the frame a second time.
            s.app = nullptr;
        } else {
            delete d.data();
        }
        // Holds in both rows, because the dialog is a child of the frame and is destroyed with it.
        QVERIFY(!d);
        // The longer wait with the frame still present gives an unwanted hand-off more time to
        // show itself.
        QTest::qWait(gone == "frame" ? 500 : 2500);
        server.release();
        QTest::qWait(500);
        // Both recorders have to be empty: an exit without a started installer would be as wrong
        // as an installer started for an owner that has gone.
        QVERIFY(s.exits.codes.empty());
        QVERIFY(s.platform.started.empty());
    }
};

QTEST_MAIN(UpdateDialogTest)
#include "update_dialog_test.moc"

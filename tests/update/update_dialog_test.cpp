// The update dialog driven through the frame: refusals, the texts, the
// mandatory decline, the download with and without a total, failures and
// retries, and the frame or the dialog going mid-download.
#include "context/app_context.h"
#include "shell/frame/frame_state.h"
#include "shell/vault_app.h"
#include "support/fake_http_server.h"
#include "support/test_env.h"
#include "update/dialog/update_dialog.h"
#include "update/update_files.h"
#include "update_fixture.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

using namespace kestrel;
using namespace kestrel::test;

namespace {

constexpr char kPath[] = "/kestrel-0.10.50.exe";

QByteArray installerBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + 3) % 253);
    return bytes;
}

// A frame over services whose updater already knows of a release, and a
// platform that records the hand-off.
struct Station {
    TestEnv env;
    UpdatePlatform platform{env.root()};
    ExitRecorder exits;
    AppContext context;
    Updater& updater = context.services().updater;
    VaultApp* app = nullptr;

    Station()
    {
        platform.temp = env.root() + "/tmp";
        platform.client = env.root() + "/exe/kestrel_station";
        Platform::setCurrent(&platform);
        publishRelease(std::nullopt, std::nullopt);
        app = new VaultApp(context.services());
        app->resize(1280, 720);
    }
    ~Station()
    {
        delete app;
        Platform::setCurrent(nullptr);
    }
    // Release 0.10.50 with its notes, at `url` with `sha256`.
    void publishRelease(std::optional<QString> url, std::optional<QString> sha256)
    {
        updater.apply(Release{QStringLiteral("0.10.50"), std::move(url), QStringLiteral("修复下载问题"),
                              std::move(sha256), false});
    }
    void publish(const QString& url, const QByteArray& bytes)
    {
        publishRelease(url, QString::fromLatin1(sha256Hex(bytes)));
    }
    UpdateDialog* dialog() const { return app ? app->findChild<UpdateDialog*>() : nullptr; }
    FrameState& state() { return app->state(); }
};

}  // namespace

class UpdateDialogTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { trustTestCertificates(); }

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
        s.publish("https://127.0.0.1:1/k.exe", "x");
        s.state().actions().openUpdate(required);
        QPointer<UpdateDialog> d = s.dialog();
        QVERIFY(d);
        QCOMPARE(d->windowTitle(), QStringLiteral("发现客户端新版"));
        QCOMPARE(d->versionLabel()->text(), QStringLiteral("v0.10.50"));
        QCOMPARE(d->notesLabel()->text(), QStringLiteral("修复下载问题"));
        const QString offer = QStringLiteral("将下载并校验 v0.10.50，随后自动安装和重启。");
        QCOMPARE(d->statusLabel()->text(),
                 required ? QStringLiteral("本次更新为必需更新。完成安装后才能继续获取资源。\n") + offer : offer);
        QVERIFY(d->progressBar()->isHidden());
        QCOMPARE(d->laterButton()->text(), QStringLiteral("稍后更新"));
        QCOMPARE(d->updateButton()->text(), QStringLiteral("立即更新"));

        QTest::keyClick(d, Qt::Key_Escape);
        QVERIFY(!d->close());
        QCoreApplication::processEvents();
        QVERIFY(d && d->isVisible());

        // A second offer while it is open shows the same dialog.
        s.state().actions().openUpdate(false);
        QCOMPARE(s.app->findChildren<UpdateDialog*>().size(), 1);

        d->laterButton()->click();
        QTRY_VERIFY(!d);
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
        QVERIFY(d->updating());
        QCOMPARE(d->updateButton()->text(), QStringLiteral("正在更新"));
        QVERIFY(!d->updateButton()->isEnabled());
        QVERIFY(d->laterButton()->isHidden());
        QVERIFY(!d->progressBar()->isHidden());

        if (withLength) {
            QTRY_VERIFY_WITH_TIMEOUT(d->progress() && *d->progress() > 0.2, 20000);
            QVERIFY(d->statusLabel()->text().startsWith(QStringLiteral("正在下载更新包：")));
            QVERIFY(d->statusLabel()->text().endsWith(QStringLiteral(" / 3.0 MB")));
            QCOMPARE(d->progressBar()->maximum(), 1000);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(server.count(kPath) == 1, 20000);
            QTest::qWait(300);
            QVERIFY(!d->progress());
            QCOMPARE(d->progressBar()->maximum(), 0);  // moving without a value
            QCOMPARE(d->statusLabel()->text(), QStringLiteral("正在下载更新包…"));
        }
        QTRY_COMPARE_WITH_TIMEOUT(s.exits.codes, std::vector<int>{0}, 60000);
        QVERIFY(d);
        QCOMPARE(d->statusLabel()->text(), QStringLiteral("校验完成，正在启动安装程序…"));
        QCOMPARE(*d->progress(), 1.0);
        QCOMPARE(s.platform.started.size(), std::size_t(1));
        const QString installer = updateInstallerFile(QStringLiteral("0.10.50"));
        QCOMPARE(s.platform.started[0], QStringList({"/bin/sh", updateFolder() + "/install_kestrel_update.sh"}));
        QFile f(installer);
        QVERIFY(f.open(QIODevice::ReadOnly));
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
        QVERIFY(!d->laterButton()->isHidden());
        QCOMPARE(d->updateButton()->text(), QStringLiteral("立即更新"));
        QVERIFY(s.exits.codes.empty());

        server.serve(kPath, {bytes});
        d->updateButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(s.exits.codes, std::vector<int>{0}, 20000);
        QCOMPARE(server.count(kPath), 2);
    }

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
        QTRY_VERIFY_WITH_TIMEOUT(d->progress() && *d->progress() > 0.05, 20000);
        if (gone == "frame") {
            delete s.app;
            s.app = nullptr;
        } else {
            delete d.data();
        }
        QVERIFY(!d);
        QTest::qWait(gone == "frame" ? 500 : 2500);
        server.release();
        QTest::qWait(500);
        QVERIFY(s.exits.codes.empty());
        QVERIFY(s.platform.started.empty());
    }
};

QTEST_MAIN(UpdateDialogTest)
#include "update_dialog_test.moc"

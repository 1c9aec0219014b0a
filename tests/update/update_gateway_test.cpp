// The gateway's side of an update: its TLS listener, the published release
// answered with the HTTPS address of its installer, the installer streamed
// over TLS only, and the client fetching and verifying it end to end.
#include "context/app_context.h"
#include "model/errors.h"
#include "demo/demo_release.h"
#include "gateway_server.h"
#include "storage/storage.h"
#include "support/test_env.h"
#include "update/update_download.h"
#include "update/update_files.h"
#include "update_fixture.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QtTest>

using namespace kestrel;
using namespace kestrel::test;

namespace {

int freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

QByteArray installerBytes()
{
    QByteArray bytes(700 * 1024, Qt::Uninitialized);
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 13 + 5) % 241);
    return bytes;
}

struct TlsGateway {
    QTemporaryDir dir;
    std::unique_ptr<gw::Storage> storage;
    std::unique_ptr<gw::GatewayServer> server;
    QString error;

    QString data() const { return dir.path() + "/data"; }
    QString releases() const { return data() + "/releases"; }

    bool start(const QString& cert, const QString& key)
    {
        QDir().mkpath(data() + "/media");
        QDir().mkpath(releases());
        storage = std::make_unique<gw::Storage>(gw::DatabaseConfig::sqlite(data() + "/gateway.sqlite"));
        storage->open();
        gw::GatewayOptions options;
        options.port = 0;
        options.dataDir = data();
        options.tlsPort = freePort();
        options.tlsCert = cert;
        options.tlsKey = key;
        server = std::make_unique<gw::GatewayServer>(*storage, options);
        return server->start(&error);
    }
    QString http() const { return QStringLiteral("http://127.0.0.1:%1").arg(server->port()); }
    QString https() const { return QStringLiteral("https://127.0.0.1:%1").arg(server->tlsPort()); }
};

struct Answer {
    int status = 0;
    QByteArray body;
    QString error;
};

// One GET with the client's own network stack (certificates checked).
Answer fetch(const QString& url)
{
    Answer answer;
    QNetworkAccessManager manager;
    std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(QUrl(url))));
    QSignalSpy done(reply.get(), &QNetworkReply::finished);
    if (!done.wait(20000))
        return answer;
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.body = reply->readAll();
    if (reply->error() != QNetworkReply::NoError)
        answer.error = reply->errorString();
    return answer;
}

void write(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

}  // namespace

class UpdateGatewayTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { trustTestCertificates(); }

    // The demo's newest installer is published with its digest and a path of
    // the gateway; /updates/latest gives its HTTPS address on the TLS
    // listener, and the client downloads and verifies it from there.
    void publishedInstallerDownloadsOverTls()
    {
        TlsGateway gateway;
        QVERIFY2(gateway.start(testCertificates().serverCert, testCertificates().serverKey), qPrintable(gateway.error));
        const QByteArray bytes = installerBytes();
        write(gateway.releases() + "/kestrel-station-0.10.50-Linux.sh", bytes);
        write(gateway.releases() + "/kestrel-station-0.10.9-Linux.sh", "older");
        write(gateway.releases() + "/notes.txt", "not an installer");
        QCOMPARE(gw::demo::seedDemoRelease(*gateway.storage, gateway.releases()), std::optional<QString>("0.10.50"));

        TestEnv env;
        env.writeCloudConfig(gateway.http());
        AppContext context;
        Updater& updater = context.services().updater;
        run(updater.checkForUpdate());
        QCOMPARE(updater.latestVersion(), std::optional<QString>("0.10.50"));
        QVERIFY(updater.updateAvailable());
        QCOMPARE(*updater.releaseUrl(), gateway.https() + "/releases/kestrel-station-0.10.50-Linux.sh");
        QCOMPARE(*updater.releaseSha256(), QString::fromLatin1(sha256Hex(bytes)));

        const QString installer =
            run(downloadUpdate(*updater.releaseUrl(), *updater.releaseSha256(), updater.latestVersion(), {}, {}));
        QFile f(installer);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), bytes);

        // Seeding again with the same file changes nothing; a newer file wins.
        QCOMPARE(gw::demo::seedDemoRelease(*gateway.storage, gateway.releases()), std::optional<QString>("0.10.50"));
        write(gateway.releases() + "/kestrel-0.11.0.exe", "newer");
        QCOMPARE(gw::demo::seedDemoRelease(*gateway.storage, gateway.releases()), std::optional<QString>("0.11.0"));
    }

    // Installers only over TLS, only plain names inside the folder.
    void releaseFilesOnlyOverTls()
    {
        TlsGateway gateway;
        QVERIFY2(gateway.start(testCertificates().serverCert, testCertificates().serverKey), qPrintable(gateway.error));
        write(gateway.releases() + "/kestrel-0.10.50.exe", "installer");
        write(gateway.data() + "/gateway-secret.txt", "secret");
        QVERIFY(QFile::link(gateway.data() + "/gateway-secret.txt", gateway.releases() + "/link.exe"));

        QCOMPARE(fetch(gateway.https() + "/releases/kestrel-0.10.50.exe").body, QByteArray("installer"));
        QCOMPARE(fetch(gateway.http() + "/releases/kestrel-0.10.50.exe").status, 404);
        for (const char* path : {"/releases/..%2Fgateway-secret.txt", "/releases/.hidden", "/releases/link.exe",
                                 "/releases/missing.exe"}) {
            const Answer a = fetch(gateway.https() + path);
            QVERIFY2(a.status == 404 && !a.body.contains("secret"), path);
        }
        // Without an installer nothing is published, and the answer stays 404.
        QVERIFY(!gw::demo::seedDemoRelease(*gateway.storage, gateway.data() + "/none"));
        QCOMPARE(fetch(gateway.http() + "/updates/latest").status, 404);
    }

    // A stored absolute address is answered as it is.
    void absoluteAddressUnchanged()
    {
        TlsGateway gateway;
        QVERIFY2(gateway.start(testCertificates().serverCert, testCertificates().serverKey), qPrintable(gateway.error));
        gw::ReleaseRecord release;
        release.version = "0.10.50";
        release.releaseUrl = "https://downloads.example/kestrel-0.10.50.exe";
        gateway.storage->catalog().publishRelease(release);
        const Answer a = fetch(gateway.http() + "/updates/latest");
        QCOMPARE(a.status, 200);
        QCOMPARE(QString::fromStdString(Json::parse(a.body.toStdString())["release_url"].get<std::string>()),
                 release.releaseUrl);
    }

    // A key that does not belong to the certificate stops the start.
    void mismatchedKeyRefused()
    {
        TlsGateway gateway;
        QVERIFY(!gateway.start(testCertificates().serverCert, testCertificates().strangerKey));
        QVERIFY(gateway.error.contains("TLS"));
        TlsGateway missing;
        QVERIFY(!missing.start("/nonexistent/cert.pem", testCertificates().serverKey));
    }
};

QTEST_GUILESS_MAIN(UpdateGatewayTest)
#include "update_gateway_test.moc"

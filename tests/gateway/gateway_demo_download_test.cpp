// The demo station's packs download through the gateway and its file host
// as the client fetches them, byte for byte, and unpack with 7-Zip as the
// client unpacks them (or fail to, for the damaged one).
#include "gateway_fixture.h"

#include "demo/demo_downloads.h"
#include "demo/demo_seed.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

using namespace kestrel::gw;
using kestrel::gw::test::GatewayFixture;
using kestrel::gw::test::Reply;
using kestrel::gw::test::toReply;

// One gateway serves the whole class: initTestCase starts it and saves one extra resource, and the
// later slots work on that same state. Qt Test runs the slots in the order they are declared,
// which puts the second seeding after the downloads.
class GatewayDemoDownloadTest : public QObject {
    Q_OBJECT

    std::unique_ptr<GatewayFixture> gw;
    // Filled from the save reply in initTestCase; the data row writes {second} and the test swaps
    // this id in.
    QString auroraSecond;  // the editor-made resource's second entry

private slots:
    void initTestCase()
    {
        // A skip in initTestCase skips the whole class. It comes before the gateway is built, so
        // gw stays empty then and the reset in cleanupTestCase does nothing.
        if (kestrel::gw::demo::sevenZipProgram().isEmpty())
            QSKIP("7-Zip (7zz or 7z) is not installed");
        gw = std::make_unique<GatewayFixture>();
        QString error;
        QVERIFY2(gw->start(&error), qPrintable(error));

        // A resource of two entries made in the editor from the demo's two
        // shared volumes, as an operator pastes their links.
        const Reply login = gw->post("/admin/login", Json{{"username", "demo_admin"}, {"password", "admin12345"}});
        QCOMPARE(login.status, 200);
        const std::string admin = login.json["access_token"];
        Json files = Json::array();
        for (const char* link : {"https://share.feijipan.local/s/d45cb929c2f1?code=79af",
                                 "https://share.feijipan.local/s/d7c8b1b46f57?code=3630"}) {
            // The code field is empty because the access code is already in the link's query. The
            // reply goes into files unchanged, so the save gets what the gateway itself found
            // behind the link.
            const Reply inspected = gw->post("/admin/feijipan/inspect", Json{{"url", link}, {"code", ""}}, admin);
            QCOMPARE(inspected.status, 200);
            files.push_back(inspected.json);
        }
        // Two platforms make two packs out of one save. The first names its id, p-aurora; the
        // second leaves it out, so that one is known only from pack_ids in the reply.
        const Json body{
            {"resource_id", "p-aurora"},
            {"common",
             {{"category", "cg"}, {"description", ""}, {"video_url", ""},
              {"image_urls", Json::array({gw->base() + "/media/covers/x.png"})}, {"name", "极光旅人"},
              {"title", "极光旅人 设定集"}, {"size", "1.27 MB"}, {"price", 9.99}, {"member_included", true},
              {"card_redeem", true}, {"icon_url", nullptr}, {"cover_url", gw->base() + "/media/covers/x.png"}}},
            {"platforms", Json::array({{{"id", "p-aurora"}, {"source", "steam"}, {"game", "极光旅人"}},
                                       {{"source", "mobile"}, {"game", "极光旅人 移动版"}}})},
            {"files", files}};
        const Reply saved = gw->post("/admin/resource/save", body, admin);
        QVERIFY2(saved.status == 200, saved.body.c_str());
        auroraSecond = QString::fromStdString(saved.json["pack_ids"][1]);
    }

    void cleanupTestCase() { gw.reset(); }

    // The files column is the length the manifest must have, and outcome decides how far a row
    // goes: refused stops at the manifest, so its 0 is never compared; plain stops after the
    // downloads; damaged and unpacks go on to 7-Zip.
    void packsDownloadAndUnpack_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("pack");
        QTest::addColumn<int>("files");
        QTest::addColumn<QString>("outcome");  // "unpacks", "plain", "damaged", "refused"
        QTest::newRow("volumes, default password") << "demo_member"
                                                   << "member123"
                                                   << "pk-starfall-pc" << 3 << "unpacks";
        QTest::newRow("the other variant") << "demo_forever"
                                           << "forever123"
                                           << "pk-starfall-mobile" << 3 << "unpacks";
        QTest::newRow("volumes, own password") << "demo_forever"
                                               << "forever123"
                                               << "pk-neon-story" << 2 << "unpacks";
        QTest::newRow("owned single archive") << "demo_owner"
                                              << "owner123"
                                              << "pk-moonlit-cg" << 1 << "unpacks";
        QTest::newRow("free plain files") << "demo_owner"
                                          << "owner123"
                                          << "pk-pixel-sprites" << 2 << "plain";
        QTest::newRow("editor-made, first entry") << "demo_member"
                                                  << "member123"
                                                  << "p-aurora" << 2 << "unpacks";
        QTest::newRow("editor-made, second entry") << "demo_member"
                                                   << "member123"
                                                   << "{second}" << 2 << "unpacks";
        QTest::newRow("damaged archive") << "demo_member"
                                         << "member123"
                                         << "pk-ost-collection" << 1 << "damaged";
        QTest::newRow("not the owner's") << "demo_owner"
                                         << "owner123"
                                         << "pk-neon-story" << 0 << "refused";
    }

    // Takes the client's steps in order: sign in, manifest, start announcement, then for each
    // index a signed address and a GET. The first of the saved files is then handed to 7-Zip.
    void packsDownloadAndUnpack()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, pack);
        QFETCH(int, files);
        QFETCH(QString, outcome);
        pack.replace(QStringLiteral("{second}"), auroraSecond);
        const std::string token = gw->signIn(user.toStdString(), password.toStdString());
        QVERIFY(!token.empty());
        const Reply manifest = gw->post("/download/manifest", Json{{"pack_id", pack.toStdString()}}.dump(), token);
        if (outcome == QLatin1String("refused")) {
            QCOMPARE(manifest.status, 403);
            return;
        }
        QCOMPARE(manifest.status, 200);
        QCOMPARE(int(manifest.json["files"].size()), files);
        // The same id goes with the start and with the request for each file's address, for
        // example DL-pk-neon-story-m1x.
        const std::string requestId = "DL-" + pack.toStdString() + "-m1x";
        const Reply start = gw->post("/download/start",
                                     Json{{"pack_id", pack.toStdString()},
                                          {"request_id", requestId},
                                          {"fingerprint", manifest.json["fingerprint"]}}
                                         .dump(),
                                     token);
        QCOMPARE(start.status, 200);

        // A fresh directory per row, deleted on leaving the test, keeps equally named volumes
        // apart: both Starfall variants deliver StarfallRelics.7z.001.
        QTemporaryDir target;
        QStringList names;
        for (int i = 0; i < files; ++i) {
            const Json& entry = manifest.json["files"][size_t(i)];
            const Reply url = gw->post(
                "/download-url",
                Json{{"pack_id", pack.toStdString()}, {"file_index", i}, {"request_id", requestId}}.dump(), token);
            QCOMPARE(url.status, 200);
            const QUrl u(QString::fromStdString(url.json["url"]));
            // httplib takes host and port apart from the request target. The flags cut off scheme
            // and authority and keep path and query percent-encoded, so the signature arrives as
            // issued.
            httplib::Client client(u.host().toStdString(), u.port());
            const Reply body = toReply(client.Get(
                u.toString(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::FullyEncoded).toStdString().c_str()));
            QCOMPARE(body.status, 200);
            // Size and hash are held against the manifest's own figures, so the damaged pack
            // passes here too: its archive is broken in the store, not on the way.
            QCOMPARE(qint64(body.body.size()), entry["bytes"].get<qint64>());
            QCOMPARE(QCryptographicHash::hash(QByteArray::fromStdString(body.body), QCryptographicHash::Sha256).toHex(),
                     QByteArray::fromStdString(entry["sha256"]));
            const QString name = QString::fromStdString(entry["file_name"]);
            // The name matters: 7-Zip finds .002 and .003 by the name of the .001 beside them. The
            // file is closed at the end of each turn, so the volumes are complete before 7-Zip
            // starts.
            QFile out(target.filePath(name));
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(body.body.data(), qint64(body.body.size()));
            names << name;
        }
        if (outcome == QLatin1String("plain")) {
            QCOMPARE(names, (QStringList{QStringLiteral("setup.exe"), QStringLiteral("readme.txt")}));
            QVERIFY(manifest.json["archive_password"].is_null());
            return;
        }
        // As the client unpacks: the first volume, the manifest's password or the default.
        const QString archivePassword = manifest.json["archive_password"].is_string()
                                            ? QString::fromStdString(manifest.json["archive_password"])
                                            : QString::fromLatin1(demo::kDefaultArchivePassword);
        // A null would have fallen back to the default just above, so this row checks that the
        // pack's own password came with the manifest.
        if (pack == QLatin1String("pk-neon-story"))
            QCOMPARE(archivePassword, QString::fromLatin1(demo::kNeonArchivePassword));
        QProcess seven;
        // x unpacks with folders, -p and -o take their values joined on without a space, and -y
        // answers questions with yes. Only the first volume is named; 7-Zip opens the rest itself.
        const QStringList args = {QStringLiteral("x"), target.filePath(names.first()),
                                  QStringLiteral("-p") + archivePassword,
                                  QStringLiteral("-o") + target.filePath(QStringLiteral("out")), QStringLiteral("-y")};
        seven.start(kestrel::gw::demo::sevenZipProgram(), args);
        // Ends stdin, so a prompt cannot keep 7-Zip waiting until the 60 second limit.
        seven.closeWriteChannel();
        QVERIFY(seven.waitForFinished(60000));
        if (outcome == QLatin1String("damaged")) {
            QVERIFY(seven.exitCode() != 0);
            return;
        }
        QVERIFY2(seven.exitCode() == 0, seven.readAll().constData());
        int unpacked = 0;
        QDirIterator it(target.filePath(QStringLiteral("out")), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            ++unpacked;
        }
        QVERIFY(unpacked >= 2);
    }

    void variantsShareTheirFiles()
    {
        // Read from the store, not over HTTP. Equal object keys mean that both packs point at the
        // same share, code and file.
        const QList<PackFileEntry> pc = gw->storage().netdisk().packFiles(QStringLiteral("pk-starfall-pc"));
        const QList<PackFileEntry> mobile = gw->storage().netdisk().packFiles(QStringLiteral("pk-starfall-mobile"));
        QCOMPARE(pc.size(), 3);
        for (int i = 0; i < pc.size(); ++i) {
            QCOMPARE(pc[i].objectKey, mobile[i].objectKey);
            // The number is padded with zeros to three digits: i = 0 gives StarfallRelics.7z.001,
            // i = 2 gives .003.
            QCOMPARE(pc[i].fileName, QStringLiteral("StarfallRelics.7z.%1").arg(i + 1, 3, 10, QLatin1Char('0')));
        }
    }

    void seedingAgainMakesNothingNew()
    {
        // An unchanged modification time shows that the volume was not written again, an unchanged
        // key that the pack still points at the same share. The build directory must not be left
        // behind.
        const QString netdisk = gw->dataDir() + QStringLiteral("/netdisk");
        const QDateTime before = QFileInfo(netdisk + QStringLiteral("/demo-starfall-1")).lastModified();
        const QString key = gw->storage().netdisk().packFiles(QStringLiteral("pk-neon-story")).first().objectKey;
        demo::seedDemo(gw->storage(), gw->mediaDir());
        QCOMPARE(QFileInfo(netdisk + QStringLiteral("/demo-starfall-1")).lastModified(), before);
        QCOMPARE(gw->storage().netdisk().packFiles(QStringLiteral("pk-neon-story")).first().objectKey, key);
        QVERIFY(!QDir(netdisk + QStringLiteral("/.demo-build")).exists());
    }
};

QTEST_GUILESS_MAIN(GatewayDemoDownloadTest)
#include "gateway_demo_download_test.moc"

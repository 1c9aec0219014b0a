// The editor's road end to end against the real gateway in-process, with real
// 7-Zip: an archive in two volumes put on the netdisk stand-in and shared,
// its links inspected in the wrong order and linked in volume order, a
// picture uploaded with the save, and a member downloading the new resource
// unpacked, byte for byte.
#include "../gateway/gateway_fixture.h"
#include "account/session.h"
#include "admin/admin_session.h"
#include "admin/resource_admin.h"
#include "admin/resource_editor_state.h"
#include "admin/upload_suggestions.h"
#include "build_settings.h"
#include "catalog/catalog.h"
#include "context/app_context.h"
#include "demo/demo_downloads.h"
#include "downloads/download_queue.h"
#include "netdisk/share_link.h"
#include "support/test_env.h"

#include <QDirIterator>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace kestrel;
using namespace kestrel::test;

namespace {

// Looks through folder and its subfolders and gives the full path of the first match, or an empty
// string when nothing matches, so a caller needn't know how deep the unpacked tree lies.
QString fileUnder(const QString& folder, const QString& name)
{
    QDirIterator it(folder, {name}, QDir::Files, QDirIterator::Subdirectories);
    return it.hasNext() ? it.next() : QString();
}

// A file that cannot be opened, the empty path from fileUnder included, reads as no bytes, so a
// comparison with non-empty expected content fails instead of crashing.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates the parent folders first, since QFile makes none. QVERIFY here returns from this helper
// alone: a failed write marks the test as failed, but the caller still runs on.
void writeAll(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
}

}  // namespace

class ResourceEditorE2eTest : public QObject {
    Q_OBJECT
private slots:
    void twoSharedVolumesAndAPictureDownloadUnpacked()
    {
        // Looked up before the gateway starts, so a machine without 7-Zip skips the test at no
        // cost.
        const QString zip = kestrel::gw::demo::sevenZipProgram();
        if (zip.isEmpty())
            QSKIP("7-Zip is not installed");
        gw::test::GatewayFixture gateway;
        QString error;
        QVERIFY2(gateway.start(&error), qPrintable(error));
        TestEnv env;
        // Written before either AppContext below exists, so both clients are set up for this
        // gateway.
        env.writeCloudConfig(QString::fromStdString(gateway.base()), Json{{"enabled", true}, {"admin_enabled", true}});

        // An incompressible payload packed into two password volumes.
        QTemporaryDir work;
        // 300 * 1024 is 307200 bytes, a multiple of 4, so filling it as 76800 quint32 values
        // leaves no byte uninitialized. The fixed seed gives the same bytes on each run. Random
        // data does not shrink, so volumes of 200k (204800 bytes) come out as exactly two.
        QByteArray payload(300 * 1024, Qt::Uninitialized);
        QRandomGenerator(24).fillRange(reinterpret_cast<quint32*>(payload.data()), payload.size() / 4);
        writeAll(work.filePath(QStringLiteral("src/Aurora/data.bin")), payload);
        writeAll(work.filePath(QStringLiteral("src/Aurora/说明.txt")), QByteArray("极光旅人\n"));
        QProcess pack;
        pack.setWorkingDirectory(work.filePath(QStringLiteral("src")));
        // With no input to read, 7-Zip cannot hang waiting for an answer.
        pack.setStandardInputFile(QProcess::nullDevice());
        // The password is the build's own, because the download at the end unpacks without being
        // handed one. With -mhe=on the file names are encrypted too, so even listing the archive
        // needs it.
        const QStringList args = {QStringLiteral("a"),
                                  QStringLiteral("-t7z"),
                                  QStringLiteral("-v200k"),
                                  QStringLiteral("-mhe=on"),
                                  QStringLiteral("-p") + QString::fromUtf8(build::archivePassword),
                                  QStringLiteral("-y"),
                                  work.filePath(QStringLiteral("AuroraTraveler.7z")),
                                  QStringLiteral("Aurora")};
        pack.start(zip, args);
        // Also false when the program never started, so the exit code is read only from a process
        // that ended in time.
        QVERIFY(pack.waitForFinished(120000));
        QCOMPARE(pack.exitCode(), 0);
        QStringList links;
        for (const char* volume : {"AuroraTraveler.7z.001", "AuroraTraveler.7z.002"}) {
            const auto share = gw::addNetdiskFile(gateway.storage(), gateway.dataDir() + QStringLiteral("/netdisk"),
                                                  work.filePath(QString::fromLatin1(volume)), {}, &error);
            QVERIFY2(share, qPrintable(error));
            links << gw::shareAddress(shareHost(), share->shareId, share->accessCode);
        }

        const gw::test::Reply login =
            gateway.post("/admin/login", Json{{"username", "demo_admin"}, {"password", "admin12345"}});
        QCOMPARE(login.status, 200);
        const QString resourceId = QStringLiteral("pe2e") + QString::number(QDateTime::currentMSecsSinceEpoch());
        {
            // This scope ends the administrator's context before the member's is built, so the
            // member sees the resource only by loading the catalog anew.
            AppContext context;
            const Services s = context.services();
            s.admin.setToken(qs(login.json["access_token"].get<std::string>()));
            run(s.catalog.loadCloudCatalog());
            QVERIFY(!s.catalog.sources().empty());
            ResourceAdmin admin(s.admin, s.catalog, s.clock);
            // Pasted second volume first.
            std::vector<Json> entries;
            // The signed index lets the loop end below zero; an unsigned one would wrap around.
            // The entries arrive as .002, .001.
            for (qsizetype i = links.size() - 1; i >= 0; --i)
                entries.push_back(run(admin.inspectShare(links[i], Json(""))));
            auto editor = std::make_shared<ResourceEditorState>(
                initialEditorState(nullptr, nullptr, std::nullopt, s.catalog.sources().front()->id));
            QVERIFY(addLinkedFiles(*editor, entries));
            QCOMPARE(editor->files[0]["file_name"], Json("AuroraTraveler.7z.001"));
            QCOMPARE(editor->name, QStringLiteral("AuroraTraveler"));
            QCOMPARE(editor->platforms[0].game, QStringLiteral("AuroraTraveler"));
            // Two volumes of a little over 300 KB together stay below 1 MB, hence the unit.
            QVERIFY(editor->size.endsWith(QStringLiteral(" KB")));
            editor->newId = resourceId;
            editor->price = QStringLiteral("9,99");
            const QString picture = work.filePath(QStringLiteral("gallery.png"));
            writeAll(picture,
                     QByteArray::fromBase64("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChw"
                                            "GA60e6kgAAAABJRU5ErkJggg=="));
            // The true flag marks a local file to upload. The save replaces its text with the
            // address received, which the check for /media/ below relies on.
            editor->gallery.push_back({picture, true});
            const std::optional<qint64> fen = checkedPrice(*editor);
            // Compares the whole optional, so a refused price stops the test before *fen is read.
            QCOMPARE(fen, std::optional<qint64>(999));
            run(saveResource(admin, editor, *fen));
            QVERIFY(editor->gallery[0].text.contains(QStringLiteral("/media/")));
        }

        AppContext context;
        const Services s = context.services();
        run(s.session.login(QStringLiteral("demo_member"), QStringLiteral("member123"), false));
        run(s.catalog.loadCloudCatalog());
        // Holds a copy of the pack, independent of the catalog's own list.
        std::optional<Pack> created;
        for (const auto& p : s.catalog.packs())
            if (p->id == resourceId)
                created = *p;
        QVERIFY(created);
        QCOMPARE(created->price, 9.99);
        QCOMPARE(created->imageUrls.size(), 1);
        const QString result = run(s.downloads.download(*created, std::nullopt));
        QVERIFY2(result.startsWith(QStringLiteral("下载完成并已自动解压到桌面：")), qPrintable(result));
        // The prefix checked above contains one full-width colon, at its end, so everything after
        // the first colon is the folder.
        const QString folder = result.mid(result.indexOf(u'：') + 1);
        QCOMPARE(readAll(fileUnder(folder, QStringLiteral("data.bin"))), payload);
        QCOMPARE(readAll(fileUnder(folder, QStringLiteral("说明.txt"))), QByteArray("极光旅人\n"));
    }
};

// No widgets are needed, but the awaited network calls need the event loop of the core application
// this macro creates.
QTEST_GUILESS_MAIN(ResourceEditorE2eTest)
#include "resource_editor_e2e_test.moc"

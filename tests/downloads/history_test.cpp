// The download history file: the load rules, the saved form, an atomic
// write that survives a kill, and opening and deleting records.
#include "downloads/downloaded_item.h"
#include "downloads/history_file.h"
#include "road_fixture.h"

#include <QProcess>

using namespace kestrel;
using namespace kestrel::test;

namespace {
std::shared_ptr<DownloadedItem> record(const QString& packId, const QString& exportPath, const QString& cachePath,
                                       const QString& state)
{
    auto item = std::make_shared<DownloadedItem>();
    item->pack = RoadFixture::pack(packId);
    item->exportPath = exportPath;
    item->cachePath = cachePath;
    item->extractionState = state;
    return item;
}
}  // namespace

class HistoryTest : public QObject {
    Q_OBJECT
private slots:
    void loadRules_data()
    {
        QTest::addColumn<QString>("element");  // {E} stands for an existing export folder, {G} for a gone one
        QTest::addColumn<bool>("marker");      // completion marker in the export folder
        QTest::addColumn<QString>("state");    // "" when the record is skipped
        QTest::addColumn<QString>("game");
        QTest::newRow("complete") << R"({"pack_id":"nova-01","export_path":"{E}","extraction_state":"complete"})"
                                  << false << "complete"
                                  << "零点回声";
        QTest::newRow("folder gone") << R"({"pack_id":"nova-01","export_path":"{G}","extraction_state":"complete"})"
                                     << false << ""
                                     << "";
        QTest::newRow("no export path") << R"({"pack_id":"nova-01","extraction_state":"complete"})" << false << ""
                                        << "";
        QTest::newRow("extracting, marker")
            << R"({"pack_id":"p","export_path":"{E}","extraction_state":"extracting"})" << true << "complete"
            << "本地资源";
        QTest::newRow("extracting, no marker")
            << R"({"pack_id":"p","export_path":"{E}","extraction_state":"extracting"})" << false << "failed"
            << "本地资源";
        QTest::newRow("older, pending") << R"({"pack_id":"p","export_path":"{E}","extraction_pending":true})" << false
                                        << "failed"
                                        << "本地资源";
        QTest::newRow("older, not pending")
            << R"({"pack_id":"p","export_path":"{E}","extraction_pending":false})" << false << "complete"
            << "本地资源";
        QTest::newRow("stand-alone with game")
            << R"({"pack_id":"gone-pack","game":"旧游戏","export_path":"{E}"})" << false << "complete"
            << "旧游戏";
        QTest::newRow("numbers as text") << R"({"pack_id":12,"export_path":"{E}","extraction_state":"complete"})"
                                         << false << "complete"
                                         << "本地资源";
    }
    void loadRules()
    {
        QFETCH(QString, element);
        QFETCH(bool, marker);
        QFETCH(QString, state);
        QFETCH(QString, game);
        TestEnv env;
        Store store;
        const QString existing = env.root() + "/export";
        QDir().mkpath(existing);
        if (marker)
            writeFile(existing + "/.kestrel_extract_complete", "");
        element.replace("{E}", existing).replace("{G}", env.root() + "/gone");
        writeFile(store._downloadHistoryFile(), ("[" + element + "]").toUtf8());
        const QByteArray before = readAll(store._downloadHistoryFile());
        run(store.loadDownloadedItems());
        QCOMPARE(readAll(store._downloadHistoryFile()), before);  // loading never rewrites
        if (state.isEmpty()) {
            QVERIFY(store.downloadedItems.empty());
            return;
        }
        QCOMPARE(store.downloadedItems.size(), size_t(1));
        QCOMPARE(store.downloadedItems[0]->extractionState, state);
        QCOMPARE(store.downloadedItems[0]->pack.game, game);
        QCOMPARE(store.downloadedItems[0]->cachePath, existing);
    }

    void brokenFilesLeaveTheListAlone_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("not json") << QByteArray("[{");
        QTest::newRow("an object") << QByteArray("{}");
        QTest::newRow("bad utf-8") << QByteArray("[\"\xff\"]");
    }
    void brokenFilesLeaveTheListAlone()
    {
        QFETCH(QByteArray, text);
        TestEnv env;
        Store store;
        store.downloadedItems = {record("x", "/nowhere", "/nowhere", "complete")};
        writeFile(store._downloadHistoryFile(), text);
        run(store.loadDownloadedItems());
        QCOMPARE(store.downloadedItems.size(), size_t(1));
    }

    void duplicatesAndAStrayElement()
    {
        TestEnv env;
        Store store;
        const QString a = env.root() + "/a";
        const QString b = env.root() + "/b";
        QDir().mkpath(a);
        QDir().mkpath(b);
        const Json file = Json::array({{{"pack_id", "p"}, {"export_path", ss(a)}, {"extraction_state", "failed"}},
                                       {{"pack_id", "p"}, {"export_path", ss(b)}, {"extraction_state", "complete"}},
                                       {{"export_path", ss(a)}},
                                       5,
                                       {{"pack_id", "after"}, {"export_path", ss(a)}}});
        writeFile(store._downloadHistoryFile(), QByteArray::fromStdString(file.dump()));
        run(store.loadDownloadedItems());
        QCOMPARE(store.downloadedItems.size(), size_t(3));  // the stray 5 ends the load
        QCOMPARE(store.downloadedItems[2]->pack.id, QStringLiteral("local-2"));
        QCOMPARE(store.completedLocalItemFor(RoadFixture::pack("p"))->exportPath, b);
    }

    void savedFormKeepsKeyOrder()
    {
        TestEnv env;
        Store store;
        auto item = record("lumen-03", "/x/e", "/x/c", "complete");
        item->pack.resourceId = QStringLiteral("res-9");
        item->androidLocationName = QStringLiteral("所选手机文件夹");
        item->androidTreeUri = QString();
        store.downloadedItems = {item};
        store._saveDownloadedItems();
        const Json saved = Json::parse(readAll(store._downloadHistoryFile()).toStdString());
        std::vector<std::string> keys;
        for (const auto& [key, value] : saved[0].items())
            keys.push_back(key);
        QCOMPARE(keys,
                 (std::vector<std::string>{"pack_id", "resource_id", "resource_name", "game", "title", "export_path",
                                           "cache_path", "extraction_state", "android_location_name"}));
        QVERIFY(saved[0]["resource_name"].is_null());
        QCOMPARE(saved[0]["resource_id"], Json("res-9"));
    }

    // A writer killed in the middle of saving leaves the old file or a new one, whole.
    void atomicSaveSurvivesAKill()
    {
        if (qEnvironmentVariableIsSet("KESTREL_HISTORY_WRITER")) {
            TestEnv env;
            Store store;
            for (int i = 0; i < 2000; ++i)
                store.downloadedItems.push_back(record(QStringLiteral("p%1").arg(i), "/e", "/c", "complete"));
            for (;;)
                writeHistoryFile(qEnvironmentVariable("KESTREL_HISTORY_WRITER"), historyJson(store.downloadedItems));
        }
        QTemporaryDir dir;
        const QString path = dir.path() + "/download_history.json";
        for (int round = 0; round < 5; ++round) {
            QProcess writer;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert("KESTREL_HISTORY_WRITER", path);
            writer.setProcessEnvironment(environment);
            writer.start(QCoreApplication::applicationFilePath(), {"atomicSaveSurvivesAKill"});
            QVERIFY(writer.waitForStarted());
            QTest::qWait(150 + round * 37);
            writer.kill();
            writer.waitForFinished();
            if (!QFile::exists(path))
                continue;
            const std::optional<Json> list = readHistoryFile(path);
            QVERIFY(list && list->size() == 2000);
        }
        // What a kill left beside the file goes at the next start; the file stays.
        writeFile(path + ".AbC123", "half a save");
        writeFile(path + ".fresh1", "a save under way");
        QFile old(path + ".AbC123");
        QVERIFY(old.open(QIODevice::ReadWrite));
        QVERIFY(old.setFileTime(QDateTime::currentDateTime().addSecs(-120), QFileDevice::FileModificationTime));
        old.close();
        writeHistoryFile(path, Json::array());
        removeAbandonedSaves(path, 60);
        QVERIFY(!QFile::exists(path + ".AbC123"));
        QVERIFY(QFile::exists(path + ".fresh1"));
        QVERIFY(QFile::exists(path));
        removeAbandonedSaves(path, 0);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"download_history.json"});
    }

    void openCompletedJobMessages()
    {
        TestEnv env;
        Store store;
        const QString existing = env.root() + "/export";
        QDir().mkpath(existing);
        auto job = std::make_shared<Job>(RoadFixture::pack("p"), "DL-p", std::nullopt);
        auto failureOf = [&] {
            try {
                store.openCompletedJob(job);
            } catch (const std::exception& e) {
                return errorText(e);
            }
            return QString();
        };
        QCOMPARE(failureOf(), QStringLiteral("Bad state: 资源尚未完成下载和保存。"));
        job->done = true;
        QCOMPARE(failureOf(), QStringLiteral("Bad state: 文件已被移除或尚未成功保存，请在已下载资源中检查。"));
        job->savedItem = record("p", existing, existing, "extracting");
        QCOMPARE(failureOf(), QStringLiteral("Bad state: 资源尚未完成解压和保存。"));
        job->savedItem = record("p", env.root() + "/gone", existing, "complete");
        QCOMPARE(failureOf(), QStringLiteral("Bad state: 文件已被移除，请在已下载资源中检查。"));
        job->savedItem->androidFolderUri = QStringLiteral("content://x");
        QCOMPARE(failureOf(), QString());
        job->savedItem = nullptr;
        store.downloadedItems = {record("p", existing, existing, "complete")};
        QCOMPARE(failureOf(), QString());
        QCOMPARE(env.platform().openedFolders.last(), existing);
    }

    void deletingAnArchiveRecordFreesBothFolders()
    {
        TestEnv env;
        Store store;
        const QString exportFolder = env.root() + "/T/game-title-p";
        const QString cache = env.root() + "/T/.quill_cache/p";
        writeFile(exportFolder + "/a.txt", "a");
        writeFile(cache + "/G.7z.001", "v");
        writeFile(env.root() + "/T/other.txt", "keep");
        auto item = record("p", exportFolder, cache, "complete");
        store.downloadedItems = {item};
        QSignalSpy changed(&store, &Store::changed);
        store.deleteDownloaded(item);
        QVERIFY(!QFile::exists(exportFolder));
        QVERIFY(!QFile::exists(cache));
        QCOMPARE(readAll(env.root() + "/T/other.txt"), QByteArray("keep"));
        QVERIFY(store.downloadedItems.empty());
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed[0][0].value<StoreAspects>(), StoreAspects(StoreAspect::DownloadHistory));
        QCOMPARE(readAll(store._downloadHistoryFile()).trimmed(), QByteArray("[]"));
    }

    void recordsNeverDeleteWhatHoldsTheStation()
    {
        TestEnv env;
        Store store;
        // A tampered file whose record points at the desktop root and above.
        auto item = record("p", store._desktopRoot(), env.root(), "complete");
        QDir().mkpath(store._desktopRoot());
        writeFile(store._desktopRoot() + "/keep.txt", "k");
        store.downloadedItems = {item};
        store.deleteDownloaded(item);
        QCOMPARE(readAll(store._desktopRoot() + "/keep.txt"), QByteArray("k"));
        QVERIFY(store.downloadedItems.empty());
    }
};

QTEST_GUILESS_MAIN(HistoryTest)
#include "history_test.moc"

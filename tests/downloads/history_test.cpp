// The download history file: the load rules, the saved form, an atomic
// write that survives a kill, and opening and deleting records.
#include "model/downloaded_item.h"
#include "downloads/history_file.h"
#include "downloads/local_paths.h"
#include "road_fixture.h"

#include <QProcess>

using namespace kestrel;
using namespace kestrel::test;

namespace {
// Builds the record in memory and creates none of the folders it names, so a test may point it at
// paths that do not exist. The files list stays empty unless the test fills it, and deletion
// treats the two cases differently.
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
    // Each row is one record as it stands in the file. An empty state means that the load drops
    // the record, and the game column is then not looked at.
    void loadRules_data()
    {
        QTest::addColumn<QString>("element");  // {E} stands for an existing export folder, {G} for a gone one
        QTest::addColumn<bool>("marker");      // completion marker in the export folder
        QTest::addColumn<QString>("state");    // "" when the record is skipped
        QTest::addColumn<QString>("game");
        // The element has no game of its own, so the expected one has to come from what the
        // program itself knows about nova-01. The rows with pack_id "p" show the fallback for an
        // id it does not know.
        QTest::newRow("complete") << R"({"pack_id":"nova-01","export_path":"{E}","extraction_state":"complete"})"
                                  << false << "complete"
                                  << "零点回声";
        QTest::newRow("folder gone") << R"({"pack_id":"nova-01","export_path":"{G}","extraction_state":"complete"})"
                                     << false << ""
                                     << "";
        QTest::newRow("no export path") << R"({"pack_id":"nova-01","extraction_state":"complete"})" << false << ""
                                        << "";
        // A record saved as "extracting" was interrupted or never updated, so the marker file in
        // the export folder settles it: present means complete, absent means failed.
        QTest::newRow("extracting, marker")
            << R"({"pack_id":"p","export_path":"{E}","extraction_state":"extracting"})" << true << "complete"
            << "本地资源";
        QTest::newRow("extracting, no marker")
            << R"({"pack_id":"p","export_path":"{E}","extraction_state":"extracting"})" << false << "failed"
            << "本地资源";
        // Records without extraction_state may carry the boolean extraction_pending instead. True
        // loads as failed and false as complete; with neither key, as in the stand-alone row
        // below, the record counts as complete.
        QTest::newRow("older, pending") << R"({"pack_id":"p","export_path":"{E}","extraction_pending":true})" << false
                                        << "failed"
                                        << "本地资源";
        QTest::newRow("older, not pending")
            << R"({"pack_id":"p","export_path":"{E}","extraction_pending":false})" << false << "complete"
            << "本地资源";
        QTest::newRow("stand-alone with game")
            << R"({"pack_id":"gone-pack","game":"旧游戏","export_path":"{E}"})" << false << "complete"
            << "旧游戏";
        // A pack_id of 12 instead of "12" must not cost the user the record.
        QTest::newRow("numbers as text") << R"({"pack_id":12,"export_path":"{E}","extraction_state":"complete"})"
                                         << false << "complete"
                                         << "本地资源";
    }
    // Writes a one-element history file, loads it into a fresh context and compares the single
    // record, or the empty list, with the row.
    void loadRules()
    {
        QFETCH(QString, element);
        QFETCH(bool, marker);
        QFETCH(QString, state);
        QFETCH(QString, game);
        TestEnv env;
        AppContext context;
        DownloadHistory& history = context.services().downloadHistory;
        const QString existing = env.root() + "/export";
        QDir().mkpath(existing);
        // The marker is an empty file: its presence counts, not its content.
        if (marker)
            writeFile(existing + "/.kestrel_extract_complete", "");
        // The {G} folder is deliberately not created. The brackets added on the next line turn the
        // element into the list that the loader expects.
        element.replace("{E}", existing).replace("{G}", env.root() + "/gone");
        writeFile(DownloadHistory::downloadHistoryFile(), ("[" + element + "]").toUtf8());
        const QByteArray before = readAll(DownloadHistory::downloadHistoryFile());
        run(history.loadDownloadedItems());
        QCOMPARE(readAll(DownloadHistory::downloadHistoryFile()), before);  // loading never rewrites
        // A skipped record leaves nothing at index 0, so the checks below must not be reached.
        if (state.isEmpty()) {
            QVERIFY(history.downloadedItems().empty());
            return;
        }
        QCOMPARE(history.downloadedItems().size(), size_t(1));
        QCOMPARE(history.downloadedItems()[0]->extractionState, state);
        QCOMPARE(history.downloadedItems()[0]->pack.game, game);
        // No row has a cache_path, so this checks the fallback: the cache path becomes the export
        // path.
        QCOMPARE(history.downloadedItems()[0]->cachePath, existing);
    }

    // Three different refusals: text that does not parse, valid JSON that is not a list, and a
    // list holding the byte 0xff, which cannot occur in UTF-8.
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
        AppContext context;
        DownloadHistory& history = context.services().downloadHistory;
        // The record is put in memory first, with a folder that does not exist. If a failed load
        // cleared the list or checked it again, the record would be gone and the size would be 0.
        history.replace({record("x", "/nowhere", "/nowhere", "complete")});
        writeFile(DownloadHistory::downloadHistoryFile(), text);
        run(history.loadDownloadedItems());
        QCOMPARE(history.downloadedItems().size(), size_t(1));
    }

    // Walks one list through three rules: two records for the same pack are both kept, a record
    // without an id gets one from its position, and an element that is not an object ends the load
    // but keeps what came before it.
    void duplicatesAndAStrayElement()
    {
        TestEnv env;
        AppContext context;
        DownloadHistory& history = context.services().downloadHistory;
        const QString a = env.root() + "/a";
        const QString b = env.root() + "/b";
        QDir().mkpath(a);
        QDir().mkpath(b);
        // Elements 0, 1 and 2 load. The 5 at index 3 stops the walk, so the record "after" is not
        // reached although it is well formed.
        const Json file = Json::array({{{"pack_id", "p"}, {"export_path", ss(a)}, {"extraction_state", "failed"}},
                                       {{"pack_id", "p"}, {"export_path", ss(b)}, {"extraction_state", "complete"}},
                                       {{"export_path", ss(a)}},
                                       5,
                                       {{"pack_id", "after"}, {"export_path", ss(a)}}});
        writeFile(DownloadHistory::downloadHistoryFile(), QByteArray::fromStdString(file.dump()));
        run(history.loadDownloadedItems());
        QCOMPARE(history.downloadedItems().size(), size_t(3));  // the stray 5 ends the load
        // The made-up id uses the zero-based index: the record without pack_id is at index 2,
        // hence local-2.
        QCOMPARE(history.downloadedItems()[2]->pack.id, QStringLiteral("local-2"));
        // Two records match pack p. The first one, in folder a, has failed, so the lookup has to
        // pass over it and return the complete one in folder b.
        QCOMPARE(history.completedLocalItemFor(RoadFixture::pack("p"))->exportPath, b);
    }

    void savedFormKeepsKeyOrder()
    {
        TestEnv env;
        AppContext context;
        DownloadHistory& history = context.services().downloadHistory;
        auto item = record("lumen-03", "/x/e", "/x/c", "complete");
        // Optional fields are saved in two ways. resource_name is unset here and is still written,
        // as null, while an empty androidTreeUri leaves its key out of the file altogether.
        item->pack.resourceId = QStringLiteral("res-9");
        item->androidLocationName = QStringLiteral("所选手机文件夹");
        item->androidTreeUri = QString();
        history.replace({item});
        history.saveDownloadedItems();
        // Comparing key order works because Json keeps the order it parsed. With a container that
        // sorts its keys, android_location_name would come first and the comparison would fail.
        const Json saved = Json::parse(readAll(DownloadHistory::downloadHistoryFile()).toStdString());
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
        // The test program starts itself again as the writer. The variable tells the child which
        // role it has and which file to write.
        if (qEnvironmentVariableIsSet("KESTREL_HISTORY_WRITER")) {
            TestEnv env;
            std::vector<std::shared_ptr<DownloadedItem>> items;
            for (int i = 0; i < 2000; ++i)
                items.push_back(record(QStringLiteral("p%1").arg(i), "/e", "/c", "complete"));
            // Has no exit: the child saves over and over until the parent kills it. It therefore
            // never reaches the code below and starts no children of its own.
            for (;;)
                writeHistoryFile(qEnvironmentVariable("KESTREL_HISTORY_WRITER"), historyJson(items));
        }
        QTemporaryDir dir;
        const QString path = dir.path() + "/download_history.json";
        for (int round = 0; round < 5; ++round) {
            QProcess writer;
            // Starts from the system environment because the process environment set on a QProcess
            // replaces the inherited one; with the variable alone, the child would lose its search
            // paths.
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert("KESTREL_HISTORY_WRITER", path);
            writer.setProcessEnvironment(environment);
            // The argument makes Qt Test run this one function in the child instead of the whole
            // class.
            writer.start(QCoreApplication::applicationFilePath(), {"atomicSaveSurvivesAKill"});
            QVERIFY(writer.waitForStarted());
            // The waits are 150, 187, 224, 261 and 298 ms, so the kills fall at different moments
            // of the save loop.
            QTest::qWait(150 + round * 37);
            writer.kill();
            writer.waitForFinished();
            // The child may die before its first save is finished. Having no file is a valid
            // result then, so the round proves nothing and is passed over.
            if (!QFile::exists(path))
                continue;
            // The child writes 2000 records each time, so any other count, or a file that does not
            // parse, means that a half-written save took the real file's place.
            const std::optional<Json> list = readHistoryFile(path);
            QVERIFY(list && list->size() == 2000);
        }
        // What a kill left beside the file goes at the next start; the file
        // stays, and so does anything else beside it, however old.
        const QStringList abandoned = QDir(dir.path()).entryList({"download_history.json.*"}, QDir::Files);
        // These four are made after the listing above was taken, so that listing holds just what
        // the killed writers left. They cover an old save, a fresh save and two names that do not
        // belong to a save.
        writeFile(path + ".kestrel-save-AbC123", "half a save");
        writeFile(path + ".kestrel-save-fresh1", "a save under way");
        writeFile(path + ".backup", "the user's own copy");
        writeFile(path + ".AbC123", "someone else's");
        // Set back 120 seconds, past the 60 second limit used below. Ageing the two foreign files
        // as well shows that their name protects them and not their age. A QFile has to be open
        // before its time can be set.
        for (const QString& old : {path + ".kestrel-save-AbC123", path + ".backup", path + ".AbC123"}) {
            QFile file(old);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(-120), QFileDevice::FileModificationTime));
        }
        // Makes sure that the history file exists even if every round above was killed before its
        // first save.
        writeHistoryFile(path, Json::array());
        removeAbandonedSaves(path, 60);
        QVERIFY(!QFile::exists(path + ".kestrel-save-AbC123"));
        QVERIFY(QFile::exists(path + ".kestrel-save-fresh1"));
        QVERIFY(QFile::exists(path));
        // With an age limit of 0 the fresh save goes too, along with anything the killed writers
        // left, so the listing can be compared exactly. Hidden files are included so that no
        // leftover escapes the comparison.
        removeAbandonedSaves(path, 0);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                 (QStringList{"download_history.json", "download_history.json.AbC123", "download_history.json.backup"}));
        QCOMPARE(readAll(path + ".backup"), QByteArray("the user's own copy"));
        // Every temporary file a save can leave is one the clean-up knows.
        for (const QString& name : abandoned)
            QVERIFY2(name.startsWith("download_history.json.kestrel-save-"), qPrintable(name));
    }

    // Records listing one file (written before packs were kept apart): each
    // record's deletion leaves what the other lists.
    void aFileTwoRecordsListStays()
    {
        TestEnv env;
        AppContext context;
        DownloadHistory& history = context.services().downloadHistory;
        const QString folder = env.root() + "/T";
        writeFile(folder + "/setup.exe", "shared");
        writeFile(folder + "/a.txt", "a");
        auto a = record("a", folder, folder, "complete");
        a->files = {"setup.exe", "a.txt"};
        auto b = record("b", folder, folder, "complete");
        // Same file as in record a, spelled in another case. The two names have to be matched
        // without regard to case, or deleting a would take the file that b still lists.
        b->files = {"SETUP.exe"};
        history.replace({a, b});
        // Counts as Removed although one listed file stays behind: a.txt belongs to this record
        // alone and goes, setup.exe is still wanted by b.
        QCOMPARE(history.deleteDownloaded(a), DownloadHistory::Deletion::Removed);
        QCOMPARE(readAll(folder + "/setup.exe"), QByteArray("shared"));
        QVERIFY(!QFile::exists(folder + "/a.txt"));
        QCOMPARE(history.downloadedItems().size(), size_t(1));
    }

    // Takes one job through each state in which opening is refused, then through the two ways it
    // can succeed. The steps build on each other, so their order matters.
    void openCompletedJobMessages()
    {
        TestEnv env;
        AppContext context;
        DownloadHistory& history = context.services().downloadHistory;
        const QString existing = env.root() + "/export";
        QDir().mkpath(existing);
        auto job = std::make_shared<Job>(RoadFixture::pack("p"), "DL-p", std::nullopt);
        // Gives the error text, or an empty string when nothing was thrown; comparing with
        // QString() below therefore means that the folder was opened.
        auto failureOf = [&] {
            try {
                context.services().downloads.openCompletedJob(job);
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
        // The record is complete now, but its folder is missing from the disk, which has a message
        // of its own.
        job->savedItem = record("p", env.root() + "/gone", existing, "complete");
        QCOMPARE(failureOf(), QStringLiteral("Bad state: 文件已被移除，请在已下载资源中检查。"));
        // With an Android folder address set, the missing local folder no longer stands in the
        // way.
        job->savedItem->androidFolderUri = QStringLiteral("content://x");
        QCOMPARE(failureOf(), QString());
        // A job without a saved item falls back on the history, which holds a complete record for
        // the same pack. Further up the history was still empty, and the same state of the job was
        // refused.
        job->savedItem = nullptr;
        history.replace({record("p", existing, existing, "complete")});
        QCOMPARE(failureOf(), QString());
        QCOMPARE(env.platform().openedFolders.last(), existing);
    }

    // This record lists no files, so the export folder and the cache folder are removed whole.
    // What lies beside them in the same parent has to stay.
    void deletingAnArchiveRecordFreesBothFolders()
    {
        TestEnv env;
        AppContext context;
        DownloadHistory& history = context.services().downloadHistory;
        const QString exportFolder = env.root() + "/T/game-title-p";
        const QString cache = env.root() + "/T/.quill_cache/p";
        writeFile(exportFolder + "/a.txt", "a");
        writeFile(cache + "/G.7z.001", "v");
        writeFile(env.root() + "/T/other.txt", "keep");
        auto item = record("p", exportFolder, cache, "complete");
        history.replace({item});
        // The spies are attached after replace, so they count the deletion's signals alone: one
        // for the record, although two folders went.
        QSignalSpy changed(&history, &DownloadHistory::changed);
        QSignalSpy queueChanged(&context.services().downloads, &DownloadQueue::changed);
        history.deleteDownloaded(item);
        QVERIFY(!QFile::exists(exportFolder));
        QVERIFY(!QFile::exists(cache));
        QCOMPARE(readAll(env.root() + "/T/other.txt"), QByteArray("keep"));
        QVERIFY(history.downloadedItems().empty());
        QCOMPARE(changed.size(), 1);
        QCOMPARE(queueChanged.size(), 0);  // the history alone changed
        // The test does not call save itself; the deletion has already written the shortened list,
        // here an empty array.
        QCOMPARE(readAll(DownloadHistory::downloadHistoryFile()).trimmed(), QByteArray("[]"));
    }

    void recordsNeverDeleteWhatHoldsTheStation()
    {
        TestEnv env;
        AppContext context;
        DownloadHistory& history = context.services().downloadHistory;
        // A tampered file whose record points at the desktop root and above.
        auto item = record("p", desktopRoot(), env.root(), "complete");
        QDir().mkpath(desktopRoot());
        writeFile(desktopRoot() + "/keep.txt", "k");
        history.replace({item});
        // The record leaves the list even though its folders are refused for deletion, so a bad
        // record does not stay behind for good.
        history.deleteDownloaded(item);
        QCOMPARE(readAll(desktopRoot() + "/keep.txt"), QByteArray("k"));
        QVERIFY(history.downloadedItems().empty());
    }

    void plainRecordsNeverDeleteWhatHoldsTheStation()
    {
        TestEnv env;
        AppContext context;
        DownloadHistory& history = context.services().downloadHistory;
        // A plain pack's record in the folder above the desktop root that
        // lists the root's own name among its files.
        const QString root = QDir::cleanPath(desktopRoot());
        // Taken from the cleaned path because a trailing slash would shift the result: for "/x/D/"
        // QFileInfo::path gives "/x/D", the root itself, and fileName gives an empty string.
        const QString parent = QFileInfo(root).path();
        writeFile(root + "/keep.txt", "k");
        writeFile(parent + "/own.bin", "o");
        auto item = record("p", parent, parent, "complete");
        item->files = {QFileInfo(root).fileName(), QStringLiteral("own.bin")};
        // Of the two listed names just own.bin comes back; the one that resolves to the desktop
        // root is filtered out. The deletion below then checks the same rule on the disk.
        QCOMPARE(historyItemPaths(*item, root), QStringList{parent + "/own.bin"});
        history.replace({item});
        history.deleteDownloaded(item);
        QCOMPARE(readAll(root + "/keep.txt"), QByteArray("k"));
        QVERIFY(!QFile::exists(parent + "/own.bin"));
    }
};

QTEST_GUILESS_MAIN(HistoryTest)
#include "history_test.moc"

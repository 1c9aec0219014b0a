// Whole downloads through the queue against a scripted gateway, the fault
// file host and real 7-Zip in temporary folders.
#include "core/gateway_client.h"
#include "downloads/local_paths.h"
#include "downloads/target_claims.h"
#include "road_fixture.h"

#include <QElapsedTimer>
#include <condition_variable>
#include <mutex>

using namespace kestrel;
using namespace kestrel::test;

namespace {
// The shared archive set is packed with this password, and publish lists no password for a pack
// unless told to. Those packs unpack only because the downloader falls back to the same text, so
// the two must stay equal; sevenZipArguments checks that fallback directly.
const QString kPassword = QStringLiteral("qtrsk");

// Compares the bytes of each listed source with its file under the folder. Extra files in the
// folder go unnoticed, and an empty source list matches anything.
bool treeMatches(const QString& folder, const std::vector<StationFile>& sources)
{
    for (const StationFile& f : sources)
        if (readAll(folder + u'/' + QString::fromStdString(f.name)) != f.content)
            return false;
    return true;
}

// A fake 7-Zip: a shell script that prints `text` to stderr and exits with `code` after `sleep` seconds.
QString fakeSevenZip(const QString& folder, int code, const QString& text, double sleep = 0)
{
    // The sleep comes first in the script, so a test can see the job in its extracting state
    // before the program ends. The text is put between single quotes and through chained arg
    // calls, so it must hold neither a single quote nor a place marker such as %3.
    const QString path = folder + QStringLiteral("/fake7z.sh");
    writeFile(path,
              QStringLiteral("#!/bin/sh\nsleep %1\necho '%2' >&2\nexit %3\n").arg(sleep).arg(text).arg(code).toUtf8());
    // The script is started as a program, so the owner needs the execute bit; written as a plain
    // file it could not be run.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

// A stored zip written by hand, so entry names can be anything.
quint32 crc32(const QByteArray& data)
{
    // The CRC-32 that zip readers check, worked out bit by bit without a table. It starts from all
    // ones and is inverted at the end, so empty data gives 0.
    quint32 crc = 0xFFFFFFFFu;
    for (char ch : data) {
        crc ^= quint8(ch);
        // Eight shifts, one for each bit of the byte. Subtracting the low bit from 0 gives all
        // ones or zero, so the polynomial is mixed in only when the bit shifted out is 1.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}
// Builds the archive in the order a reader needs: local records with their data, then the central
// directory, then the end record that says where the directory starts. Names are written exactly
// as given, which is how the tests get paths with "..", absolute paths or device names into an
// archive. Sizes and offsets are cast to 32 bits, name lengths and the entry count to 16, so it
// suits small archives only.
QByteArray zipOf(const std::vector<std::pair<QByteArray, QByteArray>>& entries)
{
    QByteArray out;
    // The directory grows beside the local records in the same loop, because each of its entries
    // needs the offset of the matching local record. It is appended once all the data is out.
    QByteArray central;
    // Zip numbers are little-endian, low byte first. The signature 0x04034b50 is split by le32
    // into 0x4b50 and 0x0403 and lands as the bytes 50 4b 03 04.
    auto le16 = [](QByteArray& b, quint16 v) { b.append(char(v & 0xFF)).append(char(v >> 8)); };
    auto le32 = [&](QByteArray& b, quint32 v) {
        le16(b, quint16(v & 0xFFFF));
        le16(b, quint16(v >> 16));
    };
    for (const auto& [name, data] : entries) {
        // Taken before anything of this entry is written, so it points at the start of its local
        // header. That header has 30 fixed bytes: after a first entry "a.txt" holding "A", the
        // next one starts at 30 + 5 + 1 = 36.
        const quint32 offset = quint32(out.size());
        const quint32 crc = crc32(data);
        le32(out, 0x04034b50);
        // Version needed, flags, method, time and date follow the signature. Method 0 means
        // stored, so the data goes in as it is and no compressor is needed.
        le16(out, 20);
        le16(out, 0);
        le16(out, 0);
        le16(out, 0);
        le16(out, 0);
        le32(out, crc);
        // Compressed and uncompressed size are the same number because the entry is stored.
        le32(out, quint32(data.size()));
        le32(out, quint32(data.size()));
        le16(out, quint16(name.size()));
        le16(out, 0);
        out += name + data;
        // The directory entry repeats the checksum, sizes and name length of the local header.
        // They must agree with it, or a reader may report the archive as damaged.
        le32(central, 0x02014b50);
        le16(central, 20);
        le16(central, 20);
        le16(central, 0);
        le16(central, 0);
        le16(central, 0);
        le16(central, 0);
        le32(central, crc);
        le32(central, quint32(data.size()));
        le32(central, quint32(data.size()));
        le16(central, quint16(name.size()));
        // Empty extra field, empty comment, disk 0 and no attributes; with the offset after them
        // they complete the 46 fixed bytes that come before the name.
        le16(central, 0);
        le16(central, 0);
        le16(central, 0);
        le16(central, 0);
        le32(central, 0);
        le32(central, offset);
        central += name;
    }
    // Must be read before the directory is appended, since the end record stores where the
    // directory begins and not where it ends.
    const quint32 centralAt = quint32(out.size());
    out += central;
    le32(out, 0x06054b50);
    le16(out, 0);
    le16(out, 0);
    // The count is written twice: entries on this disk and entries in total. They are equal
    // because the archive is a single file.
    le16(out, quint16(entries.size()));
    le16(out, quint16(entries.size()));
    le32(out, quint32(central.size()));
    le32(out, centralAt);
    le16(out, 0);
    return out;
}
// Gateway answers held open until released (at the latest when this goes,
// so the fake gateway can stop at once).
class HeldAnswers {
public:
    ~HeldAnswers() { release(); }

    FakeHttpServer::Handler handler() const
    {
        // The handler holds its own reference to the state and not to this object, so an answer
        // still waiting in the gateway stays valid after the HeldAnswers is gone.
        return [state = m_state](const RecordedRequest&) {
            std::unique_lock lock(state->mutex);
            // The condition is checked before waiting and after each wake-up, so a request that
            // comes after the release is answered at once and a stray wake-up does not let one
            // through. The 20 seconds only bound a test that does not release.
            state->released.wait_for(lock, std::chrono::seconds(20), [&] { return state->done; });
            return FakeReply(200, "{}");
        };
    }
    // May be called more than once; the destructor calls it again and finds the flag already set.
    void release()
    {
        {
            // The flag changes under the mutex, so a handler that has just found it false cannot
            // miss the notification. The lock is dropped before notifying, which lets the woken
            // handlers take it right away.
            std::lock_guard lock(m_state->mutex);
            m_state->done = true;
        }
        m_state->released.notify_all();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable released;
        bool done = false;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};
}  // namespace

// Each test builds its own RoadFixture, publishes packs there and checks the outcome text, the
// files on disk, the history record and the requests the two servers saw. Only the archive volumes
// are shared, made once in initTestCase and read from then on. A method ending in _data supplies
// the rows for the test of the same name, which runs once per row with a fresh fixture.
class RoadTest : public QObject {
    Q_OBJECT
private:
    std::vector<StationFile> volumes;  // three volumes with the default password
    QTemporaryDir archives;

private slots:
    void initTestCase()
    {
        // The sources are about 350000 bytes of noise that does not shrink, so volumes of 120000
        // bytes give three: 350000 / 120000 is a little over 2.9. Many tests below count on three
        // volumes and on these names. makeArchive returns whatever files it finds, so the count
        // also stops the run here when 7zz produced nothing.
        volumes = makeArchive(archives.path(), QStringLiteral("Game.7z"), kPassword, 120000);
        QCOMPARE(volumes.size(), size_t(3));
        QCOMPARE(volumes[0].name, std::string("Game.7z.001"));
    }

    void volumeSetLandsInTheCacheAndUnpacks()
    {
        RoadFixture f;
        f.publish("pk-a", volumes);
        const QString result = f.download(RoadFixture::pack("pk-a", "res-1"));
        // The export folder is named after game, title and pack id, joined with hyphens, and sits
        // directly in the target folder. The volumes go to a cache folder named after the pack id.
        const QString exportFolder = f.target + QStringLiteral("/零点回声-完整资源档案-pk-a");
        QCOMPARE(result, QStringLiteral("下载完成并已自动解压到桌面：") + exportFolder);
        // The volumes are still in the cache, byte for byte, after unpacking. That is what lets a
        // later variant of the same resource copy them.
        for (const StationFile& v : volumes)
            QCOMPARE(readAll(f.target + "/.quill_cache/pk-a/" + QString::fromStdString(v.name)), v.content);
        QVERIFY(treeMatches(exportFolder, sourceFiles()));
        auto job = f.job();
        QVERIFY(job->done);
        QVERIFY(!job->extracting);
        QCOMPARE(job->extractStatus, QStringLiteral("解压完成"));
        QCOMPARE(job->progress, 1.0);
        // The start is announced once for the job, while an address is requested for each of the
        // three volumes.
        QCOMPARE(f.gateway.count("POST", "/download/start"), 1);
        QCOMPARE(f.addressRequests(), 3);
        const auto requests = f.gateway.requests();
        const auto start =
            std::find_if(requests.begin(), requests.end(), [](const auto& r) { return r.path == "/download/start"; });
        // The fingerprint is handed back to the gateway just as the manifest gave it, as an object
        // and not as text.
        QCOMPARE(Json::parse(start->body)["fingerprint"], Json({{"v", 1}}));
        QCOMPARE(f.history().downloadedItems().size(), size_t(1));
        const auto& item = *f.history().downloadedItems().front();
        QCOMPARE(item.extractionState, QStringLiteral("complete"));
        QCOMPARE(item.exportPath, exportFolder);
        QCOMPARE(item.cachePath, f.target + "/.quill_cache/pk-a");
        QCOMPARE(item.androidLocationName, QStringLiteral("所选手机文件夹"));
        // Compares the pointers: the job refers to the very record in the history, not to a copy,
        // so a change of its state shows in both.
        QCOMPARE(job->savedItem, f.history().downloadedItems().front());
        QVERIFY(QFile::exists(DownloadHistory::downloadHistoryFile()));
    }

    void secondVariantCopiesFromTheCache_data()
    {
        QTest::addColumn<bool>("inKernel");
        // Both ways of copying must give the same notes, request counts and files, so the rows
        // differ in the hook alone.
        QTest::newRow("copied in the kernel") << true;
        QTest::newRow("copied through a buffer") << false;
    }
    void secondVariantCopiesFromTheCache()
    {
        QFETCH(bool, inKernel);
        RoadFixture f;
        f.queue().downloadHooks().copyInKernel = inKernel;
        f.publish("pk-a", volumes);
        // The two packs have different ids and cache folders but the same file names and sizes.
        // The resource id "res-1", passed with both downloads, is what ties them together.
        f.publish("pk-b", volumes);
        f.download(RoadFixture::pack("pk-a", "res-1"));
        f.gateway.clear();
        QStringList notes;
        // The newest job stands at the front of the queue, so job() is pk-b once it has been
        // queued. Notes are gathered without repeats, because the signal comes many times with the
        // same text.
        connect(&f.queue(), &DownloadQueue::changed, [&] {
            if (f.job() && !f.job()->note.isEmpty() && !notes.contains(f.job()->note))
                notes << f.job()->note;
        });
        const QString result = f.download(RoadFixture::pack("pk-b", "res-1"));
        QVERIFY2(result.startsWith(QStringLiteral("下载完成并已自动解压到桌面：")), qPrintable(result));
        // A download served wholly from the cache asks for no address and does not announce a
        // start either.
        QCOMPARE(f.addressRequests(), 0);
        QCOMPARE(f.gateway.count("POST", "/download/start"), 0);
        QVERIFY(f.job()->copying);
        // Exactly one note: had any volume fallen back to the network, the cloud note would be in
        // the list too.
        QCOMPARE(notes, QStringList{QStringLiteral("正在从本地复用同类资源…")});
        QVERIFY(treeMatches(f.target + QStringLiteral("/零点回声-完整资源档案-pk-b"), sourceFiles()));
        QVERIFY(QFile::exists(f.target + "/.quill_cache/pk-a/Game.7z.003"));  // the source stays
    }

    void brokenCachesAreNotUsed_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<int>("addresses");  // address requests of the second download
        // The set is judged as a whole before copying. One missing volume rules it out, so the two
        // intact volumes are downloaded again as well and the count is 3, not 1.
        QTest::newRow("last volume missing") << "missing" << 3;
        // Here the set still looks whole when it is chosen and is damaged afterwards. Volumes 1
        // and 3 are copied and only volume 2 needs an address, hence 1.
        QTest::newRow("middle volume wrong size") << "size" << 1;
        QTest::newRow("middle volume grew") << "grown" << 1;
        QTest::newRow("record failed") << "failed" << 3;
        QTest::newRow("cache folder gone") << "gone" << 3;
        QTest::newRow("other resource") << "other" << 3;
    }
    void brokenCachesAreNotUsed()
    {
        QFETCH(QString, damage);
        QFETCH(int, addresses);
        RoadFixture f;
        f.publish("pk-a", volumes);
        f.publish("pk-b", volumes);
        f.download(RoadFixture::pack("pk-a", "res-1"));
        const QString cache = f.target + "/.quill_cache/pk-a/";
        if (damage == "missing")
            QFile::remove(cache + "Game.7z.003");
        // The volumes on disk are intact in this row; the failed state of the record alone must
        // keep them from being reused.
        if (damage == "failed")
            f.history().downloadedItems().front()->extractionState = QStringLiteral("failed");
        if (damage == "gone")
            QDir(cache).removeRecursively();
        f.gateway.clear();
        QStringList notes;
        bool grown = false;
        // Unlike the test above, repeats are kept, so a count of 1 marks the first signal that
        // carries a note: the set has been chosen and its middle volume is not copied yet. The
        // size test stops a second rewrite, as "short" is 5 bytes long.
        connect(&f.queue(), &DownloadQueue::changed, [&] {
            if (f.job() && !f.job()->note.isEmpty())
                notes << f.job()->note;
            // Changed after the set was found whole: the copy's own check catches it.
            if (damage == "size" && notes.size() == 1 && QFileInfo(cache + "Game.7z.002").size() > 5)
                writeFile(cache + "Game.7z.002", "short");
            // Appending makes the file longer each time, so a flag and not the size keeps this to
            // one change.
            if (damage == "grown" && notes.size() == 1 && !grown) {
                grown = true;
                QFile file(cache + "Game.7z.002");
                QVERIFY(file.open(QIODevice::Append));
                file.write("more");
            }
        });
        // Only the row "other" asks with a different resource id; there the cache is whole but
        // belongs to another resource.
        const QString result = f.download(
            RoadFixture::pack("pk-b", damage == "other" ? QStringLiteral("res-2") : QStringLiteral("res-1")));
        QVERIFY2(result.startsWith(QStringLiteral("下载完成并已自动解压到桌面：")), qPrintable(result));
        QCOMPARE(f.addressRequests(), addresses);
        // Falling back for one volume must not give up the cache: the note goes to the cloud text
        // and then returns to the reuse text for volume 3. The unfinished ".copying" file of
        // volume 2 has to be gone.
        if (damage == "size" || damage == "grown") {
            QVERIFY(notes.contains(QStringLiteral("本地缓存不可用，正在从云端下载…")));
            QCOMPARE(notes.last(), QStringLiteral("正在从本地复用同类资源…"));  // the next volume copies again
            QVERIFY(!QFile::exists(f.target + "/.quill_cache/pk-b/Game.7z.002.copying"));
        }
    }

    void wrongPasswordFailsTheRecord()
    {
        RoadFixture f;
        // The extra entry replaces the null password that publish puts in the manifest, so real
        // 7-Zip gets a password that does not open the archive and ends with exit code 2.
        f.publish("pk-a", volumes, {{"archive_password", "not-it"}});
        const QString result = f.download(RoadFixture::pack("pk-a"));
        QVERIFY2(
            result.startsWith(QStringLiteral("分卷下载完整，但解压失败：Bad state: 7-Zip 自动解压失败（退出码 2）：")),
            qPrintable(result));
        QVERIFY(f.job()->error);
        QVERIFY(!f.job()->extracting);
        // The record stays although unpacking failed, and the failed state is in the saved file as
        // well as in memory. After a restart the pack therefore does not look complete.
        QCOMPARE(f.history().downloadedItems().size(), size_t(1));
        QCOMPARE(f.history().downloadedItems().front()->extractionState, QStringLiteral("failed"));
        QVERIFY(readAll(DownloadHistory::downloadHistoryFile()).contains("\"failed\""));
    }

    void ownArchivePasswordIsUsed()
    {
        RoadFixture f;
        QTemporaryDir dir;
        // A volume size of 0 leaves out the volume switch, so this is one file named Own.7z and no
        // numbered set. Its password differs from the default, so the test passes only when the
        // one in the manifest is used.
        const auto own = makeArchive(dir.path(), QStringLiteral("Own.7z"), QStringLiteral("s3cret-pw"), 0);
        f.publish("pk-o", own, {{"archive_password", "s3cret-pw"}});
        QVERIFY(f.download(RoadFixture::pack("pk-o")).startsWith(QStringLiteral("下载完成并已自动解压到桌面：")));
    }

    void sevenZipProblems_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("message");
        QTest::newRow("missing")
            << "missing"
            << "Bad state: 未检测到 7-Zip。请安装 7-Zip，或将 7z.exe 放到 D:\\KestrelStation\\tools\\7zip。";
        QTest::newRow("complaint on stdout only") << "stdout"
                                                  << "（退出码 7）：usage problem";
        QTest::newRow("disk full") << "full"
                                   << "（退出码 2）：磁盘空间不足，解压未完成。ERROR: No space left on device";
    }
    void sevenZipProblems()
    {
        QFETCH(QString, program);
        QFETCH(QString, message);
        RoadFixture f;
        f.publish("pk-a", volumes);
        if (program == "missing") {
            // Two candidates that both lead nowhere, a full path and a bare program name, so
            // neither a file check nor a search of the path can find one.
            f.env.platform().sevenZip = {f.env.root() + "/nowhere/7zz", QStringLiteral("no-such-7zip-program")};
        } else if (program == "stdout") {
            // Nothing is written to stderr here, so the message has to fall back to stdout. The
            // expected text follows the colon directly, which means the leading blanks of the
            // output are trimmed.
            const QString path = f.env.root() + "/7z-stdout.sh";
            writeFile(path, "#!/bin/sh\necho '  usage problem  '\nexit 7\n");
            QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
            f.env.platform().sevenZip = {path};
        } else {
            // Exit code 2 is also what a wrong password gives. The words about disk space are what
            // must turn the message into the disk full one, with the program's own line kept after
            // it.
            f.env.platform().sevenZip = {fakeSevenZip(f.env.root(), 2, "ERROR: No space left on device")};
        }
        const QString result = f.download(RoadFixture::pack("pk-a"));
        QVERIFY2(result.contains(message), qPrintable(result));
        QCOMPARE(f.history().downloadedItems().front()->extractionState, QStringLiteral("failed"));
        QVERIFY(QFile::exists(f.target + "/.quill_cache/pk-a/Game.7z.001"));  // volumes stay
    }

    void plainPackLandsInTheTarget()
    {
        RoadFixture f;
        // Neither name is an archive, so nothing is unpacked and the files go straight into the
        // target. The colon and the question mark each become an underscore: "notes:v1?.txt" is
        // stored as "notes_v1_.txt".
        f.publish("pk-s", {{"setup.exe", patternBytes(5000)}, {"notes:v1?.txt", "hello"}});
        writeFile(f.target + "/user-file.txt", "mine");
        QCOMPARE(f.download(RoadFixture::pack("pk-s")), QStringLiteral("下载完成：共 2 个文件。"));
        QCOMPARE(readAll(f.target + "/setup.exe"), patternBytes(5000));
        QCOMPARE(readAll(f.target + "/notes_v1_.txt"), QByteArray("hello"));
        const auto item = f.history().downloadedItems().front();
        // For a plain pack the export path and the cache path are both the user's chosen folder.
        // Deletion must therefore go by the list of file names, which holds the stored names and
        // not those of the manifest; removing the folder would take user-file.txt along.
        QCOMPARE(item->exportPath, f.target);
        QCOMPARE(item->cachePath, f.target);
        QCOMPARE(item->files, (QStringList{"setup.exe", "notes_v1_.txt"}));
        // Deleting the record removes the pack's own files, never the folder.
        f.history().deleteDownloaded(item);
        QVERIFY(!QFile::exists(f.target + "/setup.exe"));
        QCOMPARE(readAll(f.target + "/user-file.txt"), QByteArray("mine"));
        QVERIFY(f.history().downloadedItems().empty());
    }

    void namesFromTheManifest()
    {
        RoadFixture f;
        f.files.serve("/files/pk-n/0", "a");
        f.files.serve("/files/pk-n/1", "b");
        f.files.serve("/files/pk-n/2", "c");
        f.files.serve("/files/pk-n/3", "d");
        // Written by hand because publish gives each file a name and a size. The second entry has
        // an unusable name and the third has none, so both are named from the pack id and their
        // index, counted from 0: pk-n-1.bin and pk-n-2.bin. In the fourth the slashes become
        // underscores, which leaves one harmless component.
        f.manifests["pk-n"] = {{"files",
                                {{{"file_name", "run.exe"}, {"object_key", "feijipan:x"}},
                                 {{"file_name", ".."}, {"object_key", "feijipan:x"}},
                                 {{"object_key", "feijipan:x"}, {"bytes", 1}},
                                 {{"file_name", "../../escape.txt"}, {"object_key", "feijipan:x"}}}}};
        QCOMPARE(f.download(RoadFixture::pack("pk-n")), QStringLiteral("下载完成：共 4 个文件。"));
        QCOMPARE(readAll(f.target + "/pk-n-1.bin"), QByteArray("b"));
        QCOMPARE(readAll(f.target + "/pk-n-2.bin"), QByteArray("c"));
        QCOMPARE(readAll(f.target + "/.._.._escape.txt"), QByteArray("d"));
        QVERIFY(!QFile::exists(f.env.root() + "/escape.txt"));
        // Only the third entry states its bytes, so the known total is 1; entries without a size
        // add nothing and are still downloaded.
        QCOMPARE(f.job()->totalBytes, qint64(1));
    }

    void badManifests_data()
    {
        QTest::addColumn<QString>("manifest");
        QTest::addColumn<QString>("message");
        QTest::newRow("no files") << R"({"fingerprint":1})"
                                  << "缺少文件列表";
        QTest::newRow("files not a list") << R"({"files":{"a":1}})"
                                          << "缺少文件列表";
        QTest::newRow("empty") << R"({"files":[]})"
                               << "资源未关联文件";
        // The message counts files from 1, so the entry at index 0 is called the first.
        QTest::newRow("entry not an object") << R"({"files":["a.7z"]})"
                                             << "第 1 个文件不是对象";
        QTest::newRow("not migrated") << R"({"files":[{"file_name":"a","object_key":"s3:x"}]})"
                                      << "资源文件尚未迁移";
        QTest::newRow("key not text") << R"({"files":[{"file_name":"a","object_key":5}]})"
                                      << "资源文件尚未迁移";
        QTest::newRow("bytes as text") << R"({"files":[{"file_name":"a","bytes":"5","object_key":"feijipan:x"}]})"
                                       << "bytes 无效";
        QTest::newRow("negative bytes") << R"({"files":[{"file_name":"a","bytes":-1,"object_key":"feijipan:x"}]})"
                                        << "bytes 无效";
        // Valid JSON and a number, but far beyond any 64-bit integer, so the range has to be
        // checked before it is converted.
        QTest::newRow("huge bytes") << R"({"files":[{"file_name":"a","bytes":1e300,"object_key":"feijipan:x"}]})"
                                    << "bytes 无效";
        QTest::newRow("name a number") << R"({"files":[{"file_name":7,"object_key":"feijipan:x"}]})"
                                       << "file_name 无效";
        QTest::newRow("digest not hex") << R"({"files":[{"file_name":"a","sha256":"xyz","object_key":"feijipan:x"}]})"
                                        << "sha256 无效";
    }
    void badManifests()
    {
        QFETCH(QString, manifest);
        QFETCH(QString, message);
        RoadFixture f;
        // The row is parsed here and written out again by the gateway handler. Each row must
        // therefore be well-formed JSON; only its shape may be wrong.
        f.manifests["pk-x"] = Json::parse(manifest.toStdString());
        const QString result = f.download(RoadFixture::pack("pk-x"));
        QVERIFY2(result.startsWith(QStringLiteral("资源下载失败：")) && result.contains(message), qPrintable(result));
        // The whole manifest is checked before the first address is requested, so one bad entry
        // stops the pack with nothing written.
        QCOMPARE(f.addressRequests(), 0);
        QVERIFY(!QFile::exists(f.target + "/a"));
    }

    void badAddressesFromTheGateway_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("message");
        QTest::newRow("no url") << R"({"expires_in":5})"
                                << "网关未返回下载地址";
        QTest::newRow("url a number") << R"({"url":5})"
                                      << "网关未返回下载地址";
        QTest::newRow("not http") << R"({"url":"file:///etc/passwd"})"
                                  << "下载地址无效";
        QTest::newRow("relative") << R"({"url":"/files/x"})"
                                  << "下载地址无效";
    }
    void badAddressesFromTheGateway()
    {
        QFETCH(QString, answer);
        QFETCH(QString, message);
        RoadFixture f;
        f.publish("pk-s", {{"setup.exe", "MZ"}});
        // Takes the place of the address handler set up by the fixture; the manifest and the start
        // are still answered normally.
        f.gateway.json("POST", "/download-url", 200, answer.toStdString());
        const QString result = f.download(RoadFixture::pack("pk-s"));
        QVERIFY2(result.contains(QStringLiteral("下载连续重试 3 次仍失败")) && result.contains(message),
                 qPrintable(result));
        // Three attempts have two pauses between them, 1 and then 2 seconds, and none after the
        // last. The fixture only notes them, so the test does not wait.
        QCOMPARE(f.sleeps, (QList<int>{1000, 2000}));
        QVERIFY(!QFile::exists(f.target + "/setup.exe"));
    }

    void startIsAnnouncedAgainAfterItFailed()
    {
        RoadFixture f;
        f.publish("pk-s", {{"setup.exe", "MZ"}});
        int starts = 0;
        // Only the first announcement fails. The attempt after it must announce the start again
        // and not treat it as done, or the count would stay at 1.
        f.gateway.on("POST", "/download/start", [&](const RecordedRequest&) {
            return ++starts == 1 ? FakeReply(500, R"({"error":"busy"})") : FakeReply(200, "{}");
        });
        QCOMPARE(f.download(RoadFixture::pack("pk-s")), QStringLiteral("下载完成：共 1 个文件。"));
        QCOMPARE(starts, 2);
    }

    void diskTooSmallFailsBeforeAnyByte()
    {
        RoadFixture f;
        f.publish("pk-a", volumes);
        // 500000 bytes would hold the volumes of about 350 KB but not the unpacked files as well,
        // so the job fails only if both are counted. In the message 500000 / 1024 gives 488.3 KB.
        f.queue().downloadHooks().freeBytes = [](const QString&) { return qint64(500000); };
        const QString result = f.download(RoadFixture::pack("pk-a"));
        // Three volumes of ~350 KB, and the same again to unpack them.
        QVERIFY2(result.startsWith(QStringLiteral("资源下载失败：Bad state: 磁盘空间不足：需要 ")), qPrintable(result));
        QVERIFY(result.endsWith(QStringLiteral("可用 488.3 KB。")));
        QCOMPARE(f.addressRequests(), 0);
        QCOMPARE(f.files.requests().size(), size_t(0));
    }

    void archiveCannotWriteOutsideTheExportFolder()
    {
        RoadFixture f;
        // The export folder lies two levels below the fixture's root. One ".." would reach the
        // target, two would reach the root, and the third name is a full path; the checks below
        // look in exactly those places. The last entry shows that the rest of the archive is still
        // unpacked.
        const QByteArray zip = zipOf({{"../outside.txt", "x"},
                                      {"../../outside2.txt", "y"},
                                      {QFile::encodeName(f.env.root() + "/absolute.txt"), "z"},
                                      {"ok/inside.txt", "fine"}});
        f.publish("pk-z", {{"Evil.zip", zip}});
        const QString result = f.download(RoadFixture::pack("pk-z"));
        QVERIFY2(result.startsWith(QStringLiteral("下载完成并已自动解压到桌面：")), qPrintable(result));
        QVERIFY(!QFile::exists(f.target + "/outside.txt"));
        QVERIFY(!QFile::exists(f.env.root() + "/outside2.txt"));
        QVERIFY(!QFile::exists(f.env.root() + "/absolute.txt"));
        QCOMPARE(readAll(f.target + QStringLiteral("/零点回声-完整资源档案-pk-z/ok/inside.txt")), QByteArray("fine"));
    }

    void archiveNamesAreTrimmedAndCaseBlind()
    {
        RoadFixture f;
        // Upper case and a trailing blank must not hide that this is an archive, or it would be
        // treated as a plain file and left unpacked in the target.
        f.publish("pk-u", {{"DATA.ZIP ", zipOf({{"a.txt", "A"}})}});
        const QString result = f.download(RoadFixture::pack("pk-u"));
        QVERIFY2(result.startsWith(QStringLiteral("下载完成并已自动解压到桌面：")), qPrintable(result));
        // Stored as Windows would store it: without the trailing blank.
        QVERIFY(QFile::exists(f.target + "/.quill_cache/pk-u/DATA.ZIP"));
    }

    // Names that Windows reads otherwise (devices, dropped trailing dots and
    // blanks) or cannot hold (too long, with room for ".downloading") are
    // made safe the same way on every platform.
    void namesSafeOnEveryPlatform_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("safe");  // "" when only the length rule is checked
        QTest::newRow("aux") << "aux" << "_aux";
        QTest::newRow("aux with extension") << "aux.txt" << "_aux.txt";
        QTest::newRow("NUL upper case") << "NUL" << "_NUL";
        QTest::newRow("con mixed case") << "Con.ini" << "_Con.ini";
        QTest::newRow("prn") << "prn.log" << "_prn.log";
        QTest::newRow("COM1 volume") << "COM1.7z.001" << "_COM1.7z.001";
        QTest::newRow("com9") << "com9" << "_com9";
        QTest::newRow("LPT5") << "LPT5.bin" << "_LPT5.bin";
        QTest::newRow("device then blank") << "aux .txt" << "_aux .txt";
        // Only a single digit after COM makes a device name, so a longer number is left alone.
        QTest::newRow("COM10 is a name") << "COM10.txt" << "COM10.txt";
        QTest::newRow("auxiliary is a name") << "auxiliary.txt" << "auxiliary.txt";
        QTest::newRow("device inside") << "my-aux.txt" << "my-aux.txt";
        QTest::newRow("trailing dot") << "readme." << "readme";
        QTest::newRow("trailing blank") << "setup.exe " << "setup.exe";
        QTest::newRow("trailing dots and blanks") << "notes . . " << "notes";
        QTest::newRow("only dots") << "..." << "<fallback>";
        QTest::newRow("dot dot") << ".." << "<fallback>";
        QTest::newRow("blank") << "   " << "<fallback>";
        QTest::newRow("leading dot kept") << ".hidden" << ".hidden";
        // The trailing dot has to go before the check for device names: "nul." is no device as
        // written, but becomes one once shortened.
        QTest::newRow("a device once the dot goes") << "nul." << "_nul";
        // The suffix ".downloading" takes 12 bytes and a file name may have 255, which leaves 243.
        // The next row has 240 + 4 = 244 bytes and is one too long.
        QTest::newRow("243 bytes fit") << QString(243, u'a') << QString(243, u'a');
        QTest::newRow("244 bytes are cut") << QString(240, u'a') + ".bin" << "";
        // The limit counts UTF-8 bytes, not characters: 100 characters of 3 bytes and 7 bytes of
        // extension make 307, although the name has only 107 characters.
        QTest::newRow("long Chinese name") << QString(100, u'星') + ".7z.001" << "";
        QTest::newRow("long without extension") << QString(300, u'b') << "";
        // 254 bytes in all, with the blanks starting after byte 229, so the cut falls among them.
        // A name trimmed carelessly would keep blanks right before the cut.
        QTest::newRow("long, a blank at the cut") << QString(229, u'c') + QString(20, u' ') + "x.txt" << "";
        // Each emoji takes 4 bytes in UTF-8 and two units in a QString, so a cut counted in units
        // could leave half a character behind.
        QTest::newRow("long emoji") << QString::fromUtf8("\xF0\x9F\x8E\xAE").repeated(70) + ".txt" << "";
    }
    void namesSafeOnEveryPlatform()
    {
        QFETCH(QString, name);
        QFETCH(QString, safe);
        const QString result = safeComponent(name, QStringLiteral("<fallback>"));
        if (!safe.isEmpty())
            QCOMPARE(result, safe);
        // Always: fits with the partial suffix, keeps a short extension, stays
        // whole characters, and is its own safe form.
        QVERIFY2((result + QStringLiteral(".downloading")).toUtf8().size() <= 255, qPrintable(result));
        // Half of a surrogate pair does not survive the way to UTF-8 and back, so this comparison
        // fails if a character was cut in two.
        QCOMPARE(QString::fromUtf8(result.toUtf8()), result);
        // Making a safe name safe again must change nothing, or a stored file could not be found
        // under a name worked out a second time. The fallback is left out, as it comes back just
        // as the caller passed it.
        if (result != QLatin1String("<fallback>"))
            QCOMPARE(safeComponent(result, QStringLiteral("<other>")), result);
        if (name.toUtf8().size() > kMaxComponentBytes) {
            QCOMPARE(result.toUtf8().size() <= kMaxComponentBytes, true);
            // Taken from the first dot, so ".7z.001" has to survive whole; with the volume number
            // alone the file would no longer be seen as part of a 7z set.
            const QString extension = name.contains(u'.') ? name.mid(name.indexOf(u'.')) : QString();
            QVERIFY2(result.endsWith(extension), qPrintable(result));
            QVERIFY(!result.contains(QStringLiteral(" ~")));
            // Two long names that differ only after the cut stay apart.
            QVERIFY(safeComponent(name + u'2', QString()) != result);
        }
    }

    // The same rules on the road: the files land under their safe names,
    // and an export folder name too long is shortened before any byte.
    void unsafeNamesDownloadAndUnpack()
    {
        RoadFixture f;
        const QString longName = QString(100, u'长') + QStringLiteral(".txt");  // 304 bytes
        // The expected stored names are _aux.txt, readme and a shortened form that keeps ".txt".
        // None of the three is an archive, so they land in the target itself.
        f.publish("pk-w", {{"aux.txt", "device"}, {"readme. ", "dots"}, {longName.toStdString(), "long"}});
        QCOMPARE(f.download(RoadFixture::pack("pk-w")), QStringLiteral("下载完成：共 3 个文件。"));
        QCOMPARE(readAll(f.target + "/_aux.txt"), QByteArray("device"));
        QCOMPARE(readAll(f.target + "/readme"), QByteArray("dots"));
        const QString stored = safeComponent(longName, QString());
        QVERIFY(stored.endsWith(QStringLiteral(".txt")));
        QCOMPARE(readAll(f.target + u'/' + stored), QByteArray("long"));

        Pack pack = RoadFixture::pack("pk-x");
        pack.game = QString(90, u'星');  // the export folder name alone is over 270 bytes
        f.publish("pk-x", {{"COM1.zip", zipOf({{"inside.txt", "unpacked"}})}});
        const QString result = f.download(pack);
        QVERIFY2(result.startsWith(QStringLiteral("下载完成并已自动解压到桌面：")), qPrintable(result));
        // The outcome ends with the full path of the export folder, so everything after the
        // full-width colon is the path. The shortened name is read from there and not worked out
        // again in the test.
        const QString exportFolder = result.mid(result.indexOf(u'：') + 1);
        QVERIFY(QFileInfo(exportFolder).fileName().toUtf8().size() <= kMaxComponentBytes);
        QVERIFY(QFileInfo(exportFolder).fileName().startsWith(QString(10, u'星')));
        QCOMPARE(readAll(exportFolder + "/inside.txt"), QByteArray("unpacked"));
        // The safe name begins with an underscore, and the file is still recognised and unpacked
        // as an archive under it.
        QVERIFY(QFile::exists(f.target + "/.quill_cache/pk-x/_COM1.zip"));
    }

    // 7-Zip gets exactly: x, the first volume's full path, -p with the
    // password, -o with the export folder's full path, -y; each one argument,
    // no shell in between.
    void sevenZipArguments_data()
    {
        QTest::addColumn<QString>("password");  // "" for none in the manifest
        QTest::newRow("default password") << "";
        // Blanks, both kinds of quotes and a dollar sign would be changed or split by a shell, so
        // the password arrives intact only when it is passed as one argument.
        QTest::newRow("own password with blanks and quotes") << "p w \"'$x";
    }
    void sevenZipArguments()
    {
        QFETCH(QString, password);
        RoadFixture f;
        // The blank in the folder name makes the same test for the paths: joined into one command
        // line they would fall apart.
        f.target = f.env.root() + QStringLiteral("/保存 位置");
        const QString argsFile = f.env.root() + "/7z-args.txt";
        const QString script = f.env.root() + "/7z-record.sh";
        // printf repeats its format for each argument, giving one line apiece. Only the place
        // marker for the file name is replaced by arg; the %s stays for the shell.
        writeFile(script, QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" > '%1'\nexit 0\n").arg(argsFile).toUtf8());
        QFile::setPermissions(script, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        f.env.platform().sevenZip = {script};
        Json extra = Json::object();
        if (!password.isEmpty())
            extra["archive_password"] = password.toStdString();
        f.publish("pk-a", volumes, extra);
        const QString result = f.download(RoadFixture::pack("pk-a"));
        const QString exportFolder = f.target + QStringLiteral("/零点回声-完整资源档案-pk-a");
        // Exit code 0 alone counts as success. The script unpacks nothing, so the test looks at
        // the outcome and the arguments and not at the files.
        QCOMPARE(result, QStringLiteral("下载完成并已自动解压到桌面：") + exportFolder);
        const QStringList arguments = QString::fromUtf8(readAll(argsFile)).split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(arguments, (QStringList{QStringLiteral("x"), f.target + QStringLiteral("/.quill_cache/pk-a/Game.7z.001"),
                                         QStringLiteral("-p") + (password.isEmpty() ? kPassword : password),
                                         QStringLiteral("-o") + exportFolder, QStringLiteral("-y")}));
    }

    // A pause that comes after the last read of the last file has nothing left
    // to hold: the job unpacks (or finishes) and says so, never "paused".
    void pauseAtTheVeryEnd_data()
    {
        QTest::addColumn<bool>("archive");
        QTest::newRow("archive") << true;
        QTest::newRow("plain pack") << false;
    }
    void pauseAtTheVeryEnd()
    {
        QFETCH(bool, archive);
        RoadFixture f;
        if (archive) {
            f.publish("pk-a", volumes);
            // The program takes 0.3 seconds, so the changed signal can be seen while the job is
            // extracting.
            f.env.platform().sevenZip = {fakeSevenZip(f.env.root(), 0, "ok", 0.3)};
        } else {
            f.publish("pk-a", {{"setup.exe", patternBytes(4000)}});
        }
        std::shared_ptr<Job> job;
        bool pausedAtEnd = false;
        std::optional<JobState> stateWhileExtracting;
        connect(&f.queue(), &DownloadQueue::changed, &f.queue(), [&] {
            if (!job && !f.queue().jobs().empty())
                job = f.queue().jobs().front();
            // Keeps the state of the first signal during extraction; it must be the extracting
            // state although a pause was asked for just before.
            if (job && job->extracting && !stateWhileExtracting)
                stateWhileExtracting = jobState(*job);
        });
        connect(&f.queue(), &DownloadQueue::jobProgress, &f.queue(), [&](Job* j) {
            // Every byte is on disk and the last checkpoint is behind the run.
            if (job && j == job.get() && j->finishedBytes == j->totalBytes && !pausedAtEnd) {
                pausedAtEnd = true;
                // Called from inside the progress signal, with all bytes counted but the job not
                // yet finished. The flag makes it happen once; a second toggle would only resume
                // the job.
                f.queue().toggleJobPause(job);
                QVERIFY(job->paused);
            }
        });
        const QString result = f.download(RoadFixture::pack("pk-a"));
        // Without this the test would also pass if the pause had not been made at all.
        QVERIFY(pausedAtEnd);
        QVERIFY2(result.startsWith(QStringLiteral("下载完成")), qPrintable(result));
        QVERIFY(job->done);
        QVERIFY(!job->paused);
        // No resume signal may be left behind, since nothing waits on it any more once the job is
        // done.
        QVERIFY(!job->resumeSignal);
        if (archive) {
            QCOMPARE(stateWhileExtracting, std::optional<JobState>(JobState::Extracting));
            QVERIFY(!job->paused);
        }
    }

    // Deleting the job at each long step stops it and leaves no cache behind.
    void deletedMidway_data()
    {
        QTest::addColumn<QString>("when");
        QTest::newRow("copying from the cache") << "copying";
        QTest::newRow("paused while copying") << "paused";
        QTest::newRow("between attempts") << "retry";
        QTest::newRow("extracting") << "extracting";
    }
    void deletedMidway()
    {
        QFETCH(QString, when);
        RoadFixture f;
        f.publish("pk-a", volumes);
        f.publish("pk-b", volumes);
        if (when == "copying" || when == "paused") {
            f.download(RoadFixture::pack("pk-a", "res-1"));
            // Copying needs pk-a in the cache first. In chunks of 4096 bytes a volume of 120000
            // takes 30 steps, which leaves room to delete or pause the job between them.
            f.queue().downloadHooks().chunkBytes = 4096;
            f.queue().downloadHooks().sliceMs = 0;
        }
        if (when == "retry")
            f.files.pushFault("/files/pk-b/0", [] {
                FileFault x;
                x.kind = FileFault::Status;
                x.status = 500;
                return x;
            }());
        if (when == "extracting")
            f.env.platform().sevenZip = {fakeSevenZip(f.env.root(), 0, "ok", 0.5)};
        std::shared_ptr<Job> job;
        connect(&f.queue(), &DownloadQueue::changed, [&] {
            if (!job && !f.queue().jobs().empty() && f.queue().jobs().front()->pack.id == "pk-b")
                job = f.queue().jobs().front();
        });
        if (when == "retry") {
            // The pause between attempts is itself the moment to act: the hook replaces the one
            // that records pauses and deletes the job from within. The single 500 answer set above
            // is what brings the job there.
            f.queue().downloadHooks().sleep = [&](std::shared_ptr<Job>, int) -> QCoro::Task<void> {
                f.queue().deleteJob(job);
                co_return;
            };
        }
        // The task is kept and not awaited yet, so the test can act while the download is under
        // way; run() later brings it to its outcome.
        auto task = f.queue().download(RoadFixture::pack("pk-b", "res-1"), f.target);
        if (when == "copying" || when == "paused") {
            // At the first copied chunk: delete, or pause and delete a little later.
            connect(&f.queue(), &DownloadQueue::jobProgress, &f.queue(), [&](Job* j) {
                // The job still reports progress after it was dealt with, so a deleted or paused
                // job is skipped and the action happens once.
                if (!job || j != job.get() || !job->copying || job->cancelled || job->paused)
                    return;
                if (when == "copying") {
                    f.queue().deleteJob(job);
                } else {
                    f.queue().toggleJobPause(job);
                    // The deletion meets a job that is waiting to be resumed. It must end that
                    // wait, or the task below would not finish.
                    QTimer::singleShot(30, &f.queue(), [&] { f.queue().deleteJob(job); });
                }
            });
        }
        if (when == "extracting") {
            QTRY_VERIFY(job && job->extracting);
            f.queue().deleteJob(job);
            QVERIFY(QFile::exists(f.target + "/.quill_cache/pk-b/Game.7z.001"));  // 7-Zip still reads them
        }
        QCOMPARE(run(std::move(task)), QStringLiteral("已删除下载任务和未完成缓存。"));
        // Polled and not checked once, because the folder may go after the outcome is known: while
        // 7-Zip runs, the cache has to stay.
        QTRY_VERIFY(!QFile::exists(f.target + "/.quill_cache/pk-b"));
        QVERIFY(f.queue().jobs().empty() || f.queue().jobs().front()->pack.id == "pk-a");
        // The volumes copied from belong to pk-a, so deleting the copying job must leave them
        // alone.
        if (when == "copying" || when == "paused")
            QVERIFY(QFile::exists(f.target + "/.quill_cache/pk-a/Game.7z.001"));
        // A record left in the extracting state would have no job behind it to ever finish it.
        for (const auto& item : f.history().downloadedItems())
            QVERIFY(item->extractionState != QLatin1String("extracting"));
    }

    // A control call the gateway holds open: deleting the job aborts it at
    // once, and one that receives nothing fails the job after the inactivity
    // limit instead of hanging.
    void heldControlCalls_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("deleted");
        // Each of the three calls is tried twice, once with the job deleted and once with a
        // gateway that stays silent, giving six rows.
        for (const char* path : {"/download/manifest", "/download/start", "/download-url"}) {
            QTest::addRow("%s, job deleted", path) << QString::fromLatin1(path) << true;
            QTest::addRow("%s, silent", path) << QString::fromLatin1(path) << false;
        }
    }
    void heldControlCalls()
    {
        QFETCH(QString, path);
        QFETCH(bool, deleted);
        const int limitBefore = gatewayInactivityLimitMs();
        // The limit holds for the whole process, and a failed check returns from the function
        // early. Restoring it in a destructor covers that way out too, so later tests keep the
        // normal limit.
        struct RestoreLimit {
            int ms;
            ~RestoreLimit() { setGatewayInactivityLimitMs(ms); }
        } restoreLimit{limitBefore};
        if (!deleted)
            setGatewayInactivityLimitMs(300);
        RoadFixture f;
        f.publish("pk-s", {{"setup.exe", "MZ"}});
        // Declared after the fixture and so destroyed before it: the waiting handlers are released
        // first, and the gateway can then stop without sitting out the 20 seconds.
        HeldAnswers held;
        f.gateway.on("POST", path.toStdString(), held.handler());
        DownloadQueue::Started started = f.queue().enqueue(RoadFixture::pack("pk-s"), f.target);
        QVERIFY(started.job);
        QElapsedTimer timer;
        if (deleted) {
            // Waits until the call has reached the gateway, so the deletion meets a pending
            // request and not a job that has yet to begin.
            QTRY_COMPARE(f.gateway.count("POST", path.toStdString()), 1);
            timer.start();
            f.queue().deleteJob(started.job);
            QCOMPARE(run(std::move(started.outcome)), QStringLiteral("已删除下载任务和未完成缓存。"));
            // The gateway would hold its answer for 20 seconds. Ending within one shows that the
            // call was aborted and not waited for.
            QVERIFY2(timer.elapsed() < 1000, qPrintable(QString::number(timer.elapsed())));
            QVERIFY(started.job->cancelled);
            QVERIFY(!started.job->error);
            QVERIFY(f.queue().jobs().empty());
        } else {
            timer.start();
            const QString result = run(std::move(started.outcome));
            // Each of the three attempts of a file waits the limit out on its address.
            QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));
            QVERIFY2(result.startsWith(QStringLiteral("资源下载失败：")), qPrintable(result));
            QVERIFY(started.job->error);
            QVERIFY(!started.job->cancelled);
            // A failed job stays in the queue, where it can be retried, while a deleted one leaves
            // it at once.
            QCOMPARE(f.queue().jobs().size(), size_t(1));
            QVERIFY(f.gateway.count("POST", path.toStdString()) >= 1);
        }
        QCOMPARE(f.files.requests().size(), size_t(0));
        QVERIFY(!QFile::exists(f.target + "/setup.exe"));
    }

    // An old failed job of a pack while a newer job of that pack runs: retrying
    // it is refused and keeps it; deleting it removes the job alone; the newer
    // download finishes and unpacks from the very same cache folder.
    void oldFailedJobLeavesTheRunningDownloadAlone()
    {
        RoadFixture f;
        f.publish("pk-a", volumes);
        // The first volume completes and the second uses up its three attempts, so the old job
        // leaves a finished file in a cache folder that the new job is about to use too.
        f.failFile("pk-a", 1);
        QVERIFY(f.download(RoadFixture::pack("pk-a")).startsWith(QStringLiteral("资源下载失败：")));
        const std::shared_ptr<Job> old = f.job();
        const QString cache = f.target + "/.quill_cache/pk-a";
        QVERIFY(QFile::exists(cache + "/Game.7z.001"));

        // Pauses the new job once it has taken its paths but before its first file, so the order
        // of the steps below does not depend on timing.
        auto held = f.holdWhenStarted("pk-a");
        DownloadQueue::Started started = f.queue().enqueue(RoadFixture::pack("pk-a"), f.target);
        QTRY_VERIFY(*held);
        QCOMPARE(run(f.queue().retryJob(old)),
                 QStringLiteral("该资源已在下载队列中，请等待完成或删除该任务后再下载。"));
        QCOMPARE(f.queue().jobs().size(), size_t(2));
        QVERIFY(QFile::exists(cache + "/Game.7z.001"));
        // Both jobs share one cache folder, so deleting the old one reports that the files were
        // kept.
        QCOMPARE(f.queue().deleteJob(old), DownloadQueue::Deletion::FilesKept);
        QCOMPARE(f.queue().jobs().size(), size_t(1));
        QVERIFY(QFile::exists(cache + "/Game.7z.001"));

        // The job was paused by the helper, so this toggle resumes it. Its outcome is awaited only
        // after the old job is gone.
        f.queue().toggleJobPause(*held);
        const QString exportFolder = f.target + QStringLiteral("/零点回声-完整资源档案-pk-a");
        QCOMPARE(run(std::move(started.outcome)), QStringLiteral("下载完成并已自动解压到桌面：") + exportFolder);
        QVERIFY(treeMatches(exportFolder, sourceFiles()));
        // Once the newer job is done its files are the record's; a later
        // deletion of an old job of the pack elsewhere touches nothing here.
        QCOMPARE(f.history().downloadedItems().front()->extractionState, QStringLiteral("complete"));
    }

    // A record of a pack whose download runs: deleting it while the pack
    // transfers removes the record alone; while it unpacks it is refused.
    void recordOfARunningPack_data()
    {
        QTest::addColumn<bool>("extracting");
        QTest::newRow("downloading") << false;
        QTest::newRow("extracting") << true;
    }
    void recordOfARunningPack()
    {
        QFETCH(bool, extracting);
        RoadFixture f;
        f.publish("pk-a", volumes);
        const QString cache = f.target + "/.quill_cache/pk-a";
        const QString exportFolder = f.target + QStringLiteral("/零点回声-完整资源档案-pk-a");
        // An earlier download whose extraction failed left its record and folders.
        writeFile(cache + "/Game.7z.001", "old volume");
        writeFile(exportFolder + "/half.txt", "half");
        auto earlier = std::make_shared<DownloadedItem>();
        earlier->pack = RoadFixture::pack("pk-a");
        earlier->exportPath = exportFolder;
        earlier->cachePath = cache;
        earlier->extractionState = QStringLiteral("failed");
        // The record is put into the history by hand, without a job, as if the failed download
        // belonged to an earlier session.
        f.history().replace({earlier});
        if (extracting)
            f.env.platform().sevenZip = {fakeSevenZip(f.env.root(), 0, "ok", 0.5)};

        // Only the downloading row stops the job at its start; in the other the job must run on
        // until the slow fake program is at work.
        auto held = extracting ? nullptr : f.holdWhenStarted("pk-a");
        DownloadQueue::Started started = f.queue().enqueue(RoadFixture::pack("pk-a"), f.target);
        if (extracting) {
            QTRY_VERIFY(started.job->extracting);
            const auto record = f.history().downloadedItems().front();
            QCOMPARE(record->extractionState, QStringLiteral("extracting"));
            // The text of the error is checked as well as its type, hence the explicit catch.
            // QFAIL leaves the test if the deletion goes through.
            try {
                f.history().deleteDownloaded(record);
                QFAIL("deleting the record of an extraction under way was accepted");
            } catch (const StateError& e) {
                QCOMPARE(e.message(), QStringLiteral("解压进行中，请等待完成后再删除。"));
            }
            QCOMPARE(f.history().downloadedItems().front(), record);
            QVERIFY(QFile::exists(cache + "/Game.7z.003"));
        } else {
            QTRY_VERIFY(*held);
            // The running job needs both folders, so only the record goes and the result says that
            // the files were kept.
            QCOMPARE(f.history().deleteDownloaded(earlier), DownloadHistory::Deletion::FilesKept);
            QVERIFY(f.history().downloadedItems().empty());
            QVERIFY(QFile::exists(cache));
            QVERIFY(QFile::exists(exportFolder));
            f.queue().toggleJobPause(*held);
        }
        QCOMPARE(run(std::move(started.outcome)), QStringLiteral("下载完成并已自动解压到桌面：") + exportFolder);
        // The fake program unpacks nothing, so the tree is compared only in the row that uses real
        // 7-Zip.
        if (!extracting)
            QVERIFY(treeMatches(exportFolder, sourceFiles()));
        // Also shows that the "old volume" text written at the start was replaced by the real
        // first volume and not taken for a finished file.
        for (const StationFile& v : volumes)
            QCOMPARE(readAll(cache + "/" + QString::fromStdString(v.name)), v.content);
        QCOMPARE(f.history().downloadedItems().size(), size_t(1));
        QCOMPARE(f.history().downloadedItems().front()->extractionState, QStringLiteral("complete"));
    }

    // A file or folder of the user's at a manifest name: the job fails before
    // any byte, and neither retrying nor deleting it touches what was there.
    void userFilesAtAManifestName_data()
    {
        QTest::addColumn<bool>("folder");
        QTest::newRow("file") << false;
        QTest::newRow("folder") << true;
    }
    void userFilesAtAManifestName()
    {
        QFETCH(bool, folder);
        RoadFixture f;
        f.publish("pk-s", {{"readme.txt", "pack readme"}, {"setup.exe", patternBytes(5000)}});
        // In the folder row setup.exe is itself a folder with a file of the user's inside, so a
        // replacement there would delete a whole tree.
        const QString mine = folder ? f.target + "/setup.exe/keep.txt" : f.target + "/setup.exe";
        writeFile(mine, "the user's own");
        const QString refused = QStringLiteral("资源下载失败：Bad state: 目标位置已有同名文件：setup.exe，请选择其他文件夹。");
        QCOMPARE(f.download(RoadFixture::pack("pk-s")), refused);
        QCOMPARE(f.addressRequests(), 0);
        // readme.txt comes first in the manifest and is free, but is not written either: all names
        // are checked before the first file starts.
        QVERIFY(!QFile::exists(f.target + "/readme.txt"));
        // The failed attempt must not make the pack the owner of setup.exe; otherwise the retry
        // would take the user's file for its own and replace it.
        QCOMPARE(run(f.queue().retryJob(f.job())), refused);
        QCOMPARE(f.queue().deleteJob(f.job()), DownloadQueue::Deletion::Removed);
        QCOMPARE(readAll(mine), QByteArray("the user's own"));
        QCOMPARE(f.addressRequests(), 0);
    }

    // Files this pack put there itself may be replaced: its own record's, and
    // those an earlier failed job of it completed before failing.
    void ownFilesAreReplaced()
    {
        RoadFixture f;
        f.publish("pk-s", {{"readme.txt", "pack readme"}, {"setup.exe", patternBytes(5000)}});
        f.failFile("pk-s", 1);
        QVERIFY(f.download(RoadFixture::pack("pk-s")).startsWith(QStringLiteral("资源下载失败：")));
        QCOMPARE(readAll(f.target + "/readme.txt"), QByteArray("pack readme"));
        // The three refusals are used up, so the second file now succeeds. readme.txt is already
        // there from the failed run, and the retry must not refuse it as someone else's.
        QCOMPARE(run(f.queue().retryJob(f.job())), QStringLiteral("下载完成：共 2 个文件。"));
        QCOMPARE(readAll(f.target + "/setup.exe"), patternBytes(5000));
        // Takes the finished job off the list while the history record stays, so the next download
        // can know the files as its own only through that record.
        f.queue().deleteCompletedJobRecord(f.job());
        // Downloaded again over its own record's files.
        QCOMPARE(f.download(RoadFixture::pack("pk-s")), QStringLiteral("下载完成：共 2 个文件。"));
        // Deleting a failed job removes its partial file, never a finished file it did not make.
        f.failFile("pk-s", 1);
        f.queue().deleteCompletedJobRecord(f.job());
        QVERIFY(f.download(RoadFixture::pack("pk-s")).startsWith(QStringLiteral("资源下载失败：")));
        f.queue().deleteJob(f.job());
        // The failed run wrote to a file ending in ".downloading", so the finished setup.exe of
        // the earlier run is still whole. Only the partial file belongs to the deleted job.
        QCOMPARE(readAll(f.target + "/setup.exe"), patternBytes(5000));
        QVERIFY(!QFile::exists(f.target + "/setup.exe.downloading"));

        // A failed job deleted leaves the files it finished (they are the
        // pack's); the pack's next download replaces them, another pack's does not.
        f.publish("pk-t", {{"t1.txt", "one"}, {"t2.bin", patternBytes(3000)}});
        f.publish("pk-u", {{"t1.txt", "not the same"}});
        f.failFile("pk-t", 1);
        QVERIFY(f.download(RoadFixture::pack("pk-t")).startsWith(QStringLiteral("资源下载失败：")));
        f.queue().deleteJob(f.job());
        QCOMPARE(readAll(f.target + "/t1.txt"), QByteArray("one"));
        // The same file t1.txt gets two answers: pk-u is refused and pk-t may replace it.
        // Ownership goes by pack and outlives the job that wrote the file.
        QCOMPARE(f.download(RoadFixture::pack("pk-u")),
                 QStringLiteral("资源下载失败：Bad state: 目标位置已有同名文件：t1.txt，请选择其他文件夹。"));
        QCOMPARE(f.download(RoadFixture::pack("pk-t")), QStringLiteral("下载完成：共 2 个文件。"));
        QCOMPARE(readAll(f.target + "/t1.txt"), QByteArray("one"));
    }

    // Two packs with a file of the same name, into one folder.
    void twoPacksShareAFileName_data()
    {
        QTest::addColumn<bool>("concurrent");
        QTest::newRow("at the same time") << true;
        QTest::newRow("one after the other") << false;
    }
    void twoPacksShareAFileName()
    {
        QFETCH(bool, concurrent);
        RoadFixture f;
        f.publish("pk-a", {{"setup.exe", patternBytes(70000, 1)}});
        // The names differ only in letter case and must still count as the same file, even on a
        // system that could store both.
        f.publish("pk-b", {{"Setup.EXE", patternBytes(70000, 2)}, {"b.txt", "b"}});
        const QString refused = QStringLiteral("资源下载失败：Bad state: 目标位置已有同名文件：Setup.EXE，请选择其他文件夹。");
        if (concurrent) {
            // The first pack is paused before any file exists, so the second can only be refused
            // because of the paths the first has already taken, not because of something on disk.
            auto held = f.holdWhenStarted("pk-a");
            DownloadQueue::Started a = f.queue().enqueue(RoadFixture::pack("pk-a"), f.target);
            QTRY_VERIFY(*held);
            QCOMPARE(f.download(RoadFixture::pack("pk-b")), refused);
            f.queue().toggleJobPause(*held);
            QCOMPARE(run(std::move(a.outcome)), QStringLiteral("下载完成：共 1 个文件。"));
        } else {
            // In this order the first pack's job is over and the file itself, with its record, is
            // what stands in the way.
            QCOMPARE(f.download(RoadFixture::pack("pk-a")), QStringLiteral("下载完成：共 1 个文件。"));
            QCOMPARE(f.download(RoadFixture::pack("pk-b")), refused);
        }
        QCOMPARE(readAll(f.target + "/setup.exe"), patternBytes(70000, 1));
        QVERIFY(!QFile::exists(f.target + "/b.txt"));
        QCOMPARE(f.gateway.count("POST", "/download-url"), 1);
        // B's failed job goes; A's file stays A's.
        f.queue().deleteJob(f.queue().jobs().front());
        QCOMPARE(readAll(f.target + "/setup.exe"), patternBytes(70000, 1));
        // Once A's record is deleted (with its file) B may download there.
        f.history().deleteDownloaded(f.history().downloadedItems().front());
        QVERIFY(!QFile::exists(f.target + "/setup.exe"));
        QCOMPARE(f.download(RoadFixture::pack("pk-b")), QStringLiteral("下载完成：共 2 个文件。"));
        QCOMPARE(readAll(f.target + "/Setup.EXE"), patternBytes(70000, 2));
    }

    // Names that land on one file are refused before any byte.
    void duplicateManifestNames_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::newRow("identical") << "a.bin" << "a.bin";
        // Both names become a_b once the forbidden characters are replaced, so the comparison has
        // to use the stored names.
        QTest::newRow("equal once made safe") << "a:b" << "a?b";
        QTest::newRow("letter case") << "Setup.exe" << "setup.EXE";
        // While x.bin is being downloaded its partial file has exactly the second name, so the two
        // would write into one file.
        QTest::newRow("a partial's name") << "x.bin" << "x.bin.downloading";
        QTest::newRow("archive volumes") << "G.7z.001" << "g.7Z.001";
    }
    void duplicateManifestNames()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        RoadFixture f;
        // The harmless file in between makes the clash one of the third and the first entry, as
        // the message has to say.
        f.publish("pk-d", {{first.toStdString(), "one"}, {"other.txt", "o"}, {second.toStdString(), "two"}});
        QCOMPARE(f.download(RoadFixture::pack("pk-d")),
                 QStringLiteral("资源下载失败：Bad state: 资源清单格式不正确：第 3 个文件与第 1 个文件同名。"));
        QCOMPARE(f.addressRequests(), 0);
        // Hidden entries are listed as well, so a stray partial or cache folder such as
        // .quill_cache would be noticed.
        QVERIFY(QDir(f.target).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
    }

    // The history cannot be written: the download stands, done, and its
    // message says once why the record was not saved; memory keeps the record.
    void unwritableHistoryDuringADownload_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("archive");
        QTest::newRow("history file, plain") << "history file" << false;
        QTest::newRow("history file, archive") << "history file" << true;
        QTest::newRow("desktop root, plain") << "desktop root" << false;
        QTest::newRow("desktop root, archive") << "desktop root" << true;
    }
    void unwritableHistoryDuringADownload()
    {
        QFETCH(QString, how);
        QFETCH(bool, archive);
        RoadFixture f;
        f.publish("pk-a", archive ? volumes : std::vector<StationFile>{{"setup.exe", patternBytes(5000)}});
        f.breakHistory(how);
        const QString result = f.download(RoadFixture::pack("pk-a"));
        const QString exportFolder = f.target + QStringLiteral("/零点回声-完整资源档案-pk-a");
        const QString done = archive ? QStringLiteral("下载完成并已自动解压到桌面：") + exportFolder
                                     : QStringLiteral("下载完成：共 1 个文件。");
        QVERIFY2(result.startsWith(done + QStringLiteral("（无法保存下载记录：")), qPrintable(result));
        // The record passes through several states on the way to complete, yet the failure to save
        // it may be mentioned only once.
        QCOMPARE(result.count(QStringLiteral("无法保存下载记录")), 1);
        QVERIFY(f.job()->done);
        QVERIFY(!f.job()->error);
        if (archive)
            QVERIFY(treeMatches(exportFolder, sourceFiles()));
        else
            QCOMPARE(readAll(f.target + "/setup.exe"), patternBytes(5000));
        QCOMPARE(f.history().downloadedItems().size(), size_t(1));
        QCOMPARE(f.history().downloadedItems().front()->extractionState, QStringLiteral("complete"));
        // Deleting the record cannot be saved either: it stays, with its files.
        const auto item = f.history().downloadedItems().front();
        // Deleting must save the shorter history before it touches any file. When that fails it
        // throws, and both the record and the pack's files have to be as they were.
        QVERIFY_THROWS_EXCEPTION(FormatError, f.history().deleteDownloaded(item));
        QCOMPARE(f.history().downloadedItems().size(), size_t(1));
        if (archive)
            QVERIFY(treeMatches(exportFolder, sourceFiles()));
        else
            QCOMPARE(readAll(f.target + "/setup.exe"), patternBytes(5000));
    }

    void servicesDestroyedMidDownload()
    {
        RoadFixture f;
        f.publish("pk-a", volumes);
        FileFault slow;
        slow.kind = FileFault::Dribble;
        slow.bytes = 8192;
        slow.delayMs = 10;
        // The first volume is sent slowly, so the services can be taken away in the middle of a
        // transfer.
        f.files.pushFault("/files/pk-a/0", slow);
        auto task = f.queue().download(RoadFixture::pack("pk-a"), f.target);
        QTRY_VERIFY(QFile::exists(f.target + "/.quill_cache/pk-a/Game.7z.001.downloading"));
        // The queue goes while the task is still held here. The task must come to an end by
        // itself, with the same text as a deleted job; the fixture's accessors may not be used
        // after this line.
        f.context.reset();
        QCOMPARE(run(std::move(task)), QStringLiteral("已删除下载任务和未完成缓存。"));
    }
};

// Runs the tests with an event loop but without a display, which the signals, timers and network
// calls here need and which is enough for them.
QTEST_GUILESS_MAIN(RoadTest)
#include "road_test.moc"

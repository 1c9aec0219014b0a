// The download button's flow: its refusals, the dialog about a copy already
// on disk, the folder picker, the messages, and the desktop notification.
#include "pages_fixture.h"
#include "downloads/local_paths.h"
#include "model/downloaded_item.h"
#include "platform/ui/desktop_notifier.h"

using namespace kestrel;
using namespace kestrel::test;

namespace {
// Drives the download action from the click to the message the user reads, with the platform, the
// gateway and the file server replaced by the fixture. Most tests prepare the history or the
// queue, script the folder picker's answers, show the downloads page, and then call download().
// Checks that something happens poll for it; checks that nothing happens first wait a moment, so
// that a late effect would still be seen.
struct Posted {
    QString title;
    QString body;
};

// Writes each post into a list owned by the test and reports its own address through a QPointer,
// which turns null when the notifier is destroyed. The list must outlive the notifier.
class FakeNotifier : public DesktopNotifier {
public:
    FakeNotifier(QObject* parent, std::vector<Posted>* log, QPointer<FakeNotifier>* last)
        : DesktopNotifier(parent), m_log(log)
    {
        *last = this;
    }
    void post(const QString& title, const QString& body) override { m_log->push_back({title, body}); }

private:
    std::vector<Posted>* m_log;
};

// Builds a job that no download stands behind, only to fill places in the queue through restore().
// With an error set it counts as failed, without one as active.
std::shared_ptr<Job> jobOf(const QString& id, bool failed)
{
    Pack pack;
    pack.id = id;
    auto job = std::make_shared<Job>(pack, QStringLiteral("DL-") + id, std::nullopt);
    if (failed)
        job->error = QStringLiteral("资源服务器返回 HTTP 500");
    return job;
}
}  // namespace

class DownloadButtonTest : public QObject {
    Q_OBJECT
private slots:
    void refusals_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("message");
        QTest::newRow("signed out") << "signed out"
                                    << "请先登录后下载。";
        QTest::newRow("not permitted") << "not permitted"
                                       << "尚未获得此资源的下载权益。";
        // The queue alone would take a third job: it counts only active ones.
        QTest::newRow("one failed, one active") << "failed and active"
                                                << "同时最多下载 2 个资源，请稍后再试。";
        // A paused job holds its place just as a running one does: one failed and one paused make
        // two.
        QTest::newRow("one failed, one paused") << "failed and paused"
                                                << "同时最多下载 2 个资源，请稍后再试。";
    }
    void refusals()
    {
        QFETCH(QString, situation);
        QFETCH(QString, message);
        PagesFixture f;
        f.publish("p1", {{"data.bin", patternBytes(1000)}});
        auto pack = f.catalogPack("p1");
        // The pack is published and a folder is scripted, so the download has what it needs and
        // only the refusal can stop it.
        f.platform.folderPicks.push_back(f.target);
        QVERIFY(f.show<DownloadsPage>(PageId::Downloads));
        if (situation == "signed out") {
            f.session().logout();
        } else if (situation == "not permitted") {
            // Neither free nor granted to this user, which is what the permission check looks at.
            pack->free = false;
            pack->price = 39;
        } else {
            auto other = jobOf("x", false);
            if (situation == "failed and paused")
                other->pause();
            f.queue().restore({jobOf("f", true), other});
            const auto& queued = f.queue().jobs();
            // The count is 1 in both situations, so a paused job is still active() and a failed
            // one is not. The queue's own limit would therefore leave room, and the refusal must
            // come from the button's check.
            QCOMPARE(std::count_if(queued.begin(), queued.end(), [](auto& j) { return j->active(); }), 1);
        }
        // Nothing is queued in the first two situations and two jobs are in the last two; the
        // refusal must leave either number unchanged.
        const size_t jobs = f.queue().jobs().size();
        f.state().actions().download(pack);
        QTRY_COMPARE(f.count(message), 1);
        if (situation == "signed out")
            QTRY_VERIFY(f.openDialog<LoginDialog>());
        // Gives a picker, a request or a second message time to appear before their absence is
        // checked.
        QTest::qWait(100);
        QCOMPARE(f.queue().jobs().size(), jobs);
        QVERIFY(f.platform.folderTitles.isEmpty());
        QCOMPARE(f.gateway.count("POST", "/download/manifest"), 0);
        QCOMPARE(f.messages.size(), 1);
    }

    // Finished jobs do not count; a cancelled picker means the export root.
    void finishedJobsDoNotCountAndCancelMeansExportRoot()
    {
        PagesFixture f;
        const QByteArray content = patternBytes(5000, 2);
        f.publish("p1", {{"data.bin", content}});
        auto pack = f.catalogPack("p1");
        auto done1 = jobOf("d1", false);
        auto done2 = jobOf("d2", false);
        // Two finished jobs would already reach the limit of 2 if they were counted.
        done1->done = done2->done = true;
        f.queue().restore({done1, done2});
        QVERIFY(f.show<DownloadsPage>(PageId::Downloads));
        f.state().actions().download(pack);  // no folder scripted: the picker is cancelled
        QTRY_COMPARE(f.queue().jobs().size(), size_t(3));
        // The new job stands at the front of the list. An empty target path stands for the export
        // root, where the file is found below.
        QVERIFY(!f.queue().jobs().front()->targetPath.has_value());
        QTRY_COMPARE(f.count(QStringLiteral("下载完成：共 1 个文件。")), 1);
        QCOMPARE(readAll(exportRoot() + "/data.bin"), content);
        // The message about queuing comes before the one about completion.
        QCOMPARE(f.messages.front(), QStringLiteral("《零点回声》已加入下载队列。"));
    }

    // The picker opens at the export root first, then at the folder chosen
    // last while it exists; never at the process's working folder.
    void pickerOpensAtTheFolderChosenLast()
    {
        PagesFixture f;
        // Three different packs, so that no download is held up by the dialog about a copy already
        // on disk.
        for (const QString id : {QStringLiteral("p1"), QStringLiteral("p2"), QStringLiteral("p3")})
            f.publish(id, {{(id + QStringLiteral(".bin")).toStdString(), patternBytes(300)}});
        QVERIFY(f.show<DownloadsPage>(PageId::Downloads));
        const QString chosen = f.env.root() + QStringLiteral("/我的下载");
        QVERIFY(QDir().mkpath(chosen));

        // Only this one answer is scripted. The two later pickers count as cancelled, but the
        // folder they opened at is still recorded.
        f.platform.folderPicks.push_back(chosen);
        f.state().actions().download(f.catalogPack("p1"));
        // Each download is finished before the next begins, so the limit on simultaneous downloads
        // never comes into play.
        QTRY_COMPARE(f.count(QStringLiteral("下载完成：共 1 个文件。")), 1);
        f.state().actions().download(f.catalogPack("p2"));  // cancelled: the export root
        QTRY_COMPARE(f.count(QStringLiteral("下载完成：共 1 个文件。")), 2);
        // The remembered folder is gone before the third picker opens, which must then fall back.
        QVERIFY(QDir(chosen).removeRecursively());
        f.state().actions().download(f.catalogPack("p3"));
        QTRY_COMPARE(f.count(QStringLiteral("下载完成：共 1 个文件。")), 3);

        // First nothing was chosen yet, then the chosen folder still exists, then it has been
        // removed. The cancelled second picker does not change what is remembered until then.
        QCOMPARE(f.platform.folderStarts, (QStringList{exportRoot(), chosen, exportRoot()}));
        QVERIFY(!f.platform.folderStarts.contains(QDir::currentPath()));
        QVERIFY(QFileInfo(exportRoot()).isDir());
    }

    // A refusal of the queue is told alone, never as a queued download.
    void queueRefusalIsNotAnnouncedAsQueued()
    {
        PagesFixture f;
        auto pack = f.catalogPack("p1");
        // The resource is withdrawn, which the queue refuses; the folder scripted next keeps the
        // picker from being the reason nothing is queued.
        pack->published = false;
        f.platform.folderPicks.push_back(f.target);
        QVERIFY(f.show<DownloadsPage>(PageId::Downloads));
        f.state().actions().download(pack);
        QTRY_COMPARE(f.count(QStringLiteral("资源已下架。")), 1);
        QTest::qWait(50);
        // Comparing the whole list rules out a message about queuing before or after the refusal.
        QCOMPARE(f.messages, QStringList{QStringLiteral("资源已下架。")});
    }

    void existingCopyDialog()
    {
        PagesFixture f;
        auto pack = f.catalogPack("p1");
        const QString folder = f.env.root() + "/Desktop/KestrelStation/已解压资源/p1";
        const QString cache = f.env.root() + "/Desktop/KestrelStation/.quill_cache/p1";
        // The folder and the cache are real files, since the test later checks that both are gone
        // from the disk.
        writeFile(folder + "/readme.txt", "x");
        writeFile(cache + "/p1.7z.001", "v");
        auto record = std::make_shared<DownloadedItem>();
        record->pack = *pack;
        record->exportPath = folder;
        record->cachePath = cache;
        record->extractionState = QStringLiteral("complete");
        f.history().replace({record});
        QVERIFY(f.show<DownloadsPage>(PageId::Downloads));

        f.state().actions().download(pack);
        QDialog* dialog = nullptr;
        QTRY_VERIFY((dialog = f.openDialog(QStringLiteral("existingResourceDialog"))));
        QCOMPARE(labelText(dialog, "dialogTitle"), QStringLiteral("资源已下载到本地"));
        QCOMPARE(labelText(dialog, "dialogText"),
                 QStringLiteral("请勿重复下载，避免重复占用手机/电脑存储空间。\n\n") + folder);
        // The dialog comes before the folder picker, so no folder is asked for while a copy
        // exists.
        QVERIFY(f.platform.folderTitles.isEmpty());

        // Opening keeps the dialog; a refusal of the system becomes a message.
        click(buttonNamed(dialog, "查看文件"));
        QTRY_COMPARE(f.platform.openedFolders, QStringList{folder});
        QVERIFY(dialog->isVisible());

        click(buttonNamed(dialog, "删除文件"));
        QTRY_VERIFY(!f.openDialog(QStringLiteral("existingResourceDialog")));
        // Deleting removes the record, the unpacked folder and the cache together, but does not
        // start a new download: the queue stays empty.
        QTRY_COMPARE(f.count(QStringLiteral("已删除本地资源与缓存；现在可重新下载。")), 1);
        QVERIFY(f.history().downloadedItems().empty());
        QVERIFY(!QDir(folder).exists());
        QVERIFY(!QDir(cache).exists());
        QVERIFY(f.queue().jobs().empty());

        // Cancel closes it and changes nothing.
        writeFile(folder + "/readme.txt", "x");
        // The deletion above removed the record and the files, so both are put back for the second
        // round.
        f.history().replace({record});
        f.state().actions().download(pack);
        QTRY_VERIFY((dialog = f.openDialog(QStringLiteral("existingResourceDialog"))));
        click(buttonNamed(dialog, "取消"));
        QTRY_VERIFY(!f.openDialog(QStringLiteral("existingResourceDialog")));
        QCOMPARE(f.history().downloadedItems().size(), size_t(1));
        QVERIFY(QDir(folder).exists());
    }

    // A record deleted from elsewhere while the dialog is open is not deleted
    // again: its folder may by then hold a newer download.
    void existingCopyDeletedMeanwhile()
    {
        PagesFixture f;
        auto pack = f.catalogPack("p1");
        const QString folder = f.env.root() + "/Desktop/KestrelStation/已解压资源/p1";
        const QString cache = f.env.root() + "/Desktop/KestrelStation/.quill_cache/p1";
        writeFile(folder + "/readme.txt", "x");
        writeFile(cache + "/p1.7z.001", "v");
        auto record = std::make_shared<DownloadedItem>();
        record->pack = *pack;
        record->exportPath = folder;
        record->cachePath = cache;
        record->extractionState = QStringLiteral("complete");
        f.history().replace({record});
        QVERIFY(f.show<DownloadsPage>(PageId::Downloads));
        f.state().actions().download(pack);
        QDialog* dialog = nullptr;
        QTRY_VERIFY((dialog = f.openDialog(QStringLiteral("existingResourceDialog"))));
        // Only the record goes away; the files stay and the open dialog still refers to them.
        f.history().replace({});
        // Stands for what a newer download has put in the same folder.
        writeFile(folder + "/newer.txt", "y");
        click(buttonNamed(dialog, "删除文件"));
        QTRY_VERIFY(!f.openDialog(QStringLiteral("existingResourceDialog")));
        QVERIFY(QFile::exists(folder + "/newer.txt"));
        // The button closes the dialog, but with no record left neither the folder nor the cache
        // is touched.
        QVERIFY(QFile::exists(cache + "/p1.7z.001"));
    }

    void desktopNotification_data()
    {
        QTest::addColumn<bool>("active");
        QTest::addColumn<bool>("fails");
        QTest::newRow("finished in the background") << false << false;
        QTest::newRow("failed in the background") << false << true;
        QTest::newRow("finished while active") << true << false;
    }
    void desktopNotification()
    {
        QFETCH(bool, active);
        QFETCH(bool, fails);
        std::vector<Posted> posted;
        // The log, this pointer and the restorer are declared before the fixture and so destroyed
        // after it. The app is gone before the factory is reset and before the variables it
        // captures by reference end.
        QPointer<FakeNotifier> notifier;
        // Set before the fixture exists, so that a notifier the app creates comes from here.
        setDesktopNotifierFactory([&](QObject* parent) { return new FakeNotifier(parent, &posted, &notifier); });
        struct Restore {
            ~Restore() { setDesktopNotifierFactory(nullptr); }
        } restore;
        PagesFixture f;
        f.publish("p1", {{"data.bin", patternBytes(4000)}});
        if (fails) {
            FileFault broken;
            broken.kind = FileFault::Status;
            broken.status = 503;
            // Puts three 503 answers in line for the one file of the pack, and the final error
            // must name that status.
            for (int i = 0; i < 3; ++i)
                f.files.pushFault("/files/p1/0", broken);
        }
        auto pack = f.catalogPack("p1");
        f.platform.folderPicks.push_back(f.target);
        QVERIFY(f.show<DownloadsPage>(PageId::Downloads));
        // A second window takes the focus, which puts the app in the background without hiding it.
        QWidget other;
        other.resize(200, 100);
        other.show();
        QWidget* front = active ? static_cast<QWidget*>(f.app.get()) : &other;
        front->activateWindow();
        // The window system grants activation with a delay. The download must not start earlier,
        // since whether the app is active decides if a notification is sent.
        QTRY_VERIFY(front->isActiveWindow());
        // The result comes while the user looks at another page.
        f.state().pageIndex = PageId::Home;
        f.app->redrawNow();

        f.state().actions().download(pack);
        // The job has come to its end, whether done or failed.
        QTRY_VERIFY(f.job() && !f.job()->active());
        const QString result = fails ? QStringLiteral("资源下载失败：") + f.job()->error.value_or(QString())
                                     : QStringLiteral("下载完成：共 1 个文件。");
        QVERIFY(!fails || result.contains(QStringLiteral("HTTP 503")));
        // The message inside the app appears in every case; the desktop notification only comes on
        // top of it.
        QTRY_COMPARE(f.count(result), 1);
        QTest::qWait(50);
        if (active) {
            QVERIFY(posted.empty());
        } else {
            // One notification for the whole download, with the pack's heading as title and the
            // same text as the message in the app.
            QCOMPARE(posted.size(), size_t(1));
            QCOMPARE(posted.front().title, QStringLiteral("零点回声 · 完整资源档案"));
            QCOMPARE(posted.front().body, result);
            // Clicking it brings the window forward on the queue page.
            QVERIFY(notifier);
            emit notifier->activated();
            // The page was Home until now, so this change can only come from the click.
            QTRY_COMPARE(f.state().pageIndex, PageId::Downloads);
            QTRY_VERIFY(dynamic_cast<DownloadsPage*>(f.app->currentPage()));
            QTRY_VERIFY(f.app->isActiveWindow());
        }
    }
};

QTEST_MAIN(DownloadButtonTest)
#include "download_button_test.moc"

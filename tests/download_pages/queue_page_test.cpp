// The download queue page driven as a user would: a real download against
// the fake file host, paused, resumed, deleted, finished, failed and retried,
// with the card's lines and buttons read at each step.
#include "pages_fixture.h"
#include "downloads/job_list_model.h"
#include "downloads/pages/download_pages.h"
#include "model/downloaded_item.h"
#include "downloads/pages/line_widgets.h"
#include "shell/frame/side_nav.h"
#include "shell/frame/top_bar.h"

#include <QRegularExpression>

using namespace kestrel;
using namespace kestrel::test;

namespace {
// The file host's path for the first file of a pack, with the pack id filled in.
const QString kPath = QStringLiteral("/files/%1/0");

// Patterns are decoded as UTF-8 because they hold Chinese text. The match may lie anywhere in the
// text, so callers anchor it with ^, and with $ where the end matters too.
bool matches(const QString& text, const char* pattern)
{
    return QRegularExpression(QString::fromUtf8(pattern)).match(text).hasMatch();
}

// A file that arrives in small pieces, so there is time to act on it mid-way.
void dribble(RoadFixture& f, const QString& packId, qint64 piece = 8192, int delayMs = 40)
{
    // With the defaults a file of 400000 bytes comes in 49 pieces and takes about 2 seconds. The
    // fault is queued for one request; later ones for the same path are served normally unless
    // more are pushed. It must be pushed before the download starts.
    FileFault fault;
    fault.kind = FileFault::Dribble;
    fault.bytes = piece;
    fault.delayMs = delayMs;
    f.files.pushFault(kPath.arg(packId).toStdString(), fault);
}
}  // namespace

// Each test has its own fixture and starts from the messages, requests and folders of that fixture
// alone, which is why exact message counts can be compared. What the user would click is clicked;
// states that are only the setting of a test are put straight into the services.
class QueuePageTest : public QObject {
    Q_OBJECT
private slots:
    void pauseResumeAndDelete()
    {
        PagesFixture f;
        const QByteArray content = patternBytes(400000);
        f.publish("p1", {{"data.bin", content}});
        dribble(f, "p1");
        auto pack = f.catalogPack("p1");
        // Queued before the download is started, as the picker takes its answer from here.
        f.platform.folderPicks.push_back(f.target);
        auto* page = f.show<DownloadsPage>(PageId::Downloads);
        QVERIFY(page);
        QVERIFY(page->emptyState()->isVisible());

        f.state().actions().download(pack);
        QTRY_COMPARE(page->jobList()->count(), 1);
        QTRY_VERIFY(!page->emptyState()->isVisible());
        JobCard* card = page->jobList()->card(0);
        // Held apart from the card: the delete below destroys the card, and the job's fields are
        // still read after that.
        const std::shared_ptr<Job> job = card->job();
        QCOMPARE(card->headingText(), QStringLiteral("零点回声 · 完整资源档案"));
        QCOMPARE(f.count(QStringLiteral("《零点回声》已加入下载队列。")), 1);
        QCOMPARE(f.platform.folderTitles, QStringList{QStringLiteral("选择资源保存位置（取消则保存到桌面默认目录）")});

        // Transferring: the note with the percent, the byte counts, pause and delete.
        QTRY_VERIFY2(matches(card->statusText(), "^正在下载资源… · [1-9][0-9]?%$"), qPrintable(card->statusText()));
        // 400000 / 1024 is 390.625, hence 390.6 KB. The end is left open because the speed varies
        // from run to run.
        QTRY_VERIFY2(matches(card->transferText(), "^[0-9.]+ KB / 390.6 KB · 下载速度 "),
                     qPrintable(card->transferText()));
        QCOMPARE(card->visibleButtons(), QStringList({"暂停下载", "删除任务"}));
        QVERIFY(card->errorText().isEmpty());

        click(buttonNamed(card, "暂停下载"));
        // A paused card leads with the request id in place of the note and percentage it shows
        // while transferring.
        QTRY_COMPARE(card->statusText(), job->requestId + QStringLiteral(" · 已暂停，可继续下载"));
        QTRY_VERIFY2(card->transferText().endsWith(QStringLiteral(" · 已暂停")), qPrintable(card->transferText()));
        QVERIFY(!card->transferText().contains(QStringLiteral("预计剩余")));
        QCOMPARE(card->visibleButtons(), QStringList({"继续下载", "删除任务"}));
        // Held at the next piece: no byte is written while paused.
        QTest::qWait(150);
        // Taken after a short wait, since a piece already on its way may still be counted after
        // the click. The next 300 ms would bring about seven more pieces if the pause did not
        // hold.
        const qint64 held = job->currentBytes;
        QTest::qWait(300);
        QCOMPARE(job->currentBytes, held);
        // Without this check a download that had simply finished would pass as a paused one.
        QVERIFY(held < content.size());
        QCOMPARE(page->jobList()->card(0), card);

        click(buttonNamed(card, "继续下载"));
        QTRY_VERIFY2(matches(card->statusText(), "^正在下载资源… · [0-9]+%$"), qPrintable(card->statusText()));
        QCOMPARE(card->visibleButtons(), QStringList({"暂停下载", "删除任务"}));
        // The count goes on from where it was held.
        QTRY_VERIFY(job->currentBytes > held);

        click(buttonNamed(card, "删除任务"));
        QTRY_COMPARE(page->jobList()->count(), 0);
        QTRY_VERIFY(page->emptyState()->isVisible());
        QTRY_VERIFY(job->cancelled);
        // Data is collected under the ".downloading" name until the file is complete. The delete
        // has to remove that part file, which can happen only after the transfer has let go, so it
        // is polled.
        QTRY_VERIFY(!QFile::exists(f.target + "/data.bin.downloading"));
        QVERIFY(!QFile::exists(f.target + "/data.bin"));
        // Said once: the ended download does not repeat it.
        QTest::qWait(200);
        QCOMPARE(f.count(QStringLiteral("已删除下载任务和未完成缓存。")), 1);
    }

    // A finished job: saved, opened, its record forgotten; then the
    // downloaded page (reached from the side navigation) deletes the files.
    void finishOpenForgetAndDelete()
    {
        PagesFixture f;
        const QByteArray content = patternBytes(300000, 3);
        f.publish("p2", {{"data.bin", content}});
        auto pack = f.catalogPack("p2");
        f.platform.folderPicks.push_back(f.target);
        auto* page = f.show<DownloadsPage>(PageId::Downloads);
        QVERIFY(page);

        f.state().actions().download(pack);
        QTRY_COMPARE(page->jobList()->count(), 1);
        JobCard* card = page->jobList()->card(0);
        // Copied because the card is destroyed further down.
        const QString requestId = card->job()->requestId;
        QTRY_COMPARE(card->statusText(), requestId + QStringLiteral(" · 已保存"));
        // Empty rather than hidden at some last speed: a finished job has no transfer line at all.
        QCOMPARE(card->transferText(), QString());
        QCOMPARE(card->visibleButtons(), QStringList({"打开文件", "删除下载记录"}));
        QCOMPARE(card->progressBar()->value(), 1.0);
        QTRY_COMPARE(f.count(QStringLiteral("下载完成：共 1 个文件。")), 1);
        QCOMPARE(readAll(f.target + "/data.bin"), content);

        click(buttonNamed(card, "打开文件"));
        // The button opens the folder the file was saved to, not the file.
        QTRY_COMPARE(f.platform.openedFolders, QStringList{f.target});

        click(buttonNamed(card, "删除下载记录"));
        QTRY_COMPARE(page->jobList()->count(), 0);
        QTRY_COMPARE(f.count(QStringLiteral("已删除下载记录，文件仍保留在已选择的位置。")), 1);
        // Removing the entry from the queue page leaves the file alone. The downloaded page still
        // lists the pack afterwards, so the two pages do not share one record.
        QVERIFY(QFile::exists(f.target + "/data.bin"));

        // The downloads group of the side navigation leads to the downloaded page.
        click(f.app->sideNav()->entry(QStringLiteral("downloaded")));
        QTRY_VERIFY(dynamic_cast<DownloadedPage*>(f.app->currentPage()));
        auto* downloaded = static_cast<DownloadedPage*>(f.app->currentPage());
        QTRY_COMPARE(downloaded->rows().size(), 1);
        QWidget* row = downloaded->rows().front();
        click(buttonNamed(row, "删除"));
        QDialog* confirm = nullptr;
        // The dialog opens some time after the click, so the lookup is repeated and its result
        // assigned inside the polled condition. The extra parentheses mark the assignment as
        // intended.
        QTRY_VERIFY((confirm = f.openDialog(QStringLiteral("confirmDeleteDownload"))));
        click(buttonNamed(confirm, "确认删除"));
        QTRY_VERIFY(downloaded->emptyState()->isVisible());
        QVERIFY(!QFile::exists(f.target + "/data.bin"));
        // Only the pack's files are deleted. The folder was chosen by the user and stays, even
        // when it is left empty.
        QVERIFY(QDir(f.target).exists());

        click(f.app->sideNav()->entry(QStringLiteral("downloads")));
        // The same page object comes back, so pages are kept while another one is shown.
        QTRY_COMPARE(f.app->currentPage(), page);
    }

    // Three refusals of the file host fail the job; a retry while signed out
    // asks for a sign-in, signed in it starts over under the same request id.
    void failAndRetry()
    {
        PagesFixture f;
        f.publish("p3", {{"data.bin", patternBytes(50000, 5)}});
        FileFault notFound;
        notFound.kind = FileFault::Status;
        notFound.status = 404;
        // One or two refusals would be covered by the further attempts. The three use up the
        // faults, so the retry at the end of the test gets the file.
        for (int i = 0; i < 3; ++i)
            f.files.pushFault(kPath.arg("p3").toStdString(), notFound);
        auto pack = f.catalogPack("p3");
        f.platform.folderPicks.push_back(f.target);
        auto* page = f.show<DownloadsPage>(PageId::Downloads);
        QVERIFY(page);

        f.state().actions().download(pack);
        QTRY_COMPARE(page->jobList()->count(), 1);
        JobCard* card = page->jobList()->card(0);
        const QString requestId = card->job()->requestId;
        const QString refused = QStringLiteral("下载地址已过期或被拒绝，请重试；若持续失败，请联系管理员。");
        // The user sees this general text, not the status code; the message checked below repeats
        // it behind a prefix.
        QTRY_COMPARE(card->errorText(), refused);
        QCOMPARE(card->statusText(), requestId + QStringLiteral(" · 下载失败，可重试或删除"));
        QCOMPARE(card->visibleButtons(), QStringList({"重新下载", "删除任务"}));
        QTRY_COMPARE(f.count(QStringLiteral("资源下载失败：") + refused), 1);

        f.session().logout();
        // Counted before the click, so that the check after the dialog opens shows the retry was
        // held back and no new manifest was asked for.
        const int starts = f.gateway.count("POST", "/download/manifest");
        click(buttonNamed(card, "重新下载"));
        LoginDialog* login = nullptr;
        QTRY_VERIFY((login = f.openDialog<LoginDialog>()));
        QCOMPARE(f.gateway.count("POST", "/download/manifest"), starts);
        // The failed card stays as it was while the sign-in is open. Rejecting the dialog must
        // leave something to retry.
        QCOMPARE(page->jobList()->card(0), card);
        login->reject();
        QTRY_VERIFY(!f.openDialog<LoginDialog>());

        f.session().begin(QStringLiteral("kestrel_user"), QStringLiteral("tok-1"), std::nullopt, {});
        click(buttonNamed(card, "重新下载"));
        // The retry puts a new job in place of the failed one, and a new card with it. From here
        // on the old pointer may dangle, so it is only compared and never used.
        QTRY_VERIFY(page->jobList()->card(0) && page->jobList()->card(0) != card);
        JobCard* fresh = page->jobList()->card(0);
        QCOMPARE(page->jobList()->count(), 1);
        QCOMPARE(fresh->job()->requestId, requestId);
        QTRY_COMPARE(fresh->statusText(), requestId + QStringLiteral(" · 已保存"));
        QCOMPARE(fresh->errorText(), QString());
        QTRY_COMPARE(f.count(QStringLiteral("下载完成：共 1 个文件。")), 1);
    }

    // An old failed job and the record of a pack that downloads again: the
    // card's "删除任务" and the downloaded page's delete remove the job and
    // the record alone and say so; the new download finishes with its file.
    void oldJobAndRecordOfARunningPack()
    {
        PagesFixture f;
        const QByteArray content = patternBytes(300000, 3);
        f.publish("p4", {{"data.bin", content}});
        // Fails the first run, so that an ended job with an error is already in the queue before
        // the second download of the same pack begins.
        f.failFile("p4", 0);
        f.download(RoadFixture::pack("p4"));
        const std::shared_ptr<Job> old = f.job();
        QVERIFY(old->error);
        auto earlier = std::make_shared<DownloadedItem>();
        earlier->pack = RoadFixture::pack("p4");
        // The record points to the very folder the new download writes to. Deleting its files
        // would hit the running download, which is the case tested here.
        earlier->exportPath = f.target;
        earlier->cachePath = f.target;
        earlier->extractionState = QStringLiteral("complete");
        earlier->files = {QStringLiteral("data.bin")};
        f.history().replace({earlier});

        auto* page = f.show<DownloadsPage>(PageId::Downloads);
        QVERIFY(page);
        // Stops the new job as soon as it starts and hands it over through the pointer. It stays
        // active during both deletes, however long the clicks take, until the toggle near the end
        // lets it go on.
        auto held = f.holdWhenStarted("p4");
        // Kept for its outcome, which is awaited only at the end of the test.
        DownloadQueue::Started started = f.queue().enqueue(RoadFixture::pack("p4"), f.target);
        QTRY_VERIFY(*held);
        QTRY_COMPARE(page->jobList()->count(), 2);
        // The newest job is on top, so the failed one is now the second card.
        JobCard* oldCard = page->jobList()->card(1);
        QCOMPARE(oldCard->job(), old);
        const QString kept = QStringLiteral("已删除任务记录；该资源的另一个下载仍在进行，文件已保留。");
        click(buttonNamed(oldCard, "删除任务"));
        // The message comes once from the card and once from the downloaded page; the count goes
        // from 1 to 2 because both deletes find the pack still downloading.
        QTRY_COMPARE(f.count(kept), 1);
        QTRY_COMPARE(page->jobList()->count(), 1);

        auto* downloaded = f.show<DownloadedPage>(PageId::Downloaded);
        QVERIFY(downloaded);
        QTRY_COMPARE(downloaded->rows().size(), 1);
        click(buttonNamed(downloaded->rows()[0], "删除"));
        QDialog* confirm = nullptr;
        QTRY_VERIFY((confirm = f.openDialog(QStringLiteral("confirmDeleteDownload"))));
        click(buttonNamed(confirm, "确认删除"));
        QTRY_COMPARE(f.count(kept), 2);
        QTRY_VERIFY(f.history().downloadedItems().empty());

        f.queue().toggleJobPause(*held);
        QCOMPARE(run(std::move(started.outcome)), QStringLiteral("下载完成：共 1 个文件。"));
        // Compares the whole content, as a delete that had removed the file or its part would show
        // here.
        QCOMPARE(readAll(f.target + "/data.bin"), content);
    }

    // The history cannot be written: a delete on the downloaded page says
    // so and leaves the row and its files.
    void failedDeleteKeepsTheRecord()
    {
        PagesFixture f;
        writeFile(f.target + "/data.bin", "the pack's file");
        auto item = std::make_shared<DownloadedItem>();
        item->pack = RoadFixture::pack("p5");
        item->exportPath = f.target;
        item->cachePath = f.target;
        item->extractionState = QStringLiteral("complete");
        item->files = {QStringLiteral("data.bin")};
        // The record is put in while the history can still be saved, and only then is saving
        // broken. In the other order there would be no row to delete.
        f.history().replace({item});
        f.breakHistory(QStringLiteral("history file"));
        auto* downloaded = f.show<DownloadedPage>(PageId::Downloaded);
        QVERIFY(downloaded);
        QTRY_COMPARE(downloaded->rows().size(), 1);
        click(buttonNamed(downloaded->rows()[0], "删除"));
        QDialog* confirm = nullptr;
        QTRY_VERIFY((confirm = f.openDialog(QStringLiteral("confirmDeleteDownload"))));
        click(buttonNamed(confirm, "确认删除"));
        // The ending is the system's own error text, passed on to the user behind the two
        // prefixes.
        QTRY_COMPARE(f.count(QStringLiteral("删除本地资源失败：无法保存下载记录：Is a directory")), 1);
        // Record, row and file are checked together: when the record cannot be saved as gone, the
        // files must not be gone either, or the page would list a pack that is no longer there.
        QCOMPARE(f.history().downloadedItems().size(), size_t(1));
        QCOMPARE(downloaded->rows().size(), 1);
        QCOMPARE(readAll(f.target + "/data.bin"), QByteArray("the pack's file"));
    }
};

QTEST_MAIN(QueuePageTest)
#include "queue_page_test.moc"

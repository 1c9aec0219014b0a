// Cards of the queue page built from jobs in every state, kept in place by
// progress ticks, and the frame going away while a download runs.
#include "pages_fixture.h"
#include "downloads/job_list_model.h"
#include "downloads/pages/line_widgets.h"
#include "shell/frame/side_nav.h"
#include "shell/frame/top_bar.h"

#include <QApplication>
#include <QScrollArea>

using namespace kestrel;
using namespace kestrel::test;

namespace {
// Builds a job by hand, with no queue or transfer behind it. The base is a running job at 1 of 10
// MiB with no speed set; a state name without a branch here, "running" among them, leaves it at
// that. "extracting" and "done" also clear the note and fill the progress, while "failed" keeps
// both and only adds the error.
std::shared_ptr<Job> makeJob(const QString& id, const QString& state)
{
    Pack pack;
    pack.id = id;
    pack.game = QStringLiteral("游戏 ") + id;
    pack.title = QStringLiteral("资源 ") + id;
    auto job = std::make_shared<Job>(pack, QStringLiteral("DL-") + id, std::nullopt);
    // Counted in units of 1048576 bytes, which the card prints as MB, so the expected texts below
    // come out as round figures such as "1.0 MB / 10.0 MB".
    job->totalBytes = 10 * 1048576;
    job->currentBytes = 1048576;
    job->progress = 0.1;
    job->note = QStringLiteral("正在下载资源…");
    if (state == "paused") {
        job->pause();
    } else if (state == "extracting") {
        job->note.clear();
        job->progress = 1;
        job->extracting = true;
    } else if (state == "failed") {
        job->error = QStringLiteral("资源服务器返回 HTTP 500");
    } else if (state == "done") {
        job->note.clear();
        job->progress = 1;
        job->done = true;
    }
    return job;
}

// Counts the events of one type that reach the watched widgets.
class EventCounter : public QObject {
public:
    // Qt drops an event filter when the filter object is destroyed, so a counter can live for one
    // loop round and leave nothing behind on the widgets.
    EventCounter(QEvent::Type type, const QList<QWidget*>& widgets) : m_type(type)
    {
        for (QWidget* w : widgets)
            w->installEventFilter(this);
    }
    // A widget that never got the event has no entry and counts as 0.
    int count(QObject* o) const { return m_counts.value(o); }
    // Names the widgets behind a failed count. It reads class and object name through the stored
    // pointers, so the watched widgets must still exist when it is called.
    QString describe() const
    {
        QStringList parts;
        for (auto it = m_counts.begin(); it != m_counts.end(); ++it)
            parts << QStringLiteral("%1(%2) × %3")
                         .arg(it.key()->metaObject()->className(), it.key()->objectName())
                         .arg(it.value());
        return parts.join(QStringLiteral(", "));
    }
    int total() const
    {
        int sum = 0;
        for (int c : m_counts)
            sum += c;
        return sum;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == m_type)
            ++m_counts[watched];
        // False lets the event go on to the widget. Returning true would swallow the layouts and
        // paints being counted and change the behaviour under test.
        return false;
    }

private:
    QEvent::Type m_type;
    QHash<QObject*, int> m_counts;
};

// A frame on services without a gateway: nothing loads in the background.
struct QuietFrame {
    // The order of the members matters: the frame is built on the services of the context, and
    // since members are destroyed in reverse it is gone before them.
    TestEnv env;
    AppContext context;
    std::unique_ptr<VaultApp> app = std::make_unique<VaultApp>(context.services());

    DownloadQueue& queue() { return context.services().downloads; }
    // The queue with `jobs` in place of its own, newest first.
    void setJobs(std::vector<std::shared_ptr<Job>> jobs) { queue().restore(std::move(jobs)); }

    // Sets the page index directly and redraws at once, so the page exists on return without
    // waiting for the event loop. Gives null when the window is not exposed in time or another
    // page is current; callers check for that first.
    DownloadsPage* showQueue()
    {
        app->resize(1280, 900);
        app->show();
        if (!QTest::qWaitForWindowExposed(app.get()))
            return nullptr;
        app->state().pageIndex = PageId::Downloads;
        app->redrawNow();
        return dynamic_cast<DownloadsPage*>(app->currentPage());
    }
};
}  // namespace

// The first three tests use QuietFrame and hand-made jobs, so that nothing but the test changes a
// card. The other four need real transfers and a folder picker, and run on PagesFixture. Each test
// builds its own frame, so no state passes from one to the next.
class QueueCardsTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this before cardByState and runs that once per row. The button lists are
    // compared whole and in order, so an extra button fails as well as a missing one. The empty
    // list for "extracting" says that unpacking can be neither paused nor deleted from the card.
    void cardByState_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QStringList>("buttons");
        QTest::addColumn<bool>("extractRow");
        QTest::addColumn<bool>("extractNote");
        QTest::addColumn<bool>("transfer");
        QTest::addColumn<bool>("error");
        QTest::newRow("running") << "running" << QStringList{"暂停下载", "删除任务"} << false << false << true << false;
        QTest::newRow("paused") << "paused" << QStringList{"继续下载", "删除任务"} << false << false << true << false;
        QTest::newRow("extracting") << "extracting" << QStringList{} << true << true << false << false;
        QTest::newRow("failed") << "failed" << QStringList{"重新下载", "删除任务"} << false << false << false << true;
        QTest::newRow("done") << "done" << QStringList{"打开文件", "删除下载记录"} << false << false << false << false;
    }
    void cardByState()
    {
        QFETCH(QString, state);
        QFETCH(QStringList, buttons);
        QFETCH(bool, extractRow);
        QFETCH(bool, extractNote);
        QFETCH(bool, transfer);
        QFETCH(bool, error);
        QuietFrame f;
        DownloadsPage* page = f.showQueue();
        QVERIFY(page);
        f.setJobs({makeJob("a", state)});
        // The list may follow the queue a little after setJobs returns, so the count is polled
        // before the card is fetched.
        QTRY_COMPARE(page->jobList()->count(), 1);
        JobCard* card = page->jobList()->card(0);
        QCOMPARE(card->visibleButtons(), buttons);
        // isVisibleTo(card) asks whether the row would show if the card did, so the result does
        // not depend on scrolling or on the state of the window.
        QCOMPARE(card->findChild<QWidget*>("extractRow")->isVisibleTo(card), extractRow);
        QCOMPARE(card->findChild<QWidget*>("extractNote")->isVisibleTo(card), extractNote);
        QCOMPARE(!card->transferText().isEmpty(), transfer);
        QCOMPARE(!card->errorText().isEmpty(), error);
        if (extractRow) {
            // Unpacking reports no percentage here, so its bar has to be the indefinite kind.
            QVERIFY(card->findChild<LineBar*>("extractBar")->indefinite());
            QCOMPARE(card->findChild<TextLine*>("extractText")->text(), QStringLiteral("正在解压资源…"));
            QCOMPARE(labelText(card, "extractLabel"), QStringLiteral("处理中"));
        }
    }

    // A progress tick sets one card's lines and bar: the same widgets, no
    // relayout, and no repaint of the navigation, the top bar or the other card.
    void progressTickUpdatesOneCardInPlace()
    {
        QuietFrame f;
        DownloadsPage* page = f.showQueue();
        QVERIFY(page);
        auto a = makeJob("a", "running");
        auto b = makeJob("b", "running");
        f.setJobs({a, b});
        QTRY_COMPARE(page->jobList()->count(), 2);
        JobCard* cardA = page->jobList()->card(0);
        JobCard* cardB = page->jobList()->card(1);
        QCOMPARE(cardA->job(), a);
        // The child pointers are kept to be compared after the ticks: a card that rebuilt even one
        // line would give a different list.
        const QList<QWidget*> before = cardA->findChildren<QWidget*>();
        // A relayout can be asked for at any level, so the page, the list and its parent are
        // watched along with both cards and the children of the first.
        QList<QWidget*> laidOut = {page, page->jobList()->parentWidget(), page->jobList(), cardA, cardB};
        laidOut += cardA->findChildren<QWidget*>();
        // A blinking text cursor in the search field repaints the top bar on
        // its own: no focus there while the ticks are counted.
        if (QWidget* focused = QApplication::focusWidget())
            focused->clearFocus();
        // The new cards' first layout and paint are over before the ticks come.
        QTest::qWait(100);
        // Waits until a whole 100 ms round passes without a layout request, for at most 30 rounds
        // or about 3 seconds. Each round has a fresh counter, so earlier requests do not count
        // against it.
        for (int i = 0; i < 30; ++i) {
            EventCounter settling(QEvent::LayoutRequest, laidOut);
            QTest::qWait(100);
            if (settling.total() == 0)
                break;
        }
        // Both counters are set up only after the layout has settled; any earlier and the cards'
        // own creation would be counted as the work of the ticks.
        EventCounter layouts(QEvent::LayoutRequest, laidOut);
        EventCounter paints(QEvent::Paint,
                            {f.app->sideNav(), f.app->topBar(), cardB, cardA->findChild<QWidget*>("transferLine")});
        int refreshes = 0;
        // Counts the queue's general change signal. A tick must not raise it, since it stands for
        // more than the progress of one job.
        QObject::connect(&f.queue(), &DownloadQueue::changed, [&] { ++refreshes; });

        for (int tick = 1; tick <= 5; ++tick) {
            // The fields are set before the queue is told, because the card reads the job in
            // answer to the signal. Tick 5 leaves 6 of 10 MiB, a progress of 0.6 and a speed of 5
            // MiB/s.
            a->currentBytes = 1048576 * (1 + tick);
            a->progress = double(a->currentBytes) / double(a->totalBytes);
            a->speed = 1048576.0 * tick;
            f.queue().jobProgressed(a.get());
            // A turn of the event loop after each tick lets its repaint happen, instead of all
            // five being merged into one.
            QTest::qWait(30);
        }
        // With 4 MiB left at 5 MiB/s the time is 0.8 seconds, shown as 1. The text matches only
        // after the last tick has reached the card.
        QTRY_COMPARE(cardA->transferText(), QStringLiteral("6.0 MB / 10.0 MB · 下载速度 5.0 MB/s · 预计剩余 1 秒"));
        QCOMPARE(cardA->statusText(), QStringLiteral("正在下载资源… · 60%"));
        QCOMPARE(cardA->progressBar()->value(), 0.6);
        // Gives a late layout or paint time to arrive, since the checks for zero below would pass
        // too early without it.
        QTest::qWait(100);

        QCOMPARE(page->jobList()->card(0), cardA);
        QCOMPARE(page->jobList()->card(1), cardB);
        QCOMPARE(cardA->findChildren<QWidget*>(), before);
        QCOMPARE(refreshes, 0);
        QVERIFY2(layouts.total() == 0, qPrintable(layouts.describe()));
        // The counterpart to the zeros below: the changed line did repaint, which shows that the
        // paint counter works and that the window is really being drawn.
        QVERIFY(paints.count(cardA->findChild<QWidget*>("transferLine")) > 0);
        QCOMPARE(paints.count(f.app->sideNav()), 0);
        QCOMPARE(paints.count(f.app->topBar()), 0);
        QCOMPARE(paints.count(cardB), 0);
        // The second job was never given a speed, so its line still says that it is being
        // measured, and none of the first job's figures have got into it.
        QCOMPARE(cardB->transferText(), QStringLiteral("1.0 MB / 10.0 MB · 下载速度 测量中…"));
    }

    // New jobs come in on top and removed ones go; the other cards stay the
    // same widgets. A whole new queue (a reset) rebinds to the new jobs.
    void structuralChangesKeepOtherCards()
    {
        QuietFrame f;
        DownloadsPage* page = f.showQueue();
        QVERIFY(page);
        auto a = makeJob("a", "running");
        auto b = makeJob("b", "failed");
        f.setJobs({a, b});
        QTRY_COMPARE(page->jobList()->count(), 2);
        // A QPointer for the card that is to go, as it turns null when the widget is destroyed.
        // The other card must survive the changes, so a plain pointer will do.
        QPointer<JobCard> cardA = page->jobList()->card(0);
        JobCard* cardB = page->jobList()->card(1);

        auto c = makeJob("c", "done");
        f.setJobs({c, a, b});
        QTRY_COMPARE(page->jobList()->count(), 3);
        QCOMPARE(page->jobList()->card(0)->job(), c);
        // Comparing pointers, not texts, is the point here: a rebuilt card would look the same but
        // would lose state such as a pressed button or the focus.
        QCOMPARE(page->jobList()->card(1), cardA);
        QCOMPARE(page->jobList()->card(2), cardB);

        a->pause();
        f.setJobs({c, b});
        QTRY_COMPARE(page->jobList()->count(), 2);
        QCOMPARE(page->jobList()->card(1), cardB);
        // The widget may be destroyed later than it leaves the list, so this is polled apart from
        // the count.
        QTRY_VERIFY(cardA.isNull());

        // A reload in another order: each card shows its own job.
        f.setJobs({b, c});
        // The list still has two cards after a mere change of order, so its count cannot tell when
        // the reload is through. The job of the first card can; the null check covers a moment in
        // which the list is empty.
        QTRY_COMPARE(page->jobList()->card(0) ? page->jobList()->card(0)->job() : nullptr, b);
        QCOMPARE(page->jobList()->card(0)->headingText(), QStringLiteral("游戏 b · 资源 b"));
        QCOMPARE(page->jobList()->card(1)->headingText(), QStringLiteral("游戏 c · 资源 c"));
        QCOMPARE(page->jobList()->card(1)->visibleButtons(), QStringList({"打开文件", "删除下载记录"}));

        f.setJobs({});
        QTRY_VERIFY(page->emptyState()->isVisible());
        QStringList texts;
        for (QLabel* l : page->emptyState()->findChildren<QLabel*>())
            texts << l->text();
        QVERIFY(texts.contains(QStringLiteral("下载队列为空")));
        QVERIFY(texts.contains(QStringLiteral("从资源探索页获取已购资源。")));
        QCOMPARE(labelText(page, "pageTitle"), QStringLiteral("下载队列"));
        QCOMPARE(labelText(page, "pageDescription"),
                 QStringLiteral("每次下载使用短时令牌；完成后会保存本地下载记录。"));
    }

    // The frame goes while a download runs: the download ends in the queue
    // and nothing touches the gone widgets.
    void frameGoesMidDownload()
    {
        PagesFixture f;
        const QByteArray content = patternBytes(200000, 9);
        f.publish("p1", {{"data.bin", content}});
        FileFault slow;
        slow.kind = FileFault::Dribble;
        // 200000 bytes in pieces of 16384 make 13 pieces, about 0.4 seconds at 30 ms each. That
        // leaves time to remove the frame after the first bytes.
        slow.bytes = 16384;
        slow.delayMs = 30;
        f.files.pushFault("/files/p1/0", slow);
        auto pack = f.catalogPack("p1");
        f.platform.folderPicks.push_back(f.target);
        auto* page = f.show<DownloadsPage>(PageId::Downloads);
        QVERIFY(page);
        f.state().actions().download(pack);
        QTRY_VERIFY(f.job() && f.job()->currentBytes > 0);
        // The test holds its own reference, so the job can be watched after the frame and its
        // cards are gone.
        const std::shared_ptr<Job> job = f.job();
        f.app.reset();
        QTRY_VERIFY(job->done);
        QCOMPARE(readAll(f.target + "/data.bin"), content);
        // Leaves time for signals still on their way, which would now hit a deleted widget if a
        // connection had outlived it.
        QTest::qWait(100);
    }

    // A pause that comes after the last read of the last file: the job goes
    // on to unpack, and its card says so (no pause mark, no "已暂停", no
    // buttons, the unpacking note).
    void pauseAtTheVeryEndShowsUnpacking()
    {
        PagesFixture f;
        f.publish("p1", {{"Game.7z", patternBytes(3000, 5)}});
        const QString sevenZip = f.env.root() + "/slow7z.sh";
        // Takes the place of the unpacker: it ignores the archive, which is only pattern bytes,
        // and reports success after a second. The delay keeps the job in its unpacking state long
        // enough to read the card.
        writeFile(sevenZip, "#!/bin/sh\nsleep 1\nexit 0\n");
        // The file must be executable to be started, and readable because the shell opens it as a
        // script.
        QFile::setPermissions(sevenZip, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        f.platform.sevenZip = {sevenZip};
        auto pack = f.catalogPack("p1");
        f.platform.folderPicks.push_back(f.target);
        auto* page = f.show<DownloadsPage>(PageId::Downloads);
        QVERIFY(page);
        bool pausedAtEnd = false;
        // The signal is handled in the middle of the transfer's own report, so the pause lands
        // right between the last byte and the unpacking. The total is checked because 0 of 0 would
        // match before the size is known, and the flag because a second toggle would undo the
        // pause.
        connect(&f.queue(), &DownloadQueue::jobProgress, &f.queue(), [&](Job* j) {
            if (!pausedAtEnd && j->totalBytes > 0 && j->finishedBytes == j->totalBytes) {
                pausedAtEnd = true;
                f.queue().toggleJobPause(f.job());
            }
        });
        f.state().actions().download(pack);
        QTRY_VERIFY(f.job() && f.job()->extracting);
        QVERIFY(pausedAtEnd);
        const std::shared_ptr<Job> job = f.job();
        // The pause has been asked for by now, so these checks show that unpacking takes
        // precedence over it in state, tone and text.
        QCOMPARE(jobState(*job), JobState::Extracting);
        QCOMPARE(jobTone(*job), JobTone::Running);
        QVERIFY2(!jobStatusLine(*job).contains(QStringLiteral("已暂停")), qPrintable(jobStatusLine(*job)));
        JobCard* card = page->jobList()->card(0);
        QTRY_VERIFY(card->findChild<QWidget*>("extractRow")->isVisibleTo(card));
        QVERIFY2(!card->statusText().contains(QStringLiteral("已暂停")), qPrintable(card->statusText()));
        QCOMPARE(card->visibleButtons(), QStringList{});
        QVERIFY(card->findChild<QWidget*>("extractNote")->isVisibleTo(card));
        QTRY_VERIFY(job->done);
        // The late pause must not stay behind on the finished job either.
        QVERIFY(!job->paused);
    }

    // The frame goes while the folder picker is open: nothing is started.
    void frameGoesWhilePicking()
    {
        PagesFixture f;
        f.publish("p1", {{"data.bin", patternBytes(1000)}});
        auto pack = f.catalogPack("p1");
        // The picker answers after 150 ms. The title is recorded before that delay, so one title
        // in the list means the picker is open and has not answered yet.
        f.platform.pickDelayMs = 150;
        f.platform.folderPicks.push_back(f.target);
        QVERIFY(f.show<DownloadsPage>(PageId::Downloads));
        f.state().actions().download(pack);
        QTRY_COMPARE(f.platform.folderTitles.size(), 1);
        f.app.reset();
        // Twice the picker's delay, so the folder does come back, to a frame that is gone. Only
        // then do the empty queue and the missing manifest request prove anything.
        QTest::qWait(300);
        QVERIFY(f.queue().jobs().empty());
        QCOMPARE(f.gateway.count("POST", "/download/manifest"), 0);
    }

    // The card of a failed job goes (deleted elsewhere) while its retry runs.
    void cardGoesMidRetry()
    {
        PagesFixture f;
        f.publish("p1", {{"data.bin", patternBytes(100000, 4)}});
        FileFault gone;
        gone.kind = FileFault::Status;
        gone.status = 500;
        // Faults are used in the order they are pushed: the three 500 answers fail the first run,
        // and the slow one is left for the retry.
        for (int i = 0; i < 3; ++i)
            f.files.pushFault("/files/p1/0", gone);
        FileFault slow;
        slow.kind = FileFault::Dribble;
        // 100000 bytes in pieces of 8192 take 13 pieces, roughly a quarter of a second, so the
        // retry is still running when the frame goes.
        slow.bytes = 8192;
        slow.delayMs = 20;
        f.files.pushFault("/files/p1/0", slow);
        auto pack = f.catalogPack("p1");
        f.platform.folderPicks.push_back(f.target);
        auto* page = f.show<DownloadsPage>(PageId::Downloads);
        QVERIFY(page);
        f.state().actions().download(pack);
        QTRY_VERIFY(page->jobList()->card(0) && !page->jobList()->card(0)->errorText().isEmpty());
        click(buttonNamed(page->jobList()->card(0), "重新下载"));
        // The failed job is not active, so this can only be met by the retry, and only once bytes
        // have arrived.
        QTRY_VERIFY(f.job() && f.job()->active() && f.job()->currentBytes > 0);
        // The queue page goes with the frame before the retried job ends.
        const std::shared_ptr<Job> job = f.job();
        f.app.reset();
        QTRY_VERIFY(job->done);
    }
};

QTEST_MAIN(QueueCardsTest)
#include "queue_cards_test.moc"

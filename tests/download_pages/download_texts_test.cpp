// The text rules of the download pages: sizes, remaining time, and what a
// job card says and offers in each state.
#include "downloads/job.h"
#include "downloads/pages/job_texts.h"

#include <QtTest>

using namespace kestrel;

namespace {
// A job as the engine leaves it in each state.
std::shared_ptr<Job> jobIn(const QString& state)
{
    Pack pack;
    pack.id = QStringLiteral("p1");
    pack.game = QStringLiteral("零点回声");
    pack.title = QStringLiteral("完整资源档案");
    auto job = std::make_shared<Job>(pack, QStringLiteral("DL-p1-abc"), std::nullopt);
    job->totalBytes = 10 * 1048576;
    // A quarter of the total: 2621440 / 10485760 = 0.25. Bytes and progress are separate fields,
    // so a change to one here needs the matching change to the other.
    job->currentBytes = 2621440;  // 2.5 MB
    job->progress = 0.25;
    job->note = QStringLiteral("正在下载资源…");
    if (state == "measuring") {
        // A speed of 0 means not measured yet: the line says so and gives no remaining time.
        job->speed = 0;
    } else if (state == "running") {
        job->speed = 1048576.4;  // 1.0 MB/s, 7.5 MB left → 8 s after rounding up
    } else if (state == "copying") {
        job->copying = true;
        job->note = QStringLiteral("正在从本地复用同类资源…");
        // 512.0 KB/s. With 7864320 bytes left that makes exactly 15 seconds, so rounding up adds
        // nothing.
        job->speed = 524288;
    } else if (state == "copying-measuring") {
        job->copying = true;
        job->note = QStringLiteral("正在从本地复用同类资源…");
    } else if (state == "paused") {
        // The speed is left set on purpose: a paused job must not show it.
        job->speed = 1048576;
        job->pause();
    } else if (state == "no-note") {
        // Without a note the status line falls back to the job's id.
        job->note.clear();
        job->speed = 1048576;
    } else if (state == "extracting") {
        job->note.clear();
        job->progress = 1;
        job->currentBytes = job->totalBytes;
        job->extracting = true;
        job->extractStatus = QStringLiteral("正在自动解压资源…");
    } else if (state == "failed") {
        job->error = QStringLiteral("下载地址已过期或被拒绝，请重试；若持续失败，请联系管理员。");
    } else if (state == "failed-paused") {
        // Pausing first and failing afterwards leaves behind whatever pause() changes apart from
        // the flag, and the card must still read as a plain failure.
        job->pause();
        job->error = QStringLiteral("资源服务器返回 HTTP 500");
        job->paused = false;
    } else if (state == "done") {
        job->note.clear();
        job->progress = 1;
        job->currentBytes = job->totalBytes;
        job->done = true;
    } else if (state == "no-size") {
        // With no total there is nothing to measure against, so the transfer line stays empty.
        job->totalBytes = 0;
        job->currentBytes = 0;
        job->progress = 0;
    }
    return job;
}
}  // namespace

// Every check here works on plain values and Job objects. Most tests take their rows from the
// matching _data method, and those about jobs name a state that jobIn() builds afresh, so no row
// can affect the next.
class DownloadTextsTest : public QObject {
    Q_OBJECT
private slots:
    void fileSize_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << "0 B";
        QTest::newRow("1023") << qint64(1023) << "1023 B";
        QTest::newRow("1024") << qint64(1024) << "1.0 KB";
        QTest::newRow("1536") << qint64(1536) << "1.5 KB";
        // The unit is chosen from the exact byte count, before rounding. 1048575 is below one MB,
        // so it stays in KB, and 1023.999 rounds to 1024.0.
        QTest::newRow("1048575") << qint64(1048575) << "1024.0 KB";
        QTest::newRow("1048576") << qint64(1048576) << "1.0 MB";
        QTest::newRow("1073741823") << qint64(1073741823) << "1024.0 MB";
        QTest::newRow("1073741824") << qint64(1073741824) << "1.00 GB";
        // 5905580032 / 1073741824 = 5.5. GB has two decimals where KB and MB have one.
        QTest::newRow("5.5 GB") << qint64(5905580032) << "5.50 GB";
    }
    void fileSize()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(fileSizeLabel(bytes), text);
    }

    void remainingTime_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << qint64(0) << "0 秒";
        QTest::newRow("59") << qint64(59) << "59 秒";
        QTest::newRow("60") << qint64(60) << "1 分 0 秒";
        QTest::newRow("3599") << qint64(3599) << "59 分 59 秒";
        // From one hour on the seconds are left out, and the minutes are shown even when they are
        // 0.
        QTest::newRow("3600") << qint64(3600) << "1 小时 0 分";
        QTest::newRow("3661") << qint64(3661) << "1 小时 1 分";
        // 360059 = 100 × 3600 + 59: the 59 seconds are dropped, not rounded up to a minute, and
        // hours are not turned into days.
        QTest::newRow("100 h") << qint64(360059) << "100 小时 0 分";
    }
    void remainingTime()
    {
        QFETCH(qint64, seconds);
        QFETCH(QString, text);
        QCOMPARE(remainingTimeText(seconds), text);
    }

    // Halves go away from zero.
    void percent_data()
    {
        QTest::addColumn<double>("progress");
        QTest::addColumn<int>("percent");
        QTest::newRow("0") << 0.0 << 0;
        // 12.5 becomes 13, where rounding halves to even would give 12. The eighths are exact in
        // binary, so these rows really test a half.
        QTest::newRow("0.125") << 0.125 << 13;
        QTest::newRow("0.375") << 0.375 << 38;
        QTest::newRow("0.625") << 0.625 << 63;
        QTest::newRow("a third") << 1.0 / 3.0 << 33;
        // 99.9 rounds up, so 100% can show before the job is finished.
        QTest::newRow("0.999") << 0.999 << 100;
        QTest::newRow("1") << 1.0 << 100;
        // NaN is caught and shown as 0, as converting it to an integer has no defined result.
        QTest::newRow("nan") << std::nan("") << 0;
    }
    void percent()
    {
        QFETCH(double, progress);
        QFETCH(int, percent);
        QCOMPARE(percentOf(progress), percent);
    }

    void lines_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("transfer");
        QTest::newRow("first second") << "measuring"
                                      << "正在下载资源… · 25%"
                                      << "2.5 MB / 10.0 MB · 下载速度 测量中…";
        QTest::newRow("running") << "running"
                                 << "正在下载资源… · 25%"
                                 << "2.5 MB / 10.0 MB · 下载速度 1.0 MB/s · 预计剩余 8 秒";
        QTest::newRow("copying") << "copying"
                                 << "正在从本地复用同类资源… · 25%"
                                 << "2.5 MB / 10.0 MB · 复制速度 512.0 KB/s · 预计剩余 15 秒";
        QTest::newRow("copying, first second") << "copying-measuring"
                                               << "正在从本地复用同类资源… · 25%"
                                               << "2.5 MB / 10.0 MB · 复制速度 测量中…";
        QTest::newRow("paused") << "paused"
                                << "DL-p1-abc · 已暂停，可继续下载"
                                << "2.5 MB / 10.0 MB · 已暂停";
        QTest::newRow("between files") << "no-note"
                                       << "DL-p1-abc · 25%"
                                       << "2.5 MB / 10.0 MB · 下载速度 1.0 MB/s · 预计剩余 8 秒";
        // The progress of unpacking has its own text, from jobExtractText(), so the transfer line
        // is empty although all sizes are known.
        QTest::newRow("extracting") << "extracting"
                                    << "DL-p1-abc · 100%"
                                    << "";
        QTest::newRow("failed") << "failed"
                                << "DL-p1-abc · 下载失败，可重试或删除"
                                << "";
        // Same lines as for a failure without a pause: the error decides.
        QTest::newRow("failed after a pause") << "failed-paused"
                                              << "DL-p1-abc · 下载失败，可重试或删除"
                                              << "";
        QTest::newRow("done") << "done"
                              << "DL-p1-abc · 已保存"
                              << "";
        QTest::newRow("size unknown") << "no-size"
                                      << "正在下载资源… · 0%"
                                      << "";
    }
    void lines()
    {
        QFETCH(QString, state);
        QFETCH(QString, status);
        QFETCH(QString, transfer);
        const auto job = jobIn(state);
        QCOMPARE(jobStatusLine(*job), status);
        QCOMPARE(jobTransferLine(*job), transfer);
        // The heading depends on the pack alone and is the same in every state.
        QCOMPARE(jobHeading(*job), QStringLiteral("零点回声 · 完整资源档案"));
    }

    // The remaining time is rounded up, and a finished count shows none.
    void remainingRoundsUp()
    {
        auto job = jobIn("running");
        job->speed = 3;
        job->totalBytes = 10;
        job->currentBytes = 0;
        // 10 / 3 = 3.33 seconds, shown as 4, so the estimate does not promise too little time.
        QCOMPARE(jobTransferLine(*job), QStringLiteral("0 B / 10 B · 下载速度 3 B/s · 预计剩余 4 秒"));
        job->currentBytes = 10;
        // With no bytes left the part about remaining time is dropped, not shown as 0 seconds.
        QCOMPARE(jobTransferLine(*job), QStringLiteral("10 B / 10 B · 下载速度 3 B/s"));
        job->speed = 2.5;  // the rate is shown as a whole number of bytes
        // 2.5 is shown as 3, like the speed of 3 before it.
        QCOMPARE(jobTransferLine(*job), QStringLiteral("10 B / 10 B · 下载速度 3 B/s"));
    }

    void extractText()
    {
        auto job = jobIn("extracting");
        QCOMPARE(jobExtractText(*job), QStringLiteral("正在自动解压资源…"));
        job->extractStatus.clear();
        // An empty status falls back to a general wording, so the card is not left without text
        // while unpacking.
        QCOMPARE(jobExtractText(*job), QStringLiteral("正在解压资源…"));
    }

    void controls_data()
    {
        QTest::addColumn<QString>("state");
        // The tone travels as an int, so the enum needs no metatype declaration for the test
        // table.
        QTest::addColumn<int>("tone");
        QTest::addColumn<QString>("offered");
        // The words must stand in the order in which the test below asks for the controls.
        QTest::newRow("running") << "running" << int(JobTone::Running) << "pause delete";
        QTest::newRow("paused") << "paused" << int(JobTone::Paused) << "resume delete";
        QTest::newRow("failed") << "failed" << int(JobTone::Failed) << "retry delete";
        // While unpacking, a job can be neither paused nor deleted; the card only shows the note.
        QTest::newRow("extracting") << "extracting" << int(JobTone::Running) << "note";
        QTest::newRow("done") << "done" << int(JobTone::Done) << "open forget";
    }
    void controls()
    {
        QFETCH(QString, state);
        QFETCH(int, tone);
        QFETCH(QString, offered);
        const auto job = jobIn(state);
        const JobControls c = jobControls(*job);
        QStringList shown;
        if (c.toggle)
            shown << (c.resume ? "resume" : "pause");
        if (c.retry)
            shown << "retry";
        if (c.deleteTask)
            shown << "delete";
        if (c.extractNote)
            shown << "note";
        if (c.open)
            shown << "open";
        if (c.deleteRecord)
            shown << "forget";
        // Comparing the joined list also catches a control that is offered but should not be.
        QCOMPARE(shown.join(' '), offered);
        QCOMPARE(int(jobTone(*job)), tone);
    }
};

// No widgets are used, so the tests run on a core application without a display.
QTEST_GUILESS_MAIN(DownloadTextsTest)
#include "download_texts_test.moc"

// Jobs, their accounting and checkpoint, the queue's refusals and controls,
// the failure texts, and the list model the queue page is built on.
#include "downloads/job_list_model.h"
#include "road_fixture.h"

#include <QSignalSpy>

using namespace kestrel;
using namespace kestrel::test;

namespace {
std::shared_ptr<Job> makeJob(const QString& packId)
{
    return std::make_shared<Job>(RoadFixture::pack(packId), QStringLiteral("DL-") + packId, std::nullopt);
}
}  // namespace

class QueueTest : public QObject {
    Q_OBJECT
private slots:
    void recordTransferSamplesAndThrottles()
    {
        qint64 now = 0;
        Job job(RoadFixture::pack("p"), "DL-p", std::nullopt);
        job.clock = [&now] { return now; };
        job.totalBytes = 10000;
        job.beginTransfer(1000);
        now = 100;
        QVERIFY(!job.recordTransfer(2000));  // within 250 ms of the start
        QCOMPARE(job.progress, 0.2);
        QCOMPARE(job.speed, 0.0);  // within 500 ms: no sample
        now = 300;
        QVERIFY(job.recordTransfer(3000));
        QVERIFY(!job.recordTransfer(3100));
        QCOMPARE(job.speed, 0.0);
        now = 500;
        job.recordTransfer(4000);  // first sample: 3000 bytes in 0.5 s
        QCOMPARE(job.speed, 6000.0);
        now = 1000;
        job.recordTransfer(5000);  // 1000 bytes in 0.5 s: smoothed 0.6 / 0.4
        QCOMPARE(job.speed, 0.6 * 6000 + 0.4 * 2000);
        now = 1600;
        job.recordTransfer(20000);  // progress is clamped
        QCOMPARE(job.progress, 1.0);
    }

    void pauseAndResumeByState_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("pausedAfterToggle");
        QTest::newRow("transferring") << "transferring" << true;
        QTest::newRow("paused") << "paused" << false;
        QTest::newRow("extracting") << "extracting" << false;
        QTest::newRow("done") << "done" << false;
        QTest::newRow("failed") << "failed" << false;
    }
    void pauseAndResumeByState()
    {
        QFETCH(QString, state);
        QFETCH(bool, pausedAfterToggle);
        TestEnv env;
        Store store;
        auto job = makeJob("p");
        store.jobs.push_back(job);
        if (state == "paused")
            job->pause();
        if (state == "extracting")
            job->extracting = true;
        if (state == "done")
            job->done = true;
        if (state == "failed")
            job->error = QStringLiteral("x");
        store.toggleJobPause(job);
        QCOMPARE(job->paused, pausedAfterToggle);
        job->resume();
        QVERIFY(!job->paused);
    }

    void checkpointWaitsForResumeAndStopsOnDelete()
    {
        TestEnv env;
        Store store;
        auto job = makeJob("p");
        store.jobs.push_back(job);
        job->pause();
        bool passed = false;
        auto waiter = [](std::shared_ptr<Job> j, bool& out) -> QCoro::Task<void> {
            co_await j->waitUntilResumed();
            out = true;
        }(job, passed);
        QTest::qWait(20);
        QVERIFY(!passed);
        store.toggleJobPause(job);
        run(std::move(waiter));
        QVERIFY(passed);

        job->pause();
        bool cancelled = false;
        auto second = [](std::shared_ptr<Job> j, bool& out) -> QCoro::Task<void> {
            try {
                co_await j->waitUntilResumed();
            } catch (const DownloadCancelled&) {
                out = true;
            }
        }(job, cancelled);
        store.deleteJob(job);
        run(std::move(second));
        QVERIFY(cancelled);
        QVERIFY(store.jobs.empty());
    }

    void refusalsBeforeAJobExists_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("message");
        QTest::newRow("signed out") << "signed out"
                                    << "请先登录后下载。";
        QTest::newRow("only a token") << "no name"
                                      << "请先登录后下载。";
        QTest::newRow("unpublished") << "unpublished"
                                     << "资源已下架。";
        QTest::newRow("not permitted") << "not permitted"
                                       << "尚未获得此资源的下载权益。";
        QTest::newRow("two active, one paused") << "two active"
                                                << "同时最多下载 2 个资源。";
        QTest::newRow("same pack active") << "same pack"
                                          << "该资源已在下载队列中，请等待完成或删除该任务后再下载。";
    }
    void refusalsBeforeAJobExists()
    {
        QFETCH(QString, situation);
        QFETCH(QString, message);
        RoadFixture f;
        Pack p = RoadFixture::pack("pk-new");
        if (situation == "signed out")
            f.store->username.reset();
        if (situation == "no name")
            f.store->username.reset();
        if (situation == "unpublished")
            p.published = false;
        if (situation == "not permitted")
            p.free = false;
        if (situation == "two active") {
            f.store->jobs = {makeJob("a"), makeJob("b")};
            f.store->jobs[1]->pause();
        }
        if (situation == "same pack")
            f.store->jobs = {makeJob("pk-new")};
        const size_t before = f.store->jobs.size();
        QCOMPARE(f.download(p), message);
        QCOMPARE(f.store->jobs.size(), before);
        QCOMPARE(f.gateway.requests().size(), size_t(0));
    }

    // One active and one failed or done job: a new one is accepted; so is the
    // same pack again once its earlier job failed.
    void inactiveJobsDoNotCount()
    {
        RoadFixture f;
        f.publish("pk-new", {{"setup.exe", "MZ"}});
        auto failed = makeJob("pk-new");
        failed->error = QStringLiteral("x");
        auto done = makeJob("d");
        done->done = true;
        f.store->jobs = {makeJob("a"), failed, done};
        QCOMPARE(f.download(RoadFixture::pack("pk-new")), QStringLiteral("下载完成：共 1 个文件。"));
        QCOMPARE(f.store->jobs.size(), size_t(4));
    }

    void jobOnTopBeforeAnyRequestAndRequestIdForm()
    {
        RoadFixture f;
        f.publish("pk-1", {{"setup.exe", "MZ"}});
        f.store->now = [] { return QDateTime::fromMSecsSinceEpoch(1700000000000LL); };
        f.store->jobs = {makeJob("old")};
        bool checked = false;
        connect(f.store.get(), &Store::changed, f.store.get(), [&](StoreAspects aspects) {
            if (!checked && aspects.testFlag(StoreAspect::Downloads)) {
                checked = true;
                QCOMPARE(f.store->jobs.front()->pack.id, QStringLiteral("pk-1"));
                QCOMPARE(f.gateway.requests().size(), size_t(0));
            }
        });
        f.download(RoadFixture::pack("pk-1"));
        QVERIFY(checked);
        QCOMPARE(f.store->jobs.front()->requestId, QStringLiteral("DL-pk-1-") + QString::number(1700000000000LL, 36));
    }

    void downloadsSwitchedOff_data()
    {
        QTest::addColumn<QString>("enabled");
        QTest::newRow("missing") << "";
        QTest::newRow("1") << "1";
        QTest::newRow("text") << "\"true\"";
    }
    void downloadsSwitchedOff()
    {
        QFETCH(QString, enabled);
        RoadFixture f;
        Json extra = Json::object();
        if (!enabled.isEmpty())
            extra["enabled"] = Json::parse(enabled.toStdString());
        f.env.writeCloudConfig(f.gateway.baseUrl(), extra);
        const QString result = f.download(RoadFixture::pack("pk-1"));
        QCOMPARE(f.job()->error, QStringLiteral("Bad state: 下载服务未配置，请联系管理员。"));
        QCOMPARE(result, QStringLiteral("资源下载失败：Bad state: 下载服务未配置，请联系管理员。"));
        QVERIFY(!f.job()->paused);
    }

    void retryKeepsTheRequestId()
    {
        RoadFixture f;
        const QString first = f.download(RoadFixture::pack("pk-1"));  // no manifest: fails
        QVERIFY(first.startsWith(QStringLiteral("资源下载失败：")));
        auto failed = f.job();
        QCOMPARE(run(f.store->retryJob(makeJob("x"))), QStringLiteral("该下载任务当前不需要重试。"));
        f.publish("pk-1", {{"setup.exe", "MZ"}});
        QCOMPARE(run(f.store->retryJob(failed)), QStringLiteral("下载完成：共 1 个文件。"));
        QCOMPARE(f.store->jobs.size(), size_t(1));
        QCOMPARE(f.job()->requestId, failed->requestId);
        const auto starts = f.gateway.requests();
        QCOMPARE(Json::parse(starts.back().body).value("request_id", ""), failed->requestId.toStdString());
        f.store->sessionToken.reset();
        f.job()->error = QStringLiteral("x");
        QCOMPARE(run(f.store->retryJob(f.job())), QStringLiteral("登录已失效，请重新登录后重试。"));
    }

    void deleteCompletedRecordOnlyForDoneJobs()
    {
        TestEnv env;
        Store store;
        auto running = makeJob("a");
        auto done = makeJob("b");
        done->done = true;
        store.jobs = {running, done};
        store.deleteCompletedJobRecord(running);
        store.deleteCompletedJobRecord(done);
        QCOMPARE(store.jobs.size(), size_t(1));
        QCOMPARE(store.jobs.front(), running);
    }

    void errorTexts_data()
    {
        QTest::addColumn<QString>("caught");
        QTest::addColumn<QString>("shown");
        const QString linkGone = QStringLiteral("资源链接不可用，请联系管理员重新检测。");
        const QString changed = QStringLiteral("资源文件已变化，请联系管理员重新关联后下载。");
        const QString expired = QStringLiteral("下载地址已过期或被拒绝，请重试；若持续失败，请联系管理员。");
        QTest::newRow("session") << "Bad state: 登录会话已失效，请重新登录。"
                                 << "登录会话已失效，请重新登录后重试。";
        QTest::newRow("switched") << "Bad state: 账户已切换，请重新尝试下载。"
                                  << "账户已切换，请重新尝试下载。";
        QTest::newRow("share gone") << "Bad state: 网盘分享不可用" << linkGone;
        QTest::newRow("code wrong") << "Bad state: 提取码错误" << linkGone;
        QTest::newRow("file replaced") << "Bad state: 分享文件已更换" << changed;
        QTest::newRow("size changed") << "Bad state: 网盘资源大小已变化" << changed;
        QTest::newRow("403") << "Bad state: 下载连续重试 3 次仍失败：HttpException: 资源服务器返回 HTTP 403" << expired;
        QTest::newRow("404") << "HttpException: 资源服务器返回 HTTP 404" << expired;
        QTest::newRow("first row wins") << "网盘分享不可用 登录会话已失效"
                                        << "登录会话已失效，请重新登录后重试。";
        QTest::newRow("netdisk words") << "小飞机网盘超时，网盘忙"
                                       << "资源服务超时，资源忙";
        QTest::newRow("500 unchanged") << "HttpException: 资源服务器返回 HTTP 500"
                                       << "HttpException: 资源服务器返回 HTTP 500";
    }
    void errorTexts()
    {
        QFETCH(QString, caught);
        QFETCH(QString, shown);
        QCOMPARE(Store::downloadErrorText(caught), shown);
    }

    void controlRequestAnswers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("error");
        QTest::newRow("error text") << 409 << R"({"error":"网盘分享不可用"})"
                                    << "资源链接不可用";
        QTest::newRow("no error key") << 500 << "{}"
                                      << "Bad state: 无法开始下载";
        QTest::newRow("null error") << 403 << R"({"error":null})"
                                    << "Bad state: 无法开始下载";
        QTest::newRow("not json") << 502 << "<html>bad gateway</html>"
                                  << "parse_error";
        QTest::newRow("not an object") << 200 << "[1,2]"
                                       << "Expected a JSON object";
    }
    void controlRequestAnswers()
    {
        QFETCH(int, status);
        QFETCH(QString, body);
        QFETCH(QString, error);
        RoadFixture f;
        f.gateway.json("POST", "/download/manifest", status, body.toStdString());
        const QString result = f.download(RoadFixture::pack("pk-1"));
        QVERIFY2(result.contains(error), qPrintable(result));
        QCOMPARE(f.gateway.requests().front().header("authorization"), std::string("Bearer tok-1"));
    }

    void unauthorisedControlRequest_data()
    {
        QTest::addColumn<bool>("switched");
        QTest::addColumn<QString>("shown");
        QTest::newRow("session ended") << false << "登录会话已失效，请重新登录后重试。";
        QTest::newRow("account switched") << true << "账户已切换，请重新尝试下载。";
    }
    void unauthorisedControlRequest()
    {
        QFETCH(bool, switched);
        QFETCH(QString, shown);
        RoadFixture f;
        Store* store = f.store.get();
        FakeReply refused(401, "{}");
        refused.delayMs = 300;
        f.gateway.on("POST", "/download/manifest", refused);
        if (switched) {
            // Another sign-in lands while the request is on its way.
            QTimer::singleShot(100, store, [store] { store->sessionToken = QStringLiteral("tok-2"); });
        }
        f.download(RoadFixture::pack("pk-1"));
        QCOMPARE(*f.job()->error, shown);
        QCOMPARE(store->sessionToken.has_value(), switched);
    }

    void addressRequestHeaders()
    {
        RoadFixture f;
        f.publish("pk-1", {{"setup.exe", "MZ"}});
        f.download(RoadFixture::pack("pk-1"));
        RecordedRequest url;
        for (const auto& r : f.gateway.requests())
            if (r.path == "/download-url")
                url = r;
        QCOMPARE(url.header("authorization"), std::string("Bearer tok-1"));
        QCOMPARE(url.header("x-kestrel-platform"), std::string("windows"));
        QCOMPARE(url.header("x-kestrel-version"), std::string("0.10.49"));
        const Json body = Json::parse(url.body);
        QCOMPARE(body, Json({{"pack_id", "pk-1"}, {"file_index", 0}, {"request_id", ss(f.job()->requestId)}}));
    }

    void modelFollowsTheQueue()
    {
        RoadFixture f;
        JobListModel model(f.store.get());
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

        f.store->jobs = {makeJob("a")};
        f.store->notify(StoreAspect::Downloads);
        f.store->jobs.insert(f.store->jobs.begin(), makeJob("b"));
        f.store->notify(StoreAspect::Downloads);
        QCOMPARE(inserted.size(), 2);
        QCOMPARE(model.rowCount(), 2);
        QCOMPARE(model.jobAt(0)->pack.id, QStringLiteral("b"));  // newest first

        changed.clear();
        auto a = f.store->jobs[1];
        f.store->notifyJobProgress(a.get());
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed[0][0].value<QModelIndex>().row(), 1);
        QCOMPARE(changed[0][1].value<QModelIndex>().row(), 1);
        QCOMPARE(reset.size(), 0);

        f.store->deleteJob(f.store->jobs[0]);
        QCOMPARE(removed.size(), 1);
        QCOMPARE(model.rowCount(), 1);
        QCOMPARE(model.data(model.index(0), JobListModel::StateRole).toInt(), int(JobState::Transferring));
        f.store->toggleJobPause(a);
        QCOMPARE(model.data(model.index(0), JobListModel::StateRole).toInt(), int(JobState::Paused));
        QCOMPARE(reset.size(), 0);
        f.store->notify(StoreAspect::Catalog);  // other aspects leave the rows alone
        QCOMPARE(model.rowCount(), 1);
    }

    void progressTicksReachOnlyTheirRow()
    {
        RoadFixture f;
        f.publish("pk-1", {{"setup.exe", patternBytes(3 << 20)}});
        f.store->downloadHooks().chunkBytes = 64 * 1024;
        JobListModel model(f.store.get());
        int resets = 0;
        int wholeNotifies = 0;
        connect(&model, &QAbstractItemModel::modelReset, [&] { ++resets; });
        auto other = makeJob("other");
        f.store->jobs = {other};
        f.store->notify(StoreAspect::Downloads);
        QList<int> progressRows;
        connect(&model, &QAbstractItemModel::dataChanged,
                [&](const QModelIndex& from, const QModelIndex& to, const QList<int>& roles) {
                    if (roles.contains(JobListModel::ProgressRole) && !roles.contains(JobListModel::StateRole)) {
                        QCOMPARE(from.row(), to.row());
                        progressRows << from.row();
                    }
                });
        connect(f.store.get(), &Store::changed,
                [&](StoreAspects a) { wholeNotifies += a.testFlag(StoreAspect::Downloads); });
        FileFault slow;
        slow.kind = FileFault::Dribble;
        slow.bytes = 64 * 1024;
        slow.delayMs = 15;
        f.files.pushFault("/files/pk-1/0", slow);
        f.download(RoadFixture::pack("pk-1"));
        QVERIFY(progressRows.size() >= 2);
        QVERIFY(std::all_of(progressRows.begin(), progressRows.end(), [](int r) { return r == 0; }));
        QCOMPARE(resets, 0);
        QVERIFY2(wholeNotifies < 8, qPrintable(QString::number(wholeNotifies)));
    }
};

QTEST_GUILESS_MAIN(QueueTest)
#include "queue_test.moc"

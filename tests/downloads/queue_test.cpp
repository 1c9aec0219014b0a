// Jobs, their accounting and checkpoint, the queue's refusals and controls,
// the failure texts, and the list model the queue page is built on.
#include "catalog/catalog.h"
#include "downloads/job_list_model.h"
#include "road_fixture.h"

#include <QSignalSpy>

using namespace kestrel;
using namespace kestrel::test;

// Lets the test tables carry a FailureCode column. The macro has to stand outside any namespace,
// hence the full name.
Q_DECLARE_METATYPE(kestrel::FailureCode)

namespace {
// A new job has no flag set and therefore counts as transferring, which makes it active for the
// queue's limit. Tests set paused, done or error on it to get the other states.
std::shared_ptr<Job> makeJob(const QString& packId)
{
    return std::make_shared<Job>(RoadFixture::pack(packId), QStringLiteral("DL-") + packId, std::nullopt);
}
}  // namespace

class QueueTest : public QObject {
    Q_OBJECT
private slots:
    // Time is a plain variable that the test moves by hand, so the 250 ms limit on notifications
    // and the 500 ms between speed samples can be hit exactly. recordTransfer returns true when a
    // notification is due.
    void recordTransferSamplesAndThrottles()
    {
        qint64 now = 0;
        Job job(RoadFixture::pack("p"), "DL-p", std::nullopt);
        job.clock = [&now] { return now; };
        job.totalBytes = 10000;
        // The first 1000 bytes count towards progress but not towards speed: at 500 ms the sample
        // is 4000 - 1000 = 3000 bytes.
        job.beginTransfer(1000);
        now = 100;
        QVERIFY(!job.recordTransfer(2000));  // within 250 ms of the start
        QCOMPARE(job.progress, 0.2);
        QCOMPARE(job.speed, 0.0);  // within 500 ms: no sample
        now = 300;
        // 300 ms after the start a notification is due. The next call comes at the same instant
        // and is held back.
        QVERIFY(job.recordTransfer(3000));
        QVERIFY(!job.recordTransfer(3100));
        QCOMPARE(job.speed, 0.0);
        now = 500;
        job.recordTransfer(4000);  // first sample: 3000 bytes in 0.5 s
        QCOMPARE(job.speed, 6000.0);
        now = 1000;
        job.recordTransfer(5000);  // 1000 bytes in 0.5 s: smoothed 0.6 / 0.4
        // The new sample is 1000 / 0.5 = 2000 bytes per second, so the smoothed speed is 0.6 *
        // 6000 + 0.4 * 2000 = 4400.
        QCOMPARE(job.speed, 0.6 * 6000 + 0.4 * 2000);
        now = 1600;
        // 20000 of 10000 bytes would be a progress of 2.0.
        job.recordTransfer(20000);  // progress is clamped
        QCOMPARE(job.progress, 1.0);
    }

    // The toggle has an effect in two states: it pauses a transferring job and resumes a paused
    // one. In the other three it must leave the job unpaused.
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
        AppContext context;
        DownloadQueue& queue = context.services().downloads;
        auto job = makeJob("p");
        queue.restore({job});
        if (state == "paused")
            job->pause();
        if (state == "extracting")
            job->extracting = true;
        if (state == "done")
            job->done = true;
        if (state == "failed")
            job->error = QStringLiteral("x");
        queue.toggleJobPause(job);
        QCOMPARE(job->paused, pausedAfterToggle);
        // Resuming has to be harmless in every state, including jobs that were not paused at all.
        job->resume();
        QVERIFY(!job->paused);
    }

    // A paused transfer waits in waitUntilResumed, and there are two ways out: resuming lets it go
    // on, deleting the job makes it throw DownloadCancelled. Without the second, a deleted job
    // would leave its coroutine waiting.
    void checkpointWaitsForResumeAndStopsOnDelete()
    {
        TestEnv env;
        AppContext context;
        DownloadQueue& queue = context.services().downloads;
        auto job = makeJob("p");
        queue.restore({job});
        job->pause();
        bool passed = false;
        // The job and the flag are parameters, not captures. Parameters are kept in the
        // coroutine's frame, while the captures of this temporary lambda would be gone once the
        // statement ends, with the coroutine still suspended.
        auto waiter = [](std::shared_ptr<Job> j, bool& out) -> QCoro::Task<void> {
            co_await j->waitUntilResumed();
            out = true;
        }(job, passed);
        // Runs the event loop for a moment, so that a waiter that does not hold at the pause gets
        // the chance to show it.
        QTest::qWait(20);
        QVERIFY(!passed);
        queue.toggleJobPause(job);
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
        // The job is still paused here, so the deletion alone has to wake the waiter.
        queue.deleteJob(job);
        run(std::move(second));
        QVERIFY(cancelled);
        QVERIFY(queue.jobs().empty());
    }

    // These refusals come back as the result text and leave no job behind. A paused job still
    // takes one of the two places, and an expired session reads the same as being signed out.
    void refusalsBeforeAJobExists_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("message");
        QTest::newRow("signed out") << "signed out"
                                    << "请先登录后下载。";
        QTest::newRow("session expired") << "expired"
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
    // The fixture starts signed in, with a pack that is published and free; each situation spoils
    // one of these conditions or fills the queue beforehand.
    void refusalsBeforeAJobExists()
    {
        QFETCH(QString, situation);
        QFETCH(QString, message);
        RoadFixture f;
        Pack p = RoadFixture::pack("pk-new");
        if (situation == "signed out")
            f.session().logout();
        if (situation == "expired")
            f.session().logout(true);
        if (situation == "unpublished")
            p.published = false;
        if (situation == "not permitted")
            p.free = false;
        if (situation == "two active") {
            f.queue().restore({makeJob("a"), makeJob("b")});
            f.queue().jobs()[1]->pause();
        }
        if (situation == "same pack")
            f.queue().restore({makeJob("pk-new")});
        // Counted after the situation is set up, because two of them put jobs in the queue
        // themselves. The refusal may add no job and send no request.
        const size_t before = f.queue().jobs().size();
        QCOMPARE(f.download(p), message);
        QCOMPARE(f.queue().jobs().size(), before);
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
        // Three jobs, but just "a" is active, so one of the two places is free. The failed job has
        // the same pack id as the new download and must not block it.
        f.queue().restore({makeJob("a"), failed, done});
        QCOMPARE(f.download(RoadFixture::pack("pk-new")), QStringLiteral("下载完成：共 1 个文件。"));
        // The failed job is not reused by a new download: the three restored jobs plus the new one
        // make 4. Retrying is what reuses a job.
        QCOMPARE(f.queue().jobs().size(), size_t(4));
    }

    void jobOnTopBeforeAnyRequestAndRequestIdForm()
    {
        RoadFixture f;
        f.publish("pk-1", {{"setup.exe", "MZ"}});
        // Fixes the time that goes into the request id. 1700000000000 ms in base 36 is loyw3v28,
        // so the id becomes DL-pk-1-loyw3v28.
        f.services().clock.set([] { return QDateTime::fromMSecsSinceEpoch(1700000000000LL); });
        f.queue().restore({makeJob("old")});
        bool checked = false;
        // Looks at the first change after this point only. The old job was restored before
        // connecting, so that first change is the new job appearing, and no request may have been
        // sent by then.
        connect(&f.queue(), &DownloadQueue::changed, &f.queue(), [&] {
            if (!checked) {
                checked = true;
                QCOMPARE(f.queue().jobs().front()->pack.id, QStringLiteral("pk-1"));
                QCOMPARE(f.gateway.requests().size(), size_t(0));
            }
        });
        f.download(RoadFixture::pack("pk-1"));
        QVERIFY(checked);
        QCOMPARE(f.queue().jobs().front()->requestId,
                 QStringLiteral("DL-pk-1-") + QString::number(1700000000000LL, 36));
    }

    // Downloads are on only for the JSON value true. A missing key, the number 1 and the text
    // "true" all leave them off.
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
        // The gateway's address stays valid, so the switch is the one reason left for the failure.
        f.env.writeCloudConfig(f.gateway.baseUrl(), extra);
        const QString result = f.download(RoadFixture::pack("pk-1"));
        // Unlike the refusals above, this one is found after the job exists, so the text is kept
        // on the job as well as returned with a prefix.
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
        // This job carries no error, so there is nothing to retry and the queue turns it down.
        QCOMPARE(run(f.queue().retryJob(makeJob("x"))), QStringLiteral("该下载任务当前不需要重试。"));
        f.publish("pk-1", {{"setup.exe", "MZ"}});
        QCOMPARE(run(f.queue().retryJob(failed)), QStringLiteral("下载完成：共 1 个文件。"));
        // The retry runs in the failed job itself; a new job would make the count 2.
        QCOMPARE(f.queue().jobs().size(), size_t(1));
        QCOMPARE(f.job()->requestId, failed->requestId);
        const auto starts = f.gateway.requests();
        // The last request of the successful run has to carry the id from the first attempt, so
        // the gateway sees both as one download.
        QCOMPARE(Json::parse(starts.back().body).value("request_id", ""), failed->requestId.toStdString());
        f.session().logout();
        // The job succeeded just before, so an error is set by hand. Otherwise the retry would be
        // refused as not needed, before the missing session came into play.
        f.job()->error = QStringLiteral("x");
        QCOMPARE(run(f.queue().retryJob(f.job())), QStringLiteral("登录已失效，请重新登录后重试。"));
    }

    // Asking for a running job's record to be removed is ignored without an error; the done job
    // goes.
    void deleteCompletedRecordOnlyForDoneJobs()
    {
        TestEnv env;
        AppContext context;
        DownloadQueue& queue = context.services().downloads;
        auto running = makeJob("a");
        auto done = makeJob("b");
        done->done = true;
        queue.restore({running, done});
        queue.deleteCompletedJobRecord(running);
        queue.deleteCompletedJobRecord(done);
        QCOMPARE(queue.jobs().size(), size_t(1));
        QCOMPARE(queue.jobs().front(), running);
    }

    // What a failed job shows for each failure code. A gateway's netdisk
    // texts are classified by their words; the session, switch and refused
    // address codes are decided where the failure is read, whatever its text.
    void errorTexts_data()
    {
        QTest::addColumn<QString>("caught");
        QTest::addColumn<bool>("gatewayText");  // the code comes from the text's words
        QTest::addColumn<FailureCode>("code");
        QTest::addColumn<QString>("shown");
        const QString linkGone = QStringLiteral("资源链接不可用，请联系管理员重新检测。");
        const QString changed = QStringLiteral("资源文件已变化，请联系管理员重新关联后下载。");
        const QString expired = QStringLiteral("下载地址已过期或被拒绝，请重试；若持续失败，请联系管理员。");
        QTest::newRow("session") << "Bad state: 登录会话已失效，请重新登录。" << false << FailureCode::SessionEnded
                                 << "登录会话已失效，请重新登录后重试。";
        QTest::newRow("switched") << "Bad state: 账户已切换，请重新尝试下载。" << false << FailureCode::AccountSwitched
                                  << "账户已切换，请重新尝试下载。";
        QTest::newRow("share gone") << "Bad state: 网盘分享不可用" << true << FailureCode::ShareUnavailable << linkGone;
        QTest::newRow("code wrong") << "Bad state: 提取码错误" << true << FailureCode::ShareUnavailable << linkGone;
        QTest::newRow("file replaced") << "Bad state: 分享文件已更换" << true << FailureCode::FileChanged << changed;
        QTest::newRow("size changed") << "Bad state: 网盘资源大小已变化" << true << FailureCode::FileChanged << changed;
        QTest::newRow("403") << "Bad state: 下载连续重试 3 次仍失败：HttpException: 资源服务器返回 HTTP 403" << false
                             << FailureCode::AddressRefused << expired;
        QTest::newRow("404") << "HttpException: 资源服务器返回 HTTP 404" << false << FailureCode::AddressRefused
                             << expired;
        // The code wins over whatever the detail's words name.
        QTest::newRow("code wins over the words") << "网盘分享不可用 登录会话已失效" << false
                                                  << FailureCode::SessionEnded << "登录会话已失效，请重新登录后重试。";
        // The longer name has to be replaced before the shorter word it contains. The other way
        // round, its first half would be left standing in front of the replacement.
        QTest::newRow("netdisk words") << "小飞机网盘超时，网盘忙" << true << FailureCode::Other
                                       << "资源服务超时，资源忙";
        QTest::newRow("500 unchanged") << "HttpException: 资源服务器返回 HTTP 500" << true << FailureCode::Other
                                       << "HttpException: 资源服务器返回 HTTP 500";
    }
    void errorTexts()
    {
        QFETCH(QString, caught);
        QFETCH(bool, gatewayText);
        QFETCH(FailureCode, code);
        QFETCH(QString, shown);
        // Rows marked false get their code from where the failure was read, so running their text
        // through the word classifier would test something that does not happen.
        if (gatewayText)
            QCOMPARE(failureCodeOfGatewayText(caught), code);
        QCOMPARE(failureText(DownloadFailure{code, caught}), shown);
    }

    // A transfer the file host refuses three times fails with the refused
    // address's code through the retry wrap; other statuses keep their text.
    void refusedTransferCarriesItsCode_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<FailureCode>("code");
        QTest::addColumn<QString>("shown");  // empty: the error's own text
        const QString expired = QStringLiteral("下载地址已过期或被拒绝，请重试；若持续失败，请联系管理员。");
        QTest::newRow("403") << 403 << FailureCode::AddressRefused << expired;
        QTest::newRow("404") << 404 << FailureCode::AddressRefused << expired;
        QTest::newRow("500") << 500 << FailureCode::Other << "";
    }
    void refusedTransferCarriesItsCode()
    {
        QFETCH(int, status);
        QFETCH(FailureCode, code);
        QFETCH(QString, shown);
        TransferFixture f;
        f.files.serve("/f", patternBytes(100));
        FileFault refused;
        refused.kind = FileFault::Status;
        refused.status = status;
        // One fault for each of the three attempts, so that none of them reaches the file.
        for (int i = 0; i < 3; ++i)
            f.files.pushFault("/f", refused);
        const Outcome outcome = outcomeOf(f.transfer(100));
        // The error is wrapped by the retry text and still names the status. The code has to come
        // through that wrap unchanged, because the shown text is chosen by it.
        QVERIFY2(outcome.error.startsWith(QStringLiteral("Bad state: 下载连续重试 3 次仍失败：")),
                 qPrintable(outcome.error));
        QVERIFY(outcome.error.contains(QStringLiteral("资源服务器返回 HTTP %1").arg(status)));
        QCOMPARE(outcome.code, code);
        QCOMPARE(failureText({outcome.code, outcome.error}), shown.isEmpty() ? outcome.error : shown);
    }

    // Answers from the gateway that cannot start a download. A missing or null error key gives the
    // general text, a body that is not JSON gives the parser's own error, and a list is refused
    // even with status 200.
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
        // The result has a prefix in front of the reason, so the row's text is looked for inside
        // it.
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
    // A 401 has two meanings. If the session is still the one that sent the request, it has ended;
    // if another sign-in has taken over meanwhile, the answer concerns the old account.
    void unauthorisedControlRequest()
    {
        QFETCH(bool, switched);
        QFETCH(QString, shown);
        RoadFixture f;
        Session& session = f.session();
        FakeReply refused(401, "{}");
        // The sign-in below comes after 100 ms and the answer after 300 ms, so the token has
        // changed by the time the refusal is read.
        refused.delayMs = 300;
        f.gateway.on("POST", "/download/manifest", refused);
        if (switched) {
            // Another sign-in lands while the request is on its way.
            QTimer::singleShot(100, &session, [&session] {
                session.begin(QStringLiteral("kestrel_user"), QStringLiteral("tok-2"), std::nullopt, {});
            });
        }
        f.download(RoadFixture::pack("pk-1"));
        QCOMPARE(*f.job()->error, shown);
        // A refusal meant for the old token must leave the new session signed in; without a switch
        // the session's token is cleared.
        QCOMPARE(session.token().has_value(), switched);
    }

    void addressRequestHeaders()
    {
        RoadFixture f;
        f.publish("pk-1", {{"setup.exe", "MZ"}});
        f.download(RoadFixture::pack("pk-1"));
        RecordedRequest url;
        // If no such request was sent, url stays empty and the header checks below fail.
        for (const auto& r : f.gateway.requests())
            if (r.path == "/download-url")
                url = r;
        QCOMPARE(url.header("authorization"), std::string("Bearer tok-1"));
        QCOMPARE(url.header("x-kestrel-platform"), std::string("windows"));
        QCOMPARE(url.header("x-kestrel-version"), std::string("0.10.49"));
        const Json body = Json::parse(url.body);
        // Compares the whole body, so an extra key fails the test just as a missing one does.
        QCOMPARE(body, Json({{"pack_id", "pk-1"}, {"file_index", 0}, {"request_id", ss(f.job()->requestId)}}));
    }

    // Checks that the model turns each change of the queue into the smallest matching signal, with
    // no reset on the way, because a reset would make a view drop its selection and scroll
    // position.
    void modelFollowsTheQueue()
    {
        RoadFixture f;
        JobListModel model(&f.queue());
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

        f.queue().restore({makeJob("a")});
        auto jobs = f.queue().jobs();
        jobs.insert(jobs.begin(), makeJob("b"));
        // The second list is the first with b in front. The model has to see this as one inserted
        // row, which brings the insert signals to 2.
        f.queue().restore(jobs);
        QCOMPARE(inserted.size(), 2);
        QCOMPARE(model.rowCount(), 2);
        QCOMPARE(model.jobAt(0)->pack.id, QStringLiteral("b"));  // newest first

        changed.clear();
        auto a = f.queue().jobs()[1];
        // Job a has moved to row 1 behind b, and the one dataChanged signal has to cover just that
        // row.
        f.queue().jobProgressed(a.get());
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed[0][0].value<QModelIndex>().row(), 1);
        QCOMPARE(changed[0][1].value<QModelIndex>().row(), 1);
        QCOMPARE(reset.size(), 0);

        f.queue().deleteJob(f.queue().jobs()[0]);
        QCOMPARE(removed.size(), 1);
        QCOMPARE(model.rowCount(), 1);
        QCOMPARE(model.data(model.index(0), JobListModel::StateRole).toInt(), int(JobState::Transferring));
        f.queue().toggleJobPause(a);
        QCOMPARE(model.data(model.index(0), JobListModel::StateRole).toInt(), int(JobState::Paused));
        QCOMPARE(reset.size(), 0);
        // Other services' changes leave the rows alone.
        Catalog& catalog = f.services().catalog;
        // Puts the catalog's own contents back, which counts as a change there but means nothing
        // to the queue's rows.
        catalog.replace(catalog.sources(), catalog.packs());
        QCOMPARE(model.rowCount(), 1);
    }

    // A running download reports progress often. These ticks should touch one row each, while the
    // queue's general changed signal stays rare.
    void progressTicksReachOnlyTheirRow()
    {
        RoadFixture f;
        f.publish("pk-1", {{"setup.exe", patternBytes(3 << 20)}});
        f.queue().downloadHooks().chunkBytes = 64 * 1024;
        JobListModel model(&f.queue());
        int resets = 0;
        int wholeNotifies = 0;
        connect(&model, &QAbstractItemModel::modelReset, [&] { ++resets; });
        auto other = makeJob("other");
        // Restored before the changed signal is connected, so it does not add to wholeNotifies.
        // The reset counter is already listening and covers it.
        f.queue().restore({other});
        QList<int> progressRows;
        connect(&model, &QAbstractItemModel::dataChanged,
                [&](const QModelIndex& from, const QModelIndex& to, const QList<int>& roles) {
                    // A tick names the progress role without the state role. Signals for a change
                    // of state, or with an empty role list, are left out of the count.
                    if (roles.contains(JobListModel::ProgressRole) && !roles.contains(JobListModel::StateRole)) {
                        QCOMPARE(from.row(), to.row());
                        progressRows << from.row();
                    }
                });
        connect(&f.queue(), &DownloadQueue::changed, [&] { ++wholeNotifies; });
        // Slows the file down: 3 MiB in pieces of 64 KiB makes 48 pieces, and 15 ms for each comes
        // to about 720 ms. With a notification at most every 250 ms, that leaves room for the two
        // ticks expected below.
        FileFault slow;
        slow.kind = FileFault::Dribble;
        slow.bytes = 64 * 1024;
        slow.delayMs = 15;
        f.files.pushFault("/files/pk-1/0", slow);
        f.download(RoadFixture::pack("pk-1"));
        QVERIFY(progressRows.size() >= 2);
        // The new job goes on top, so its row is 0; a tick on row 1 would belong to the idle job.
        QVERIFY(std::all_of(progressRows.begin(), progressRows.end(), [](int r) { return r == 0; }));
        QCOMPARE(resets, 0);
        // A general notification for every piece would give about 48, far above this bound. The
        // exact number is left open, since it depends on the job's changes of state.
        QVERIFY2(wholeNotifies < 8, qPrintable(QString::number(wholeNotifies)));
    }
};

QTEST_GUILESS_MAIN(QueueTest)
#include "queue_test.moc"

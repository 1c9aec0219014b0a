// The resumable file transfer against a file host that breaks on purpose.
#include "downloads/transfer_attempt.h"
#include "transfer_fixture.h"

using namespace kestrel;
using namespace kestrel::test;

Q_DECLARE_METATYPE(FileFault)

namespace {
const QString kRangeError = QStringLiteral("服务器返回的续传范围不正确，已停止写入以防止文件损坏。");

FileFault fault(FileFault::Kind kind, qint64 bytes = 0, int status = 0, std::string contentRange = {})
{
    FileFault f;
    f.kind = kind;
    f.bytes = bytes;
    f.status = status;
    f.contentRange = std::move(contentRange);
    return f;
}
}  // namespace

class TransferTest : public QObject {
    Q_OBJECT
private slots:
    void contentRangeParsing_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("valid");
        QTest::newRow("plain") << QByteArray("bytes 40-99/100") << true;
        QTest::newRow("star total") << QByteArray("bytes 40-99/*") << false;
        QTest::newRow("two blanks") << QByteArray("bytes  40-99/100") << false;
        QTest::newRow("trailing blank") << QByteArray("bytes 40-99/100 ") << false;
        QTest::newRow("other unit") << QByteArray("items 40-99/100") << false;
        QTest::newRow("beyond 64 bits") << QByteArray("bytes 0-1/99999999999999999999999") << false;
        QTest::newRow("empty") << QByteArray() << false;
    }
    void contentRangeParsing()
    {
        QFETCH(QByteArray, value);
        QFETCH(bool, valid);
        QCOMPARE(parseContentRange(value).has_value(), valid);
    }

    void fileAddresses_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("valid");
        QTest::newRow("http") << "http://127.0.0.1:1/f" << true;
        QTest::newRow("https upper case") << "HTTPS://files.example/f" << true;
        QTest::newRow("ftp") << "ftp://files.example/f" << false;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("relative") << "/files/f" << false;
        QTest::newRow("no host") << "http:///f" << false;
        QTest::newRow("empty") << "" << false;
    }
    void fileAddresses()
    {
        QFETCH(QString, address);
        QFETCH(bool, valid);
        bool accepted = true;
        try {
            checkedFileAddress(address);
        } catch (const StateError&) {
            accepted = false;
        }
        QCOMPARE(accepted, valid);
    }

    void resumesFromThePartialFile()
    {
        TransferFixture f;
        const QByteArray content = patternBytes(100);
        f.files.serve("/f", content);
        writeFile(f.target() + ".downloading", content.left(40));
        const Outcome outcome = outcomeOf(f.transfer(100));
        QCOMPARE(outcome.error, QString());
        QCOMPARE(readAll(f.target()), content);
        QVERIFY(!QFile::exists(f.target() + ".downloading"));
        const auto requests = f.files.requests();
        QCOMPARE(requests.size(), size_t(1));
        QCOMPARE(requests[0].range, std::string("bytes=40-"));
        QCOMPARE(requests[0].status, 206);
        // The host records what it sent once its own thread is done with the answer.
        QTRY_COMPARE(f.files.requests()[0].bodyBytes, qint64(60));
        QVERIFY(f.job->cleanupPaths.isEmpty());
    }

    // One bad answer, then a good one: the bad one writes nothing and the file ends right.
    void badAnswerThenRecovery_data()
    {
        QTest::addColumn<FileFault>("bad");
        QTest::addColumn<QString>("firstError");
        QTest::addColumn<qint64>("expectedSize");  // -1: none given
        QTest::newRow("wrong start") << fault(FileFault::WrongRange, 0, 0, "bytes 0-99/100") << kRangeError
                                     << qint64(100);
        QTest::newRow("wrong total") << fault(FileFault::WrongRange, 0, 0, "bytes 40-119/120") << kRangeError
                                     << qint64(100);
        QTest::newRow("garbage range") << fault(FileFault::WrongRange, 0, 0, "bytes=40-99") << kRangeError
                                       << qint64(100);
        QTest::newRow("end before start")
            << fault(FileFault::WrongRange, 0, 0, "bytes 40-30/100") << kRangeError << qint64(-1);
        QTest::newRow("no content range") << fault(FileFault::OmitContentRange) << kRangeError << qint64(100);
        QTest::newRow("content range twice") << fault(FileFault::RepeatContentRange) << kRangeError << qint64(100);
        QTest::newRow("500") << fault(FileFault::Status, 0, 500) << "资源服务器返回 HTTP 500" << qint64(100);
        QTest::newRow("dropped after 20") << fault(FileFault::DropAfter, 20) << "" << qint64(100);
        QTest::newRow("dropped, no size") << fault(FileFault::DropAfter, 20) << "" << qint64(-1);
    }
    void badAnswerThenRecovery()
    {
        QFETCH(FileFault, bad);
        QFETCH(qint64, expectedSize);
        TransferFixture f;
        const QByteArray content = patternBytes(100);
        f.files.serve("/f", content);
        writeFile(f.target() + ".downloading", content.left(40));
        f.files.pushFault("/f", bad);
        QByteArray partialAfterFirst;
        f.duringPause = [&](int) { partialAfterFirst = readAll(f.target() + ".downloading"); };
        const std::optional<qint64> expected = expectedSize < 0 ? std::nullopt : std::optional<qint64>(expectedSize);
        const Outcome outcome = outcomeOf(f.transfer(expected));
        QCOMPARE(outcome.error, QString());
        QCOMPARE(readAll(f.target()), content);
        QCOMPARE(f.sleeps, QList<int>{1000});
        // What the failed attempt left is a true prefix of the file.
        QVERIFY(content.startsWith(partialAfterFirst));
        if (bad.kind != FileFault::DropAfter && bad.kind != FileFault::LongerBody)
            QCOMPARE(partialAfterFirst, content.left(40));
    }

    void wrongRangeThreeTimesFails()
    {
        TransferFixture f;
        const QByteArray content = patternBytes(100);
        f.files.serve("/f", content);
        writeFile(f.target() + ".downloading", content.left(40));
        for (int i = 0; i < 3; ++i)
            f.files.pushFault("/f", fault(FileFault::WrongRange, 0, 0, "bytes 0-99/100"));
        const Outcome outcome = outcomeOf(f.transfer(100));
        QCOMPARE(outcome.error, QStringLiteral("Bad state: 下载连续重试 3 次仍失败：Bad state: ") + kRangeError);
        QCOMPARE(f.sleeps, (QList<int>{1000, 2000}));
        QCOMPARE(readAll(f.target() + ".downloading"), content.left(40));
        QVERIFY(!QFile::exists(f.target()));
        QCOMPARE(f.files.count("/f"), 3);
    }

    void notFoundThreeTimesMapsToTheAddressText()
    {
        TransferFixture f;
        const Outcome outcome = outcomeOf(f.transfer(100, "/missing"));
        QVERIFY(outcome.error.contains(QStringLiteral("资源服务器返回 HTTP 404")));
        QCOMPARE(outcome.code, FailureCode::AddressRefused);
        QCOMPARE(failureText({outcome.code, outcome.error}),
                 QStringLiteral("下载地址已过期或被拒绝，请重试；若持续失败，请联系管理员。"));
        QCOMPARE(f.files.count("/missing"), 3);
    }

    void ignoredRangeRewritesTheWholeFile()
    {
        TransferFixture f;
        const QByteArray content = patternBytes(100);
        f.files.serve("/f", content);
        writeFile(f.target() + ".downloading", QByteArray(40, 'Z'));  // not even a prefix
        f.files.pushFault("/f", fault(FileFault::IgnoreRange));
        const Outcome outcome = outcomeOf(f.transfer(100));
        QCOMPARE(outcome.error, QString());
        QCOMPARE(readAll(f.target()), content);
        QCOMPARE(f.files.requests()[0].status, 200);
    }

    void lengthsTheServerDoesNotGive_data()
    {
        QTest::addColumn<FileFault>("answer");
        QTest::newRow("no content length") << fault(FileFault::NoLength);
        QTest::newRow("content length not a number") << fault(FileFault::BadLength);
    }
    void lengthsTheServerDoesNotGive()
    {
        QFETCH(FileFault, answer);
        TransferFixture f;
        const QByteArray content = patternBytes(777);
        f.files.serve("/f", content);
        f.files.pushFault("/f", answer);
        const Outcome outcome = outcomeOf(f.transfer(std::nullopt));
        QCOMPARE(outcome.error, QString());
        QCOMPARE(readAll(f.target()), content);
        QCOMPARE(f.job->currentBytes, qint64(0));  // no size: no progress recorded
    }

    void shortFileFailsWithTheSizes()
    {
        TransferFixture f;
        f.files.serve("/f", patternBytes(90));
        for (int i = 0; i < 3; ++i)
            f.files.pushFault("/f", fault(FileFault::IgnoreRange));
        const Outcome outcome = outcomeOf(f.transfer(100));
        QVERIFY2(outcome.error.endsWith(QStringLiteral("下载文件不完整：file.bin，预计 100 字节，实际 90 字节。")),
                 qPrintable(outcome.error));
        QVERIFY(!QFile::exists(f.target()));
        QCOMPARE(readAll(f.target() + ".downloading").size(), 90);  // kept: a true prefix
    }

    // The host's file is shorter than the manifest says: the first attempt
    // ends short, the next ones ask for a range at the partial's end and get
    // 416, which is the same short file and says so.
    void fileShorterThanPromisedSaysIncompleteNotHttp416()
    {
        TransferFixture f;
        f.files.serve("/f", patternBytes(90));
        const Outcome outcome = outcomeOf(f.transfer(100));
        QVERIFY2(outcome.error.endsWith(QStringLiteral("下载文件不完整：file.bin，预计 100 字节，实际 90 字节。")),
                 qPrintable(outcome.error));
        QVERIFY2(!outcome.error.contains(QStringLiteral("416")), qPrintable(outcome.error));
        const auto requests = f.files.requests();
        QVERIFY(requests.size() >= 2);
        QCOMPARE(requests.back().range, std::string("bytes=90-"));
        QCOMPARE(requests.back().status, 416);
        QCOMPARE(readAll(f.target() + ".downloading"), patternBytes(90));  // a true prefix, kept
        QVERIFY(!QFile::exists(f.target()));
    }

    // Connections that end after more of the file is on disk, or while the
    // job is paused, do not use up the file's three attempts.
    void endingsThatAreNotFailures_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("endings");
        QTest::newRow("dropped after progress, six times") << "progress" << 6;
        // Paused before the answer's head; the idle connection is given up
        // while paused (by the stall limit here: a host that closes it makes
        // the network library resend the request by itself at times).
        QTest::newRow("connection ends while paused, three times") << "paused" << 3;
    }
    void endingsThatAreNotFailures()
    {
        QFETCH(QString, how);
        QFETCH(int, endings);
        TransferFixture f;
        const QByteArray content = patternBytes(1000);
        f.files.serve("/f", content);
        f.queue().downloadHooks().stallTimeoutMs = 1000;
        for (int i = 0; i < endings; ++i) {
            FileFault fault;
            if (how == "progress") {
                fault.kind = FileFault::DropAfter;
                fault.bytes = 100;
            } else {
                fault.kind = FileFault::StallBeforeHead;
                fault.delayMs = 10'000;
            }
            f.files.pushFault("/f", fault);
        }
        auto task = f.transfer(content.size());
        if (how == "paused") {
            for (int round = 1; round <= endings; ++round) {
                QTRY_COMPARE(f.files.count("/f"), round);
                f.job->pause();
                QTRY_COMPARE_WITH_TIMEOUT(f.sleeps.size(), qsizetype(round), 10000);  // ended while paused
                QTest::qWait(50);
                QCOMPARE(f.files.count("/f"), round);  // no new attempt while paused
                f.job->resume();
            }
        }
        const Outcome outcome = outcomeOf(std::move(task));
        QCOMPARE(outcome.error, QString());
        QCOMPARE(readAll(f.target()), content);
        if (how == "paused") {
            QCOMPARE(f.files.count("/f"), endings + 1);
        } else {
            // The network library resends a request by itself when the host
            // closes before it read the answer, so not every ending reaches
            // the job; three that do would use up all attempts if they counted.
            QVERIFY2(f.sleeps.size() >= 3, qPrintable(QString::number(f.sleeps.size())));
        }
        f.files.releaseStalls();
    }

    // More bytes than the manifest's size: none of it is kept, nothing lands.
    void fileLargerThanPromised_data()
    {
        QTest::addColumn<FileFault>("answer");
        QTest::newRow("larger content length") << fault(FileFault::None);
        QTest::newRow("no length, longer body") << fault(FileFault::NoLength);
    }
    void fileLargerThanPromised()
    {
        QFETCH(FileFault, answer);
        TransferFixture f;
        f.files.serve("/f", patternBytes(120));
        for (int i = 0; i < 3; ++i)
            f.files.pushFault("/f", answer);
        const Outcome outcome = outcomeOf(f.transfer(100));
        QVERIFY2(outcome.error.contains(QStringLiteral("预计 100 字节，实际 120 字节")), qPrintable(outcome.error));
        QVERIFY(!QFile::exists(f.target()));
        QVERIFY(!QFile::exists(f.target() + ".downloading"));
    }

    void partialLongerThanExpectedStartsOver()
    {
        TransferFixture f;
        const QByteArray content = patternBytes(100);
        f.files.serve("/f", content);
        writeFile(f.target() + ".downloading", patternBytes(150, 3));
        QCOMPARE(outcomeOf(f.transfer(100)).error, QString());
        QCOMPARE(readAll(f.target()), content);
        QCOMPARE(f.files.requests()[0].range, std::string());
    }

    void completePartialNeedsNoRequest()
    {
        TransferFixture f;
        const QByteArray content = patternBytes(100);
        writeFile(f.target() + ".downloading", content);
        QCOMPARE(outcomeOf(f.transfer(100, "/f", sha256Hex(content))).error, QString());
        QCOMPARE(readAll(f.target()), content);
        QCOMPARE(f.files.count("/f"), 0);
    }

    void existingTargetReplacedOnlyWhenComplete()
    {
        TransferFixture f;
        const QByteArray content = patternBytes(100);
        f.files.serve("/f", content);
        writeFile(f.target(), "old file from an earlier run");
        f.files.pushFault("/f", fault(FileFault::DropAfter, 30));
        QByteArray targetDuringPause;
        f.duringPause = [&](int) { targetDuringPause = readAll(f.target()); };
        QCOMPARE(outcomeOf(f.transfer(100)).error, QString());
        QCOMPARE(targetDuringPause, QByteArray("old file from an earlier run"));
        QCOMPARE(readAll(f.target()), content);
    }

    void stalledConnectionFailsAndTheNextResumes()
    {
        TransferFixture f;
        const QByteArray content = patternBytes(100);
        f.files.serve("/f", content);
        FileFault stall = fault(FileFault::Stall, 30);
        f.files.pushFault("/f", stall);
        QString firstFailure;
        const Outcome outcome = outcomeOf(f.transfer(100));
        QCOMPARE(outcome.error, QString());
        QCOMPARE(readAll(f.target()), content);
        const auto requests = f.files.requests();
        QCOMPARE(requests.size(), size_t(2));
        QCOMPARE(requests[1].range, std::string("bytes=30-"));
        f.files.releaseStalls();
    }

    void stallBeforeTheHeadFailsTheAttempt()
    {
        TransferFixture f;
        f.files.serve("/f", patternBytes(100));
        for (int i = 0; i < 3; ++i)
            f.files.pushFault("/f", fault(FileFault::StallBeforeHead));
        const Outcome outcome = outcomeOf(f.transfer(100));
        QVERIFY2(outcome.error.contains(QStringLiteral("秒未收到数据")), qPrintable(outcome.error));
        f.files.releaseStalls();
    }

    void digestChecked_data()
    {
        QTest::addColumn<bool>("rightDigest");
        QTest::addColumn<bool>("dropFirst");
        QTest::addColumn<bool>("partialFromEarlierRun");
        QTest::newRow("right") << true << false << false;
        QTest::newRow("right, resumed after a drop") << true << true << false;
        QTest::newRow("right, resumed from disk") << true << false << true;
        QTest::newRow("wrong") << false << false << false;
    }
    void digestChecked()
    {
        QFETCH(bool, rightDigest);
        QFETCH(bool, dropFirst);
        QFETCH(bool, partialFromEarlierRun);
        TransferFixture f;
        const QByteArray content = patternBytes(300000);
        f.files.serve("/f", content);
        if (dropFirst)
            f.files.pushFault("/f", fault(FileFault::DropAfter, 100000));
        if (partialFromEarlierRun)
            writeFile(f.target() + ".downloading", content.left(123457));
        const QByteArray digest = rightDigest ? sha256Hex(content).toUpper() : sha256Hex("something else");
        const Outcome outcome = outcomeOf(f.transfer(content.size(), "/f", digest));
        if (rightDigest) {
            QCOMPARE(outcome.error, QString());
            QCOMPARE(readAll(f.target()), content);
        } else {
            QVERIFY(outcome.error.contains(QStringLiteral("SHA-256")));
            QVERIFY(!QFile::exists(f.target()));
            QVERIFY(!QFile::exists(f.target() + ".downloading"));
            QCOMPARE(f.files.count("/f"), 3);
        }
    }

    void badAddressFailsEachAttempt()
    {
        TransferFixture f;
        auto provider = []() -> QCoro::Task<QString> { co_return QStringLiteral("ftp://127.0.0.1/f"); };
        const Outcome outcome = outcomeOf(f.jobRun->downloadResourceFile(100, f.target(), provider));
        QVERIFY(outcome.error.contains(QStringLiteral("下载地址无效：ftp://127.0.0.1/f")));
    }

    void pauseHoldsTheConnectionAndStopsReading()
    {
        TransferFixture f;
        f.queue().downloadHooks().readBufferBytes = 64 * 1024;
        f.queue().downloadHooks().chunkBytes = 16 * 1024;
        f.queue().downloadHooks().stallTimeoutMs = 200;
        const QByteArray content = patternBytes(64 << 20);
        f.files.serve("/f", content);
        FileFault slow = fault(FileFault::Dribble, 256 * 1024);
        slow.delayMs = 2;
        f.files.pushFault("/f", slow);
        f.job->totalBytes = content.size();
        auto task = f.transfer(content.size());
        QTRY_VERIFY(QFileInfo(f.target() + ".downloading").size() > 0);
        f.job->pause();
        QTest::qWait(50);
        const qint64 heldAt = QFileInfo(f.target() + ".downloading").size();
        // Paused far longer than the stall limit: nothing is written, nothing is
        // dropped, and once the socket buffers are full the server is held too.
        QTest::qWait(600);
        const qint64 sentWhilePaused = f.files.bodyBytesSent();
        QTest::qWait(300);
        QCOMPARE(f.files.bodyBytesSent(), sentWhilePaused);
        QVERIFY(sentWhilePaused < content.size());
        QCOMPARE(QFileInfo(f.target() + ".downloading").size(), heldAt);
        f.job->resume();
        QCOMPARE(outcomeOf(std::move(task)).error, QString());
        QCOMPARE(readAll(f.target()), content);
        QCOMPARE(f.files.count("/f"), 1);
    }

    // Deleting the job at each waiting point: it stops at once, with nothing left on disk.
    void deletedMidway_data()
    {
        QTest::addColumn<QString>("when");
        QTest::newRow("transferring") << "transferring";
        QTest::newRow("paused") << "paused";
        QTest::newRow("waiting for the head") << "head";
    }
    void deletedMidway()
    {
        QFETCH(QString, when);
        TransferFixture f;
        const QByteArray content = patternBytes(4 << 20);
        f.files.serve("/f", content);
        FileFault slow = fault(when == "head" ? FileFault::StallBeforeHead : FileFault::Dribble, 32 * 1024);
        slow.delayMs = when == "head" ? 0 : 10;
        f.files.pushFault("/f", slow);
        f.queue().downloadHooks().stallTimeoutMs = 60'000;
        auto task = f.transfer(content.size());
        if (when == "head") {
            QTRY_COMPARE(f.files.count("/f"), 1);
        } else {
            QTRY_VERIFY(QFileInfo(f.target() + ".downloading").size() > 0);
        }
        if (when == "paused") {
            f.job->pause();
            QTest::qWait(50);
        }
        f.queue().deleteJob(f.job);
        const Outcome outcome = outcomeOf(std::move(task));
        QVERIFY(outcome.cancelled);
        QVERIFY(!QFile::exists(f.target() + ".downloading"));
        QVERIFY(!QFile::exists(f.target()));
        QCOMPARE(f.files.count("/f"), 1);
        QVERIFY(f.queue().jobs().empty());
        f.files.releaseStalls();
    }

    void deletedDuringThePauseBetweenAttempts()
    {
        TransferFixture f;
        f.files.serve("/f", patternBytes(100));
        f.files.pushFault("/f", fault(FileFault::Status, 0, 404));
        f.files.pushFault("/f", fault(FileFault::Status, 0, 404));
        f.duringPause = [&](int ms) {
            if (ms == 2000)
                f.queue().deleteJob(f.job);
        };
        const Outcome outcome = outcomeOf(f.transfer(100));
        QVERIFY(outcome.cancelled);
        QCOMPARE(f.sleeps, (QList<int>{1000, 2000}));
        QCOMPARE(f.files.count("/f"), 2);
    }

    void realPauseBetweenAttemptsEndsEarlyOnDelete()
    {
        TransferFixture f;
        f.queue().downloadHooks().sleep = sleepUnlessCancelled;
        f.files.pushFault("/f", fault(FileFault::Status, 0, 500));
        auto task = f.transfer(100);
        QTRY_COMPARE(f.files.count("/f"), 1);
        QTest::qWait(20);
        QElapsedTimer timer;
        timer.start();
        f.queue().deleteJob(f.job);
        QVERIFY(outcomeOf(std::move(task)).cancelled);
        QVERIFY(timer.elapsed() < 900);
    }

    void servicesDestroyedMidTransfer()
    {
        TransferFixture f;
        const QByteArray content = patternBytes(2 << 20);
        f.files.serve("/f", content);
        FileFault slow = fault(FileFault::Dribble, 32 * 1024);
        slow.delayMs = 10;
        f.files.pushFault("/f", slow);
        auto task = f.transfer(content.size());
        QTRY_VERIFY(QFileInfo(f.target() + ".downloading").size() > 0);
        f.context.reset();
        QVERIFY(outcomeOf(std::move(task)).cancelled);
    }
};

QTEST_GUILESS_MAIN(TransferTest)
#include "transfer_test.moc"

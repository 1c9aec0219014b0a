/*
 * Keeps the flags and figures of one job and tells listeners when they change. A transfer calls
 * beginTransfer once and then recordTransfer as bytes arrive; a paused step sleeps in
 * waitUntilResumed on a Waker that resume or endPause wakes. Nothing here takes a lock, so calls
 * for one job must not overlap across threads.
 */
#include "downloads/job.h"

#include <QElapsedTimer>
#include <algorithm>

namespace kestrel {

namespace {
qint64 monotonicMs()
{
    static QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return timer.elapsed();
}
}  // namespace

Job::Job(Pack p, QString id, std::optional<QString> target)
    : pack(std::move(p)), requestId(std::move(id)), targetPath(std::move(target)), clock(monotonicMs)
{}

qint64 Job::stopwatch() const
{
    return clock() - m_stopwatchStart;
}

// Bytes already on disk become the baseline, so a transfer continued from a partial file does not
// count them as speed.
void Job::beginTransfer(qint64 startBytes)
{
    currentBytes = startBytes;
    speed = 0;
    lastNotifyAt = 0;
    lastSampleAt = 0;
    lastSampleBytes = startBytes;
    m_stopwatchStart = clock();
}

bool Job::recordTransfer(qint64 bytes)
{
    const qint64 now = stopwatch();
    currentBytes = bytes;
    if (totalBytes > 0)
        progress = std::clamp(double(bytes) / double(totalBytes), 0.0, 1.0);
    // The 500 ms minimum also keeps the divisor above zero. A first rate is taken as it is, later
    // ones are blended: speed 1000 and 1000 bytes in 500 ms (rate 2000) give 600 + 800 = 1400.
    if (now - lastSampleAt >= 500) {
        const qint64 delta = std::clamp(bytes - lastSampleBytes, qint64(0), std::max<qint64>(bytes, 0));
        const double rate = double(delta) * 1000.0 / double(now - lastSampleAt);
        speed = speed != 0 ? 0.6 * speed + 0.4 * rate : rate;
        lastSampleAt = now;
        lastSampleBytes = bytes;
    }
    // True asks the caller to refresh the display, at most once per 250 ms; the last bytes of a
    // file may well return false.
    if (now - lastNotifyAt < 250)
        return false;
    lastNotifyAt = now;
    return true;
}

void Job::pause()
{
    if (!active() || extracting || paused)
        return;
    paused = true;
    speed = 0;
    if (!resumeSignal)
        resumeSignal = std::make_shared<Waker>();
}

void Job::resume()
{
    if (!paused)
        return;
    paused = false;
    // Restarts the stopwatch, or the paused time would drag down the next speed sample.
    beginTransfer(currentBytes);
    if (auto signal = std::exchange(resumeSignal, nullptr))
        signal->wake();
}

void Job::planFiles(qint64 total)
{
    totalBytes = total;
}

void Job::setStep(bool copyingFromCache, const QString& stepNote)
{
    copying = copyingFromCache;
    note = stepNote;
    announce();
}

void Job::fileObtained(qint64 bytes)
{
    // Expects the size of this file alone: files of 30 and 20 bytes bring both counters to 50.
    finishedBytes += bytes;
    currentBytes = finishedBytes;
    announceProgress();
}

// A pause that came during the last read has nothing left to hold.
void Job::endPause()
{
    if (!paused)
        return;
    paused = false;
    if (auto signal = std::exchange(resumeSignal, nullptr))
        signal->wake();
}

void Job::beginExtraction()
{
    // 7-Zip cannot be paused: the card says the job is unpacking.
    endPause();
    note.clear();
    progress = 1;
    extracting = true;
    extractStatus = QStringLiteral("正在自动解压资源…");
    announce();
}

void Job::finish(std::shared_ptr<DownloadedItem> item)
{
    endPause();
    note.clear();
    progress = 1;
    if (extracting) {
        extracting = false;
        extractStatus = QStringLiteral("解压完成");
    }
    // Item and flag are set before announce(), so a listener that sees the job done also finds its
    // item.
    savedItem = std::move(item);
    done = true;
    announce();
}

void Job::fail(const DownloadFailure& failure)
{
    error = failureText(failure);
    failureCode = failure.code;
    paused = false;
    extracting = false;
    announce();
}

QCoro::Task<void> Job::waitUntilResumed()
{
    // Checked again after each wake, since the job may have been paused anew or cancelled
    // meanwhile.
    while (paused && !cancelled) {
        if (!resumeSignal)
            resumeSignal = std::make_shared<Waker>();
        // The frame keeps the signal alive even after resume() drops it.
        const std::shared_ptr<Waker> signal = resumeSignal;
        co_await *signal;
    }
    if (cancelled)
        throw DownloadCancelled();
}

void Job::addCleanupPath(const QString& path)
{
    if (!cleanupPaths.contains(path))
        cleanupPaths << path;
}

void Job::removeCleanupPath(const QString& path)
{
    cleanupPaths.removeAll(path);
}

OpenFileHold::OpenFileHold(std::shared_ptr<Job> job) : m_job(std::move(job))
{
    ++m_job->openFiles;
}

OpenFileHold::~OpenFileHold()
{
    // Holds can overlap: of two, the first to end leaves the count at 1 and stays silent, the
    // second reports.
    if (--m_job->openFiles == 0 && m_job->cleanupDeferred)
        emit m_job->events().filesReleased();
}

// The order of the tests decides when several flags are set: a cancelled job with an error is
// Cancelled.
JobState jobState(const Job& job)
{
    if (job.cancelled)
        return JobState::Cancelled;
    if (job.done)
        return JobState::Done;
    if (job.error)
        return JobState::Failed;
    if (job.extracting)
        return JobState::Extracting;
    if (job.paused)
        return JobState::Paused;
    return JobState::Transferring;
}

}  // namespace kestrel

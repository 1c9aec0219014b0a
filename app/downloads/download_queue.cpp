/*
 * Decides whether a pack may be downloaded, holds the jobs newest first and takes each one to the
 * message shown at its end. enqueue() checks, lists the job and starts run(), which leaves the
 * work to DownloadRun and turns its exceptions into text. Deleting sets a flag on the shared job
 * and signals it; the run stops at its next check, so a job can outlive its place in the list. The
 * history's path claims decide whose files may be removed. They are released on success, on
 * deletion and with the queue, but kept on failure so that a retry can take them over.
 */
#include "downloads/download_queue.h"
#include "account/entitlement.h"
#include "account/session.h"
#include "downloads/download_history.h"
#include "downloads/download_run.h"
#include "downloads/job.h"
#include "downloads/local_paths.h"
#include "model/errors.h"

#include <QFileInfo>
#include <QPointer>
#include <algorithm>

namespace kestrel {

namespace {
const char* const kDeletedMessage = "已删除下载任务和未完成缓存。";

// Gives a refused start the same kind of outcome as a running job, so callers can await either
// without a special case.
QCoro::Task<QString> refused(QString text)
{
    co_return text;
}
}  // namespace

QString refusalText(QueueRefusal refusal)
{
    switch (refusal) {
    case QueueRefusal::SignedOut: return QStringLiteral("请先登录后下载。");
    case QueueRefusal::Unpublished: return QStringLiteral("资源已下架。");
    case QueueRefusal::NotPermitted: return QStringLiteral("尚未获得此资源的下载权益。");
    case QueueRefusal::TooManyActive: return QStringLiteral("同时最多下载 2 个资源。");
    case QueueRefusal::AlreadyQueued: return QStringLiteral("该资源已在下载队列中，请等待完成或删除该任务后再下载。");
    case QueueRefusal::TooManyUnfinished: return QStringLiteral("同时最多下载 2 个资源，请稍后再试。");
    }
    return {};
}

DownloadQueue::DownloadQueue(Session& session, const Catalog& catalog, DownloadHistory& history, const Clock& clock,
                             QObject* parent)
    : QObject(parent), m_session(session), m_catalog(catalog), m_history(history), m_clock(clock)
{}

DownloadQueue::~DownloadQueue()
{
    // Runs still in flight find the queue gone at their next step; their
    // connections close now.
    for (const auto& job : m_jobs) {
        job->cancelled = true;
        emit job->events().cancelRequested();
        m_history.claims().release(job.get());
    }
}

void DownloadQueue::jobChanged(Job*)
{
    emit changed();
}

void DownloadQueue::track(const std::shared_ptr<Job>& job)
{
    // The lambdas hold a raw pointer, since a shared one in a connection on the job's own events
    // could keep the job alive by itself.
    Job* raw = job.get();
    connect(&job->events(), &JobEvents::changed, this, [this, raw] { jobChanged(raw); });
    connect(&job->events(), &JobEvents::progressed, this, [this, raw] { jobProgressed(raw); });
}

void DownloadQueue::jobProgressed(Job* job)
{
    emit jobProgress(job);
}

std::optional<QueueRefusal> DownloadQueue::refusalFor(const Pack& pack, bool countUnfinished) const
{
    if (!m_session.signedIn())
        return QueueRefusal::SignedOut;
    // This branch serves the check before a folder is chosen and counts every job that is not
    // done: one failed and one running job make 2 and are refused. The checks below, used by
    // enqueue() and retry(), count only active jobs and also look at publication and duplicates.
    if (countUnfinished) {
        if (!permitted(m_session, m_catalog, pack))
            return QueueRefusal::NotPermitted;
        const auto unfinished = std::count_if(m_jobs.begin(), m_jobs.end(), [](const auto& j) { return !j->done; });
        if (unfinished >= kMaxUnfinishedJobs)
            return QueueRefusal::TooManyUnfinished;
        return std::nullopt;
    }
    if (!pack.published)
        return QueueRefusal::Unpublished;
    if (!permitted(m_session, m_catalog, pack))
        return QueueRefusal::NotPermitted;
    const auto active = std::count_if(m_jobs.begin(), m_jobs.end(), [](const auto& j) { return j->active(); });
    if (active >= kMaxActiveJobs)
        return QueueRefusal::TooManyActive;
    // Two jobs of one pack would write the same partial and cache files.
    if (std::any_of(m_jobs.begin(), m_jobs.end(), [&](const auto& j) { return j->active() && j->pack.id == pack.id; }))
        return QueueRefusal::AlreadyQueued;
    return std::nullopt;
}

DownloadQueue::Started DownloadQueue::enqueue(Pack pack, std::optional<QString> targetPath,
                                              std::optional<QString> retryRequestId)
{
    if (const auto refusal = refusalFor(pack, false))
        return {nullptr, refused(refusalText(*refusal)), refusal};
    // Built before the pack is moved into the job. The time is written in base 36: pack "p7" at
    // 1000 ms gives DL-p7-rs, as 27 * 36 + 28 is 1000. A retry keeps its earlier id instead.
    const QString requestId = retryRequestId.value_or(
        QStringLiteral("DL-%1-%2").arg(pack.id, QString::number(m_clock.now().toMSecsSinceEpoch(), 36)));
    auto job = std::make_shared<Job>(std::move(pack), requestId, std::move(targetPath));
    m_jobs.insert(m_jobs.begin(), job);
    track(job);
    emit changed();
    // A QCoro task runs at once up to its first suspension, so the job has to be listed and
    // tracked before run() is called.
    return {job, run(job)};
}

QCoro::Task<QString> DownloadQueue::download(Pack pack, std::optional<QString> targetPath,
                                             std::optional<QString> retryRequestId)
{
    Started started = enqueue(std::move(pack), std::move(targetPath), std::move(retryRequestId));
    co_return co_await std::move(started.outcome);
}

QCoro::Task<QString> DownloadQueue::run(std::shared_ptr<Job> job)
{
    // The queue may be destroyed while the run is suspended. After the co_await no member may be
    // touched until this pointer has been checked.
    QPointer<DownloadQueue> self(this);
    std::exception_ptr failure;
    QString result;
    bool cancelled = false;
    try {
        const QString target = job->targetPath ? *job->targetPath : exportRoot();
        DownloadRun road(*this, job);
        result = co_await road.run(target);
    } catch (const DownloadCancelled&) {
        cancelled = true;
    } catch (...) {
        failure = std::current_exception();
    }
    // The queue went away with the application: nobody is left to tell.
    if (!self)
        co_return QString::fromUtf8(kDeletedMessage);
    // The flag counts as much as the exception: a deletion may surface as an aborted request or
    // another error, and must not be reported as a failed download.
    if (cancelled || job->cancelled) {
        // A job deleted while 7-Zip ran leaves no record claiming a running extraction.
        m_history.markExtractionFailed(job->pack.id);
        co_return QString::fromUtf8(kDeletedMessage);
    }
    if (!failure) {
        // The record owns the files now.
        m_history.claims().release(job.get());
        co_return result;
    }

    const DownloadFailure reason = downloadFailureOf(failure);
    // Only a run that had reached unpacking has an "extracting" record, so the result also tells
    // which of the two messages fits.
    const bool extractionFailed = m_history.markExtractionFailed(job->pack.id);
    job->fail(reason);
    if (extractionFailed)
        co_return QStringLiteral("分卷下载完整，但解压失败：") + reason.detail;
    co_return QStringLiteral("资源下载失败：") + *job->error;
}

void DownloadQueue::toggleJobPause(const std::shared_ptr<Job>& job)
{
    // extractArchive() is not given the job, so a pause set during unpacking would have no effect
    // on it.
    if (!job->active() || job->extracting)
        return;
    if (job->paused)
        job->resume();
    else
        job->pause();
    emit changed();
}

DownloadQueue::Started DownloadQueue::retry(std::shared_ptr<Job> job)
{
    if (!job->error)
        return {nullptr, refused(QStringLiteral("该下载任务当前不需要重试。"))};
    if (!m_session.signedIn())
        return {nullptr, refused(QStringLiteral("登录已失效，请重新登录后重试。"))};
    // A refused retry keeps the failed job and its files (another download of
    // the pack may be writing them).
    if (const auto refusal = refusalFor(job->pack, false))
        return {nullptr, refused(refusalText(*refusal)), refusal};
    // Files the failed job put in place stay this pack's for the new one.
    const QStringList owned = m_history.claims().pathsOf(job.get());
    // deleteJob() releases the claims, which is why they were read first. It also takes the job
    // off the list; the by-value parameter keeps it alive for the enqueue() below.
    deleteJob(job);
    Started started = enqueue(job->pack, job->targetPath, job->requestId);
    if (started.job)
        for (const QString& path : owned)
            m_history.claims().claim(started.job, path);
    return started;
}

QCoro::Task<QString> DownloadQueue::retryJob(std::shared_ptr<Job> job)
{
    Started started = retry(std::move(job));
    co_return co_await std::move(started.outcome);
}

bool DownloadQueue::removeUnclaimed(const QStringList& paths, const Job* job)
{
    QStringList removable;
    for (const QString& path : paths)
        if (!m_history.claims().runningHolder(path, job))
            removable << path;
    removePaths(removable);
    for (const QString& path : removable)
        m_history.claims().forget(path);
    // True when something was held back: of three paths with one held by another running job, two
    // are removable and 2 != 3.
    return removable.size() != paths.size();
}

DownloadQueue::Deletion DownloadQueue::deleteJob(const std::shared_ptr<Job>& job)
{
    // Set before resume(), so that a paused run wakes to find itself cancelled instead of going on
    // with the next file.
    job->cancelled = true;
    job->resume();
    // Aborts the run's open requests, control calls and transfers alike.
    emit job->events().cancelRequested();
    m_jobs.erase(std::remove(m_jobs.begin(), m_jobs.end(), job), m_jobs.end());
    m_history.claims().release(job.get());
    bool kept = false;
    if (job->openFiles > 0) {
        // A step still holds a file open: it removes nothing under it; the
        // files go once that step has reached its checkpoint and closed them.
        job->cleanupDeferred = true;
        // The handler looks up the cleanup paths and claims when the files are released, not now,
        // so it takes in what changed meanwhile. It fires once.
        Job* raw = job.get();
        QPointer<DownloadQueue> self(this);
        connect(
            &job->events(), &JobEvents::filesReleased, this,
            [self, raw] {
                if (self)
                    self->removeUnclaimed(raw->cleanupPaths, raw);
            },
            Qt::SingleShotConnection);
        // Nothing has been removed yet, so the answer is worked out from the claims as they stand
        // now.
        kept = std::any_of(job->cleanupPaths.begin(), job->cleanupPaths.end(),
                           [&](const QString& path) { return m_history.claims().runningHolder(path, raw) != nullptr; });
    } else {
        kept = removeUnclaimed(job->cleanupPaths, job.get());
    }
    emit changed();
    return kept ? Deletion::FilesKept : Deletion::Removed;
}

void DownloadQueue::deleteCompletedJobRecord(const std::shared_ptr<Job>& job)
{
    // Takes only a finished job off the list; its files and history record stay, unlike in
    // deleteJob().
    if (!job->done)
        return;
    m_jobs.erase(std::remove(m_jobs.begin(), m_jobs.end(), job), m_jobs.end());
    emit changed();
}

void DownloadQueue::restore(std::vector<std::shared_ptr<Job>> jobs)
{
    // A job already in the list has its connections; tracking it again would announce each of its
    // changes twice.
    for (const auto& job : jobs)
        if (std::find(m_jobs.begin(), m_jobs.end(), job) == m_jobs.end())
            track(job);
    m_jobs = std::move(jobs);
    emit changed();
}

void DownloadQueue::openCompletedJob(const std::shared_ptr<Job>& job)
{
    if (!job->done)
        throw StateError(QStringLiteral("资源尚未完成下载和保存。"));
    // The item the run itself stored comes first; a done job without one falls back to the
    // history.
    std::shared_ptr<DownloadedItem> item = job->savedItem ? job->savedItem : m_history.completedLocalItemFor(job->pack);
    if (!item)
        throw StateError(QStringLiteral("文件已被移除或尚未成功保存，请在已下载资源中检查。"));
    if (item->extractionPending())
        throw StateError(QStringLiteral("资源尚未完成解压和保存。"));
    // QFileInfo cannot look up a folder known by its URI, so a non-empty URI is accepted without a
    // disk check.
    if ((item->androidFolderUri && !item->androidFolderUri->isEmpty()) || QFileInfo::exists(item->exportPath)) {
        m_history.openDownloaded(item);
        return;
    }
    throw StateError(QStringLiteral("文件已被移除，请在已下载资源中检查。"));
}

}  // namespace kestrel

// The download queue: starting a job and running it to its end, pausing,
// retrying and deleting jobs.
#include "core/errors.h"
#include "core/store.h"
#include "downloads/downloaded_item.h"
#include "downloads/job.h"
#include "downloads/local_paths.h"

#include <QPointer>
#include <algorithm>

namespace kestrel {

namespace {
const char* const kDeletedMessage = "已删除下载任务和未完成缓存。";
constexpr int kMaxActiveJobs = 2;

// An interrupted extraction leaves its record "extracting"; it becomes "failed".
bool markExtractionFailed(Store& store, const QString& packId)
{
    auto& items = store.downloadedItems;
    auto it = std::find_if(items.begin(), items.end(), [&](const auto& item) {
        return item->pack.id == packId && item->extractionState == QLatin1String("extracting");
    });
    if (it == items.end())
        return false;
    auto failed = std::make_shared<DownloadedItem>();
    failed->pack = (*it)->pack;
    failed->exportPath = (*it)->exportPath;
    failed->cachePath = (*it)->cachePath;
    failed->androidTreeUri = (*it)->androidTreeUri;
    failed->files = (*it)->files;
    failed->extractionState = QStringLiteral("failed");
    *it = std::move(failed);
    try {
        store._saveDownloadedItems();
    } catch (...) {
        // The job fails either way; the next save writes the record.
    }
    store.notify(StoreAspect::DownloadHistory);
    return true;
}
}  // namespace

QCoro::Task<QString> Store::download(Pack pack, std::optional<QString> targetPath,
                                     std::optional<QString> retryRequestId)
{
    if (!signedIn())
        co_return QStringLiteral("请先登录后下载。");
    if (!pack.published)
        co_return QStringLiteral("资源已下架。");
    if (!permitted(pack))
        co_return QStringLiteral("尚未获得此资源的下载权益。");
    const auto activeCount = std::count_if(jobs.begin(), jobs.end(), [](const auto& j) { return j->active(); });
    if (activeCount >= kMaxActiveJobs)
        co_return QStringLiteral("同时最多下载 2 个资源。");
    // Two jobs of one pack would write the same partial and cache files.
    if (std::any_of(jobs.begin(), jobs.end(), [&](const auto& j) { return j->active() && j->pack.id == pack.id; }))
        co_return QStringLiteral("该资源已在下载队列中，请等待完成或删除该任务后再下载。");

    const QString requestId = retryRequestId.value_or(
        QStringLiteral("DL-%1-%2").arg(pack.id, QString::number(now().toMSecsSinceEpoch(), 36)));
    auto job = std::make_shared<Job>(pack, requestId, targetPath);
    jobs.insert(jobs.begin(), job);
    notify(StoreAspect::Downloads);

    QPointer<Store> self(this);
    std::exception_ptr failure;
    QString result;
    bool cancelled = false;
    try {
        if (!_cloudTestEnabled())
            throw StateError(QStringLiteral("下载服务未配置，请联系管理员。"));
        const QString target = targetPath ? *targetPath : _exportRoot();
        result = co_await _downloadFromNetdisk(pack, job, target);
    } catch (const DownloadCancelled&) {
        cancelled = true;
    } catch (...) {
        failure = std::current_exception();
    }
    // The store went away with the application: nobody is left to tell.
    if (!self)
        co_return QString::fromUtf8(kDeletedMessage);
    if (cancelled || job->cancelled) {
        // A job deleted while 7-Zip ran leaves no record claiming a running extraction.
        markExtractionFailed(*self, job->pack.id);
        co_return QString::fromUtf8(kDeletedMessage);
    }
    if (!failure)
        co_return result;

    const QString text = errorText(failure);
    const bool extractionFailed = markExtractionFailed(*self, job->pack.id);
    job->error = downloadErrorText(text);
    job->paused = false;
    // A failed extraction is over: the job shows as failed, not as unpacking.
    job->extracting = false;
    self->notify(StoreAspect::Downloads);
    if (extractionFailed)
        co_return QStringLiteral("分卷下载完整，但解压失败：") + text;
    co_return QStringLiteral("资源下载失败：") + *job->error;
}

void Store::toggleJobPause(const std::shared_ptr<Job>& job)
{
    if (!job->active() || job->extracting)
        return;
    if (job->paused)
        job->resume();
    else
        job->pause();
    notify(StoreAspect::Downloads);
}

QCoro::Task<QString> Store::retryJob(std::shared_ptr<Job> job)
{
    if (!job->error)
        co_return QStringLiteral("该下载任务当前不需要重试。");
    if (!signedIn())
        co_return QStringLiteral("登录已失效，请重新登录后重试。");
    deleteJob(job);
    co_return co_await download(job->pack, job->targetPath, job->requestId);
}

void Store::deleteJob(const std::shared_ptr<Job>& job)
{
    job->cancelled = true;
    job->resume();
    emit job->events().cancelRequested();
    jobs.erase(std::remove(jobs.begin(), jobs.end(), job), jobs.end());
    if (job->openFiles > 0) {
        // A step still holds a file open: it removes nothing under it; the
        // files go once that step has reached its checkpoint and closed them.
        job->cleanupDeferred = true;
        Job* raw = job.get();
        connect(
            &job->events(), &JobEvents::filesReleased, this, [raw] { removePaths(raw->cleanupPaths); },
            Qt::SingleShotConnection);
    } else {
        removePaths(job->cleanupPaths);
    }
    notify(StoreAspect::Downloads);
}

void Store::deleteCompletedJobRecord(const std::shared_ptr<Job>& job)
{
    if (!job->done)
        return;
    jobs.erase(std::remove(jobs.begin(), jobs.end(), job), jobs.end());
    notify(StoreAspect::Downloads);
}

}  // namespace kestrel

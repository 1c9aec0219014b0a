#pragma once
// The download queue: the queue's rules, starting a job and running it to
// its end, pausing, retrying and deleting jobs.
#include "core/clock.h"
#include "downloads/download_hooks.h"
#include "model/pack.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace kestrel {

class Catalog;
class DownloadHistory;
class Session;
struct Job;

// Why the queue refused a pack before any job existed.
enum class QueueRefusal {
    SignedOut,         // "请先登录后下载。"
    Unpublished,       // "资源已下架。"
    NotPermitted,      // "尚未获得此资源的下载权益。"
    TooManyActive,     // "同时最多下载 2 个资源。"
    AlreadyQueued,     // the pack's own job is still running
    TooManyUnfinished  // "同时最多下载 2 个资源，请稍后再试。"
};
QString refusalText(QueueRefusal refusal);

class DownloadQueue : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxActiveJobs = 2;
    // Failed and paused jobs count: the queue never holds more than this many unfinished ones.
    static constexpr int kMaxUnfinishedJobs = 2;

    DownloadQueue(Session& session, const Catalog& catalog, DownloadHistory& history, const Clock& clock,
                  QObject* parent = nullptr);
    ~DownloadQueue() override;

    // Newest first.
    const std::vector<std::shared_ptr<Job>>& jobs() const { return m_jobs; }

    // The refusal a new download of `pack` would meet now, if any. The
    // unfinished-jobs limit is the button's, checked before a folder is asked for.
    std::optional<QueueRefusal> refusalFor(const Pack& pack, bool countUnfinished) const;

    // A started download: its job, or why the queue refused it, and its
    // outcome, the message to show; it never raises.
    struct Started {
        std::shared_ptr<Job> job;
        QCoro::Task<QString> outcome;
        std::optional<QueueRefusal> refusal;
    };
    // Puts a job for `pack` at the top of the queue and starts it. The job is
    // in the queue when this returns.
    Started enqueue(Pack pack, std::optional<QString> targetPath, std::optional<QString> retryRequestId = std::nullopt);
    // enqueue() and its outcome in one.
    QCoro::Task<QString> download(Pack pack, std::optional<QString> targetPath,
                                  std::optional<QString> retryRequestId = std::nullopt);

    void toggleJobPause(const std::shared_ptr<Job>& job);
    // A failed job deleted and started again under its request id.
    Started retry(std::shared_ptr<Job> job);
    QCoro::Task<QString> retryJob(std::shared_ptr<Job> job);
    // Cancels everything the job runs and removes what it created, except
    // paths another running job owns meanwhile (FilesKept: a newer download
    // of the same pack writes there).
    enum class Deletion { Removed, FilesKept };
    Deletion deleteJob(const std::shared_ptr<Job>& job);
    void deleteCompletedJobRecord(const std::shared_ptr<Job>& job);
    void openCompletedJob(const std::shared_ptr<Job>& job);
    // Puts jobs in place as they are, newest first (a queue restored from
    // elsewhere; tests).
    void restore(std::vector<std::shared_ptr<Job>> jobs);

    // Waits, free space and limits of the download engine; tests shrink them.
    DownloadHooks& downloadHooks() { return m_hooks; }

    // A job changed state (the queue's views redraw), or only its figures
    // moved (the job's row repaints). Jobs of the queue announce through
    // these on their own.
    void jobChanged(Job* job);
    void jobProgressed(Job* job);

    Session& session() const { return m_session; }
    const Catalog& catalog() const { return m_catalog; }
    DownloadHistory& history() const { return m_history; }

signals:
    void changed();
    void jobProgress(kestrel::Job* job);

private:
    QCoro::Task<QString> run(std::shared_ptr<Job> job);
    // The queue announces what its jobs announce.
    void track(const std::shared_ptr<Job>& job);
    // Removes `paths` but those a running job other than `job` owns; true when it kept any.
    bool removeUnclaimed(const QStringList& paths, const Job* job);

    Session& m_session;
    const Catalog& m_catalog;
    DownloadHistory& m_history;
    const Clock& m_clock;
    DownloadHooks m_hooks;
    std::vector<std::shared_ptr<Job>> m_jobs;
};

}  // namespace kestrel

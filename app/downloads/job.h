#pragma once
// One entry of the download queue: its flags, counters and the checkpoint
// every transfer step passes through.
#include "downloads/download_failure.h"
#include "model/pack.h"
#include "downloads/waker.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace kestrel {

struct DownloadedItem;

// Raised at the checkpoint of a deleted job. Every step that catches errors
// lets it pass; download() turns it into its own message.
class DownloadCancelled : public std::exception {
public:
    const char* what() const noexcept override { return "DownloadCancelled"; }
};

// Signals of a job that running steps listen to.
class JobEvents : public QObject {
    Q_OBJECT
signals:
    // deleteJob: an open connection is aborted at once instead of waiting for its next byte.
    void cancelRequested();
    // The last open file of a cancelled job was closed.
    void filesReleased();
    // The job's state changed (its queue's views redraw), or only its
    // figures moved (its row repaints).
    void changed();
    void progressed();
};

struct Job {
    Job(Pack pack, QString requestId, std::optional<QString> targetPath);
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    Pack pack;
    QString requestId;
    std::optional<QString> targetPath;
    double progress = 0.0;
    bool extracting = false;
    QString extractStatus;
    bool done = false;
    bool paused = false;
    bool cancelled = false;
    std::optional<QString> error;  // what the failed job shows
    FailureCode failureCode = FailureCode::Other;
    QString note;
    std::shared_ptr<DownloadedItem> savedItem;
    qint64 totalBytes = 0;
    qint64 currentBytes = 0;
    qint64 finishedBytes = 0;
    bool copying = false;
    double speed = 0.0;
    qint64 lastSampleAt = 0;
    qint64 lastSampleBytes = 0;
    qint64 lastNotifyAt = 0;
    QStringList cleanupPaths;  // insertion order, no duplicates
    std::shared_ptr<Waker> resumeSignal;

    // Monotonic milliseconds; tests replace it to step time by hand.
    std::function<qint64()> clock;

    bool active() const { return !done && !error && !cancelled; }

    void beginTransfer(qint64 startBytes);
    bool recordTransfer(qint64 bytes);
    void pause();
    void resume();
    // The steps of a run. Each announces the change through events().
    // The manifest is read: the job's size is known.
    void planFiles(qint64 totalBytes);
    // Copying from the volume cache (or not) with the note the queue shows.
    void setStep(bool copyingFromCache, const QString& stepNote);
    // One more file is complete on disk.
    void fileObtained(qint64 bytes);
    // All files are there; an archive is unpacked next.
    void beginExtraction();
    // Saved (and unpacked) as `item`.
    void finish(std::shared_ptr<DownloadedItem> item);
    // The job failed: it shows the failure and is neither paused nor unpacking.
    void fail(const DownloadFailure& failure);
    // Something a view shows may have changed without a step of its own.
    void announce() { emit m_events->changed(); }
    void announceProgress() { emit m_events->progressed(); }
    QCoro::Task<void> waitUntilResumed();
    // The checkpoint without a coroutine frame when nothing holds the job.
    bool mustWait() const { return paused || cancelled; }

    void addCleanupPath(const QString& path);
    void removeCleanupPath(const QString& path);

    // Files a running step holds open. deleteJob leaves cleanupPaths to the
    // step that closes the last one.
    int openFiles = 0;
    bool cleanupDeferred = false;

    JobEvents& events() { return *m_events; }

private:
    qint64 stopwatch() const;
    void endPause();
    qint64 m_stopwatchStart = 0;
    std::unique_ptr<JobEvents> m_events = std::make_unique<JobEvents>();
};

// Keeps a job's files counted as open for the life of a scope.
class OpenFileHold {
public:
    explicit OpenFileHold(std::shared_ptr<Job> job);
    ~OpenFileHold();
    OpenFileHold(const OpenFileHold&) = delete;
    OpenFileHold& operator=(const OpenFileHold&) = delete;

private:
    std::shared_ptr<Job> m_job;
};

// Transferring, paused, extracting, done or failed; what the queue shows.
enum class JobState { Transferring, Paused, Extracting, Done, Failed, Cancelled };
JobState jobState(const Job& job);

}  // namespace kestrel

#pragma once
// What the download engine takes from the outside world, in one place so
// tests can replace waits and figures instead of waiting for real.
#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <memory>

namespace kestrel {

struct Job;

struct DownloadHooks {
    // The pause between transfer attempts. The default sleeps on a timer and
    // wakes early when the job is deleted.
    std::function<QCoro::Task<void>(std::shared_ptr<Job> job, int ms)> sleep;
    // Free bytes on the disk that holds `path` (which exists).
    std::function<qint64(const QString& path)> freeBytes;
    // A connection that delivers nothing for this long while the job runs fails the attempt.
    int stallTimeoutMs = 60'000;
    // How much an open response may buffer before reading from the socket
    // stops. Small: what a dropped connection had buffered is fetched again,
    // and a paused job holds no more than this.
    qint64 readBufferBytes = 512 << 10;
    // Largest piece read from a response or a cached volume at once.
    qint64 chunkBytes = 1 << 20;
    // Longest stretch the copy loop works before it lets the event loop run.
    int sliceMs = 8;
    // Cache copies move bytes inside the kernel where the system can; off,
    // they go through a buffer as on systems that cannot.
    bool copyInKernel = true;

    DownloadHooks();
};

// Sleeps `ms`, or less when the job is deleted meanwhile.
QCoro::Task<void> sleepUnlessCancelled(std::shared_ptr<Job> job, int ms);

}  // namespace kestrel

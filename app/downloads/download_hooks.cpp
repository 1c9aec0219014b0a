/*
 * Supplies the default pause and free-space lookup; the pause ends on its timer or on the job's
 * cancel request, whichever comes first.
 */
#include "downloads/download_hooks.h"
#include "downloads/job.h"
#include "downloads/waker.h"

#include <QStorageInfo>
#include <QTimer>

namespace kestrel {

DownloadHooks::DownloadHooks()
    : sleep(sleepUnlessCancelled), freeBytes([](const QString& path) { return QStorageInfo(path).bytesAvailable(); })
{}

QCoro::Task<void> sleepUnlessCancelled(std::shared_ptr<Job> job, int ms)
{
    // The signal of an earlier cancel has already gone by, so waiting for it would last the full
    // time.
    if (job->cancelled)
        co_return;
    Waker waker;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &waker, &Waker::wake);
    QObject::connect(&job->events(), &JobEvents::cancelRequested, &waker, &Waker::wake);
    timer.start(ms);
    co_await waker;
}

}  // namespace kestrel

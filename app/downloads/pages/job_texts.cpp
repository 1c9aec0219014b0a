/*
 * Turns a job's fields into the texts, tone and control flags that a card shows. The functions
 * only read the job and keep no state, so equal jobs give equal results. Where several flags are
 * set, done wins over error and error over paused.
 */
#include "downloads/pages/job_texts.h"
#include "downloads/local_paths.h"

#include <cmath>

namespace kestrel {

QString fileSizeLabel(qint64 bytes)
{
    return fileSizeText(bytes);
}

QString remainingTimeText(qint64 seconds)
{
    // Negative input counts as 0. From one hour on the seconds are dropped: 3725 gives "1 小时 2 分".
    const qint64 s = qMax<qint64>(0, seconds);
    if (s < 60)
        return QStringLiteral("%1 秒").arg(s);
    if (s >= 3600)
        return QStringLiteral("%1 小时 %2 分").arg(s / 3600).arg((s % 3600) / 60);
    return QStringLiteral("%1 分 %2 秒").arg(s / 60).arg(s % 60);
}

int percentOf(double progress)
{
    // Rounding NaN or infinity to an integer has no defined result, so they count as 0. Finite
    // values are not clamped: 0.125 gives 13, and 1.2 gives 120.
    if (!std::isfinite(progress))
        return 0;
    return int(std::lround(progress * 100.0));
}

QString jobHeading(const Job& job)
{
    return QStringLiteral("%1 · %2").arg(job.pack.game, job.pack.title);
}

QString jobStatusLine(const Job& job)
{
    const QString percent = QStringLiteral("%1%").arg(percentOf(job.progress));
    // A note replaces the request id only while the job is neither done, failed nor paused.
    if (!job.error && !job.paused && !job.done && !job.note.isEmpty())
        return job.note + QStringLiteral(" · ") + percent;
    QString state;
    if (job.done)
        state = QStringLiteral("已保存");
    else if (job.error)
        state = QStringLiteral("下载失败，可重试或删除");
    else if (job.paused)
        state = QStringLiteral("已暂停，可继续下载");
    else
        state = percent;
    return job.requestId + QStringLiteral(" · ") + state;
}

QString jobTransferLine(const Job& job)
{
    if (!job.active() || job.extracting || job.totalBytes <= 0)
        return {};
    QString rate;
    if (job.paused)
        rate = QStringLiteral("已暂停");
    else if (job.speed > 0)
        rate = (job.copying ? QStringLiteral("复制速度 ") : QStringLiteral("下载速度 ")) +
               fileSizeLabel(qint64(std::llround(job.speed))) + QStringLiteral("/s");
    else
        rate = (job.copying ? QStringLiteral("复制速度 ") : QStringLiteral("下载速度 ")) + QStringLiteral("测量中…");
    QString remaining;
    // Requires a positive speed, which also keeps the division below from dividing by zero.
    if (job.speed > 0 && job.currentBytes < job.totalBytes && !job.paused) {
        // Rounds up, so 1000 bytes left at 300 bytes per second give 4 seconds, and 0 is not shown
        // while bytes remain.
        const auto seconds = qint64(std::ceil(double(job.totalBytes - job.currentBytes) / job.speed));
        remaining = QStringLiteral(" · 预计剩余 ") + remainingTimeText(seconds);
    }
    return QStringLiteral("%1 / %2 · %3%4")
        .arg(fileSizeLabel(job.currentBytes), fileSizeLabel(job.totalBytes), rate, remaining);
}

QString jobExtractText(const Job& job)
{
    return job.extractStatus.isEmpty() ? QStringLiteral("正在解压资源…") : job.extractStatus;
}

JobTone jobTone(const Job& job)
{
    if (job.done)
        return JobTone::Done;
    if (job.error)
        return JobTone::Failed;
    if (job.paused)
        return JobTone::Paused;
    return JobTone::Running;
}

// A finished job offers only open and delete record. Otherwise a running job gets toggle and
// delete, a failed one retry and delete. While unpacking, the note takes the place of delete and
// the toggle is gone.
JobControls jobControls(const Job& job)
{
    JobControls c;
    if (job.done) {
        c.open = true;
        c.deleteRecord = true;
        return c;
    }
    if (!job.error && !job.extracting) {
        c.toggle = true;
        c.resume = job.paused;
    }
    c.retry = job.error.has_value();
    if (job.extracting)
        c.extractNote = true;
    else
        c.deleteTask = true;
    return c;
}

}  // namespace kestrel

// Volumes that another variant of the same resource already downloaded, and
// copying one of them in slices that leave the event loop free.
#include "model/errors.h"
#include "catalog/catalog.h"
#include "downloads/download_history.h"
#include "downloads/download_queue.h"
#include "downloads/download_run.h"
#include "downloads/local_paths.h"
#include "downloads/download_hooks.h"
#include "model/downloaded_item.h"
#include "downloads/job.h"
#include "downloads/netdisk_manifest.h"
#include "downloads/transfer_attempt.h"
#include "platform/kernel_copy.h"

#include <QCoroTimer>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

namespace kestrel {

namespace {
// Carried by the StateError that copyLocalVolume throws when the byte count differs from the
// manifest's, whether the source ran long or short.
const char* const kCacheMismatch = "本地缓存校验失败，已改用云端下载。";
}  // namespace

// Looks through the history for a fully extracted download of another pack with the same resource
// group key, and returns its volume paths in the order of `entries`. One item must supply every
// volume, since paths from two items are never mixed; nullopt means no item could.
std::optional<QStringList> DownloadRun::matchingCachedVolumes(const Pack& pack, const std::vector<Json>& entries) const
{
    const Catalog& catalog = m_queue->catalog();
    const QString key = catalog.resourceGroupKey(pack);
    for (const auto& item : m_queue->history().downloadedItems()) {
        if (item->pack.id == pack.id || catalog.resourceGroupKey(item->pack) != key ||
            item->extractionState != QLatin1String("complete") || !QFileInfo(item->cachePath).isDir())
            continue;
        QStringList candidates;
        for (size_t i = 0; i < entries.size(); ++i) {
            const std::optional<QString> name = manifestFileName(entries[i], pack.id, int(i));
            if (!name)
                break;
            const QString candidate = joinPath(item->cachePath, *name);
            const QFileInfo info(candidate);
            // An entry without a numeric size is matched by name and existence alone.
            const Json* bytes = member(entries[i], "bytes");
            if (!info.isFile() || (bytes && bytes->is_number() && info.size() != bytes->get<qint64>()))
                break;
            candidates << candidate;
        }
        if (candidates.size() == qsizetype(entries.size()))
            return candidates;
    }
    return std::nullopt;
}

// Copies into `target`.copying and renames at the end, so a half-written volume never carries the
// target's name. Parameters are taken by value because the coroutine outlives the caller's
// arguments once it suspends.
QCoro::Task<QString> DownloadRun::copyLocalVolume(std::optional<qint64> expected, QString source, QString target)
{
    // Locals stand in for the members from here on, so nothing after a suspension reads this
    // object.
    const QPointer<DownloadQueue> self = m_queue;
    const std::shared_ptr<Job> job = m_job;
    const DownloadHooks hooks = self->downloadHooks();
    const QString copyPath = target + QStringLiteral(".copying");
    // Both paths stay registered until the rename has succeeded, which leaves a cancelled copy to
    // the job's cleanup list.
    job->addCleanupPath(copyPath);
    job->addCleanupPath(target);
    QFile::remove(copyPath);

    bool failed = true;
    {
        OpenFileHold hold(job);
        QFile in(source);
        // Unbuffered, so QFile holds back no bytes when the loop changes from kernelCopy to its
        // own reads and writes.
        if (!in.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
            throw FormatError(QStringLiteral("无法读取缓存文件 %1：%2").arg(source, in.errorString()));
        QFile out(copyPath);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
            throw FormatError(QStringLiteral("无法写入文件 %1：%2").arg(copyPath, out.errorString()));
        // A copy that fails for any reason but deletion leaves no half file behind.
        struct RemoveUnlessDone {
            QFile& file;
            const bool& failed;
            const Job& job;
            ~RemoveUnlessDone()
            {
                if (failed && !job.cancelled) {
                    file.close();
                    file.remove();
                }
            }
        } cleanup{out, failed, *job};

        // Progress counts on from finishedBytes: with 1000 there and 64 copied, 1064 is recorded.
        job->beginTransfer(job->finishedBytes);
        const qint64 size = expected ? *expected : in.size();
        qint64 copied = 0;
        QDeadlineTimer slice(hooks.sliceMs);
        // In the kernel while the system can; otherwise through one buffer
        // reused for the whole copy.
        bool inKernel = hooks.copyInKernel;
        QByteArray chunk;
        for (;;) {
            if (job->mustWait())
                co_await job->waitUntilResumed();
            ensureRunning(self, *job);
            // One byte more than the manifest allows is enough to tell a source
            // that grew beyond its size: it cannot be the right volume.
            const qint64 want = expected ? std::min(hooks.chunkBytes, *expected - copied + 1) : hooks.chunkBytes;
            qint64 moved = -1;
            if (inKernel) {
                QString error;
                moved = kernelCopy(in, out, want, &error);
                if (moved == -2)
                    throw FormatError(QStringLiteral("写入文件失败：%1（%2）").arg(copyPath, error));
                // Any negative result but -2 turns the kernel path off for the rest of the copy,
                // and this same round goes on through the buffer.
                inKernel = moved >= 0;
            }
            if (!inKernel) {
                chunk.resize(want);
                moved = in.read(chunk.data(), want);
                if (moved < 0)
                    throw FormatError(QStringLiteral("无法读取缓存文件 %1：%2").arg(source, in.errorString()));
                if (moved > 0 && out.write(chunk.constData(), moved) != moved)
                    throw FormatError(QStringLiteral("写入文件失败：%1（%2）").arg(copyPath, out.errorString()));
            }
            if (moved == 0)
                break;
            copied += moved;
            if (expected && copied > *expected)
                throw StateError(QString::fromUtf8(kCacheMismatch));
            if (size >= 1 && job->recordTransfer(job->finishedBytes + copied))
                job->announceProgress();
            if (slice.hasExpired()) {
                // A zero sleep gives the event loop a turn. The job may be cancelled or the queue
                // destroyed meanwhile, hence the second check before the slice restarts.
                co_await QCoro::sleepFor(std::chrono::milliseconds(0));
                ensureRunning(self, *job);
                slice.setRemainingTime(hooks.sliceMs);
            }
        }
        out.flush();
        // Closed before the rename, because Windows refuses to rename a file that is still open.
        out.close();
        if (expected && *expected != copied)
            throw StateError(QString::fromUtf8(kCacheMismatch));
        // QFile::rename does not overwrite, so an old target goes first. exists() follows links
        // and is false for a dangling one, which isSymLink() catches.
        if (QFileInfo::exists(target) || QFileInfo(target).isSymLink())
            QFile::remove(target);
        if (!QFile::rename(copyPath, target))
            throw FormatError(QStringLiteral("无法将 %1 重命名为 %2。").arg(copyPath, target));
        // Set only after the rename; every earlier throw still makes the guard delete the copy.
        failed = false;
    }
    job->removeCleanupPath(copyPath);
    job->removeCleanupPath(target);
    co_return target;
}

}  // namespace kestrel

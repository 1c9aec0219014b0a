// Volumes that another variant of the same resource already downloaded, and
// copying one of them in slices that leave the event loop free.
#include "core/errors.h"
#include "core/store.h"
#include "downloads/download_hooks.h"
#include "downloads/downloaded_item.h"
#include "downloads/job.h"
#include "downloads/netdisk_manifest.h"
#include "downloads/transfer_attempt.h"

#include <QCoroTimer>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

namespace kestrel {

namespace {
constexpr qint64 kFlushEvery = 2 * 1024 * 1024;
const char* const kCacheMismatch = "本地缓存校验失败，已改用云端下载。";
}  // namespace

std::optional<QStringList> Store::_matchingCachedVolumes(const Pack& pack, const std::vector<Json>& entries) const
{
    const QString key = resourceGroupKey(pack);
    for (const auto& item : downloadedItems) {
        if (item->pack.id == pack.id || resourceGroupKey(item->pack) != key ||
            item->extractionState != QLatin1String("complete") || !QFileInfo(item->cachePath).isDir())
            continue;
        QStringList candidates;
        for (size_t i = 0; i < entries.size(); ++i) {
            const std::optional<QString> name = manifestFileName(entries[i], pack.id, int(i));
            if (!name)
                break;
            const QString candidate = _joinPath(item->cachePath, *name);
            const QFileInfo info(candidate);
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

QCoro::Task<QString> Store::_copyLocalVolume(std::optional<qint64> expected, std::shared_ptr<Job> job, QString source,
                                             QString target)
{
    QPointer<Store> self(this);
    const DownloadHooks hooks = downloadHooks();
    const QString copyPath = target + QStringLiteral(".copying");
    job->addCleanupPath(copyPath);
    job->addCleanupPath(target);
    QFile::remove(copyPath);

    bool failed = true;
    {
        OpenFileHold hold(job);
        QFile in(source);
        if (!in.open(QIODevice::ReadOnly))
            throw FormatError(QStringLiteral("无法读取缓存文件 %1：%2").arg(source, in.errorString()));
        QFile out(copyPath);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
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

        job->beginTransfer(job->finishedBytes);
        const qint64 size = expected ? *expected : in.size();
        qint64 copied = 0;
        qint64 sinceFlush = 0;
        QDeadlineTimer slice(hooks.sliceMs);
        // One buffer for the whole copy: no fresh allocation per piece.
        QByteArray chunk(hooks.chunkBytes, Qt::Uninitialized);
        for (;;) {
            chunk.resize(hooks.chunkBytes);
            const qint64 got = in.read(chunk.data(), hooks.chunkBytes);
            chunk.resize(std::max<qint64>(got, 0));
            if (chunk.isEmpty()) {
                if (in.error() != QFileDevice::NoError)
                    throw FormatError(QStringLiteral("无法读取缓存文件 %1：%2").arg(source, in.errorString()));
                break;
            }
            if (job->mustWait())
                co_await job->waitUntilResumed();
            ensureRunning(self, *job);
            // A source that grew beyond the manifest's size cannot be the right volume.
            if (expected && copied + chunk.size() > *expected)
                throw StateError(QString::fromUtf8(kCacheMismatch));
            if (out.write(chunk) != chunk.size())
                throw FormatError(QStringLiteral("写入文件失败：%1（%2）").arg(copyPath, out.errorString()));
            sinceFlush += chunk.size();
            if (sinceFlush >= kFlushEvery) {
                out.flush();
                sinceFlush = 0;
            }
            copied += chunk.size();
            if (size >= 1 && job->recordTransfer(job->finishedBytes + copied))
                self->notifyJobProgress(job.get());
            if (slice.hasExpired()) {
                co_await QCoro::sleepFor(std::chrono::milliseconds(0));
                ensureRunning(self, *job);
                slice.setRemainingTime(hooks.sliceMs);
            }
        }
        out.flush();
        out.close();
        if (expected && *expected != copied)
            throw StateError(QString::fromUtf8(kCacheMismatch));
        if (QFileInfo::exists(target) || QFileInfo(target).isSymLink())
            QFile::remove(target);
        if (!QFile::rename(copyPath, target))
            throw FormatError(QStringLiteral("无法将 %1 重命名为 %2。").arg(copyPath, target));
        failed = false;
    }
    job->removeCleanupPath(copyPath);
    job->removeCleanupPath(target);
    co_return target;
}

}  // namespace kestrel

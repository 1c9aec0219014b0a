// One file of a pack from the network into its target: up to three attempts,
// each resuming from the partial file with a fresh address.
#include "model/errors.h"
#include "downloads/download_queue.h"
#include "downloads/download_run.h"
#include "downloads/download_hooks.h"
#include "downloads/job.h"
#include "downloads/transfer_attempt.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>

namespace kestrel {

namespace {
constexpr int kAttempts = 3;
constexpr int kPauseAfterAttempt[] = {1000, 2000};
}  // namespace

QCoro::Task<QString> DownloadRun::downloadResourceFile(std::optional<qint64> expected, QString target,
                                                       AddressProvider provider, std::optional<QByteArray> sha256)
{
    const QPointer<DownloadQueue> self = m_queue;
    const std::shared_ptr<Job> job = m_job;
    TransferFile file;
    file.target = target;
    file.partial = target + QStringLiteral(".downloading");
    file.expected = expected;
    if (sha256)
        file.sha256 = sha256->toLower();
    job->addCleanupPath(file.partial);
    // A file already at the target is this pack's own earlier copy (the run
    // checked that): deleting the job leaves it, since the job did not make it.
    if (!QFileInfo::exists(file.target) && !QFileInfo(file.target).isSymLink())
        job->addCleanupPath(file.target);

    StreamHash streamHash;
    std::exception_ptr lastError;
    for (int attempt = 1; attempt <= kAttempts;) {
        if (job->mustWait())
            co_await job->waitUntilResumed();
        ensureRunning(self, *job);
        qint64 offset = QFileInfo(file.partial).size();
        if (expected && *expected < offset) {
            QFile::remove(file.partial);
            offset = 0;
        }
        bool cancelled = false;
        const qint64 before = offset;
        try {
            const QUrl address = checkedFileAddress(co_await provider());
            ensureRunning(self, *job);
            co_await runTransferAttempt(self, *m_client, job, file, address, offset, streamHash);
            co_return target;
        } catch (const DownloadCancelled&) {
            cancelled = true;
        } catch (...) {
            lastError = std::current_exception();
        }
        // An answer that failed because the job was deleted is a deletion, not a retry.
        if (cancelled || !self || job->cancelled)
            throw DownloadCancelled();
        // A connection that ends after more of the file is on disk, or while
        // the user holds the job paused (servers close idle connections), is
        // not a failure of the file: it does not use up an attempt.
        const bool counts = !job->paused && QFileInfo(file.partial).size() <= before;
        if (counts && attempt == kAttempts)
            break;
        const auto sleep = self->downloadHooks().sleep;
        co_await sleep(job, kPauseAfterAttempt[std::min(attempt, kAttempts - 1) - 1]);
        if (counts)
            ++attempt;
    }
    // The reason of the last attempt stays the reason of the failure.
    throw CodedError<StateError>(failureCodeOf(lastError),
                                 QStringLiteral("下载连续重试 3 次仍失败：") + errorText(lastError));
}

}  // namespace kestrel

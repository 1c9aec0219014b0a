/*
 * Carries out the actions of a job card by handing the job to the download queue. Apart from the
 * pause toggle, the actions can end in a message, worded after the queue's answer or the exception
 * it threw. A retry needs a signed-in session and otherwise leads to the login.
 */
#include "downloads/pages/queue_actions.h"
#include "account/session.h"
#include "model/errors.h"
#include "downloads/download_queue.h"
#include "downloads/job.h"
#include "downloads/pages/download_flow.h"
#include "shell/frame/frame_state.h"

namespace kestrel {

void toggleJobAction(FrameState& state, const std::shared_ptr<Job>& job)
{
    state.services.downloads.toggleJobPause(job);
}

QCoro::Task<void> retryJobAction(FrameState& state, std::shared_ptr<Job> job, QPointer<QWidget> page)
{
    if (!state.services.session.signedIn()) {
        state.actions().login();
        co_return;
    }
    // The argument is moved away here, so the result is announced for the job the queue hands
    // back.
    DownloadQueue::Started started = state.services.downloads.retry(std::move(job));
    co_await announceResult(&state, std::move(started.job), std::move(started.outcome), page);
}

void deleteJobAction(FrameState& state, const std::shared_ptr<Job>& job)
{
    // The queue decides whether the files go; the message only follows its answer.
    const DownloadQueue::Deletion deletion = state.services.downloads.deleteJob(job);
    state.showMessage(deletion == DownloadQueue::Deletion::FilesKept
                          ? QStringLiteral("已删除任务记录；该资源的另一个下载仍在进行，文件已保留。")
                          : QStringLiteral("已删除下载任务和未完成缓存。"));
}

void openCompletedJobAction(FrameState& state, const std::shared_ptr<Job>& job)
{
    try {
        state.services.downloads.openCompletedJob(job);
    } catch (const std::exception& e) {
        state.showMessage(errorText(e));
    }
}

void deleteCompletedJobRecordAction(FrameState& state, const std::shared_ptr<Job>& job)
{
    state.services.downloads.deleteCompletedJobRecord(job);
    state.showMessage(QStringLiteral("已删除下载记录，文件仍保留在已选择的位置。"));
}

}  // namespace kestrel

#include "downloads/pages/queue_actions.h"
#include "core/errors.h"
#include "core/store.h"
#include "downloads/job.h"
#include "downloads/pages/download_flow.h"
#include "shell/vault_app_state.h"

namespace kestrel {

void toggleJobAction(VaultAppState& state, const std::shared_ptr<Job>& job)
{
    state.store->toggleJobPause(job);
}

QCoro::Task<void> retryJobAction(VaultAppState& state, std::shared_ptr<Job> job, QPointer<QWidget> page)
{
    if (!state.store->signedIn()) {
        state._login();
        co_return;
    }
    Store* store = state.store;
    const std::vector<std::shared_ptr<Job>> before = store->jobs;
    QCoro::Task<QString> retry = store->retryJob(job);
    co_await announceResult(&state, jobStartedSince(*store, before), std::move(retry), page);
}

void deleteJobAction(VaultAppState& state, const std::shared_ptr<Job>& job)
{
    state.store->deleteJob(job);
    state.showMessage(QStringLiteral("已删除下载任务和未完成缓存。"));
}

void openCompletedJobAction(VaultAppState& state, const std::shared_ptr<Job>& job)
{
    try {
        state.store->openCompletedJob(job);
    } catch (const std::exception& e) {
        state.showMessage(errorText(e));
    }
}

void deleteCompletedJobRecordAction(VaultAppState& state, const std::shared_ptr<Job>& job)
{
    state.store->deleteCompletedJobRecord(job);
    state.showMessage(QStringLiteral("已删除下载记录，文件仍保留在已选择的位置。"));
}

}  // namespace kestrel

#include "downloads/pages/download_flow.h"
#include "core/store.h"
#include "downloads/job.h"
#include "downloads/pages/download_notifications.h"
#include "downloads/pages/resource_dialogs.h"
#include "platform/platform.h"
#include "shell/vault_app_state.h"

#include <QPointer>
#include <algorithm>

namespace kestrel {

namespace {
constexpr int kMaxQueuedJobs = 2;

bool windowActive(const VaultAppState& state)
{
    QWidget* view = state.view();
    return view && view->window()->isActiveWindow();
}
}  // namespace

std::shared_ptr<Job> jobStartedSince(const Store& store, const std::vector<std::shared_ptr<Job>>& before)
{
    if (store.jobs.empty())
        return nullptr;
    const std::shared_ptr<Job>& front = store.jobs.front();
    return std::find(before.begin(), before.end(), front) == before.end() ? front : nullptr;
}

QCoro::Task<void> announceResult(VaultAppState* state, std::shared_ptr<Job> job, QCoro::Task<QString> download,
                                 std::optional<QPointer<QWidget>> shownOn)
{
    QPointer<VaultAppState> self(state);
    const QString message = co_await std::move(download);
    if (!self || !self->mounted())
        co_return;
    if (job && job->cancelled)
        co_return;
    if (!shownOn || *shownOn)
        self->showMessage(message);
    if (job && (job->done || job->error) && !windowActive(*self))
        notifyDesktop(*self, QStringLiteral("%1 · %2").arg(job->pack.game, job->pack.title), message);
}

QCoro::Task<void> _download(VaultAppState& state, std::shared_ptr<Pack> pack)
{
    if (!pack)
        co_return;
    QPointer<VaultAppState> self(&state);
    Store* store = state.store;
    if (!store->signedIn()) {
        state.showMessage(QStringLiteral("请先登录后下载。"));
        state._login();
        co_return;
    }
    if (!store->permitted(*pack)) {
        state.showMessage(QStringLiteral("尚未获得此资源的下载权益。"));
        co_return;
    }
    if (std::shared_ptr<DownloadedItem> existing = store->completedLocalItemFor(*pack)) {
        co_await _showExistingResourceDialog(state, existing);
        co_return;
    }
    // Failed and paused jobs count: the queue never holds more than two unfinished ones.
    const auto unfinished =
        std::count_if(store->jobs.begin(), store->jobs.end(), [](const auto& j) { return !j->done; });
    if (unfinished >= kMaxQueuedJobs) {
        state.showMessage(QStringLiteral("同时最多下载 2 个资源，请稍后再试。"));
        co_return;
    }
    const std::optional<QString> folder =
        co_await Platform::current().pickFolder(QStringLiteral("选择资源保存位置（取消则保存到桌面默认目录）"));
    if (!self || !self->mounted())
        co_return;

    // download() puts its job at the top of the queue before its first wait.
    const std::vector<std::shared_ptr<Job>> before = store->jobs;
    QCoro::Task<QString> download = store->download(*pack, folder);
    std::shared_ptr<Job> job = jobStartedSince(*store, before);
    // A refusal before the job exists is told by the result alone.
    if (job)
        self->showMessage(QStringLiteral("《%1》已加入下载队列。").arg(pack->game));
    co_await announceResult(self, std::move(job), std::move(download));
}

}  // namespace kestrel

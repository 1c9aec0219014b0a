/*
 * Takes a download request from the user's click to the closing message. downloadAction runs the
 * checks that can refuse it, asks for a folder and queues the pack; announceResult then waits for
 * the outcome and shows it. Both suspend for as long as the user or the transfer takes, so they
 * hold the frame through a QPointer and stop quietly if it is gone or no longer shown.
 */
#include "downloads/pages/download_flow.h"
#include "account/session.h"
#include "account/entitlement.h"
#include "downloads/download_history.h"
#include "downloads/download_queue.h"
#include "downloads/job.h"
#include "downloads/local_paths.h"
#include "downloads/pages/download_notifications.h"
#include "downloads/pages/resource_dialogs.h"
#include "platform/platform.h"
#include "shell/frame/frame_state.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <algorithm>

namespace kestrel {

namespace {
bool windowActive(const FrameState& state)
{
    QWidget* view = state.view();
    return view && view->window()->isActiveWindow();
}
}  // namespace

QString downloadPickerStart(const FrameState& state)
{
    // The remembered folder may have been deleted since, so it is used only while it exists.
    if (!state.lastDownloadFolder.isEmpty() && QFileInfo(state.lastDownloadFolder).isDir())
        return state.lastDownloadFolder;
    // Where a cancelled pick saves to; made now so the picker can show it,
    // else its nearest folder that exists.
    QString folder = exportRoot();
    QDir().mkpath(folder);
    // If the folder could not be made, this climbs to the nearest parent that exists. A root is
    // its own parent, which ends the loop even when the drive is missing.
    while (!QFileInfo(folder).isDir()) {
        const QString parent = QFileInfo(folder).absolutePath();
        if (parent == folder)
            break;
        folder = parent;
    }
    return folder;
}

QCoro::Task<void> announceResult(FrameState* state, std::shared_ptr<Job> job, QCoro::Task<QString> download,
                                 std::optional<QPointer<QWidget>> shownOn)
{
    QPointer<FrameState> self(state);
    const QString message = co_await std::move(download);
    if (!self || !self->shown())
        co_return;
    if (job && job->cancelled)
        co_return;
    // Without shownOn the message is shown in any case; with it, only while that widget still
    // exists.
    if (!shownOn || *shownOn)
        self->showMessage(message);
    // A request refused before a job existed has no job, so it gets the message above but no
    // desktop notification.
    if (job && (job->done || job->error) && !windowActive(*self))
        notifyDesktop(*self, QStringLiteral("%1 · %2").arg(job->pack.game, job->pack.title), message);
}

QCoro::Task<void> downloadAction(FrameState& state, std::shared_ptr<Pack> pack)
{
    if (!pack)
        co_return;
    QPointer<FrameState> self(&state);
    const Services svc = state.services;
    if (!svc.session.signedIn()) {
        state.showMessage(QStringLiteral("请先登录后下载。"));
        state.actions().login();
        co_return;
    }
    if (!permitted(svc.session, svc.catalog, *pack)) {
        state.showMessage(refusalText(QueueRefusal::NotPermitted));
        co_return;
    }
    // A pack already complete on this computer leads to a dialog about the existing copy, and no
    // new job is queued from here.
    if (std::shared_ptr<DownloadedItem> existing = svc.downloadHistory.completedLocalItemFor(*pack)) {
        co_await showExistingResourceDialog(state, existing);
        co_return;
    }
    // Checked before the folder is asked for: the queue already holds as
    // many unfinished jobs as it may.
    if (const auto refusal = svc.downloads.refusalFor(*pack, true)) {
        state.showMessage(refusalText(*refusal));
        co_return;
    }
    const std::optional<QString> folder = co_await Platform::current().pickFolder(
        QStringLiteral("选择资源保存位置（取消则保存到桌面默认目录）"), downloadPickerStart(state));
    if (!self || !self->shown())
        co_return;
    if (folder)
        self->lastDownloadFolder = *folder;

    // Cancelling the picker gives no folder and still starts the download. The queue may have
    // changed while the picker was open, so enqueue can refuse even after the earlier check.
    DownloadQueue::Started started = svc.downloads.enqueue(*pack, folder);
    // A refusal before the job exists is told by the result alone.
    if (started.job)
        self->showMessage(QStringLiteral("《%1》已加入下载队列。").arg(pack->game));
    co_await announceResult(self, std::move(started.job), std::move(started.outcome));
}

}  // namespace kestrel

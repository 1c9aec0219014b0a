// The update flow behind the dialog: offer, download with progress, verify,
// hand over to the installer. The work itself is in update/ (no widgets).
#include "model/errors.h"
#include "platform/process_exit.h"
#include "shell/frame/dialogs.h"
#include "shell/frame/frame_state.h"
#include "update/dialog/update_dialog.h"
#include "update/dialog/update_flow.h"
#include "update/installer_handoff.h"
#include "update/update_download.h"
#include "update/update_files.h"
#include "update/update_texts.h"
#include "update/updater.h"

#include <QPointer>

namespace kestrel {

namespace {

// What the dialog offers, taken when it opens: a check that arrives while it
// is open never mixes one release's address with another's digest or signature.
struct Offer {
    QString address;
    QString digest;
    std::optional<QString> version;
    std::optional<QString> signature;
};

QCoro::Task<void> runUpdate(QPointer<FrameState> state, QPointer<UpdateDialog> dialog, Offer offer)
{
    if (!state || !dialog || dialog->updating())
        co_return;
    dialog->setUpdating(true);
    dialog->setProgress(std::nullopt);
    dialog->setStatus(QStringLiteral("正在下载更新包…"));
    try {
        auto report = [dialog](qint64 received, qint64 total) {
            if (!dialog)
                return;
            dialog->setProgress(updateProgress(received, total));
            dialog->setStatus(updateDownloadStatus(received, total));
        };
        ReleaseTrust trust = releaseTrustOfThisBuild(offer.signature);
        const QString installer =
            co_await downloadUpdate(offer.address, offer.digest, offer.version, std::move(trust), report, state.data());
        // Nothing is started once the frame or the dialog has gone: the file
        // stays verified in the update folder until the next attempt.
        if (!dialog || !state || !state->shown())
            co_return;
        dialog->setProgress(1.0);
        dialog->setStatus(QStringLiteral("校验完成，正在启动安装程序…"));
        co_await launchInstallerAfterExit(installer);
    } catch (const std::exception& error) {
        if (dialog) {
            dialog->setUpdating(false);
            dialog->setStatus(QStringLiteral("更新失败：") + errorText(error));
        }
    }
}

}  // namespace

void openUpdateAction(FrameState& state, bool required)
{
    if (!state.shown())
        return;
    const Updater& updater = state.services.updater;
    const QString address = updater.releaseUrl().value_or(QString());
    const QString digest = updater.releaseSha256().value_or(QString());
    if (address.isEmpty() || !isReleaseDigest(digest)) {
        state.showMessage(QStringLiteral("该更新尚未配置完整的安全校验信息，暂不能自动安装。"));
        return;
    }
    // One offer at a time: the automatic one may come while the user has it
    // open, and a required offer must not be escaped through an optional one.
    for (UpdateDialog* open : state.view()->findChildren<UpdateDialog*>()) {
        if (open->isVisible()) {
            if (required)
                open->makeRequired();
            open->raise();
            return;
        }
    }
    auto* dialog = new UpdateDialog(updater.latestVersion().value_or(QString()),
                                    updater.releaseNotes().value_or(QString()), required, state.view());
    QPointer<FrameState> self(&state);
    QPointer<UpdateDialog> guard(dialog);
    QObject::connect(dialog, &UpdateDialog::laterRequested, &state, [guard] {
        if (guard && guard->required())
            exitClient(0);
    });
    const Offer offer{address, digest, updater.latestVersion(), updater.releaseSignature()};
    QObject::connect(dialog, &UpdateDialog::updateRequested, &state,
                     [self, guard, offer] { runUpdate(self, guard, offer); });
    showDialog(dialog, false);
}

}  // namespace kestrel

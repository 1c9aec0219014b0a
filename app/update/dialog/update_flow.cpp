// The update flow behind the dialog: offer, download with progress, verify,
// hand over to the installer. The work itself is in update/ (no widgets).
#include "core/errors.h"
#include "platform/process_exit.h"
#include "shell/dialogs.h"
#include "shell/vault_app_state.h"
#include "update/dialog/update_dialog.h"
#include "update/installer_handoff.h"
#include "update/update_download.h"
#include "update/update_files.h"
#include "update/update_texts.h"

#include <QPointer>

namespace kestrel {

namespace {

QCoro::Task<void> runUpdate(QPointer<VaultAppState> state, QPointer<UpdateDialog> dialog, QString address,
                            QString digest)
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
        const QString installer = co_await state->_downloadUpdate(address, digest, report);
        // Nothing is started once the frame or the dialog has gone: the file
        // stays verified in the update folder until the next attempt.
        if (!dialog || !state || !state->mounted())
            co_return;
        dialog->setProgress(1.0);
        dialog->setStatus(QStringLiteral("校验完成，正在启动安装程序…"));
        co_await state->_launchInstallerAfterExit(installer);
    } catch (const std::exception& error) {
        if (dialog) {
            dialog->setUpdating(false);
            dialog->setStatus(QStringLiteral("更新失败：") + errorText(error));
        }
    }
}

}  // namespace

void VaultAppState::_openUpdate(bool required)
{
    if (!mounted())
        return;
    const QString address = store->releaseUrl.value_or(QString());
    const QString digest = store->releaseSha256.value_or(QString());
    if (address.isEmpty() || !isReleaseDigest(digest)) {
        showMessage(QStringLiteral("该更新尚未配置完整的安全校验信息，暂不能自动安装。"));
        return;
    }
    // One offer at a time: the automatic one may come while the user has it open.
    for (UpdateDialog* open : view()->findChildren<UpdateDialog*>()) {
        if (open->isVisible()) {
            open->raise();
            return;
        }
    }
    auto* dialog = new UpdateDialog(store->latestVersion.value_or(QString()), store->releaseNotes.value_or(QString()),
                                    required, view());
    QPointer<VaultAppState> self(this);
    QPointer<UpdateDialog> guard(dialog);
    connect(dialog, &UpdateDialog::laterRequested, this, [required] {
        if (required)
            exitClient(0);
    });
    connect(dialog, &UpdateDialog::updateRequested, this,
            [self, guard, address, digest] { runUpdate(self, guard, address, digest); });
    showDialog(dialog, false);
}

// Thin forwards: neither touches the state once its task has started, so the
// state may go while they run.
QCoro::Task<QString> VaultAppState::_downloadUpdate(QString address, QString digest,
                                                    std::function<void(qint64, qint64)> report)
{
    return downloadUpdate(std::move(address), std::move(digest), store->latestVersion, std::move(report), this);
}

QCoro::Task<void> VaultAppState::_launchInstallerAfterExit(QString installer)
{
    return launchInstallerAfterExit(std::move(installer));
}

}  // namespace kestrel

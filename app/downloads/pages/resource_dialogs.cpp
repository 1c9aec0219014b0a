/*
 * Shows the dialogs for a pack that is already on disk and carries out what the user picks in
 * them. Each dialog is a coroutine that builds its buttons, connects them and waits until the
 * dialog closes; the work happens in the click handlers. Both dialogs delete through one helper,
 * which reports a failure itself and tells the handler whether the dialog may close. The handlers
 * hold the record by shared pointer and the frame state by guarded pointer, as either could
 * otherwise go away while the dialog is open.
 */
#include "downloads/pages/resource_dialogs.h"
#include "downloads/download_history.h"
#include "model/errors.h"
#include "model/downloaded_item.h"
#include "shell/frame/dialogs.h"
#include "shell/frame/frame_state.h"
#include "widgets/icons.h"
#include "widgets/shared_views.h"
#include "widgets/theme.h"

#include <QBoxLayout>
#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <algorithm>

namespace kestrel {

namespace {

// A message naming a local path: shown as it is, and selectable for copying.
MessageDialog pathDialog(QWidget* window, const QString& name, const QString& title, const QString& text)
{
    const MessageDialog m = messageDialog(window, name, title, text, 420);
    // Without this, Qt's automatic format detection could take a path containing markup characters
    // for rich text.
    m.text->setTextFormat(Qt::PlainText);
    m.text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return m;
}

QPushButton* dialogButton(QDialog* dialog, const QString& text, const QString& icon, const QColor& iconColor)
{
    auto* button = new QPushButton(text, dialog);
    if (!icon.isEmpty())
        button->setIcon(icons::icon(icon, iconColor, 18));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// A record that is no longer listed was deleted meanwhile: its paths may
// already belong to a newer download.
bool stillListed(const DownloadHistory& history, const std::shared_ptr<DownloadedItem>& record)
{
    // Compared by pointer, so a new record with the same path does not count as the old one.
    const auto& items = history.downloadedItems();
    return std::find(items.begin(), items.end(), record) != items.end();
}

// A narrow UTF-8 literal, hence the fromUtf8 where it is shown.
const char* const kKeptForRunningJob = "已删除任务记录；该资源的另一个下载仍在进行，文件已保留。";

// Deletes the record; false with a message when it was refused or the
// history could not be saved (the record then stays). `keptFiles` tells
// whether a running download of the pack kept its files.
bool deleteRecord(FrameState& state, const std::shared_ptr<DownloadedItem>& record, bool* keptFiles = nullptr)
{
    // Already gone counts as success and leaves `keptFiles` untouched, so callers set it to false
    // beforehand.
    if (!stillListed(state.services.downloadHistory, record))
        return true;
    try {
        const DownloadHistory::Deletion deletion = state.services.downloadHistory.deleteDownloaded(record);
        if (keptFiles)
            *keptFiles = deletion == DownloadHistory::Deletion::FilesKept;
    } catch (const std::exception& e) {
        state.showMessage(QStringLiteral("删除本地资源失败：") + errorText(e));
        return false;
    }
    return true;
}

}  // namespace

void openDownloadedFolder(FrameState& state, const std::shared_ptr<DownloadedItem>& record)
{
    try {
        state.services.downloadHistory.openDownloaded(record);
    } catch (const std::exception& e) {
        // An exception may carry no text; a general sentence then stands in for an empty message.
        const QString reason = errorText(e);
        state.showMessage(reason.isEmpty() ? QStringLiteral("无法打开保存位置。") : reason);
    }
}

// The record is taken by value because the coroutine outlives the call that started it.
QCoro::Task<void> showExistingResourceDialog(FrameState& state, std::shared_ptr<DownloadedItem> record)
{
    // The dialog needs the view's window as its parent, so nothing is opened for a frame that is
    // not shown.
    if (!record || !state.shown())
        co_return;
    const MessageDialog m =
        pathDialog(state.view()->window(), QStringLiteral("existingResourceDialog"), QStringLiteral("资源已下载到本地"),
                   QStringLiteral("请勿重复下载，避免重复占用手机/电脑存储空间。\n\n") + record->exportPath);
    QDialog* dialog = m.dialog;
    QHBoxLayout* buttons = m.buttons;
    auto* cancel = dialogButton(dialog, QStringLiteral("取消"), QString(), theme::accent);
    cancel->setProperty("flat", true);
    auto* open = dialogButton(dialog, QStringLiteral("查看文件"), QStringLiteral("folder_open"), theme::text);
    auto* remove = dialogButton(dialog, QStringLiteral("删除文件"), QStringLiteral("delete"), theme::error);
    remove->setProperty("danger", true);
    buttons->addWidget(cancel);
    buttons->addWidget(open);
    buttons->addWidget(remove);
    // Becomes null when the frame state is destroyed, which can happen while the dialog waits for
    // a click.
    QPointer<FrameState> self(&state);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    // Opening leaves the dialog open.
    QObject::connect(open, &QPushButton::clicked, dialog, [self, record] {
        if (self)
            openDownloadedFolder(*self, record);
    });
    // Deletes first and closes only on success. After a failure the dialog stays open beneath the
    // message, so the user can try again or cancel.
    QObject::connect(remove, &QPushButton::clicked, dialog, [self, record, dialog] {
        if (!self)
            return;
        bool kept = false;
        if (!deleteRecord(*self, record, &kept))
            return;
        dialog->accept();
        self->showMessage(kept ? QString::fromUtf8(kKeptForRunningJob)
                               : QStringLiteral("已删除本地资源与缓存；现在可重新下载。"));
    });
    // Nothing after this wait touches `state`, which may be gone by then.
    co_await showDialog(dialog);
}

// Works like the dialog above, but a plain deletion closes without a message; only files kept for
// a running download are mentioned.
QCoro::Task<void> confirmDeleteDownload(FrameState& state, std::shared_ptr<DownloadedItem> record)
{
    if (!record || !state.shown())
        co_return;
    const MessageDialog m =
        pathDialog(state.view()->window(), QStringLiteral("confirmDeleteDownload"), QStringLiteral("删除本地资源？"),
                   QStringLiteral("将删除已解压资源及下载缓存：\n") + record->exportPath);
    QDialog* dialog = m.dialog;
    QHBoxLayout* buttons = m.buttons;
    auto* cancel = dialogButton(dialog, QStringLiteral("取消"), QString(), theme::accent);
    cancel->setProperty("flat", true);
    auto* confirm = dialogButton(dialog, QStringLiteral("确认删除"), QStringLiteral("delete"), theme::error);
    confirm->setProperty("danger", true);
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    QPointer<FrameState> self(&state);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(confirm, &QPushButton::clicked, dialog, [self, record, dialog] {
        bool kept = false;
        // With the frame state gone there is no history to delete from, so the dialog just closes.
        // A failed deletion keeps it open.
        if (self && !deleteRecord(*self, record, &kept))
            return;
        dialog->accept();
        if (self && kept)
            self->showMessage(QString::fromUtf8(kKeptForRunningJob));
    });
    co_await showDialog(dialog);
}

}  // namespace kestrel

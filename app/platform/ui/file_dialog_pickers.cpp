/*
 * Shows Qt file dialogs and hands the choice back through coroutines, so the caller waits without
 * blocking the event loop. Both pickers set up a dialog, suspend in openAndWait() and read the
 * selection only after an accepted result, then release the dialog.
 */
#include "platform/ui/file_dialog_pickers.h"

#include <QApplication>
#include <QCoro/QCoroSignal>
#include <QDir>
#include <QFileDialog>
#include <QPointer>

namespace kestrel {

namespace {

class FileDialogPickers final : public Pickers {
public:
    QCoro::Task<QStringList> pickImages(const QString& title, bool multiple) override
    {
        // The active window owns the dialog and may be destroyed during the wait, taking the
        // dialog with it; the QPointer then reads null and the list stays empty, just as after a
        // cancel.
        QPointer<QFileDialog> dialog = new QFileDialog(QApplication::activeWindow(), title);
        dialog->setFileMode(multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
        dialog->setNameFilter(QStringLiteral("图片 (*.png *.jpg *.jpeg *.webp *.gif)"));
        const int result = co_await openAndWait(dialog);
        QStringList files;
        if (dialog) {
            if (result == QDialog::Accepted) {
                for (const auto& f : dialog->selectedFiles())
                    files << QDir::toNativeSeparators(f);
            }
            dialog->deleteLater();
        }
        co_return files;
    }

    QCoro::Task<std::optional<QString>> pickFolder(const QString& title, const QString& startFolder) override
    {
        // Never the process's working folder, which is what a dialog without
        // a folder shows.
        QPointer<QFileDialog> dialog = new QFileDialog(QApplication::activeWindow(), title, startFolder);
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly, true);
        const int result = co_await openAndWait(dialog);
        std::optional<QString> folder;
        if (dialog) {
            const QStringList chosen = dialog->selectedFiles();
            if (result == QDialog::Accepted && !chosen.isEmpty())
                folder = QDir::toNativeSeparators(chosen.first());
            // Not deleted outright, because the coroutine may be resuming from the dialog's own
            // finished signal.
            dialog->deleteLater();
        }
        co_return folder;
    }

private:
    // Resumes when the dialog closes.
    static QCoro::Task<int> openAndWait(QPointer<QFileDialog> dialog)
    {
        // The wait is set up before open(), so that the signal cannot come before anyone listens.
        auto finished = qCoro(dialog.data(), &QDialog::finished);
        dialog->open();
        co_return co_await std::move(finished);
    }
};

}  // namespace

std::unique_ptr<Pickers> createFileDialogPickers()
{
    return std::make_unique<FileDialogPickers>();
}

}  // namespace kestrel

/*
 * Shows dialogs from coroutines: a caller co_awaits the result while the normal event loop keeps
 * running. showDialog lays a Barrier over the window, opens the dialog non-modal and suspends in
 * DialogFinished until the dialog finishes or is destroyed, then schedules both widgets for
 * deletion. messageDialog builds a titled box, and confirmDialog adds two buttons to it and
 * reduces the result to a bool.
 */
#include "shell/frame/dialogs.h"
#include "widgets/shared_views.h"
#include "widgets/theme.h"

#include <QBoxLayout>
#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include <coroutine>

namespace kestrel {

namespace {

class Barrier : public QWidget {
public:
    Barrier(QWidget* window, QDialog* dialog, bool dismissible)
        : QWidget(window), m_dialog(dialog), m_dismissible(dismissible)
    {
        setAttribute(Qt::WA_StyledBackground);
        setObjectName(QStringLiteral("dialogBarrier"));
        setGeometry(window->rect());
        // The barrier is in no layout, so it has to watch the window's resizes to keep covering
        // it.
        window->installEventFilter(this);
        show();
        raise();
    }

protected:
    void mousePressEvent(QMouseEvent*) override
    {
        if (m_dismissible && m_dialog)
            m_dialog->reject();
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Resize && watched == parentWidget())
            setGeometry(parentWidget()->rect());
        return false;
    }

private:
    QPointer<QDialog> m_dialog;
    bool m_dismissible;
};

// Completes with the dialog's result, or with Rejected when the dialog is
// destroyed unfinished (its window closed under it): an awaiting flow must
// never hang. That case resumes from the event loop, outside the destructor.
class DialogFinished {
public:
    explicit DialogFinished(QDialog* dialog) : m_dialog(dialog) {}
    // A dialog that is already gone skips the suspension and yields the initial Rejected.
    bool await_ready() const noexcept { return m_dialog.isNull(); }
    void await_suspend(std::coroutine_handle<> handle)
    {
        m_finished = QObject::connect(m_dialog, &QDialog::finished, [this, handle](int result) {
            // Dropped first: showDialog deletes the dialog after resuming, and its destroyed
            // signal would otherwise resume the same coroutine a second time.
            disconnectBoth();
            m_result = result;
            handle.resume();
        });
        m_destroyed = QObject::connect(m_dialog, &QObject::destroyed, [this, handle] {
            disconnectBoth();
            QMetaObject::invokeMethod(
                qApp, [handle] { handle.resume(); }, Qt::QueuedConnection);
        });
    }
    int await_resume() const noexcept { return m_result; }

private:
    void disconnectBoth()
    {
        QObject::disconnect(m_finished);
        QObject::disconnect(m_destroyed);
    }

    QPointer<QDialog> m_dialog;
    QMetaObject::Connection m_finished;
    QMetaObject::Connection m_destroyed;
    int m_result = QDialog::Rejected;
};

}  // namespace

QCoro::Task<int> showDialog(QDialog* dialog, bool barrierDismissible)
{
    QPointer<QDialog> guard(dialog);
    // A dialog without a parent has no window to cover and runs without a barrier.
    QWidget* window = dialog->parentWidget() ? dialog->parentWidget()->window() : nullptr;
    QPointer<Barrier> barrier = window ? new Barrier(window, dialog, barrierDismissible) : nullptr;
    // Window-modal would swallow the barrier's clicks; the barrier blocks the window instead.
    dialog->setWindowModality(Qt::NonModal);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
    const int result = co_await DialogFinished(dialog);
    // Resumption can run inside the dialog's finished signal, possibly below the barrier's own
    // mouse handler, so neither may be deleted on the spot. Both pointers are null if the window
    // took them down first.
    if (barrier)
        barrier->deleteLater();
    if (guard)
        guard->deleteLater();
    co_return result;
}

MessageDialog messageDialog(QWidget* window, const QString& name, const QString& title, const QString& text,
                            int minimumWidth)
{
    MessageDialog m;
    m.dialog = new QDialog(window);
    m.dialog->setObjectName(name);
    m.dialog->setWindowTitle(title);
    m.dialog->setMinimumWidth(minimumWidth);
    auto* col = new QVBoxLayout(m.dialog);
    col->setContentsMargins(24, 20, 24, 18);
    col->setSpacing(14);
    auto* heading = boldLabel(title, 1.3, m.dialog);
    heading->setObjectName(QStringLiteral("dialogTitle"));
    col->addWidget(heading);
    m.text = new QLabel(text, m.dialog);
    m.text->setObjectName(QStringLiteral("dialogText"));
    m.text->setWordWrap(true);
    col->addWidget(m.text);
    m.buttons = new QHBoxLayout;
    // The leading stretch pushes buttons added afterwards to the right edge.
    m.buttons->addStretch(1);
    col->addLayout(m.buttons);
    return m;
}

QCoro::Task<bool> confirmDialog(QWidget* window, QString title, QString message)
{
    const MessageDialog m = messageDialog(window, QString(), title, message, 360);
    theme::setTone(m.text, "muted");
    auto* cancel = new QPushButton(QStringLiteral("取消"), m.dialog);
    cancel->setProperty("flat", true);
    auto* ok = new QPushButton(QStringLiteral("确认"), m.dialog);
    ok->setProperty("primary", true);
    m.buttons->addWidget(cancel);
    m.buttons->addWidget(ok);
    QObject::connect(cancel, &QPushButton::clicked, m.dialog, &QDialog::reject);
    QObject::connect(ok, &QPushButton::clicked, m.dialog, &QDialog::accept);
    // The dialog is deleted or about to be once this returns, so just the result code is used.
    // Escape or a barrier click also arrives as Rejected and gives false.
    const int result = co_await showDialog(m.dialog);
    co_return result == QDialog::Accepted;
}

}  // namespace kestrel

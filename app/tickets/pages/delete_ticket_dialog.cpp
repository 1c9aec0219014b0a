/*
 * Asks the user to confirm and, after a yes, deletes the ticket through the shared ticket service.
 * The action waits twice, for the answer and then for the request, and the frame may go away
 * during either wait, so it is held through a guarded pointer and checked before it is used again.
 * Only a failure brings up a message here.
 */
#include "tickets/pages/delete_ticket_dialog.h"
#include "shell/frame/dialogs.h"
#include "shell/frame/frame_state.h"
#include "tickets/help_actions.h"
#include "tickets/pages/ticket_style.h"
#include "widgets/shared_views.h"
#include "widgets/theme.h"

#include <QBoxLayout>
#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

namespace kestrel {

QCoro::Task<bool> confirmTicketDelete(QWidget* window)
{
    const MessageDialog m = messageDialog(window, QStringLiteral("confirmTicketDelete"), QStringLiteral("删除工单？"),
                                          QStringLiteral("删除后将无法查看处理记录，且无法恢复。"), 380);
    theme::setTone(m.text, "muted");
    QDialog* dialog = m.dialog;
    auto* cancel = new QPushButton(QStringLiteral("取消"), dialog);
    cancel->setProperty("flat", true);
    auto* confirm = new QPushButton(ticketstyle::icon(QStringLiteral("delete"), theme::error, 18),
                                    QStringLiteral("确认删除"), dialog);
    confirm->setProperty("danger", true);
    for (QPushButton* b : {cancel, confirm}) {
        b->setCursor(Qt::PointingHandCursor);
        m.buttons->addWidget(b);
    }
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(confirm, &QPushButton::clicked, dialog, &QDialog::accept);
    const int result = co_await showDialog(dialog);
    // Cancel rejects the dialog, and so does Escape by QDialog's default, so both count as a no.
    co_return result == QDialog::Accepted;
}

QCoro::Task<void> deleteMyTicketAction(FrameState& state, QString id)
{
    if (!state.shown())
        co_return;
    // Taken before the first wait: afterwards `state` may refer to a frame that is gone, while
    // `self` turns null.
    QPointer<FrameState> self(&state);
    Tickets* tickets = &state.services.tickets;
    const bool confirmed = co_await confirmTicketDelete(state.view()->window());
    if (!confirmed || !self)
        co_return;
    const std::optional<QString> failure = co_await deleteHelpTicket(*tickets, id);
    if (failure && self && self->shown())
        self->showMessage(*failure);
}

}  // namespace kestrel

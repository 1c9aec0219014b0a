/*
 * Shows one ticket's conversation and sends the reply to it. The dialog holds its own copy of the
 * ticket, builds the bubbles from it at once, then asks the desk for the full ticket to fill in
 * pictures the copy lacks. Fetching, picking and sending are coroutines that may resume after the
 * dialog is gone, so each keeps a QPointer to it and tests that before touching a member. A
 * successful reply closes the dialog; a failed one leaves it open with text and picture in place.
 */
#include "tickets/pages/admin_ticket_dialog.h"
#include "model/errors.h"
#include "platform/platform.h"
#include "shell/frame/dialogs.h"
#include "shell/frame/frame_state.h"
#include "tickets/admin_tickets.h"
#include "tickets/pages/message_bubble.h"
#include "tickets/pages/ticket_picture_view.h"
#include "tickets/pages/ticket_style.h"
#include "tickets/ticket_texts.h"
#include "widgets/shared_views.h"
#include "widgets/theme.h"
#include "widgets/visibility.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>

namespace kestrel {

namespace {
constexpr int kWidth = 570;
constexpr int kMessagesHeight = 250;
// Width kept free beside the bubbles inside the scroll area: they are 570 - 12 = 558 pixels wide.
constexpr int kScrollBar = 12;
}  // namespace

AdminTicketDialog::AdminTicketDialog(FrameState& state, AdminTickets& desk, RemoteTicket ticket, QWidget* parent)
    : QDialog(parent), m_state(state), m_desk(desk), m_ticket(std::move(ticket))
{
    setObjectName(QStringLiteral("adminTicketDialog"));
    const QString title = adminTicketDialogTitle(m_ticket);
    setWindowTitle(title);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(24, 20, 24, 18);
    col->setSpacing(12);
    auto* heading = boldLabel(title, 1.3, this);
    heading->setObjectName(QStringLiteral("dialogTitle"));
    // QLabel guesses the format by default, so a title containing tags would be drawn as rich text
    // without this.
    heading->setTextFormat(Qt::PlainText);
    heading->setMaximumWidth(kWidth);
    col->addWidget(heading);

    auto* user = new QLabel(adminTicketUserText(m_ticket), this);
    user->setObjectName(QStringLiteral("ticketUser"));
    user->setTextFormat(Qt::PlainText);
    user->setTextInteractionFlags(Qt::TextSelectableByMouse);
    theme::setTone(user, "muted");
    col->addWidget(user);

    auto* scroll = plainScrollArea(this);
    scroll->setFixedSize(kWidth, kMessagesHeight);
    m_messages = new QWidget(scroll);
    m_messages->setObjectName(QStringLiteral("ticketMessages"));
    auto* list = new QVBoxLayout(m_messages);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(12);
    for (const TicketMessage& message : m_ticket.messages) {
        auto* bubble = new MessageBubble(ticketBubble(message, adminBubbleHeadings()), kWidth - kScrollBar, m_messages);
        // Gets one entry per message in message order. loadPictures() relies on this:
        // m_bubbleAt[i] is the bubble of m_ticket.messages[i].
        m_bubbleAt.push_back(bubble);
        list->addWidget(bubble);
    }
    list->addStretch(1);
    scroll->setWidget(m_messages);
    col->addWidget(scroll);

    auto* divider = new QFrame(this);
    divider->setObjectName(QStringLiteral("divider"));
    divider->setFrameShape(QFrame::HLine);
    col->addWidget(divider);

    auto* inputLabel = new QLabel(QStringLiteral("回复内容"), this);
    theme::setTone(inputLabel, "hint");
    col->addWidget(inputLabel);
    m_input = new QPlainTextEdit(this);
    m_input->setObjectName(QStringLiteral("replyInput"));
    // A label is no buddy of a text box: screen readers take the name from here.
    m_input->setAccessibleName(inputLabel->text());
    m_input->setPlaceholderText(QStringLiteral("说明处理结果、操作方法或补充信息"));
    // Tab moves on to the next control instead of typing a tab character, so the keyboard can
    // leave the box.
    m_input->setTabChangesFocus(true);
    // Three text lines plus 20 pixels of room: a line spacing of 16 gives 3 * 16 + 20 = 68.
    m_input->setFixedHeight(m_input->fontMetrics().lineSpacing() * 3 + 20);
    m_input->setFixedWidth(kWidth);
    col->addWidget(m_input);

    auto* pictureRow = new QHBoxLayout;
    m_pictureButton = new QPushButton(ticketstyle::icon(QStringLiteral("image"), theme::accent),
                                      QStringLiteral("添加回复图片"), this);
    m_pictureButton->setObjectName(QStringLiteral("replyPicture"));
    m_pictureButton->setProperty("flat", true);
    pictureRow->addWidget(m_pictureButton);
    m_removePicture = new QPushButton(ticketstyle::icon(QStringLiteral("close"), theme::muted), QString(), this);
    m_removePicture->setObjectName(QStringLiteral("removeReplyPicture"));
    m_removePicture->setProperty("flat", true);
    m_removePicture->setToolTip(QStringLiteral("移除图片"));
    m_removePicture->setAccessibleName(QStringLiteral("移除图片"));
    m_removePicture->hide();
    pictureRow->addWidget(m_removePicture);
    pictureRow->addStretch(1);
    col->addLayout(pictureRow);

    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* close = new QPushButton(QStringLiteral("关闭"), this);
    close->setObjectName(QStringLiteral("closeButton"));
    close->setProperty("flat", true);
    row->addWidget(close);
    m_send = new QPushButton(ticketstyle::icon(QStringLiteral("send"), theme::background),
                             QStringLiteral("发送回复并标记已处理"), this);
    m_send->setObjectName(QStringLiteral("sendReply"));
    m_send->setProperty("primary", true);
    row->addWidget(m_send);
    col->addLayout(row);

    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_pictureButton, &QPushButton::clicked, this, [this] { choosePicture(); });
    connect(m_removePicture, &QPushButton::clicked, this, [this] { setPicture(std::nullopt); });
    connect(m_send, &QPushButton::clicked, this, [this] { send(); });
    // Nothing of one administrator's desk stays open for the next.
    connect(&m_desk, &AdminTickets::cleared, this, &QDialog::reject);
    // Comes last because it needs m_bubbleAt filled. A QCoro task starts running at once, and goes
    // on after the returned Task is dropped.
    loadPictures();
}

QList<MessageBubble*> AdminTicketDialog::bubbles() const
{
    return QList<MessageBubble*>(m_bubbleAt.begin(), m_bubbleAt.end());
}

// Fetches the whole ticket once, however many pictures are missing, and hands the image data out
// to the waiting views. A failure is not reported in the frame: it shows only in those views.
QCoro::Task<void> AdminTicketDialog::loadPictures()
{
    bool wanted = false;
    for (const TicketMessage& m : m_ticket.messages)
        wanted = wanted || m.pictureToFetch();
    if (!wanted)
        co_return;
    QPointer<AdminTicketDialog> self(this);
    QPointer<AdminTickets> desk(&m_desk);
    std::optional<RemoteTicket> full;
    try {
        // If this throws, full stays empty and the loop below marks the waiting views as failed.
        full = co_await m_desk.ticket(m_ticket.id);
    } catch (const std::exception&) {
    }
    if (!self)
        co_return;
    for (size_t i = 0; i < m_ticket.messages.size(); ++i) {
        if (!m_ticket.messages[i].pictureToFetch())
            continue;
        TicketPictureView* view = m_bubbleAt[i]->picture();
        if (!view)
            continue;
        // Messages are matched by position. With three messages here and two in the answer, a
        // picture awaited by the third is marked failed, as it is when the answer holds no data
        // for it.
        if (full && i < full->messages.size() && !full->messages[i].imageData.isEmpty())
            view->setPicture(full->messages[i].imageData.toLatin1());
        else
            view->setFailed();
    }
}

// The only writer of m_picture, so the button's text and the remove button stay in step with it.
// An empty path removes the picture.
void AdminTicketDialog::setPicture(std::optional<QString> path)
{
    m_picture = std::move(path);
    m_pictureButton->setText(m_picture ? QStringLiteral("已选择图片") : QStringLiteral("添加回复图片"));
    setShown(m_removePicture, m_picture.has_value());
}

QCoro::Task<void> AdminTicketDialog::choosePicture()
{
    if (m_picking)
        co_return;
    m_picking = true;
    QPointer<AdminTicketDialog> self(this);
    const QStringList picked = co_await Platform::current().pickImages(QStringLiteral("添加回复图片"), false);
    if (!self)
        co_return;
    // Reset before the result is looked at, so an empty pick also lets the picker open again.
    m_picking = false;
    // An empty result keeps the picture chosen earlier; of several paths only the first is used.
    if (!picked.isEmpty())
        setPicture(picked.front());
}

QCoro::Task<void> AdminTicketDialog::send()
{
    // One reply at a time: presses while it is out are ignored.
    if (m_sending)
        co_return;
    const QString text = m_input->toPlainText().trimmed();
    // Either part is enough: a picture may go without text, and only a reply lacking both is
    // refused.
    if (text.isEmpty() && !m_picture) {
        m_state.showMessage(QStringLiteral("请填写回复内容或添加图片。"));
        co_return;
    }
    m_sending = true;
    QPointer<AdminTicketDialog> self(this);
    // Held apart from the dialog because the outcome is still announced when the dialog has gone
    // during the wait.
    QPointer<FrameState> state(&m_state);
    // Carries the error text out of the handler, so that m_sending is reset on success and failure
    // alike before either outcome is shown.
    std::optional<QString> failure;
    try {
        co_await m_desk.replyAdminTicket(m_ticket.id, text, m_picture);
    } catch (const std::exception& error) {
        failure = QStringLiteral("回复失败：") + errorText(error);
    }
    if (self)
        m_sending = false;
    if (failure) {
        if (state)
            state->showMessage(*failure);
        co_return;
    }
    if (self)
        accept();
    // Uses the local pointer, not m_state: after the wait or accept() the dialog, and its members
    // with it, may no longer exist.
    if (state)
        state->showMessage(QStringLiteral("已回复，用户端工单已更新为“已处理”。"));
}

QCoro::Task<void> showAdminTicketDialog(FrameState& state, AdminTickets& desk, RemoteTicket ticket)
{
    // The frame's window becomes the dialog's parent, so nothing is opened while the frame is not
    // shown.
    if (!state.shown())
        co_return;
    co_await showDialog(new AdminTicketDialog(state, desk, std::move(ticket), state.view()->window()));
}

}  // namespace kestrel

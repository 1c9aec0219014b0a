/*
 * Shows a ticket as a scrolling column of message bubbles and fills in pictures as they arrive.
 * The order of construction matters: first the bubbles, recorded by message index, then the
 * conversation, whose pictureChanged signal carries such an index to showPicture(). Without a
 * ticket service there is no conversation, and pictures still to be fetched are marked as failed
 * at once. The dialog is accepted by its button and rejected when the conversation ends because
 * the user changed.
 */
#include "tickets/pages/ticket_dialog.h"
#include "shell/frame/dialogs.h"
#include "shell/frame/frame_state.h"
#include "tickets/pages/message_bubble.h"
#include "tickets/pages/ticket_picture_view.h"
#include "tickets/ticket_conversation.h"
#include "tickets/ticket_texts.h"
#include "tickets/tickets.h"
#include "widgets/shared_views.h"
#include "widgets/theme.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>

namespace kestrel {

namespace {
constexpr int kAreaWidth = 560;
constexpr int kAreaHeight = 460;
// Taken off the bubble width to leave room for the vertical scroll bar: bubbles are 560 - 12 = 548
// wide.
constexpr int kScrollBar = 12;
}  // namespace

TicketDialog::TicketDialog(const RemoteTicket& ticket, Tickets* tickets, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("ticketDialog"));
    const QString title = ticketDialogTitle(ticket);
    setWindowTitle(title);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(24, 20, 24, 18);
    col->setSpacing(14);
    auto* heading = boldLabel(title, 1.3, this);
    heading->setObjectName(QStringLiteral("dialogTitle"));
    // The title is made from the ticket, so it is shown literally; by default QLabel guesses
    // whether a text is rich text.
    heading->setTextFormat(Qt::PlainText);
    heading->setMaximumWidth(kAreaWidth);
    col->addWidget(heading);

    auto* scroll = plainScrollArea(this);
    scroll->setFixedSize(kAreaWidth, kAreaHeight);
    m_messages = new QWidget(scroll);
    m_messages->setObjectName(QStringLiteral("ticketMessages"));
    auto* list = new QVBoxLayout(m_messages);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(12);
    auto* number = new QLabel(ticketNumberText(ticket), m_messages);
    number->setObjectName(QStringLiteral("ticketNumber"));
    number->setTextFormat(Qt::PlainText);
    number->setTextInteractionFlags(Qt::TextSelectableByMouse);
    theme::setTone(number, "muted");
    list->addWidget(number);
    for (const TicketMessage& message : ticket.messages) {
        auto* bubble = new MessageBubble(ticketBubble(message), kAreaWidth - kScrollBar, m_messages);
        // One entry per message, with or without a picture, so that positions here match the
        // indices of ticket.messages.
        m_bubbleAt.push_back(bubble);
        list->addWidget(bubble);
    }
    list->addStretch(1);
    scroll->setWidget(m_messages);
    col->addWidget(scroll);

    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* close = new QPushButton(QStringLiteral("关闭"), this);
    close->setObjectName(QStringLiteral("closeButton"));
    close->setProperty("flat", true);
    close->setCursor(Qt::PointingHandCursor);
    row->addWidget(close);
    col->addLayout(row);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);

    // The conversation is the dialog's: its pictures go when the dialog does.
    if (tickets) {
        m_conversation = new TicketConversation(*tickets, ticket, this);
        connect(m_conversation, &TicketConversation::pictureChanged, this, &TicketDialog::showPicture);
        connect(m_conversation, &TicketConversation::endedByUserChange, this, &QDialog::reject);
        // Started after both connections, so that a signal sent during this call is not missed.
        m_conversation->loadPictures();
    } else {
        // Only pictures that would need fetching fail; one that came with the ticket is already
        // being decoded by its bubble.
        for (size_t i = 0; i < ticket.messages.size(); ++i)
            if (ticket.messages[i].pictureToFetch() && m_bubbleAt[i]->picture())
                m_bubbleAt[i]->picture()->setFailed();
    }
}

// Ignores an index outside the messages and a message whose bubble has no picture view. The states
// None and Loading leave the view showing what it already shows.
void TicketDialog::showPicture(int index)
{
    if (index < 0 || size_t(index) >= m_bubbleAt.size() || !m_bubbleAt[size_t(index)]->picture())
        return;
    TicketPictureView* view = m_bubbleAt[size_t(index)]->picture();
    switch (m_conversation->pictureState(index)) {
    case TicketConversation::Picture::Ready: view->setPicture(m_conversation->picture(index)); break;
    case TicketConversation::Picture::Failed: view->setFailed(); break;
    case TicketConversation::Picture::None:
    case TicketConversation::Picture::Loading: break;
    }
}

QList<MessageBubble*> TicketDialog::bubbles() const
{
    // Bubbles have no meta-object of their own: tell them by their type.
    QList<MessageBubble*> bubbles;
    for (QObject* child : m_messages->children())
        if (auto* bubble = dynamic_cast<MessageBubble*>(child))
            bubbles << bubble;
    return bubbles;
}

QCoro::Task<void> showTicketDialog(FrameState& state, RemoteTicket ticket)
{
    // A frame that is not shown opens nothing, and the task completes at once.
    if (!state.shown())
        co_return;
    co_await showDialog(new TicketDialog(ticket, &state.services.tickets, state.view()->window()));
}

}  // namespace kestrel

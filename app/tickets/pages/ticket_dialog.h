#pragma once
// A ticket's conversation: its number, then every message as a bubble. The
// pictures the list did not carry are fetched while it is open and go with
// it; it closes when the user changes.
#include "model/ticket.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <vector>

namespace kestrel {

class MessageBubble;
class FrameState;
class TicketConversation;
class Tickets;

class TicketDialog : public QDialog {
public:
    // Pictures to fetch come through `tickets`; without it they show as failed.
    TicketDialog(const RemoteTicket& ticket, Tickets* tickets, QWidget* parent = nullptr);
    TicketDialog(const RemoteTicket& ticket, QWidget* parent = nullptr) : TicketDialog(ticket, nullptr, parent) {}
    QList<MessageBubble*> bubbles() const;
    TicketConversation* conversation() const { return m_conversation; }

private:
    void showPicture(int index);

    QWidget* m_messages;
    std::vector<MessageBubble*> m_bubbleAt;  // by message index
    TicketConversation* m_conversation = nullptr;
};

// Opens the dialog over the frame and completes when it closes.
QCoro::Task<void> showTicketDialog(FrameState& state, RemoteTicket ticket);

}  // namespace kestrel

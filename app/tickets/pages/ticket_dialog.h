#pragma once
// A ticket's conversation: its number, then every message as a bubble.
#include "model/ticket.h"

#include <QCoro/QCoroTask>
#include <QDialog>

namespace kestrel {

class MessageBubble;
class FrameState;

class TicketDialog : public QDialog {
public:
    TicketDialog(const RemoteTicket& ticket, QWidget* parent = nullptr);
    QList<MessageBubble*> bubbles() const;

private:
    QWidget* m_messages;
};

// Opens the dialog over the frame and completes when it closes.
QCoro::Task<void> showTicketDialog(FrameState& state, RemoteTicket ticket);

}  // namespace kestrel

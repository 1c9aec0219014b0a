#pragma once
// One of the user's tickets: mail icon, subject, "{id} · {detail}", the state
// tag and the delete button. A click (or Enter) opens the conversation.
#include "model/ticket.h"

#include <QWidget>

class QPushButton;

namespace kestrel {

class FrameState;

class TicketRow : public QWidget {
public:
    TicketRow(FrameState& state, RemoteTicket ticket, QWidget* parent = nullptr);
    const RemoteTicket& ticket() const { return m_ticket; }
    QPushButton* deleteButton() const { return m_delete; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void open();

    FrameState& m_state;
    RemoteTicket m_ticket;
    QPushButton* m_delete;
    bool m_hover = false;
};

}  // namespace kestrel

#pragma once
// One message of a ticket: heading by author, the body, the picture and the time.
#include "tickets/ticket_texts.h"

#include <QFrame>

namespace kestrel {

class TicketPictureView;

class MessageBubble : public QFrame {
public:
    // `width` is the bubble's width; the picture fits inside it.
    MessageBubble(const TicketBubble& bubble, int width, QWidget* parent = nullptr);
    const TicketBubble& bubble() const { return m_bubble; }
    TicketPictureView* picture() const { return m_picture; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TicketBubble m_bubble;
    TicketPictureView* m_picture = nullptr;
};

}  // namespace kestrel

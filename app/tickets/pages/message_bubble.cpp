/*
 * Lays out one ticket message in a card of fixed width and paints the card behind it. Whether the
 * message comes from an admin decides the object name, accent, icon and background. Body and
 * picture are added only if the message has them, so picture() can be null and callers must check
 * it. The bubble keeps its own copy of the message because painting needs the author's side long
 * after construction.
 */
#include "tickets/pages/message_bubble.h"
#include "widgets/shared_views.h"
#include "tickets/pages/ticket_picture_view.h"
#include "tickets/pages/ticket_style.h"
#include "widgets/theme.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

namespace kestrel {

namespace {
constexpr int kPadding = 14;
constexpr int kPictureHeight = 320;

// Plain text, so that markup typed into a message appears literally and is not rendered. The
// colour goes into the palette's WindowText role, which QLabel draws its text with.
QLabel* colouredLabel(const QString& text, const QColor& color, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}
}  // namespace

MessageBubble::MessageBubble(const TicketBubble& bubble, int width, QWidget* parent) : QFrame(parent), m_bubble(bubble)
{
    setObjectName(bubble.fromAdmin ? QStringLiteral("adminBubble") : QStringLiteral("userBubble"));
    setFixedWidth(width);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(kPadding, 12, kPadding, 12);
    col->setSpacing(8);

    const QColor accent = bubble.fromAdmin ? ticketstyle::teal : ticketstyle::orange;
    auto* headingRow = new QHBoxLayout;
    headingRow->setSpacing(6);
    headingRow->addWidget(ticketstyle::iconLabel(
        bubble.fromAdmin ? QStringLiteral("support_agent") : QStringLiteral("person"), accent, 16, this));
    auto* heading = colouredLabel(bubble.heading, accent, this);
    heading->setObjectName(QStringLiteral("bubbleHeading"));
    QFont f = heading->font();
    f.setBold(true);
    heading->setFont(f);
    headingRow->addWidget(heading, 1);
    col->addLayout(headingRow);

    if (!bubble.body.isEmpty()) {
        auto* body = colouredLabel(bubble.body, theme::text, this);
        body->setObjectName(QStringLiteral("bubbleBody"));
        body->setWordWrap(true);
        body->setTextInteractionFlags(Qt::TextSelectableByMouse);
        col->addWidget(body);
    }
    // The picture gets the width between the paddings: a bubble of 548 leaves 548 - 2 * 14 = 520.
    if (bubble.hasPicture()) {
        // An older list carried the picture itself; otherwise it comes with the conversation.
        const int pictureWidth = width - 2 * kPadding;
        m_picture = bubble.imageData.isEmpty()
                        ? new TicketPictureView(pictureWidth, kPictureHeight, this)
                        : new TicketPictureView(bubble.imageData, pictureWidth, kPictureHeight, this);
        col->addWidget(m_picture);
    }
    auto* time = new QLabel(bubble.time, this);
    time->setObjectName(QStringLiteral("bubbleTime"));
    theme::setTone(time, "small");
    col->addWidget(time);
}

// Replaces QFrame's own painting; the child widgets are painted afterwards, on top of the card.
void MessageBubble::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QColor accent = m_bubble.fromAdmin ? ticketstyle::teal : ticketstyle::orange;
    paintCard(p, rect(), 14, m_bubble.fromAdmin ? ticketstyle::adminBackground : ticketstyle::userBackground,
              theme::withAlpha(accent, 0.25));
}

}  // namespace kestrel

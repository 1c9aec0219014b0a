/*
 * Builds one ticket as a card that can be clicked or opened from the keyboard. The constructor
 * takes icon, colours and texts from the ticket once, and nothing here refreshes them later. Mouse
 * release and the Enter or Space keys all end in open(), which shows the dialog, while the delete
 * button has its own handler. Hover and focus change only the border that paintEvent draws.
 */
#include "tickets/pages/ticket_row.h"
#include "shell/frame/frame_state.h"
#include "tickets/pages/delete_ticket_dialog.h"
#include "tickets/pages/ticket_dialog.h"
#include "tickets/pages/ticket_style.h"
#include "tickets/ticket_texts.h"
#include "widgets/elided_text.h"
#include "widgets/shared_views.h"
#include "widgets/theme.h"

#include <QBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>

namespace kestrel {

TicketRow::TicketRow(FrameState& state, RemoteTicket ticket, QWidget* parent)
    : QWidget(parent), m_state(state), m_ticket(std::move(ticket))
{
    setObjectName(QStringLiteral("ticketRow"));
    setCursor(Qt::PointingHandCursor);
    // A plain QWidget takes no focus by default, and keyPressEvent would then get no keys; this
    // policy accepts focus by Tab and by click.
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(m_ticket.subject + QStringLiteral(" · ") + m_ticket.state);
    setAccessibleDescription(ticketLine(m_ticket));
    const bool answered = m_ticket.answered();

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(18, 14, 14, 14);
    row->setSpacing(14);
    auto* mail = ticketstyle::iconLabel(answered ? QStringLiteral("drafts") : QStringLiteral("mail"),
                                        answered ? ticketstyle::teal : ticketstyle::amber, 26, this);
    mail->setObjectName(answered ? QStringLiteral("openedMail") : QStringLiteral("unopenedMail"));
    row->addWidget(mail, 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    auto* heading = new ElidedText(1, this);
    heading->setObjectName(QStringLiteral("heading"));
    QFont f = heading->font();
    f.setBold(true);
    heading->setFont(f);
    heading->setColor(theme::text);
    heading->setText(m_ticket.subject);
    texts->addWidget(heading);
    auto* line = new ElidedText(1, this);
    line->setObjectName(QStringLiteral("line"));
    line->setColor(theme::muted);
    line->setText(ticketLine(m_ticket));
    texts->addWidget(line);
    // The stretch of 1 gives the texts all the spare width; icon, tag and button have 0, which
    // keeps the last two at the right edge.
    row->addLayout(texts, 1);

    auto* tag = new Tag(m_ticket.state, QString(), answered ? ticketstyle::teal : ticketstyle::violet, this);
    tag->setObjectName(QStringLiteral("stateTag"));
    // The tag's own icon comes from the shared table, which lacks these glyphs.
    if (auto* glyph = tag->findChild<QLabel*>()) {
        // Drawn for the label's own device pixel ratio: size 14 at a ratio of 2 gives 28 by 28
        // pixels that still lay out as 14.
        glyph->setPixmap(ticketstyle::pixmap(answered ? QStringLiteral("done_all") : QStringLiteral("schedule"),
                                             answered ? ticketstyle::teal : ticketstyle::violet, 14,
                                             glyph->devicePixelRatioF()));
    }
    row->addWidget(tag, 0, Qt::AlignVCenter);

    m_delete = new QPushButton(ticketstyle::icon(QStringLiteral("delete"), theme::error, 20), QString(), this);
    m_delete->setObjectName(QStringLiteral("deleteTicket"));
    m_delete->setProperty("flat", true);
    // The button shows an icon and no text, so the tooltip and the accessible name are what tell
    // the user its purpose.
    m_delete->setToolTip(QStringLiteral("删除工单"));
    m_delete->setAccessibleName(QStringLiteral("删除工单"));
    m_delete->setCursor(Qt::PointingHandCursor);
    row->addWidget(m_delete, 0, Qt::AlignVCenter);

    // The handler captures a guarded pointer and a copy of the id instead of the row, so it reads
    // no member of the row. It does nothing once the FrameState is gone.
    QPointer<FrameState> self(&state);
    const QString id = m_ticket.id;
    connect(m_delete, &QPushButton::clicked, this, [self, id] {
        if (self)
            deleteMyTicketAction(*self, id);
    });
}

void TicketRow::open()
{
    showTicketDialog(m_state, m_ticket);
}

void TicketRow::mouseReleaseEvent(QMouseEvent* event)
{
    // Qt sends the release to the widget that was pressed even when the pointer has left it, so
    // the rect test lets the user cancel by dragging off the row.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        open();
    QWidget::mouseReleaseEvent(event);
}

void TicketRow::keyPressEvent(QKeyEvent* event)
{
    // Return and the keypad's Enter are separate keys in Qt. Handled keys skip the base class,
    // which would ignore the event and let it travel on to the parent.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
        open();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TicketRow::enterEvent(QEnterEvent* event)
{
    m_hover = true;
    update();
    QWidget::enterEvent(event);
}

void TicketRow::leaveEvent(QEvent* event)
{
    m_hover = false;
    update();
    QWidget::leaveEvent(event);
}

void TicketRow::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // Focus needs no handler of its own: QWidget already repaints when it gains or loses focus,
    // whereas hover is tracked by m_hover.
    const bool marked = m_hover || hasFocus();
    paintCard(p, rect(), 16, theme::surface, marked ? theme::withAlpha(theme::accent, 0.5) : theme::line);
}

}  // namespace kestrel

/*
 * Composes the texts that ticket rows, dialogs and message bubbles show, from the ticket's fields
 * and without any state. The user's and the administrator's views differ in their titles and in
 * the pair of headings passed to ticketBubble().
 */
#include "tickets/ticket_texts.h"
#include "core/time_text.h"

namespace kestrel {

QString ticketTimeText(const QString& createdAt)
{
    return shortGatewayTime(createdAt);
}

QString ticketLine(const RemoteTicket& ticket)
{
    return ticket.id + QStringLiteral(" · ") + ticket.detail;
}

QString ticketDialogTitle(const RemoteTicket& ticket)
{
    return ticket.subject + QStringLiteral(" · ") + ticket.state;
}

QString ticketNumberText(const RemoteTicket& ticket)
{
    return QStringLiteral("工单编号：") + ticket.id;
}

BubbleHeadings userBubbleHeadings()
{
    return {QStringLiteral("管理员处理结果"), QStringLiteral("我的提交内容")};
}

// The sender picks the heading: with the user's pair, an administrator's message gets "管理员处理结果".
// Inline data and the flag are copied separately, as either alone makes hasPicture() true.
TicketBubble ticketBubble(const TicketMessage& message, const BubbleHeadings& headings)
{
    TicketBubble bubble;
    bubble.fromAdmin = message.fromAdmin;
    bubble.heading = message.fromAdmin ? headings.admin : headings.user;
    bubble.body = message.body;
    bubble.imageData = message.imageData;
    bubble.hasImage = message.hasImage;
    bubble.time = ticketTimeText(message.createdAt);
    return bubble;
}

BubbleHeadings adminBubbleHeadings()
{
    return {QStringLiteral("管理员回复"), QStringLiteral("用户描述")};
}

QString adminTicketTitle(const RemoteTicket& ticket)
{
    // The parentheses are needed because + binds tighter than ?:. Subject "A" without a phone
    // gives "A · 未知用户".
    return ticket.subject + QStringLiteral(" · ") +
           (ticket.phone.isEmpty() ? QStringLiteral("未知用户") : ticket.phone);
}

QString adminTicketDialogTitle(const RemoteTicket& ticket)
{
    return QStringLiteral("处理工单 · ") + ticket.id;
}

QString adminTicketUserText(const RemoteTicket& ticket)
{
    return QStringLiteral("用户：") + ticket.phone;
}

}  // namespace kestrel

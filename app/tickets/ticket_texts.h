#pragma once
// What the ticket list and the ticket dialog show of a ticket.
#include "model/ticket.h"

#include <QString>

namespace kestrel {

// A message's time: the first "T" becomes a blank and everything from the
// first "." on goes ("2024-05-01T10:20:30.123Z" → "2024-05-01 10:20:30").
QString ticketTimeText(const QString& createdAt);

// "{id} · {detail}", the second line of a ticket row.
QString ticketLine(const RemoteTicket& ticket);
// "{subject} · {state}", the ticket dialog's title.
QString ticketDialogTitle(const RemoteTicket& ticket);
// "工单编号：{id}".
QString ticketNumberText(const RemoteTicket& ticket);

// One message as a bubble shows it; the headings differ between the user's
// help centre and the administrator's console.
struct BubbleHeadings {
    QString admin;
    QString user;
};
BubbleHeadings userBubbleHeadings();   // "管理员处理结果" / "我的提交内容"
BubbleHeadings adminBubbleHeadings();  // "管理员回复" / "用户描述"

// The administrator's ticket row: "{subject} · {phone}" ("未知用户" without a
// phone), and the dialog's "处理工单 · {id}" and "用户：{phone}".
QString adminTicketTitle(const RemoteTicket& ticket);
QString adminTicketDialogTitle(const RemoteTicket& ticket);
QString adminTicketUserText(const RemoteTicket& ticket);

struct TicketBubble {
    bool fromAdmin = false;
    QString heading;
    QString body;           // empty: no body line
    QString imageData;      // the picture when the list carried it (older answers)
    bool hasImage = false;  // a picture, inline or to be fetched
    QString time;

    bool hasPicture() const { return hasImage || !imageData.isEmpty(); }
};

TicketBubble ticketBubble(const TicketMessage& message, const BubbleHeadings& headings = userBubbleHeadings());

}  // namespace kestrel

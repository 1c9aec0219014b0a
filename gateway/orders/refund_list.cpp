#include "refund_list.h"

#include "../storage/storage.h"

namespace kestrel::gw {

namespace {

// A field never breaks the line: tabs, newlines and other control
// characters (an odd pack id) become spaces.
QString field(QString text)
{
    for (QChar& c : text)
        if (c.category() == QChar::Other_Control || c.category() == QChar::Separator_Line ||
            c.category() == QChar::Separator_Paragraph)
            c = QLatin1Char(' ');
    return text;
}

}  // namespace

QString refundLine(const RefundDue& refund)
{
    const OrderRecord& o = refund.order;
    const QString item = o.kind + QLatin1Char(':') + (o.kind == QLatin1String("membership") ? o.planId : o.packId);
    const QString amount =
        QStringLiteral("%1.%2").arg(o.amountCents / 100).arg(o.amountCents % 100, 2, 10, QLatin1Char('0'));
    return QStringList{field(o.id), field(refund.username), field(item), amount, field(o.paidAt)}.join(
        QLatin1Char('\t'));
}

QStringList refundLines(Storage& storage)
{
    QStringList lines;
    for (const RefundDue& refund : storage.orders().refundsDue())
        lines.append(refundLine(refund));
    return lines;
}

}  // namespace kestrel::gw

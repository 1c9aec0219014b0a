/*
 * Turns a history record into the title and the one-line subtitle of its list entry, without
 * keeping any state.
 */
#include "account/history_text.h"
#include "core/time_text.h"

namespace kestrel {

QString shortHistoryTime(const QString& time)
{
    return shortGatewayTime(time);
}

QString historySubtitle(const HistoryRecord& record)
{
    QString state;
    if (record.isOrder()) {
        state = record.isPending() ? QStringLiteral("待支付") : QStringLiteral("已支付");
        // The floating divisor keeps the cents: 1990 becomes "19.90", and 500 becomes "5.00".
        if (record.amountCents)
            state += QStringLiteral(" · ¥") + QString::number(*record.amountCents / 100.0, 'f', 2);
    } else if (record.permanent) {
        state = QStringLiteral("永久有效 · 已兑换");
    } else {
        state = record.months.value_or(QString()) + QStringLiteral("个月 · 已兑换");
    }
    // A missing time and one that shortens to nothing are treated alike, so no separator is left
    // dangling at the end.
    const QString when = record.time ? shortHistoryTime(*record.time) : QString();
    return when.isEmpty() ? state : state + QStringLiteral(" · ") + when;
}

QString historyTitle(const HistoryRecord& record)
{
    return record.title.value_or(QStringLiteral("权益记录"));
}

}  // namespace kestrel

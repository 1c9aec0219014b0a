#pragma once
// How a record of the user's orders and entitlements reads in the list.
#include "model/history_record.h"

#include <QString>

namespace kestrel {

// "2024-05-01T12:30:45.123Z" → "2024-05-01 12:30:45": the first "T" becomes a
// blank and everything from the first "." goes. Not converted to local time.
QString shortHistoryTime(const QString& time);

// "{state}{when}": for an order "待支付" or "已支付", then " · ¥{amount}" when it
// has one; for an entitlement "永久有效 · 已兑换" or "{months}个月 · 已兑换";
// then " · {time}" when there is a time.
QString historySubtitle(const HistoryRecord& record);

// The record's title, or "权益记录".
QString historyTitle(const HistoryRecord& record);

}  // namespace kestrel

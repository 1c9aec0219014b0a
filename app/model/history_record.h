#pragma once
// One entry of the user's orders and entitlement records.
#include "model/json.h"

#include <QString>
#include <optional>

namespace kestrel {

struct HistoryRecord {
    QString id;      // text form of `id`
    QString type;    // "order", else an entitlement record
    QString status;  // "pending" for an unpaid order
    std::optional<QString> title;
    std::optional<QString> time;  // as sent
    std::optional<double> amountCents;
    bool permanent = false;         // only the value true counts
    std::optional<QString> months;  // text form, shown unchanged

    bool isOrder() const { return type == QLatin1String("order"); }
    bool isPending() const { return status == QLatin1String("pending"); }
    bool operator==(const HistoryRecord&) const = default;
    static HistoryRecord fromJson(const Json& object);
};

}  // namespace kestrel

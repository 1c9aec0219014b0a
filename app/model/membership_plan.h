#pragma once
// A purchasable membership plan as the gateway lists it.
#include "model/json.h"

#include <QString>
#include <optional>

namespace kestrel {

struct MembershipPlan {
    QString id;  // text form of `id`
    QString name = QStringLiteral("钻石会员");
    bool permanent = false;  // true or 1
    qint64 durationDays = 0;
    qint64 priceCents = 0;
    std::optional<qint64> originalPriceCents;  // list price, when given
    QString description;
    Json raw;  // the whole object, for the administration

    double price() const { return priceCents / 100.0; }
    bool operator==(const MembershipPlan&) const = default;
    static MembershipPlan fromJson(const Json& object);
};

}  // namespace kestrel

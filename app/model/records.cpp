// Reading plans and history records at the boundary.
#include "model/history_record.h"
#include "model/membership_plan.h"

namespace kestrel {

namespace {
std::optional<QString> optionalText(const Json& object, const char* key)
{
    // Null counts as absent here, so textForm never turns it into the word "null".
    const Json* value = member(object, key);
    return value ? std::optional<QString>(textForm(*value)) : std::nullopt;
}

// Floats lose their fraction toward zero, 12.9 giving 12; a number sent as a string, such as "12",
// yields the fallback.
qint64 integerOr(const Json& object, const char* key, qint64 fallback)
{
    const Json* value = member(object, key);
    if (!value || !value->is_number())
        return fallback;
    return value->is_number_float() ? static_cast<qint64>(value->get<double>()) : value->get<qint64>();
}
}  // namespace

MembershipPlan MembershipPlan::fromJson(const Json& object)
{
    MembershipPlan plan;
    // A missing id becomes the text "null", not an empty string.
    plan.id = optionalText(object, "id").value_or(QStringLiteral("null"));
    // Without a name in the object, the default from the struct stays.
    if (auto name = optionalText(object, "name"))
        plan.name = *name;
    if (const Json* permanent = member(object, "permanent"))
        plan.permanent = isTrueOr1(*permanent);
    plan.durationDays = integerOr(object, "duration_days", 0);
    plan.priceCents = integerOr(object, "price_cents", 0);
    // Tested before the call so that a missing or non-numeric list price stays empty instead of
    // becoming 0, which would read as a real price.
    if (const Json* original = member(object, "original_price_cents"); original && original->is_number())
        plan.originalPriceCents = integerOr(object, "original_price_cents", 0);
    plan.description = optionalText(object, "description").value_or(QString());
    plan.raw = object;
    return plan;
}

HistoryRecord HistoryRecord::fromJson(const Json& object)
{
    HistoryRecord record;
    record.id = optionalText(object, "id").value_or(QStringLiteral("null"));
    record.type = optionalText(object, "type").value_or(QStringLiteral("null"));
    record.status = optionalText(object, "status").value_or(QString());
    record.title = optionalText(object, "title");
    record.time = optionalText(object, "time");
    // Kept as a double, so a fractional amount is not cut as plan prices are.
    if (const Json* amount = member(object, "amount_cents"); amount && amount->is_number())
        record.amountCents = amount->get<double>();
    // Stricter than for plans: the number 1 leaves this false.
    if (const Json* permanent = member(object, "permanent"))
        record.permanent = permanent->is_boolean() && permanent->get<bool>();
    record.months = optionalText(object, "months");
    return record;
}

}  // namespace kestrel

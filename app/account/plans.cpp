/*
 * Loads the membership plans from the gateway and, after a load, announces them only when they
 * differ from the ones held. The request runs in m_flights under one key, works with a copy of the
 * validator and stores its results after the wait only if the object still exists. Outside cloud
 * mode loading ends without a request and the list stays as it is.
 */
#include "account/plans.h"
#include "core/client_config.h"
#include "core/list_reply.h"

#include <QPointer>

namespace kestrel {

Plans::Plans(QObject* parent) : QObject(parent), m_flights(new SingleFlight)
{
    m_flights->setParent(this);
}

void Plans::replace(std::vector<MembershipPlan> plans)
{
    m_plans = std::move(plans);
    // The validator belongs to the list just replaced and must not be matched against the new one.
    m_validator.forget();
    emit changed();
}

QCoro::Task<void> Plans::loadMembershipPlans()
{
    return m_flights->run(QStringLiteral("plans"), [this]() -> QCoro::Task<void> {
        const std::optional<Json> config = currentClientConfig();
        if (!isCloudMode(config))
            co_return;
        GatewayClient client(*config);
        QPointer<Plans> self(this);
        // The validator is the plans' own: a copy, so it outlives the service if need be.
        ListValidator validator = m_validator;
        auto fresh = co_await getPolledList<MembershipPlan>(client, QStringLiteral("/membership/plans"), std::nullopt,
                                                            "plans", QStringLiteral("membership plan"), validator);
        if (!self)
            co_return;
        m_validator = validator;
        // No new list, or the same plans again: listeners are not made to rebuild. The validator
        // is stored before this test, so it is kept in both cases.
        if (!fresh || m_plans == *fresh)
            co_return;
        m_plans = std::move(*fresh);
        emit changed();
    });
}

}  // namespace kestrel

#include "account/plans.h"
#include "core/client_config.h"
#include "core/list_reply.h"

namespace kestrel {

Plans::Plans(QObject* parent) : QObject(parent), m_flights(new SingleFlight)
{
    m_flights->setParent(this);
}

void Plans::replace(std::vector<MembershipPlan> plans)
{
    m_plans = std::move(plans);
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
        auto fresh = co_await getPolledList<MembershipPlan>(client, QStringLiteral("/membership/plans"), std::nullopt,
                                                            "plans", QStringLiteral("membership plan"), m_validator);
        if (!fresh || m_plans == *fresh)
            co_return;
        m_plans = std::move(*fresh);
        emit changed();
    });
}

}  // namespace kestrel

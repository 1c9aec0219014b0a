// Loading the purchasable membership plans.
#include "core/client_config.h"
#include "core/list_reply.h"
#include "core/store.h"

namespace kestrel {

QCoro::Task<void> Store::loadMembershipPlans()
{
    // The key carries no token because the plans are requested without one, so the same load
    // serves any user.
    return m_flights->run(QStringLiteral("plans"), [this]() -> QCoro::Task<void> {
        const std::optional<Json> config = _clientConfig();
        if (!isCloudMode(config))
            co_return;
        GatewayRequest client(*config);
        const auto plans = co_await getObjectList(client, QStringLiteral("/membership/plans"), std::nullopt, "plans",
                                                  QStringLiteral("membership plan"));
        // Without a list the plans already loaded stay in place.
        if (!plans)
            co_return;
        std::vector<MembershipPlan> fresh = parseAll<MembershipPlan>(*plans);
        // Equal plans end here, so observers are notified only of a real difference.
        if (membershipPlans == fresh)
            co_return;
        membershipPlans = std::move(fresh);
        notify(StoreAspect::Plans);
    });
}

}  // namespace kestrel

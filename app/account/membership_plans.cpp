// Loading the purchasable membership plans.
#include "core/client_config.h"
#include "core/errors.h"
#include "core/gateway_request.h"
#include "core/store.h"

namespace kestrel {

QCoro::Task<void> Store::loadMembershipPlans()
{
    const std::optional<Json> config = _clientConfig();
    if (!isCloudMode(config))
        co_return;
    GatewayRequest client(*config);
    const GatewayReply reply = co_await client.get(QStringLiteral("/membership/plans"));
    if (!reply.is(200))
        co_return;
    const Json body = reply.object();
    std::vector<Json> fresh;
    if (const Json* plans = member(body, "plans")) {
        if (!plans->is_array())
            throw FormatError(QStringLiteral("plans is not a list"));
        for (const Json& plan : *plans) {
            if (!plan.is_object())
                throw FormatError(QStringLiteral("membership plan is not an object: %1").arg(qs(plan.dump())));
            fresh.push_back(plan);
        }
    }
    if (membershipPlans == fresh)
        co_return;
    membershipPlans = std::move(fresh);
    notify(StoreAspect::Plans);
}

}  // namespace kestrel

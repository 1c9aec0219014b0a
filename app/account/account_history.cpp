// Loading the signed-in user's orders and entitlement records.
#include "core/client_config.h"
#include "core/errors.h"
#include "core/gateway_request.h"
#include "core/store.h"

namespace kestrel {

QCoro::Task<void> Store::loadAccountHistory()
{
    const std::optional<Json> config = _clientConfig();
    if (!signedIn() || !isCloudMode(config))
        co_return;
    const std::optional<QString> tokenUsed = sessionToken;
    GatewayRequest client(*config);
    const GatewayReply reply = co_await client.get(QStringLiteral("/account/history"), tokenUsed);
    // Records of a session that ended meanwhile must not show up in the next one.
    if (sessionToken != tokenUsed || !reply.is(200))
        co_return;
    const Json body = reply.object();
    std::vector<Json> items;
    if (const Json* list = member(body, "items")) {
        if (!list->is_array())
            throw FormatError(QStringLiteral("items is not a list"));
        for (const Json& item : *list) {
            if (!item.is_object())
                throw FormatError(QStringLiteral("history entry is not an object: %1").arg(qs(item.dump())));
            items.push_back(item);
        }
    }
    if (accountHistory == items)
        co_return;
    accountHistory = std::move(items);
    notify(StoreAspect::AccountHistory);
}

}  // namespace kestrel

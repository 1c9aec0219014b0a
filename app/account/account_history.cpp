// Loading the signed-in user's orders and entitlement records.
#include "core/client_config.h"
#include "core/list_reply.h"
#include "core/store.h"

namespace kestrel {

QCoro::Task<void> Store::loadAccountHistory()
{
    return m_flights->run(QStringLiteral("history"), [this]() -> QCoro::Task<void> {
        const std::optional<Json> config = _clientConfig();
        if (!signedIn() || !isCloudMode(config))
            co_return;
        const std::optional<QString> tokenUsed = sessionToken;
        GatewayRequest client(*config);
        const auto items = co_await getObjectList(client, QStringLiteral("/account/history"), tokenUsed, "items",
                                                  QStringLiteral("history entry"));
        // Records of a session that ended meanwhile must not show up in the next one.
        if (sessionToken != tokenUsed || !items)
            co_return;
        std::vector<HistoryRecord> records = parseAll<HistoryRecord>(*items);
        if (accountHistory == records)
            co_return;
        accountHistory = std::move(records);
        notify(StoreAspect::AccountHistory);
    });
}

}  // namespace kestrel

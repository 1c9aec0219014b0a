// Store::loadCloudCatalog and the catalogue lookups' loading side.
#include "catalog/catalog_conversion.h"
#include "core/client_config.h"
#include "core/errors.h"
#include "core/gateway_request.h"
#include "core/store.h"

namespace kestrel {

QCoro::Task<void> Store::loadCloudCatalog()
{
    const std::optional<Json> config = _clientConfig();
    if (!isCloudMode(config))
        co_return;

    adminEnabled = configFlag(config, "admin_enabled");
    ++m_catalogLoads;
    catalogLoading = true;
    notify();

    // Any failure of the request or the answer is dropped: the previous
    // catalogue stays on screen.
    try {
        GatewayRequest client(*config);
        const bool adminCase = adminEnabled && adminToken.has_value();
        // g++ 12 miscompiles co_await inside a conditional expression: keep it in statements.
        GatewayReply reply;
        if (adminCase)
            reply = co_await client.get(QStringLiteral("/admin/catalog"), adminToken);
        else
            reply = co_await client.get(QStringLiteral("/catalog"));
        if (!reply.is(200))
            throw gatewayError(QStringLiteral("目录服务"), reply.status, reply.text);
        const Json body = reply.object();
        const Json* packList = member(body, "packs");
        if (packList && !packList->is_array())
            throw FormatError(QStringLiteral("catalogue packs is not a list"));

        if (adminCase) {
            const Json* sourceList = member(body, "sources");
            if (sourceList && sourceList->is_array()) {
                std::vector<std::shared_ptr<Source>> fresh;
                for (const Json& s : *sourceList) {
                    const Json* id = member(s, "id");
                    const Json* name = member(s, "name");
                    fresh.push_back(std::make_shared<Source>(
                        Source{id ? textForm(*id) : QStringLiteral("null"), name ? textForm(*name) : QStringLiteral("null"),
                               QColor::fromRgba(kGatewaySourceColor)}));
                }
                sources = std::move(fresh);
            }
        }

        std::vector<std::shared_ptr<Pack>> loaded;
        if (packList) {
            loaded.reserve(packList->size());
            for (const Json& element : *packList) {
                mergeSource(sources, element);
                loaded.push_back(std::make_shared<Pack>(packFromJson(element)));
            }
        }
        if (!adminCase)
            pruneUnusedSources(sources, loaded);
        sortPinnedFirst(loaded);
        packs = std::move(loaded);
        ++catalogRevision;
    } catch (const std::exception&) {
    }

    // Overlapping loads: the flag stays up until the last one has ended.
    catalogLoading = --m_catalogLoads > 0;
    notify();
}

}  // namespace kestrel

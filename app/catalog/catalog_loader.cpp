// Store::loadCloudCatalog and the catalogue lookups' loading side.
#include <algorithm>
#include "catalog/catalog_conversion.h"
#include "core/client_config.h"
#include "core/errors.h"
#include "core/gateway_request.h"
#include "core/log.h"
#include "core/store.h"

namespace kestrel {

namespace {
template <typename T>
bool sameRecords(const std::vector<std::shared_ptr<T>>& a, const std::vector<std::shared_ptr<T>>& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) { return *x == *y; });
}
}  // namespace

QCoro::Task<void> Store::loadCloudCatalog()
{
    return m_flights->run(
        adminToken ? QStringLiteral("admin catalog") : QStringLiteral("catalog"), [this]() -> QCoro::Task<void> {
            const std::optional<Json> config = _clientConfig();
            if (!isCloudMode(config))
                co_return;

            adminEnabled = configFlag(config, "admin_enabled");
            ++m_catalogLoads;
            catalogLoading = true;
            notify(StoreAspect::CatalogLoading);
            StoreAspects changedAspects = StoreAspect::CatalogLoading;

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

                // Built on copies and swapped in at the end: a broken answer leaves
                // the catalogue as it was, and a rebuild never sees half a list.
                std::vector<std::shared_ptr<Source>> freshSources;
                for (const auto& source : sources)
                    freshSources.push_back(std::make_shared<Source>(*source));
                if (adminCase) {
                    const Json* sourceList = member(body, "sources");
                    if (sourceList && sourceList->is_array()) {
                        freshSources.clear();
                        for (const Json& s : *sourceList) {
                            const Json* id = member(s, "id");
                            const Json* name = member(s, "name");
                            freshSources.push_back(std::make_shared<Source>(
                                Source{id ? textForm(*id) : QStringLiteral("null"),
                                       name ? textForm(*name) : QStringLiteral("null"), kGatewaySourceColor}));
                        }
                    }
                }

                std::vector<std::shared_ptr<Pack>> loaded;
                if (packList) {
                    loaded.reserve(packList->size());
                    for (const Json& element : *packList) {
                        mergeSource(freshSources, element);
                        loaded.push_back(std::make_shared<Pack>(packFromJson(element)));
                    }
                }
                if (!adminCase)
                    pruneUnusedSources(freshSources, loaded);
                sortPinnedFirst(loaded);
                // The tick reloads every 20 s; an unchanged answer changes nothing.
                if (!sameRecords(packs, loaded) || !sameRecords(sources, freshSources)) {
                    packs = std::move(loaded);
                    sources = std::move(freshSources);
                    ++catalogRevision;
                    changedAspects |= StoreAspect::Catalog;
                }
            } catch (const std::exception& error) {
                qCDebug(lcBackground) << "catalogue load failed:" << errorText(error);
            }

            // Overlapping loads: the flag stays up until the last one has ended.
            catalogLoading = --m_catalogLoads > 0;
            notify(changedAspects);
        });
}

}  // namespace kestrel

// Server overrides of the text table.
#include "core/client_config.h"
#include "core/errors.h"
#include "core/gateway_request.h"
#include "core/store.h"

namespace kestrel {

QString Store::text(const QString& key, const QString& fallback) const
{
    // An override that is present but empty still wins over the fallback.
    auto it = customTexts.constFind(key);
    return it != customTexts.constEnd() ? *it : fallback;
}

QCoro::Task<void> Store::loadCustomTexts()
{
    return m_flights->run(QStringLiteral("texts"), [this]() -> QCoro::Task<void> {
        const std::optional<Json> config = _clientConfig();
        if (!isCloudMode(config))
            co_return;
        GatewayRequest client(*config);
        const GatewayReply reply = co_await client.get(QStringLiteral("/content/texts"));
        // Any other status keeps the overrides loaded earlier.
        if (!reply.is(200))
            co_return;
        const Json body = reply.object();
        // The new table is built aside, so a format failure below leaves customTexts untouched. An
        // answer without texts leaves it empty, which clears all earlier overrides.
        QMap<QString, QString> fresh;
        if (const Json* texts = member(body, "texts")) {
            if (!texts->is_object())
                throw FormatError(QStringLiteral("texts is not an object"));
            for (const auto& [key, value] : texts->items())
                fresh.insert(qs(key), textForm(value));
        }
        // An unchanged table returns before notify, so repeated loads announce nothing.
        if (customTexts == fresh)
            co_return;
        customTexts = std::move(fresh);
        notify(StoreAspect::Texts);
    });
}

}  // namespace kestrel

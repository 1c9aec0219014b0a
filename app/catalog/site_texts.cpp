/*
 * Answers text lookups from a map of overrides first and a fallback or the built-in table second.
 * loadCustomTexts() fetches the overrides from the gateway in cloud mode and swaps the whole map,
 * so a key absent from the reply loses its override. changed() is emitted just when the map really
 * differs.
 */
#include "catalog/site_texts.h"
#include "core/client_config.h"
#include "core/text_table.h"
#include "model/errors.h"

#include <QPointer>

namespace kestrel {

SiteTexts::SiteTexts(QObject* parent) : QObject(parent), m_flights(new SingleFlight)
{
    m_flights->setParent(this);
}

QString SiteTexts::text(const QString& key, const QString& fallback) const
{
    // Presence decides, not content: an empty override still wins over the fallback.
    auto it = m_overrides.constFind(key);
    return it != m_overrides.constEnd() ? *it : fallback;
}

QString SiteTexts::t(const QString& key) const
{
    return text(key, builtInText(key));
}

QString SiteTexts::categoryLabel(const QString& category) const
{
    if (category == QLatin1String("tech"))
        return QStringLiteral("游戏科技区");
    if (category == QLatin1String("cg"))
        return QStringLiteral("游戏CG区");
    if (category == QLatin1String("madou")) {
        const QString label = t(QStringLiteral("category.madou.label")).trimmed();
        // A blank override would leave the heading empty, so the built-in label replaces it.
        return label.isEmpty() ? builtInText(QStringLiteral("category.madou.label")) : label;
    }
    return QStringLiteral("未分类");
}

void SiteTexts::replace(QMap<QString, QString> overrides)
{
    if (m_overrides == overrides)
        return;
    m_overrides = std::move(overrides);
    // The map no longer matches the reply the validator remembered.
    m_validator.forget();
    emit changed();
}

QCoro::Task<void> SiteTexts::loadCustomTexts()
{
    return m_flights->run(QStringLiteral("texts"), [this]() -> QCoro::Task<void> {
        const std::optional<Json> config = currentClientConfig();
        if (!isCloudMode(config))
            co_return;
        GatewayClient client(*config);
        const QString path = QStringLiteral("/content/texts");
        QPointer<SiteTexts> self(this);
        const GatewayReply reply = co_await client.get(path, std::nullopt, {}, &m_validator);
        // The object may be destroyed during the await, so self is checked before members are used
        // again.
        if (!self || !reply.is(200))
            co_return;
        const Json body = reply.object();
        QMap<QString, QString> fresh;
        if (const Json* texts = member(body, "texts")) {
            if (!texts->is_object())
                throw FormatError(QStringLiteral("texts is not an object"));
            for (const auto& [key, value] : texts->items())
                fresh.insert(qs(key), textForm(value));
        }
        // Remembered after parsing, so a malformed reply that throws changes neither validator nor
        // overrides, and before the comparison, so an unchanged map still updates it.
        m_validator.remember(client.url(path), reply);
        if (m_overrides == fresh)
            co_return;
        m_overrides = std::move(fresh);
        emit changed();
    });
}

}  // namespace kestrel

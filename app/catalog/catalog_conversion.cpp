#include "catalog/catalog_conversion.h"
#include "model/errors.h"

#include <QSet>
#include <algorithm>

namespace kestrel {

namespace {

QString textOr(const Json& element, const char* key, const QString& fallback)
{
    const Json* value = member(element, key);
    return value ? textForm(*value) : fallback;
}

std::optional<QString> optionalText(const Json& element, const char* key)
{
    const Json* value = member(element, key);
    return value ? std::optional<QString>(textForm(*value)) : std::nullopt;
}

bool flagOr(const Json& element, const char* key, bool fallback)
{
    const Json* value = member(element, key);
    return value ? isTrueOr1(*value) : fallback;
}

}  // namespace

Pack packFromJson(const Json& element)
{
    if (!element.is_object())
        throw FormatError(QStringLiteral("catalogue pack is not an object: %1").arg(qs(element.dump())));
    Pack pack;
    pack.id = textOr(element, "id", QString());
    pack.source = textOr(element, "source", QStringLiteral("other"));
    pack.game = textOr(element, "game", QString());
    pack.title = textOr(element, "title", QString());
    pack.size = textOr(element, "size", QString());
    if (const Json* price = member(element, "price")) {
        if (!price->is_number())
            throw FormatError(QStringLiteral("catalogue price is not a number: %1").arg(qs(price->dump())));
        const double cents = price->get<double>();
        pack.price = cents / 100.0;
        pack.free = cents == 0.0;
    }
    pack.published = flagOr(element, "published", true);
    pack.pinned = flagOr(element, "pinned", false);
    pack.cardRedeem = flagOr(element, "card_redeem", true);
    if (const Json* parent = member(element, "parent_id")) {
        const QString text = textForm(*parent);
        if (!text.trimmed().isEmpty())
            pack.parentId = text;
    }
    pack.resourceId = optionalText(element, "resource_id");
    pack.resourceName = optionalText(element, "resource_name");
    pack.category = textOr(element, "category", QStringLiteral("uncategorized"));
    pack.description = textOr(element, "description", QString());
    if (const Json* images = member(element, "image_urls")) {
        if (!images->is_array())
            throw FormatError(QStringLiteral("catalogue image_urls is not a list"));
        for (const Json& url : *images)
            if (url.is_string())
                pack.imageUrls << qs(url.get<std::string>());
    }
    pack.videoUrl = optionalText(element, "video_url");
    pack.iconUrl = optionalText(element, "icon_url");
    pack.coverUrl = optionalText(element, "cover_url");
    return pack;
}

QString mergeSource(std::vector<std::shared_ptr<Source>>& sources, const Json& element)
{
    if (!element.is_object())
        throw FormatError(QStringLiteral("catalogue pack is not an object: %1").arg(qs(element.dump())));
    const QString id = textOr(element, "source", QStringLiteral("other"));
    const QString name = textOr(element, "source_name", id);
    auto it = std::find_if(sources.begin(), sources.end(), [&](const auto& s) { return s->id == id; });
    if (it == sources.end())
        sources.push_back(std::make_shared<Source>(Source{id, name, kGatewaySourceColor}));
    else
        (*it)->name = name;
    return id;
}

void sortPinnedFirst(std::vector<std::shared_ptr<Pack>>& packs)
{
    std::stable_partition(packs.begin(), packs.end(), [](const auto& p) { return p->pinned; });
}

void pruneUnusedSources(std::vector<std::shared_ptr<Source>>& sources, const std::vector<std::shared_ptr<Pack>>& packs)
{
    QSet<QString> used;
    for (const auto& p : packs)
        used.insert(p->source);
    std::erase_if(sources, [&](const auto& s) { return !used.contains(s->id); });
}

}  // namespace kestrel

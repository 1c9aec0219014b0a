#include "catalog/catalog_conversion.h"
#include "model/errors.h"
#include "model/json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <algorithm>
#include <cmath>

namespace kestrel {

namespace {

// Missing and null alike.
std::optional<QJsonValue> member(const QJsonObject& object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    return value;
}

// Any value as text: a string as it is, anything else as its JSON.
QString textForm(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::String: return value.toString();
    case QJsonValue::Bool: return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double: {
        const QVariant number = value.toVariant();
        if (number.typeId() == QMetaType::LongLong)
            return QString::number(number.toLongLong());
        QString text = QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
        // A fraction stays one when written back: 7.0, not 7.
        if (std::isfinite(value.toDouble()) && !text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')))
            text += QStringLiteral(".0");
        return text;
    }
    case QJsonValue::Array: return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object: return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    default: return QStringLiteral("null");
    }
}

// true, or the number 1; anything else is false.
bool isTrueOr1(const QJsonValue& value)
{
    if (value.isBool())
        return value.toBool();
    return value.isDouble() && value.toDouble() == 1.0;
}

QString textOr(const QJsonObject& element, QLatin1StringView key, const QString& fallback)
{
    const auto value = member(element, key);
    return value ? textForm(*value) : fallback;
}

std::optional<QString> optionalText(const QJsonObject& element, QLatin1StringView key)
{
    const auto value = member(element, key);
    return value ? std::optional<QString>(textForm(*value)) : std::nullopt;
}

bool flagOr(const QJsonObject& element, QLatin1StringView key, bool fallback)
{
    const auto value = member(element, key);
    return value ? isTrueOr1(*value) : fallback;
}

QJsonObject packObject(const QJsonValue& element)
{
    if (!element.isObject())
        throw FormatError(QStringLiteral("catalogue pack is not an object: %1").arg(textForm(element).left(200)));
    return element.toObject();
}

}  // namespace

Pack packFromJson(const QJsonValue& value)
{
    const QJsonObject element = packObject(value);
    Pack pack;
    pack.id = textOr(element, QLatin1StringView("id"), QString());
    pack.source = textOr(element, QLatin1StringView("source"), QStringLiteral("other"));
    pack.game = textOr(element, QLatin1StringView("game"), QString());
    pack.title = textOr(element, QLatin1StringView("title"), QString());
    pack.size = textOr(element, QLatin1StringView("size"), QString());
    if (const auto price = member(element, QLatin1StringView("price"))) {
        if (!price->isDouble())
            throw FormatError(QStringLiteral("catalogue price is not a number: %1").arg(textForm(*price).left(200)));
        const double cents = price->toDouble();
        pack.price = cents / 100.0;
        pack.free = cents == 0.0;
    }
    pack.published = flagOr(element, QLatin1StringView("published"), true);
    pack.pinned = flagOr(element, QLatin1StringView("pinned"), false);
    pack.cardRedeem = flagOr(element, QLatin1StringView("card_redeem"), true);
    if (const auto parent = member(element, QLatin1StringView("parent_id"))) {
        const QString text = textForm(*parent);
        if (!text.trimmed().isEmpty())
            pack.parentId = text;
    }
    pack.resourceId = optionalText(element, QLatin1StringView("resource_id"));
    pack.resourceName = optionalText(element, QLatin1StringView("resource_name"));
    pack.category = textOr(element, QLatin1StringView("category"), QStringLiteral("uncategorized"));
    pack.description = textOr(element, QLatin1StringView("description"), QString());
    if (const auto images = member(element, QLatin1StringView("image_urls"))) {
        if (!images->isArray())
            throw FormatError(QStringLiteral("catalogue image_urls is not a list"));
        for (const QJsonValue& url : images->toArray())
            if (url.isString())
                pack.imageUrls << url.toString();
    }
    pack.videoUrl = optionalText(element, QLatin1StringView("video_url"));
    pack.iconUrl = optionalText(element, QLatin1StringView("icon_url"));
    pack.coverUrl = optionalText(element, QLatin1StringView("cover_url"));
    return pack;
}

QString mergeSource(std::vector<std::shared_ptr<Source>>& sources, const QJsonValue& value)
{
    const QJsonObject element = packObject(value);
    const QString id = textOr(element, QLatin1StringView("source"), QStringLiteral("other"));
    const QString name = textOr(element, QLatin1StringView("source_name"), id);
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

CatalogAnswer catalogAnswer(const QByteArray& body, std::vector<std::shared_ptr<Source>> known, bool adminAnswer)
{
    if (nestedDeeperThan(body, kMaxJsonDepth))
        throw FormatError(QStringLiteral("JSON nested deeper than %1 levels").arg(kMaxJsonDepth));
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError)
        throw FormatError(QStringLiteral("catalogue is not JSON: %1 at %2").arg(error.errorString()).arg(error.offset));
    if (!document.isObject())
        throw FormatError(QStringLiteral("Expected a JSON object"));
    const QJsonObject object = document.object();
    const auto packList = member(object, QLatin1StringView("packs"));
    if (packList && !packList->isArray())
        throw FormatError(QStringLiteral("catalogue packs is not a list"));

    CatalogAnswer answer;
    answer.sources = std::move(known);
    if (adminAnswer) {
        const auto sourceList = member(object, QLatin1StringView("sources"));
        if (sourceList && sourceList->isArray()) {
            answer.sources.clear();
            for (const QJsonValue& s : sourceList->toArray()) {
                const QJsonObject source = s.toObject();
                const auto id = member(source, QLatin1StringView("id"));
                const auto name = member(source, QLatin1StringView("name"));
                answer.sources.push_back(std::make_shared<Source>(Source{id ? textForm(*id) : QStringLiteral("null"),
                                                                         name ? textForm(*name) : QStringLiteral("null"),
                                                                         kGatewaySourceColor}));
            }
        }
    }
    if (packList) {
        const QJsonArray packs = packList->toArray();
        answer.packs.reserve(size_t(packs.size()));
        for (const QJsonValue& element : packs) {
            mergeSource(answer.sources, element);
            answer.packs.push_back(std::make_shared<Pack>(packFromJson(element)));
        }
    }
    if (!adminAnswer)
        pruneUnusedSources(answer.sources, answer.packs);
    sortPinnedFirst(answer.packs);
    return answer;
}

}  // namespace kestrel

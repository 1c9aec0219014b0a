/*
 * Converts a platform entry between the server's JSON and the plain values the editor changes.
 * fromAnswer is lenient and falls back to empty text or false for absent fields of an object,
 * while toJson trims, drops blank overrides and throws on a bad price.
 */
#include "admin/platform_draft.h"
#include "admin/resource_editor_state.h"

namespace kestrel {

namespace {

QString textOf(const Json& object, const char* key)
{
    const Json* value = member(object, key);
    return value ? textForm(*value) : QString();
}

}  // namespace

PlatformDraft PlatformDraft::fresh(const QString& source)
{
    PlatformDraft draft;
    draft.source = source;
    return draft;
}

// A non-object entry returns the defaults, so published stays true; an object without that field
// gives false instead.
PlatformDraft PlatformDraft::fromAnswer(const Json& entry, bool keepId)
{
    PlatformDraft draft;
    if (!entry.is_object())
        return draft;
    // Without keepId the id stays unset, and toJson then omits it from the object.
    if (keepId) {
        if (const Json* id = member(entry, "id"))
            draft.id = textForm(*id);
    }
    draft.source = textOf(entry, "source");
    draft.game = textOf(entry, "game");
    // Flags count only as the boolean true.
    const auto flag = [&](const char* key) {
        const Json* value = member(entry, key);
        return value && value->is_boolean() && value->get<bool>();
    };
    draft.published = flag("published");
    draft.pinned = flag("pinned");
    const Json* overrides = member(entry, "overrides");
    if (overrides && overrides->is_object()) {
        // Any non-empty object switches overrides on, even one that holds only card_redeem.
        draft.useOverrides = !overrides->empty();
        if (const Json* redeem = member(*overrides, "card_redeem"))
            draft.cardRedeem = isTrueOr1(*redeem);
        draft.titleOverride = textOf(*overrides, "title");
        draft.priceOverride = textOf(*overrides, "price");
        draft.iconUrlOverride = textOf(*overrides, "icon_url");
        draft.coverUrlOverride = textOf(*overrides, "cover_url");
    }
    return draft;
}

Json PlatformDraft::toJson() const
{
    Json out = Json::object();
    if (id)
        out["id"] = ss(*id);
    out["source"] = ss(source);
    out["game"] = ss(game.trimmed());
    out["published"] = published;
    out["pinned"] = pinned;
    // Sent even when overrides are off, as an empty object, which fromAnswer reads back as
    // switched off.
    Json overrides = Json::object();
    if (useOverrides) {
        if (const QString title = titleOverride.trimmed(); !title.isEmpty())
            overrides["title"] = ss(title);
        // A blank price means no override and is skipped before parsing, so only non-blank text
        // can fail.
        if (const QString price = priceOverride.trimmed(); !price.isEmpty()) {
            const std::optional<qint64> fen = priceFen(price);
            if (!fen)
                throw EditorError(QStringLiteral("平台“%1”的单独价格无效。").arg(game.trimmed()));
            overrides["price"] = priceJson(*fen);
        }
        if (const QString icon = iconUrlOverride.trimmed(); !icon.isEmpty())
            overrides["icon_url"] = ss(icon);
        if (const QString cover = coverUrlOverride.trimmed(); !cover.isEmpty())
            overrides["cover_url"] = ss(cover);
        if (cardRedeem)
            overrides["card_redeem"] = *cardRedeem;
    }
    out["overrides"] = std::move(overrides);
    return out;
}

}  // namespace kestrel

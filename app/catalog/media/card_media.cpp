#include "catalog/media/card_media.h"
#include "catalog/image_network_url.h"
#include "catalog/media/placeholder_tile.h"
#include "catalog/media/retry_network_image.h"
#include "widgets/theme.h"

#include <QSet>

namespace kestrel {

namespace {

constexpr qreal kIconRadius = 16;
constexpr qreal kCoverRadius = 16;

// No source, or a colour value of 0, falls back to the theme's accent.
QColor accentOf(const Source* source)
{
    return source && source->color ? QColor::fromRgba(source->color) : theme::accent;
}

QWidget* iconPlaceholder(const QString& game, const QColor& color, QWidget* parent)
{
    // A character outside the basic plane, such as an emoji, takes two UTF-16 units; taking one
    // would leave half a surrogate pair. An empty name gives "?".
    const QString letter = game.isEmpty()
                               ? QStringLiteral("?")
                               : QString(game.at(0).isHighSurrogate() && game.size() > 1 ? game.left(2) : game.left(1));
    auto* tile = new PlaceholderTile(theme::withAlpha(color, 0.85), QColor::fromRgba(0xFF1A1630), letter, 24,
                                     kIconRadius, parent);
    tile->setObjectName(QStringLiteral("iconPlaceholder"));
    return tile;
}

QWidget* coverPlaceholder(const QString& game, const QColor& color, QWidget* parent)
{
    auto* tile = new PlaceholderTile(theme::withAlpha(color, 0.70), QColor::fromRgba(0xFF17152E), game, 20,
                                     kCoverRadius, parent);
    tile->setObjectName(QStringLiteral("coverPlaceholder"));
    return tile;
}

}  // namespace

QStringList packGallery(const Pack& pack)
{
    // The list keeps the order and the set answers the duplicate check. Cover "a" with images "b",
    // "a", "", "b" gives "a", "b".
    QStringList list;
    QSet<QString> seen;
    auto add = [&](const QString& entry) {
        if (!seen.contains(entry)) {
            seen.insert(entry);
            list << entry;
        }
    };
    const QString cover = pack.coverUrl ? pack.coverUrl->trimmed() : QString();
    if (!cover.isEmpty())
        add(cover);
    for (const QString& entry : pack.imageUrls)
        if (!entry.trimmed().isEmpty())
            add(entry);
    return list;
}

QWidget* iconLabel(const Pack& pack, const Source* source, int reloadToken, QWidget* parent)
{
    const QColor color = accentOf(source);
    const QString game = pack.game;
    const std::optional<QString> url = imageNetworkUrl(pack.iconUrl);
    if (!url) {
        QWidget* tile = iconPlaceholder(game, color, parent);
        // The tile expands by default, so it is pinned to the size that the remote image is given
        // below.
        tile->setFixedSize(kPackIconWidth, kPackIconHeight);
        return tile;
    }
    auto* image = new RetryNetworkImage(parent);
    image->setObjectName(QStringLiteral("packIcon"));
    image->setRadius(kIconRadius);
    // The factory may run after this call has returned, so it captures copies of the name and
    // colour, not the pack or source.
    image->setValues(
        *url, [game, color](QWidget* p) { return iconPlaceholder(game, color, p); },
        QSizeF(kPackIconWidth, kPackIconHeight), reloadToken);
    return image;
}

// No size is fixed on either path: the placeholder has an expanding size policy and the image is
// given kFill, so the caller's layout decides.
QWidget* centerCover(const Pack& pack, const Source* source, int reloadToken, QWidget* parent)
{
    const QColor color = accentOf(source);
    const QString game = pack.game;
    const std::optional<QString> url = imageNetworkUrl(pack.coverUrl);
    if (!url)
        return coverPlaceholder(game, color, parent);
    auto* image = new RetryNetworkImage(parent);
    image->setObjectName(QStringLiteral("packCover"));
    image->setRadius(kCoverRadius);
    image->setValues(
        *url, [game, color](QWidget* p) { return coverPlaceholder(game, color, p); },
        QSizeF(RetryNetworkImage::kFill, RetryNetworkImage::kFill), reloadToken);
    return image;
}

}  // namespace kestrel

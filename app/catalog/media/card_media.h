#pragma once
// The images of a pack as cards and the detail view show them.
#include "model/pack.h"

#include <QStringList>

class QWidget;

namespace kestrel {

// Size of the pack icon that `iconLabel` builds; cards lay out around it.
inline constexpr int kPackIconWidth = 66;
inline constexpr int kPackIconHeight = 76;

// The trimmed cover first (when not empty), then every image address whose
// trimmed text is not empty (the entry itself), without duplicates.
QStringList packGallery(const Pack& pack);

// The pack's icon, 66 × 76: the remote image (cover fit, rounded, with retries)
// or the placeholder tile with the first character of the game.
QWidget* iconLabel(const Pack& pack, const Source* source, int reloadToken, QWidget* parent);

// The pack's cover filling its box: the remote image or the gradient panel with the game name.
QWidget* centerCover(const Pack& pack, const Source* source, int reloadToken, QWidget* parent);

}  // namespace kestrel

#pragma once

#include <QImage>
#include <QString>
#include <functional>

namespace kestrel::gw::demo {

// Abstract pictures for the demo station: gradients and shapes, derived
// from a seed so every run draws the same picture for the same pack.
QImage drawIcon(quint32 seed);                // 256 x 256
QImage drawCover(quint32 seed);               // 1280 x 720
QImage drawGallery(quint32 seed, int index);  // 1280 x 720
QImage drawBanner(quint32 seed);              // 1600 x 600

// Draws and writes the picture under mediaRoot/relativePath unless the file
// exists already (".jpg" as JPEG, else PNG). False when it cannot be written.
bool ensureImage(const QString& mediaRoot, const QString& relativePath, const std::function<QImage()>& draw);

}  // namespace kestrel::gw::demo

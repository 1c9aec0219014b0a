#pragma once

#include <QByteArray>
#include <string>

namespace kestrel::gw {

// The most a ticket picture may hold, before Base64.
inline constexpr qsizetype kMaxScreenshotBytes = 4 * 1024 * 1024;

// False for a PNG with a chunk that claims more bytes than the picture has:
// the decoder would allocate the claimed size (up to 2 GiB) before finding
// the data missing. Anything but a PNG passes; so do bytes after IEND.
bool pngChunksFit(const QByteArray& bytes);

// Checks a ticket picture given as standard Base64: at most 4 MiB once
// decoded (413), and an image Qt can decode within a bounded allocation
// (400). Throws HttpFailure; returns the decoded size.
qsizetype checkScreenshot(const std::string& base64);

}  // namespace kestrel::gw

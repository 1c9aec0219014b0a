#pragma once

#include "admin_guard.h"

#include <QByteArray>
#include <QSize>
#include <QString>

namespace kestrel::gw {

// Limits of an uploaded picture.
inline constexpr qsizetype kMaxPictureBytes = 5 * 1024 * 1024;  // decoded
inline constexpr int kMaxPictureSide = 12000;
inline constexpr qint64 kMaxPicturePixels = 40'000'000;
inline constexpr int kIconSide = 512;      // icons are scaled down to this long side
inline constexpr int kPictureSide = 1920;  // covers and gallery pictures to this one
inline constexpr int kParallelDecodes = 2;

// What the first bytes say a picture is: "png", "jpeg", "webp", "gif", or
// empty for anything else. The file name plays no part.
QString pictureTypeOf(const QByteArray& bytes);

struct StoredPicture {
    QString relativePath;  // under the media folder, e.g. "uploads/<sha256>.png"
    QSize size;            // as stored
};

// Checks, decodes (bounded), scales and stores one picture under its
// content hash in mediaRoot. The header's size is checked before any pixel
// is decoded. Throws HttpFailure: 413 too large, 400 not an acceptable
// picture, 503 (Retry-After) while kParallelDecodes others decode.
StoredPicture storePicture(const QString& mediaRoot, const QByteArray& bytes, const QString& kind);

// POST /admin/image.
void handlePictureUpload(RouteContext& ctx, const httplib::Request& req, httplib::Response& res,
                         const AdminIdentity& admin, bool viaTls);

// Pictures decoded so far in this process (tests: a refused header never decodes).
qint64 picturesDecoded();

}  // namespace kestrel::gw

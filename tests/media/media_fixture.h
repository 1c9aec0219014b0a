#pragma once
// Pictures served by the recording fake server, and a clean image cache per test.
#include "widgets/image_cache.h"
#include "support/fake_http_server.h"

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QWidget>

namespace kestrel::test {

inline std::string pngBytes(QSize size = QSize(64, 36), QColor color = Qt::red)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

inline void servePicture(FakeHttpServer& server, const std::string& path, QSize size = QSize(64, 36),
                         QColor color = Qt::red)
{
    FakeReply reply(200, pngBytes(size, color));
    reply.contentType = "image/png";
    server.on("GET", path, reply);
}

// Error views that say what they stand for.
inline QWidget* namedPlaceholder(QWidget* parent)
{
    auto* view = new QWidget(parent);
    view->setObjectName(QStringLiteral("placeholder"));
    return view;
}

struct FreshImageCache {
    FreshImageCache() { ImageCache::instance().clear(); }
    ~FreshImageCache() { ImageCache::instance().clear(); }
};

}  // namespace kestrel::test

#include "admin/editor/image_preview.h"

#include <QCoreApplication>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QThread>
#include <QThreadPool>
#include <memory>

namespace kestrel {

namespace {

// Enough for any 5 MB picture of sane dimensions, far below a decompression bomb.
constexpr int kAllocationLimitMb = 128;

QImage decodeScaled(const QString& path, int size)
{
    QImageReader reader(path);
    reader.setAllocationLimit(kAllocationLimitMb);
    reader.setAutoTransform(true);
    const QSize full = reader.size();
    if (full.isValid() && !full.isEmpty()) {
        // Scaled while decoding where the format allows it.
        reader.setScaledSize(full.scaled(size, size, Qt::KeepAspectRatioByExpanding));
    }
    QImage image = reader.read();
    if (image.isNull())
        return {};
    image = image.scaled(size, size, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    // Cropped to the square and rounded.
    QImage out(size, size, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, size, size), 10, 10);
    painter.setClipPath(clip);
    painter.drawImage(QPoint((size - image.width()) / 2, (size - image.height()) / 2), image);
    return out;
}

// One decode at a time at low priority: the window's thread keeps a core.
QThreadPool& previewPool()
{
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(1);
        p->setThreadPriority(QThread::LowPriority);
        return p;
    }();
    return *pool;
}

}  // namespace

ImagePreview::ImagePreview(int size, QWidget* parent) : QLabel(parent), m_size(size)
{
    setFixedSize(size, size);
    setObjectName(QStringLiteral("imagePreview"));
}

void ImagePreview::showFile(const QString& path)
{
    if (path == m_path)
        return;
    m_path = path;
    const int generation = ++m_generation;
    clear();
    // The guard is made and read on this thread only; the worker just carries it.
    auto guard = std::make_shared<QPointer<ImagePreview>>(this);
    const int size = m_size;
    previewPool().start([guard, path, size, generation] {
        QImage image = decodeScaled(path, size);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, path, generation, image = std::move(image)] {
                ImagePreview* self = *guard;
                if (!self || self->m_generation != generation)
                    return;
                if (image.isNull()) {
                    emit self->undecodable(path);
                    return;
                }
                self->setPixmap(QPixmap::fromImage(image));
                emit self->ready();
            },
            Qt::QueuedConnection);
    });
}

}  // namespace kestrel

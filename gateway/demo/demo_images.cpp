/*
 * Paints the demo pictures with QPainter and writes each one to disk once. Covers, gallery shots
 * and banners go through one scene routine, while icons are painted separately because their
 * corners must stay transparent. Backdrop and shapes draw from a single generator seeded by the
 * caller, so adding, dropping or moving one random draw changes everything painted after it.
 */
#include "demo_images.h"

#include <QDir>
#include <QFileInfo>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QRandomGenerator>
#include <QSaveFile>

namespace kestrel::gw::demo {

namespace {

QColor hue(QRandomGenerator& rng, int saturation, int value)
{
    return QColor::fromHsv(int(rng.bounded(360)), saturation, value);
}

void paintBackdrop(QPainter& p, const QSize& size, QRandomGenerator& rng)
{
    QLinearGradient g(0, 0, size.width(), size.height());
    g.setColorAt(0.0, hue(rng, 170, 110));
    g.setColorAt(0.55, hue(rng, 200, 70));
    g.setColorAt(1.0, hue(rng, 150, 40));
    p.fillRect(QRect(QPoint(0, 0), size), g);
}

void paintShapes(QPainter& p, const QSize& size, QRandomGenerator& rng, int count)
{
    p.setPen(Qt::NoPen);
    const int w = size.width();
    const int h = size.height();
    for (int i = 0; i < count; ++i) {
        QColor c = hue(rng, 160 + int(rng.bounded(90)), 180 + int(rng.bounded(75)));
        c.setAlpha(60 + int(rng.bounded(120)));
        const QPointF centre(rng.bounded(w), rng.bounded(h));
        // The radius is 5% to 30% of the shorter side, so 36 to 216 pixels on a 1280 x 720 cover.
        const double r = (0.05 + rng.bounded(0.25)) * std::min(w, h);
        switch (rng.bounded(3)) {
        case 0: {
            QRadialGradient rg(centre, r);
            rg.setColorAt(0, c);
            // Fading to the same colour at zero alpha gives the disc a soft edge.
            c.setAlpha(0);
            rg.setColorAt(1, c);
            p.setBrush(rg);
            p.drawEllipse(centre, r, r);
            break;
        }
        case 1:
            p.setBrush(c);
            // Without this save and the restore below, the shift and rotation would carry over to
            // every later shape.
            p.save();
            p.translate(centre);
            p.rotate(rng.bounded(90.0));
            p.drawRoundedRect(QRectF(-r, -r * 0.6, 2 * r, 1.2 * r), r * 0.2, r * 0.2);
            p.restore();
            break;
        default: {
            QPainterPath tri;
            tri.moveTo(centre + QPointF(0, -r));
            tri.lineTo(centre + QPointF(r * 0.87, r * 0.5));
            tri.lineTo(centre + QPointF(-r * 0.87, r * 0.5));
            tri.closeSubpath();
            p.setBrush(c);
            p.drawPath(tri);
        }
        }
    }
}

QImage drawScene(const QSize& size, quint32 seed, int shapes)
{
    QImage image(size, QImage::Format_RGB32);
    QRandomGenerator rng(seed);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    paintBackdrop(p, size, rng);
    paintShapes(p, size, rng, shapes);
    // A soft vignette at the bottom, where the client lays text over covers.
    QLinearGradient shade(0, size.height() * 0.55, 0, size.height());
    shade.setColorAt(0, QColor(0, 0, 0, 0));
    shade.setColorAt(1, QColor(0, 0, 0, 150));
    p.fillRect(QRect(QPoint(0, 0), size), shade);
    return image;
}

}  // namespace

QImage drawIcon(quint32 seed)
{
    QImage image(256, 256, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, and the clip below keeps the corners unpainted, so
    // they must be cleared first.
    image.fill(Qt::transparent);
    QRandomGenerator rng(seed);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, 256, 256), 48, 48);
    p.setClipPath(clip);
    paintBackdrop(p, image.size(), rng);
    paintShapes(p, image.size(), rng, 6);
    p.setPen(QPen(QColor(255, 255, 255, 200), 10));
    // The last shape's brush is still set and would fill the ring.
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(128, 128), 70, 70);
    return image;
}

QImage drawCover(quint32 seed)
{
    return drawScene(QSize(1280, 720), seed, 14);
}

QImage drawGallery(quint32 seed, int index)
{
    // Mixes the index into the seed so that shots of one pack differ; seed 2 with index 1 gives 62
    // + 7919 + 1 = 7982. Overflow wraps, as the arithmetic is unsigned.
    return drawScene(QSize(1280, 720), seed * 31u + quint32(index) * 7919u + 1u, 10);
}

QImage drawBanner(quint32 seed)
{
    return drawScene(QSize(1600, 600), seed, 18);
}

bool ensureImage(const QString& mediaRoot, const QString& relativePath, const std::function<QImage()>& draw)
{
    const QString path = QDir(mediaRoot).filePath(relativePath);
    if (QFileInfo::exists(path))
        return true;
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    const bool jpeg = relativePath.endsWith(QLatin1String(".jpg"));
    // QSaveFile puts the file in place only on commit, so a failed save leaves no partial picture
    // that the exists check would accept next time.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QImage image = draw();
    if (!image.save(&file, jpeg ? "JPG" : "PNG", jpeg ? 85 : -1))
        return false;
    return file.commit();
}

}  // namespace kestrel::gw::demo

/*
 * Draws icon-font glyphs by name, either straight into a painter or as a QIcon. Names are looked
 * up in a local table first and then in the shared icon table. icon is a thin wrapper that runs
 * paint on a transparent pixmap, so both give the same filled glyph.
 */
#include "admin/resources/console_icons.h"
#include "widgets/icons.h"

#include <QFont>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace kestrel::consoleicons {

namespace {
const QHash<QString, ushort>& ownGlyphs()
{
    static const QHash<QString, ushort> glyphs = {
        {QStringLiteral("push_pin"), 0xf10d},       {QStringLiteral("edit"), 0xe3c9},
        {QStringLiteral("content_copy"), 0xe14d},   {QStringLiteral("add"), 0xe145},
        {QStringLiteral("add_box"), 0xe146},        {QStringLiteral("delete"), 0xe872},
        {QStringLiteral("forum"), 0xe0bf},          {QStringLiteral("open_in_new"), 0xe89e},
        {QStringLiteral("visibility_off"), 0xe8f5}, {QStringLiteral("publish"), 0xe255},
        {QStringLiteral("portrait"), 0xe416},       {QStringLiteral("remove_circle_outline"), 0xe15d},
        {QStringLiteral("tune"), 0xe429},           {QStringLiteral("collections"), 0xe3b6},
        {QStringLiteral("link"), 0xe157},           {QStringLiteral("cloud_done"), 0xe2bf},
        {QStringLiteral("arrow_upward"), 0xe5d8},   {QStringLiteral("arrow_downward"), 0xe5db},
        {QStringLiteral("delete_outline"), 0xe92e},
    };
    return glyphs;
}

QChar glyphOf(const QString& name)
{
    // A name listed in both tables takes the code from the local one.
    const auto it = ownGlyphs().constFind(name);
    return it == ownGlyphs().constEnd() ? icons::glyph(name) : QChar(*it);
}
}  // namespace

void paint(QPainter& painter, const QRectF& rect, const QString& name, const QColor& color, bool outlined)
{
    // The shorter side sets the glyph size, so a 20 by 16 rect gives a 16 pixel glyph.
    const int size = int(std::min(rect.width(), rect.height()));
    QFont font(icons::family());
    font.setPixelSize(size);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    if (!outlined) {
        painter.setFont(font);
        painter.setPen(color);
        painter.drawText(rect, Qt::AlignCenter, QString(glyphOf(name)));
    } else {
        QPainterPath path;
        path.addText(0, 0, font, QString(glyphOf(name)));
        const QRectF box = path.boundingRect();
        // addText places the baseline at the origin, so the path is moved by the centre of its own
        // bounds. The filled form is centred by the font's metrics instead.
        path.translate(rect.center() - box.center());
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(color, 1.2));
        painter.drawPath(path);
    }
    painter.restore();
}

QIcon icon(const QString& name, const QColor& color, int size)
{
    // Size 18 gives a 36 by 36 pixel map with ratio 2, while painting still uses coordinates from
    // 0 to 18.
    const qreal dpr = 2.0;
    QPixmap pm(QSize(size, size) * dpr);
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    paint(p, QRectF(0, 0, size, size), name, color);
    // The painter has to let go of the pixmap before it is handed to the icon.
    p.end();
    QIcon result;
    result.addPixmap(pm);
    return result;
}

}  // namespace kestrel::consoleicons

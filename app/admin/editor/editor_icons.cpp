/*
 * Draws icons by name as single characters of the icon font. Names missing from the small table
 * here are passed on to the console's own icons, so callers can use either set through one
 * function. icon() wraps the same drawing in a pixmap.
 */
#include "admin/editor/editor_icons.h"
#include "admin/resources/console_icons.h"
#include "widgets/icons.h"

#include <QFont>
#include <QHash>
#include <QPainter>
#include <QPixmap>

namespace kestrel::editoricons {

namespace {

const QHash<QString, ushort>& glyphs()
{
    static const QHash<QString, ushort> table = {
        {QStringLiteral("portrait"), 0xe416},       {QStringLiteral("remove_circle_outline"), 0xe15d},
        {QStringLiteral("tune"), 0xe429},           {QStringLiteral("collections"), 0xe3b6},
        {QStringLiteral("link"), 0xe157},           {QStringLiteral("cloud_done"), 0xe2bf},
        {QStringLiteral("arrow_upward"), 0xe5d8},   {QStringLiteral("arrow_downward"), 0xe5db},
        {QStringLiteral("delete_outline"), 0xe92e},
    };
    return table;
}

}  // namespace

// The shorter side sets the glyph's size: a rectangle of 24 by 18 gets an 18-pixel glyph, centred.
// The painter's state is restored, so the caller's font and pen survive.
void paint(QPainter& painter, const QRectF& rect, const QString& name, const QColor& color)
{
    const auto it = glyphs().constFind(name);
    if (it == glyphs().constEnd()) {
        consoleicons::paint(painter, rect, name, color);
        return;
    }
    QFont font(icons::family());
    font.setPixelSize(int(std::min(rect.width(), rect.height())));
    painter.save();
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font);
    painter.setPen(color);
    painter.drawText(rect, Qt::AlignCenter, QString(QChar(*it)));
    painter.restore();
}

// Drawn at twice the logical size to stay sharp on dense screens: for size 18 the pixmap has 36 by
// 36 pixels, while the painter still works in 0 to 18.
QIcon icon(const QString& name, const QColor& color, int size)
{
    const qreal dpr = 2.0;
    QPixmap pm(QSize(size, size) * dpr);
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    paint(p, QRectF(0, 0, size, size), name, color);
    // Painting has to end before the pixmap is copied into the icon.
    p.end();
    return QIcon(pm);
}

}  // namespace kestrel::editoricons

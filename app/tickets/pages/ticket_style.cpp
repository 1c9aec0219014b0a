/*
 * Draws icon font glyphs as pixmaps. pixmap() does the work, and icon() and iconLabel() wrap its
 * result; a name that is not in the local table goes to the shared icons instead.
 */
#include "tickets/pages/ticket_style.h"
#include "widgets/icons.h"

#include <QFont>
#include <QHash>
#include <QLabel>
#include <QPainter>

namespace kestrel::ticketstyle {

namespace {
// Built on the first call and returned by reference, so that the iterator and constEnd() in
// pixmap() belong to the same table.
const QHash<QString, ushort>& ownGlyphs()
{
    static const QHash<QString, ushort> glyphs = {
        {QStringLiteral("mail"), 0xe158},     {QStringLiteral("drafts"), 0xe151}, {QStringLiteral("done_all"), 0xe877},
        {QStringLiteral("schedule"), 0xe8b5}, {QStringLiteral("send"), 0xe163},   {QStringLiteral("close"), 0xe5cd},
        {QStringLiteral("forum"), 0xe0bf},
    };
    return glyphs;
}
}  // namespace

QPixmap pixmap(const QString& name, const QColor& color, int size, qreal dpr)
{
    const auto it = ownGlyphs().constFind(name);
    if (it == ownGlyphs().constEnd())
        return icons::pixmap(name, color, size, dpr);
    // The canvas is in device pixels, the painting in logical ones: size 26 at a dpr of 2 makes 52
    // by 52 pixels, while font and rectangle stay at 26.
    QPixmap pm(QSize(size, size) * dpr);
    pm.setDevicePixelRatio(dpr);
    // A new pixmap starts with undefined contents, so it has to be cleared before the glyph goes
    // on.
    pm.fill(Qt::transparent);
    QFont font(icons::family());
    font.setPixelSize(size);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setFont(font);
    p.setPen(color);
    p.drawText(QRect(0, 0, size, size), Qt::AlignCenter, QString(QChar(*it)));
    return pm;
}

QIcon icon(const QString& name, const QColor& color, int size)
{
    QIcon result;
    // No widget is at hand to ask for its ratio, so it is fixed at 2: the default size of 18 gives
    // 36 pixels.
    result.addPixmap(pixmap(name, color, size, 2.0));
    return result;
}

QLabel* iconLabel(const QString& name, const QColor& color, int size, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setPixmap(pixmap(name, color, size, label->devicePixelRatioF()));
    label->setFixedSize(size, size);
    return label;
}

}  // namespace kestrel::ticketstyle

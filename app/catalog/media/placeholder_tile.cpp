/*
 * Paints a rounded tile with a gradient from the top left to the bottom right corner and wrapped
 * bold white text over it, all from values set at construction.
 */
#include "catalog/media/placeholder_tile.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace kestrel {

PlaceholderTile::PlaceholderTile(const QColor& from, const QColor& to, const QString& text, qreal pointSize,
                                 qreal radius, QWidget* parent)
    : QWidget(parent), m_from(from), m_to(to), m_text(text), m_pointSize(pointSize), m_radius(radius)
{
    // Fills whatever space a layout offers; a caller that needs a set size must fix it.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void PlaceholderTile::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QRectF box = rect();
    QLinearGradient gradient(box.topLeft(), box.bottomRight());
    gradient.setColorAt(0, m_from);
    gradient.setColorAt(1, m_to);
    QPainterPath path;
    path.addRoundedRect(box, m_radius, m_radius);
    p.fillPath(path, gradient);

    QFont f = font();
    f.setBold(true);
    f.setPointSizeF(m_pointSize);
    p.setFont(f);
    p.setPen(Qt::white);
    // Text too long for the tile is cut at the rounded outline, since drawText() alone does not
    // clip to its box.
    p.setClipPath(path);
    const QRectF textBox = box.adjusted(12, 8, -12, -8);
    p.drawText(textBox, Qt::AlignCenter | Qt::TextWordWrap, m_text);
}

}  // namespace kestrel

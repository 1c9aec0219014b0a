#pragma once
// Material Icons glyphs by name, drawn from the bundled icon font.
#include <QColor>
#include <QIcon>
#include <QString>

namespace kestrel::icons {

void loadFont();
QString family();
QChar glyph(const QString& name);  // unknown names give the "info" glyph
QPixmap pixmap(const QString& name, const QColor& color, int size, qreal dpr = 1.0);
QIcon icon(const QString& name, const QColor& color, int size = 20);

}  // namespace kestrel::icons

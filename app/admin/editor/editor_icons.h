#pragma once
// Glyphs the editor draws beyond the console's own, from the same icon font.
#include <QColor>
#include <QIcon>
#include <QRectF>
#include <QString>

class QPainter;

namespace kestrel::editoricons {

QIcon icon(const QString& name, const QColor& color, int size = 18);
void paint(QPainter& painter, const QRectF& rect, const QString& name, const QColor& color);

}  // namespace kestrel::editoricons

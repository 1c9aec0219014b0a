#pragma once
// Glyphs the console draws (its home, the resource editor) that the shared
// icon table does not list, and the outlined form of a glyph (the icon font
// has filled forms only).
#include <QColor>
#include <QIcon>
#include <QRectF>
#include <QString>

class QPainter;

namespace kestrel::consoleicons {

QIcon icon(const QString& name, const QColor& color, int size = 18);
// Draws the glyph filled, or only its outline, centred in `rect`.
void paint(QPainter& painter, const QRectF& rect, const QString& name, const QColor& color, bool outlined = false);

}  // namespace kestrel::consoleicons

#pragma once
// Colours and glyphs of the help centre's ticket views.
#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

class QLabel;
class QWidget;

namespace kestrel::ticketstyle {

inline const QColor teal = QColor::fromRgba(0xFF2DD4BF);
inline const QColor amber = QColor::fromRgba(0xFFFBBF24);
inline const QColor violet = QColor::fromRgba(0xFFA78BFA);
inline const QColor orange = QColor::fromRgba(0xFFFB923C);
inline const QColor adminBackground = QColor::fromRgba(0xFF263238);  // blue-grey
inline const QColor userBackground = QColor::fromRgba(0xFF2A1F3D);   // dark violet

// Glyphs of the icon font by name, including the mail and state glyphs
// ("mail", "drafts", "done_all", "schedule", "send", "close", "forum") the
// shared icon table does not list.
QPixmap pixmap(const QString& name, const QColor& color, int size, qreal dpr = 1.0);
QIcon icon(const QString& name, const QColor& color, int size = 18);
QLabel* iconLabel(const QString& name, const QColor& color, int size, QWidget* parent);

}  // namespace kestrel::ticketstyle

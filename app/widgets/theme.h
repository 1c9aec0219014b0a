#pragma once
// Colours of the dark theme and the application-wide style.
#include <QColor>
#include <QString>

class QWidget;

namespace kestrel::theme {

inline const QColor accent = QColor::fromRgba(0xFF77F7E6);
inline const QColor secondary = QColor::fromRgba(0xFFA78BFA);
inline const QColor error = QColor::fromRgba(0xFFCF6679);
inline const QColor background = QColor::fromRgba(0xFF090B14);
inline const QColor surface = QColor::fromRgba(0xFF121728);
inline const QColor membership = QColor::fromRgba(0xFFFFB86B);
inline const QColor text = QColor::fromRgba(0xFFE8EAF2);
inline const QColor muted = QColor::fromRgba(0xFF8A90A6);
inline const QColor line = QColor::fromRgba(0xFF222A40);

// Text styles of the application style sheet, chosen by the label's "tone"
// property: muted, small, caption, captionSmall, hint, accent, accentBold,
// error, soft, plain, smallText.
void setTone(QWidget* label, const char* tone);

// A raised surface of the application style sheet: surface colour, a line
// border and corners of `radius` (16 or 18) pixels.
void setCard(QWidget* widget, int radius = 18);

QString css(const QColor& color);  // "#rrggbb" or rgba(...) with alpha
QColor withAlpha(const QColor& color, double alpha);

// The one application style sheet: every widget's look is chosen there by
// type, object name or property, so no widget carries a sheet of its own.
QString applicationStyleSheet();

// Palette, style and fonts for the whole application; call once.
void applyApplicationTheme();

}  // namespace kestrel::theme

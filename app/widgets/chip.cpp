/*
 * Paints a checkable, pill-shaped button with text and an optional icon. The checked, hover and
 * focus states choose colours and weight at paint time, while the size hint depends on text, font
 * and icon but not on the state. The enter and leave events only record the hover flag and ask for
 * a repaint.
 */
#include "widgets/chip.h"
#include "widgets/theme.h"

#include <QPainter>
#include <algorithm>

namespace kestrel {

namespace {
constexpr int kPadX = 14;
constexpr int kPadY = 6;
constexpr int kIconGap = 6;
}  // namespace

Chip::Chip(const QString& text, QWidget* parent) : QAbstractButton(parent)
{
    setText(text);
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    // Focus comes by Tab and not by click, so choosing with the mouse does not bring up the focus
    // ring.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize Chip::sizeHint() const
{
    QFont bold = font();
    bold.setBold(true);  // room for the selected weight, so selecting never reflows the row
    const QFontMetrics fm(bold);
    const int iconWidth = icon().isNull() ? 0 : iconSize().width() + kIconGap;
    // The last 2 leave a pixel on each side for the border. A 40 px text alone gives 40 + 28 + 2 =
    // 70 px; a 16 px icon with its gap adds 22, giving 92.
    return {fm.horizontalAdvance(text()) + iconWidth + 2 * kPadX + 2,
            std::max(fm.height(), icon().isNull() ? 0 : iconSize().height()) + 2 * kPadY + 2};
}

void Chip::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool on = isChecked();
    // Half a pixel inwards puts the 1 px outline on whole pixels instead of blurring it over two.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = box.height() / 2;
    p.setBrush(on ? theme::withAlpha(theme::accent, 0.16) : theme::surface);
    // Selection outranks hover: a checked chip keeps its border colour under the mouse.
    const QColor border = on ? theme::withAlpha(theme::accent, 0.6) : (m_hover ? theme::accent : theme::line);
    p.setPen(QPen(border, 1));
    p.drawRoundedRect(box, radius, radius);
    if (hasFocus()) {
        // The keyboard focus: a ring in the text colour, unlike hover and selection.
        const QRectF ring = QRectF(rect()).adjusted(1, 1, -1, -1);
        p.setPen(QPen(theme::text, 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(ring, ring.height() / 2, ring.height() / 2);
    }
    QFont f = font();
    f.setBold(on);
    p.setFont(f);
    p.setPen(on ? theme::accent : theme::text);
    if (icon().isNull()) {
        p.drawText(rect(), Qt::AlignCenter, text());
        return;
    }
    // Icon and text centred together.
    const QSize is = iconSize();
    // Measured in the weight being drawn, not the bold of the hint, so the pair stays centred. In
    // 100 px with a 16 px icon and a 40 px text, x is (100 - 16 - 6 - 40) / 2 = 19.
    const int textWidth = QFontMetrics(f).horizontalAdvance(text());
    const int x = (width() - is.width() - kIconGap - textWidth) / 2;
    icon().paint(&p, QRect(QPoint(x, (height() - is.height()) / 2), is));
    p.drawText(QRect(x + is.width() + kIconGap, 0, textWidth + 2, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

void Chip::enterEvent(QEnterEvent* event)
{
    m_hover = true;
    update();
    QAbstractButton::enterEvent(event);
}

void Chip::leaveEvent(QEvent* event)
{
    m_hover = false;
    update();
    QAbstractButton::leaveEvent(event);
}

}  // namespace kestrel

#include "downloads/pages/line_widgets.h"
#include "widgets/theme.h"

#include <QPainter>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>

namespace kestrel {

TextLine::TextLine(QWidget* parent) : QWidget(parent), m_color(theme::muted)
{
    // The layout gives the width; the text is elided to it.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void TextLine::setText(const QString& text)
{
    if (text == m_text)
        return;
    m_text = text;
    update();
}

void TextLine::setColor(const QColor& color)
{
    if (color == m_color)
        return;
    m_color = color;
    update();
}

QSize TextLine::sizeHint() const
{
    return {200, fontMetrics().height()};
}

QSize TextLine::minimumSizeHint() const
{
    return {0, fontMetrics().height()};
}

void TextLine::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setPen(m_color);
    const QString shown = fontMetrics().elidedText(m_text, Qt::ElideRight, width());
    p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, shown);
}

LineBar::LineBar(const QColor& color, QWidget* parent) : QWidget(parent), m_color(color)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(6);
}

void LineBar::setValue(double fraction)
{
    if (!std::isfinite(fraction))
        fraction = 0;
    m_value = std::clamp(fraction, 0.0, 1.0);
    const int filled = int(std::lround(m_value * width()));
    if (filled != m_filled && !m_indefinite)
        update();
}

void LineBar::setIndefinite(bool indefinite)
{
    if (indefinite == m_indefinite)
        return;
    m_indefinite = indefinite;
    syncAnimation();
    update();
}

void LineBar::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    syncAnimation();
}

void LineBar::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    syncAnimation();
}

void LineBar::syncAnimation()
{
    const bool run = m_indefinite && isVisible();
    if (run && !m_sweep) {
        m_sweep = new QVariantAnimation(this);
        m_sweep->setStartValue(0.0);
        m_sweep->setEndValue(1.0);
        m_sweep->setDuration(1400);
        m_sweep->setLoopCount(-1);
        connect(m_sweep, &QVariantAnimation::valueChanged, this, [this] { update(); });
    }
    if (!m_sweep)
        return;
    if (run && m_sweep->state() != QAbstractAnimation::Running)
        m_sweep->start();
    else if (!run && m_sweep->state() == QAbstractAnimation::Running)
        m_sweep->stop();
}

void LineBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const QRectF track = rect();
    const qreal radius = track.height() / 2.0;
    p.setBrush(theme::withAlpha(m_color, 0.16));
    p.drawRoundedRect(track, radius, radius);
    p.setBrush(m_color);
    if (m_indefinite) {
        // A third of the track, entering on the left and leaving on the right.
        const qreal t = m_sweep ? m_sweep->currentValue().toReal() : 0.0;
        const qreal segment = track.width() / 3.0;
        const qreal left = -segment + t * (track.width() + segment);
        p.setClipRect(track);
        p.drawRoundedRect(QRectF(left, 0, segment, track.height()), radius, radius);
        return;
    }
    m_filled = int(std::lround(m_value * width()));
    if (m_filled > 0)
        p.drawRoundedRect(QRectF(0, 0, m_filled, track.height()), radius, radius);
}

}  // namespace kestrel

/*
 * Draws a rotating three-quarter arc, with a timer that runs only between the show and hide
 * events, so a hidden spinner costs no wake-ups.
 */
#include "widgets/spinner.h"
#include "widgets/theme.h"

#include <QPainter>
#include <QTimer>

namespace kestrel {

Spinner::Spinner(int size, QWidget* parent) : QWidget(parent), m_timer(new QTimer(this))
{
    setFixedSize(size, size);
    m_timer->setInterval(16);
    connect(m_timer, &QTimer::timeout, this, [this] {
        m_angle = (m_angle + 8) % 360;
        update();
    });
}

void Spinner::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(theme::accent, 2.0);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    // drawArc counts sixteenths of a degree counter-clockwise, so the minus sign turns it
    // clockwise.
    p.drawArc(QRectF(rect()).adjusted(2, 2, -2, -2), -m_angle * 16, 270 * 16);
}

void Spinner::showEvent(QShowEvent*)
{
    m_timer->start();
}

void Spinner::hideEvent(QHideEvent*)
{
    m_timer->stop();
}

}  // namespace kestrel

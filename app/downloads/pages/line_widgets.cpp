/*
 * Paints an elided text line and a thin progress bar by hand, and describes both to assistive
 * technology. The setters store the new value, ask for a repaint when the picture would differ,
 * and send an accessibility event when what is read out changes. Both constructors register one
 * shared factory, through which Qt obtains the matching accessible interface by class name. The
 * bar's sweep runs only while the bar is indefinite and visible, and one function decides this for
 * mode changes as well as show and hide events.
 */
#include "downloads/pages/line_widgets.h"
#include "widgets/theme.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPainter>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>

namespace kestrel {

namespace {

// A painted line reads as static text with what it shows.
class TextLineAccessible : public QAccessibleWidget {
public:
    explicit TextLineAccessible(TextLine* line) : QAccessibleWidget(line, QAccessible::StaticText) {}
    QString text(QAccessible::Text t) const override
    {
        // A name set explicitly on the widget wins. Otherwise the whole text is read, including
        // what the painted line elides.
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            return static_cast<const TextLine*>(widget())->text();
        return QAccessibleWidget::text(t);
    }
};

// A bar reads as a progress bar from 0 to 100; one without a known amount
// of work as a busy one (no maximum), as Qt's own busy progress bar does.
class LineBarAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit LineBarAccessible(LineBar* bar) : QAccessibleWidget(bar, QAccessible::ProgressBar) {}

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        // Qt reaches the value methods only through this cast; without it the bar would have the
        // role of a progress bar but no readable value.
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return bar()->indefinite() ? QString() : QStringLiteral("%1%").arg(bar()->percent());
        return QAccessibleWidget::text(t);
    }
    QVariant currentValue() const override { return bar()->indefinite() ? 0 : bar()->percent(); }
    void setCurrentValue(const QVariant&) override {}  // shows progress; not set by the user
    QVariant maximumValue() const override { return bar()->indefinite() ? 0 : 100; }
    QVariant minimumValue() const override { return 0; }
    QVariant minimumStepSize() const override { return 1; }

private:
    const LineBar* bar() const { return static_cast<const LineBar*>(widget()); }
};

QAccessibleInterface* lineWidgetsFactory(const QString& className, QObject* object)
{
    // The name is the meta-object's, namespace included, so renaming a class or the namespace must
    // be matched here. Null leaves the object to other factories.
    if (className == QLatin1String("kestrel::TextLine"))
        return new TextLineAccessible(static_cast<TextLine*>(object));
    if (className == QLatin1String("kestrel::LineBar"))
        return new LineBarAccessible(static_cast<LineBar*>(object));
    return nullptr;
}

void installAccessibleInterfaces()
{
    // A plain flag is enough, since widgets are created on the GUI thread only.
    static bool installed = false;
    if (!installed) {
        installed = true;
        QAccessible::installFactory(lineWidgetsFactory);
    }
}

}  // namespace

TextLine::TextLine(QWidget* parent) : QWidget(parent), m_color(theme::muted)
{
    installAccessibleInterfaces();
    // The layout gives the width; the text is elided to it.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    // Clicks and hovering reach the widget underneath, as if the line were part of it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void TextLine::setText(const QString& text)
{
    if (text == m_text)
        return;
    m_text = text;
    update();
    // Read as its name (like a label's text): a change is a name change.
    if (accessibleName().isEmpty()) {
        QAccessibleEvent event(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    }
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
    // Elided anew at each paint, so a resize needs no handling of its own and m_text stays whole.
    const QString shown = fontMetrics().elidedText(m_text, Qt::ElideRight, width());
    p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, shown);
}

LineBar::LineBar(const QColor& color, QWidget* parent) : QWidget(parent), m_color(color)
{
    installAccessibleInterfaces();
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(6);
}

// Repaints follow whole pixels and accessibility events follow whole percents. At a width of 200,
// going from 0.501 to 0.504 moves the fill from 100 to 101 pixels and repaints, but both round to
// 50 percent, so no event is sent.
void LineBar::setValue(double fraction)
{
    // NaN would pass through the clamp unchanged and has no defined rounding. Infinity also counts
    // as 0 here, not as full.
    if (!std::isfinite(fraction))
        fraction = 0;
    const int before = percent();
    m_value = std::clamp(fraction, 0.0, 1.0);
    // Compared with the width last painted, not the value last set. While indefinite the value is
    // still stored, ready for the switch back.
    const int filled = int(std::lround(m_value * width()));
    if (filled != m_filled && !m_indefinite)
        update();
    // Told per whole percent, not per tick.
    if (percent() != before && !m_indefinite) {
        QAccessibleValueChangeEvent event(this, percent());
        QAccessible::updateAccessibility(&event);
    }
}

int LineBar::percent() const
{
    return int(std::lround(m_value * 100.0));
}

void LineBar::setIndefinite(bool indefinite)
{
    if (indefinite == m_indefinite)
        return;
    m_indefinite = indefinite;
    syncAnimation();
    // A stopped sweep asks for no more frames, so the switch to a filled bar needs its own
    // repaint.
    update();
    QAccessibleValueChangeEvent event(this, m_indefinite ? 0 : percent());
    QAccessible::updateAccessibility(&event);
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
    // Qt updates the visible flag before it delivers show and hide events, so both handlers can
    // rely on it here.
    const bool run = m_indefinite && isVisible();
    if (run && !m_sweep) {
        // Created at the first need and then reused; the bar owns it as its parent.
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
        // With a track of 300 the segment is 100 wide: its left edge is at -100 for t = 0, at 100
        // for t = 0.5 and at 300 for t = 1, so it is out of sight at both ends of a loop.
        const qreal left = -segment + t * (track.width() + segment);
        p.setClipRect(track);
        p.drawRoundedRect(QRectF(left, 0, segment, track.height()), radius, radius);
        return;
    }
    // Remembered for setValue's comparison. The sweep returns before this, which is why
    // setIndefinite repaints unconditionally.
    m_filled = int(std::lround(m_value * width()));
    if (m_filled > 0)
        p.drawRoundedRect(QRectF(0, 0, m_filled, track.height()), radius, radius);
}

}  // namespace kestrel

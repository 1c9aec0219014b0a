/*
 * Draws text wrapped over a limited number of lines, with an ellipsis where it is cut off.
 * lineCount wraps the text without painting, and heightForWidth turns its result into a height.
 * paintEvent repeats the wrapping with the same options, so a change to one must be made in the
 * other.
 */
#include "catalog/explore/elided_text.h"

#include <QEvent>
#include <QPainter>
#include <QTextLayout>
#include <cmath>

namespace kestrel {

// The limit is at least one line, whatever is asked for. Mouse events pass through to the widget
// beneath, so the text can lie on something clickable.
ElidedText::ElidedText(int maxLines, QWidget* parent) : QWidget(parent), m_color(Qt::white), m_maxLines(qMax(1, maxLines))
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ElidedText::setText(const QString& text)
{
    if (text == m_text)
        return;
    m_text = text;
    updateGeometry();
    update();
}

void ElidedText::setColor(const QColor& color)
{
    if (color == m_color)
        return;
    m_color = color;
    // Colour has no effect on the size, so a repaint is enough.
    update();
}

void ElidedText::setMaxLines(int lines)
{
    m_maxLines = qMax(1, lines);
    updateGeometry();
    update();
}

int ElidedText::linesHeight(int lines) const
{
    const QFontMetrics fm(font());
    // Leading is the gap between lines, so the one after the last line is taken off.
    return static_cast<int>(std::ceil(lines * fm.lineSpacing() - fm.leading()));
}

int ElidedText::lineCount(int width) const
{
    // An empty text or a width of zero still counts as one line, so the height does not collapse.
    if (m_text.isEmpty() || width <= 0)
        return 1;
    QTextLayout layout(m_text, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    int lines = 0;
    // Stops at the limit, so a long text is not laid out to its end just to be measured.
    while (lines < m_maxLines) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        ++lines;
    }
    layout.endLayout();
    return qMax(1, lines);
}

QSize ElidedText::sizeHint() const
{
    const QFontMetrics fm(font());
    return {qMin(fm.horizontalAdvance(m_text), 400), linesHeight(1)};
}

QSize ElidedText::minimumSizeHint() const
{
    return {0, linesHeight(1)};
}

int ElidedText::heightForWidth(int width) const
{
    return linesHeight(lineCount(width));
}

void ElidedText::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setPen(m_color);
    p.setFont(font());
    const QFontMetrics fm(font());
    const int width = this->width();
    QTextLayout layout(m_text, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal y = 0;
    const int shown = qMin(m_maxLines, qMax(1, height() / qMax(1, fm.lineSpacing())));
    for (int n = 0; n < shown; ++n) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        const bool last = n == shown - 1;
        // Text is left over when the last line ends before the string does: start 30, length 12
        // and size 50 give 42 < 50. The rest is then taken from 30 on and elided as one line, its
        // line breaks turned to spaces by simplified().
        if (last && line.textStart() + line.textLength() < m_text.size()) {
            const QString rest = m_text.mid(line.textStart()).simplified();
            // drawText wants the baseline, while line.draw takes the top edge, hence the ascent.
            p.drawText(QPointF(0, y + fm.ascent()), fm.elidedText(rest, Qt::ElideRight, width));
            break;
        }
        line.draw(&p, QPointF(0, y));
        y += fm.lineSpacing();
    }
    layout.endLayout();
}

void ElidedText::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::FontChange) {
        updateGeometry();
        update();
    }
    QWidget::changeEvent(event);
}

}  // namespace kestrel

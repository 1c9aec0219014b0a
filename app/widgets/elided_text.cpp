/*
 * Wraps text to a width, keeps at most the allowed number of lines and elides the last one.
 * Measuring and painting both take their lines from shownLines(), which caches them for one width.
 * A change of text, line limit or font must set the cached width to -1, or the old lines would go
 * on being measured and painted.
 */
#include "widgets/elided_text.h"

#include <QEvent>
#include <QPainter>
#include <QTextLayout>
#include <QStringList>
#include <cmath>

namespace kestrel {

ElidedText::ElidedText(int maxLines, QWidget* parent)
    : QWidget(parent), m_color(Qt::white), m_maxLines(qMax(1, maxLines))
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Clicks pass to the widget underneath, so a label inside a clickable parent does not swallow
    // them.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ElidedText::setText(const QString& text)
{
    if (text == m_text)
        return;
    m_text = text;
    m_linesWidth = -1;
    updateGeometry();
    update();
}

void ElidedText::setColor(const QColor& color)
{
    if (color == m_color)
        return;
    m_color = color;
    update();
}

void ElidedText::setMaxLines(int lines)
{
    m_maxLines = qMax(1, lines);
    m_linesWidth = -1;
    updateGeometry();
    update();
}

int ElidedText::linesHeight(int lines) const
{
    const QFontMetrics fm(font());
    // Leading belongs between lines, so the last line's is taken off: with a line spacing of 20
    // and a leading of 2, three lines need 58.
    return static_cast<int>(std::ceil(lines * fm.lineSpacing() - fm.leading()));
}

int ElidedText::lineCount(int width) const
{
    // Empty text still counts as one line, so the height does not collapse.
    return qMax(1, static_cast<int>(shownLines(width).size()));
}

const QStringList& ElidedText::shownLines(int width) const
{
    // The result refers to the cache itself; a later call with another width rewrites it.
    if (width == m_linesWidth)
        return m_lines;
    m_linesWidth = width;
    m_lines.clear();
    if (m_text.isEmpty() || width <= 0)
        return m_lines;
    const QFontMetrics fm(font());
    QString source = m_text;
    // QTextLayout breaks at the line separator, not at a newline. One character replaces one, so
    // positions in source and m_text stay equal, which mid(start) below relies on.
    source.replace(u'\n', QChar::LineSeparator);
    QTextLayout layout(source, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    while (m_lines.size() < m_maxLines) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        const int start = line.textStart();
        const bool last = m_lines.size() == m_maxLines - 1;
        // When text remains after the last allowed line, all the rest is elided, not just this
        // line's share, so the line fills the width before its ellipsis. simplified() turns
        // newlines in it into spaces.
        if (last && start + line.textLength() < m_text.size()) {
            m_lines << fm.elidedText(m_text.mid(start).simplified(), Qt::ElideRight, width);
            break;
        }
        QString text = source.mid(start, line.textLength());
        // A line's range can include the separator or spaces it broke at.
        while (text.endsWith(QChar::LineSeparator) || text.endsWith(u' '))
            text.chop(1);
        m_lines << text;
    }
    layout.endLayout();
    return m_lines;
}

QSize ElidedText::sizeHint() const
{
    // The natural width as the text engine lays it out (letter spacing and
    // all), so a label given its hint never elides.
    QTextLayout layout(m_text, font());
    layout.beginLayout();
    QTextLine line = layout.createLine();
    qreal natural = 0;
    if (line.isValid()) {
        line.setLineWidth(1e6);
        natural = line.naturalTextWidth();
    }
    layout.endLayout();
    // A natural width of 120.3 gives 122; one of 900 is held at 400, which leaves the rest to
    // wrapping or eliding.
    return {qMin(static_cast<int>(std::ceil(natural)) + 1, 400), linesHeight(1)};
}

QSize ElidedText::minimumSizeHint() const
{
    // Zero width lets a layout squeeze the label as far as it needs, since the text can elide.
    return {0, linesHeight(1)};
}

int ElidedText::heightForWidth(int width) const
{
    return linesHeight(lineCount(width));
}

void ElidedText::paintEvent(QPaintEvent*)
{
    const QFontMetrics fm(font());
    const int shown = qMax(1, height() / qMax(1, fm.lineSpacing()));
    const QStringList& lines = shownLines(width());
    QPainter p(this);
    p.setPen(m_color);
    p.setFont(font());
    // drawText() takes the baseline, so the first line starts one ascent down.
    int y = fm.ascent();
    for (int i = 0; i < lines.size() && i < shown; ++i) {
        // A line cut off by a short height still ends in an ellipsis.
        const bool cut = i == shown - 1 && i < lines.size() - 1;
        // The added ellipsis marks the cut even on a line that fits; elidedText() shortens it only
        // if the two together are too wide.
        p.drawText(0, y, cut ? fm.elidedText(lines[i] + QStringLiteral("…"), Qt::ElideRight, width()) : lines[i]);
        y += fm.lineSpacing();
    }
}

void ElidedText::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::FontChange) {
        // Line breaks depend on the font, so the cached lines no longer hold.
        m_linesWidth = -1;
        updateGeometry();
        update();
    }
    QWidget::changeEvent(event);
}

}  // namespace kestrel

#pragma once
// Text that wraps up to a number of lines and ends the last one with an
// ellipsis. Its height follows the font's line spacing, so glyphs of any
// script are never cut off at the top or bottom.
#include <QColor>
#include <QStringList>
#include <QWidget>

namespace kestrel {

class ElidedText : public QWidget {
    Q_OBJECT
public:
    ElidedText(int maxLines, QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const { return m_text; }
    void setColor(const QColor& color);
    QColor color() const { return m_color; }
    void setMaxLines(int lines);
    int maxLines() const { return m_maxLines; }
    // The height of `lines` lines in the current font.
    int linesHeight(int lines) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // Lines the text takes at `width`, at most maxLines.
    int lineCount(int width) const;
    // The lines shown at `width`, the last one elided when the text goes on.
    const QStringList& shownLines(int width) const;

    QString m_text;
    QColor m_color;
    int m_maxLines;
    mutable QStringList m_lines;
    mutable int m_linesWidth = -1;
};

}  // namespace kestrel

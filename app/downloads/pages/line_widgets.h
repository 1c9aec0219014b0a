#pragma once
// Small self-painting pieces of a job card. Their size never depends on what
// they show, so a progress tick repaints them without a relayout. A screen
// reader reads a line as its text and a bar as a progress bar with its
// percentage, and hears when either changes.
#include <QColor>
#include <QString>
#include <QWidget>

class QVariantAnimation;

namespace kestrel {

// One line of text, elided at the right; as tall as the font's line.
class TextLine : public QWidget {
    Q_OBJECT
public:
    explicit TextLine(QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const { return m_text; }
    void setColor(const QColor& color);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    QColor m_color;
};

// A thin rounded bar: filled to a fraction, or with a segment sweeping
// across while the amount of work is not known (animated only while shown).
class LineBar : public QWidget {
    Q_OBJECT
public:
    explicit LineBar(const QColor& color, QWidget* parent = nullptr);
    void setValue(double fraction);
    double value() const { return m_value; }
    // The value as assistive technology reads it: 0 to 100, rounded.
    int percent() const;
    void setIndefinite(bool indefinite);
    bool indefinite() const { return m_indefinite; }
    QSize sizeHint() const override { return {120, 6}; }
    QSize minimumSizeHint() const override { return {20, 6}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void syncAnimation();
    QColor m_color;
    double m_value = 0;
    int m_filled = -1;  // filled width last painted, to skip repaints that change nothing
    bool m_indefinite = false;
    QVariantAnimation* m_sweep = nullptr;
};

}  // namespace kestrel

#pragma once
// Small views many pages share.
#include <QColor>
#include <QFrame>
#include <QLabel>
#include <QString>
#include <functional>

class QPainter;
class QPushButton;
class QLayout;
class QScrollArea;

namespace kestrel {

// No decimals for whole amounts (39), otherwise exactly two (19.90). No currency sign.
QString moneyText(double amount);

class Logo : public QLabel {
public:
    explicit Logo(int size = 40, QWidget* parent = nullptr);
};

// Small bold accent caption, widely spaced.
class Label : public QLabel {
public:
    explicit Label(const QString& text, QWidget* parent = nullptr);
};

// Pill: small icon and bold text in `color` on a 15 % background of the same colour.
class Tag : public QFrame {
    Q_OBJECT
public:
    Tag(const QString& text, const QString& icon, const QColor& color, QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_background;
    QLabel* m_text;
};

class Empty : public QFrame {
    Q_OBJECT
public:
    Empty(const QString& icon, const QString& title, const QString& message, QWidget* parent = nullptr);
};

class Tip : public QFrame {
public:
    Tip(const QString& icon, const QString& title, const QString& message, QWidget* parent = nullptr);
};

class Benefit : public QWidget {
public:
    Benefit(const QString& icon, const QString& text, QWidget* parent = nullptr);
};

class Summary : public QFrame {
public:
    Summary(const QString& label, const QString& value, QWidget* parent = nullptr);
};

// A row with a large bold title and, when an action text is given, a text
// button at the far end (disabled when there is no action).
QWidget* pageHeader(const QString& title, const QString& actionText = QString(), std::function<void()> action = nullptr,
                    QWidget* parent = nullptr);

// A surface card with the value large and bold over a small grey label.
QWidget* metricTile(const QString& value, const QString& label, QWidget* parent = nullptr);

// A bold, word-wrapping label at `scale` times the default size.
QLabel* boldLabel(const QString& text, qreal scale = 1.0, QWidget* parent = nullptr);

// A frameless vertical scroll area whose background lets its parent show through.
QScrollArea* plainScrollArea(QWidget* parent);

// Empties a list of rows whose own buttons may have led here: each row is
// hidden and detached at once and deleted once its event is over.
void dropRowsLater(QLayout* layout);

// A glyph of the icon font as a label.
QLabel* iconLabel(const QString& icon, const QColor& color, int size, QWidget* parent = nullptr);

// The raised surface of rows and cards that paint themselves: `fill` inside a
// one-pixel `border`, corners of `radius`, crisp on the pixel grid.
void paintCard(QPainter& painter, const QRect& rect, qreal radius, const QColor& fill, const QColor& border);

}  // namespace kestrel

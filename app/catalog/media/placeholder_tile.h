#pragma once
// The drawn stand-in of a missing picture: a rounded diagonal gradient with a
// text centred in large bold type.
#include <QColor>
#include <QWidget>

namespace kestrel {

class PlaceholderTile : public QWidget {
public:
    PlaceholderTile(const QColor& from, const QColor& to, const QString& text, qreal pointSize, qreal radius,
                    QWidget* parent = nullptr);
    QString text() const { return m_text; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_from;
    QColor m_to;
    QString m_text;
    qreal m_pointSize;
    qreal m_radius;
};

}  // namespace kestrel

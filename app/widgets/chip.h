#pragma once
// A selectable, rounded choice; the selected one is tinted in the accent colour.
#include <QAbstractButton>

namespace kestrel {

class Chip : public QAbstractButton {
public:
    explicit Chip(const QString& text, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool m_hover = false;
};

}  // namespace kestrel

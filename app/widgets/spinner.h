#pragma once
#include <QWidget>

class QTimer;

namespace kestrel {

// A small indeterminate progress circle; animates only while visible.
class Spinner : public QWidget {
public:
    explicit Spinner(int size = 16, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    QTimer* m_timer;
    int m_angle = 0;
};

}  // namespace kestrel

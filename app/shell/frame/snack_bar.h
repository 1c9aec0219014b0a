#pragma once
// Short text messages at the bottom of the window, 4 seconds each, one at a
// time in the order they were asked for.
#include <QLabel>
#include <QQueue>

class QTimer;

namespace kestrel {

class SnackBar : public QLabel {
    Q_OBJECT
public:
    static constexpr int kDurationMs = 4000;
    explicit SnackBar(QWidget* window);
    void showMessage(const QString& text);
    QString currentText() const { return isVisible() ? text() : QString(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void next();
    void place();
    QQueue<QString> m_pending;
    QTimer* m_timer;
};

}  // namespace kestrel

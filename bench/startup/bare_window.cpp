// Reference for the start-up benchmark: a bare Qt Widgets window of the same
// size that quits after its first paint.
#include <QApplication>
#include <QTimer>
#include <QWidget>

namespace {
class QuitAfterFirstPaint final : public QObject {
protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !quitting_) {
            quitting_ = true;
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        }
        return false;
    }

private:
    bool quitting_ = false;
};
}  // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("bare"));
    window.setGeometry(10, 10, 1280, 720);
    QuitAfterFirstPaint firstPaint;
    app.installEventFilter(&firstPaint);
    window.show();
    return QApplication::exec();
}

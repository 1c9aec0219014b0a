// Reference for the start-up benchmark: a bare Qt Widgets window of the same
// size that quits after its first paint.
#include <QApplication>
#include <QLabel>
#include <QDateTime>
#include <QTimer>

#include <cstdio>
#include <QWidget>

namespace {
class QuitAfterFirstPaint final : public QObject {
protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !quitting_) {
            quitting_ = true;
            // The benchmark passes its launch time; report the first frame against it.
            const QByteArray t0 = qgetenv("KESTREL_EXIT_AFTER_FIRST_FRAME");
            const qint64 now = QDateTime::currentMSecsSinceEpoch();
            std::fprintf(stderr, "first_frame_ms %lld\n", t0.toLongLong() > 0 ? now - t0.toLongLong() : -1LL);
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
    // "cjk": the same window with one line of Chinese text, so the reference
    // also pays for loading the CJK font that every real frame needs.
    if (argc > 1 && QByteArray(argv[1]) == "cjk") {
        auto* label = new QLabel(QStringLiteral("红隼资源站 · 资源探索"), &window);
        label->move(40, 40);
    }
    QuitAfterFirstPaint firstPaint;
    app.installEventFilter(&firstPaint);
    window.show();
    return QApplication::exec();
}

// A stand-in app library for the runner test: reports what the runner hands
// over and closes the window as soon as it is shown. Its mode comes from
// KESTREL_FAKE_APP_MODE.
#include "shell/app_entry.h"

#include <QEvent>
#include <QLabel>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
class CloseWhenShown : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show) {
            auto* window = static_cast<QWidget*>(watched);
            std::printf("shown title=%s\n", qPrintable(window->windowTitle()));
            std::fflush(stdout);
            QTimer::singleShot(0, window, &QWidget::close);
        }
        return false;
    }
};
}  // namespace

extern "C" __attribute__((visibility("default"))) int kestrel_app_main(QWidget* window, int argc,
                                                                       const char* const* argv)
{
    const char* mode = std::getenv("KESTREL_FAKE_APP_MODE");
    std::printf("entry visible=%d args=", window->isVisible() ? 1 : 0);
    for (int i = 0; i < argc; ++i)
        std::printf("[%s]", argv[i]);
    std::printf("\n");
    std::fflush(stdout);
    if (mode && std::strcmp(mode, "fail") == 0)
        return 5;
    new QLabel(QStringLiteral("fake"), window);
    window->installEventFilter(new CloseWhenShown(window));
    return 0;
}

// kestrel_station: the process entry. Creates the main window, loads the app
// library from data/ beside the executable and hands it the window and the
// arguments. No application logic lives here, and the app is not linked: it is
// resolved at run time by its one C entry.
#include "shell/app_entry.h"

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QLibrary>
#include <QDateTime>
#include <QTimer>

#include <cstdio>
#include <QWidget>
#include <QWindow>

#include <cstdio>
#include <string>
#include <vector>

#ifdef Q_OS_WIN
#include <QAbstractNativeEventFilter>

#include "win32/runner_win32.h"
#endif

namespace {

constexpr int kX = 10, kY = 10, kWidth = 1280, kHeight = 720;

#ifdef Q_OS_WIN
// Qt owns the window procedure; colour and setting changes reach us here and
// are passed on to the Win32 theme code with our window's handle.
class ThemeFilter final : public QAbstractNativeEventFilter {
public:
    explicit ThemeFilter(void* hwnd) : hwnd_(hwnd) {}
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
    {
        if (type == "windows_generic_MSG")
            kestrel::runner::handleThemeMessage(message, hwnd_);
        return false;  // Qt still handles every message
    }

private:
    void* hwnd_;
};
#endif

std::vector<std::string> entryArguments()
{
#ifdef Q_OS_WIN
    return kestrel::runner::commandLineArguments();
#else
    std::vector<std::string> out;
    const QStringList args = QCoreApplication::arguments();
    for (qsizetype i = 1; i < args.size(); ++i)
        out.push_back(args[i].toStdString());
    return out;
#endif
}

// Position and size are in device-independent pixels and Qt scales them for the
// monitor (per-monitor DPI aware), so at 150 % the window lands at (15, 15) with
// an outer size of 1920 × 1080 physical pixels. The size given is the outer one:
// where the frame is already known before showing (Windows), it is taken off.
void placeWindow(QWidget& window)
{
    QSize client(kWidth, kHeight);
    if (QWindow* handle = window.windowHandle()) {
        const QMargins frame = handle->frameMargins();
        client = client.shrunkBy(frame);
    }
    window.resize(client);
    window.move(kX, kY);
}

// Start-up benchmarks: quit once the first frame has been painted.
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

#ifndef Q_OS_WIN
// Decoding the window icon is not worth delaying the first frame for: the
// window manager takes it a moment after the window has been painted.
class IconAfterFirstFrame final : public QObject {
public:
    explicit IconAfterFirstFrame(QWidget& window) : window_(window) { window.installEventFilter(this); }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            window_.removeEventFilter(this);
            QTimer::singleShot(0, &window_, [w = &window_] {
                w->setWindowIcon(QIcon(QStringLiteral(":/kestrel_station/kestrel_avatar.png")));
            });
        }
        return false;
    }

private:
    QWidget& window_;
};
#endif

// Start-up benchmarks: where the time before the first frame goes.
void phase(const char* name)
{
    static const qint64 t0 = qgetenv("KESTREL_EXIT_AFTER_FIRST_FRAME").toLongLong();
    if (t0 > 0)
        std::fprintf(stderr, "phase_%s_ms %lld\n", name, QDateTime::currentMSecsSinceEpoch() - t0);
}

int fail(const char* what, const QString& detail)
{
    std::fprintf(stderr, "kestrel_station: %s: %s\n", what, qUtf8Printable(detail));
    return 1;
}

}  // namespace

int main(int argc, char* argv[])
{
#ifdef Q_OS_WIN
    kestrel::runner::attachConsole();
    const kestrel::runner::ComApartment com;  // released after the event loop ends
#endif
    phase("main");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kestrel_station"));
    phase("application");

    const QString libraryPath = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("data/app.so"));
    QLibrary library(libraryPath);
    if (!library.load())
        return fail("cannot load the app library", library.errorString());
    const auto entry = reinterpret_cast<KestrelAppEntry>(library.resolve(KESTREL_APP_ENTRY_NAME));
    if (!entry)
        return fail("no app entry", library.errorString());
    phase("library");

    QWidget window;
    window.setWindowTitle(QStringLiteral("kestrel_station"));
    window.setAttribute(Qt::WA_QuitOnClose);
    window.winId();  // create the native window now (hidden) so it can be themed
#ifdef Q_OS_WIN
    void* hwnd = reinterpret_cast<void*>(window.winId());
    kestrel::runner::applyWindowIcon(hwnd);
    kestrel::runner::applyTheme(hwnd);
    ThemeFilter themeFilter(hwnd);
    app.installNativeEventFilter(&themeFilter);
#endif
    placeWindow(window);

    const std::vector<std::string> args = entryArguments();
    std::vector<const char*> argvUtf8;
    for (const auto& a : args)
        argvUtf8.push_back(a.c_str());
    argvUtf8.push_back(nullptr);
    if (const int rc = entry(&window, static_cast<int>(args.size()), argvUtf8.data()); rc != 0)
        return fail("the app entry failed with", QString::number(rc));
    phase("entry");

    // First frame: the entry has built the whole widget tree synchronously. The
    // show is queued behind the events the build posted (layout requests,
    // polish), so the window appears with its content laid out and its first
    // paint is complete rather than an empty frame.
    QMetaObject::invokeMethod(
        &window, [&window] { window.show(); }, Qt::QueuedConnection);
#ifndef Q_OS_WIN
    IconAfterFirstFrame icon(window);
#endif
    QuitAfterFirstPaint firstPaint;
    if (qEnvironmentVariableIsSet("KESTREL_EXIT_AFTER_FIRST_FRAME"))
        app.installEventFilter(&firstPaint);

    // Closing the window quits the loop with 0; the app may end it earlier itself.
    const int code = QApplication::exec();
#ifdef Q_OS_WIN
    app.removeNativeEventFilter(&themeFilter);
#endif
    return code;
}

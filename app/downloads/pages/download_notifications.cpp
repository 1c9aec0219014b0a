/*
 * Posts a desktop notification through a notifier kept as a named child of the frame state;
 * activating it switches to the downloads page and raises the window.
 */
#include "downloads/pages/download_notifications.h"
#include "platform/ui/desktop_notifier.h"
#include "shell/frame/frame_state.h"

#include <QPointer>
#include <QWidget>

namespace kestrel {

namespace {
const char* const kNotifierName = "downloadNotifier";

void bringForward(FrameState& state)
{
    if (!state.shown())
        return;
    state.actions().navigateTo(PageId::Downloads);
    QWidget* window = state.view()->window();
    if (window->isMinimized())
        window->showNormal();
    window->raise();
    window->activateWindow();
}
}  // namespace

void notifyDesktop(FrameState& state, const QString& title, const QString& body)
{
    // The object name links one call to the next: the first call creates and connects the
    // notifier, later calls find it here, so activated is connected once.
    auto* notifier = state.findChild<DesktopNotifier*>(QLatin1String(kNotifierName), Qt::FindDirectChildrenOnly);
    if (!notifier) {
        notifier = createDesktopNotifier(&state);
        notifier->setObjectName(QLatin1String(kNotifierName));
        QPointer<FrameState> self(&state);
        QObject::connect(notifier, &DesktopNotifier::activated, &state, [self] {
            if (self)
                bringForward(*self);
        });
    }
    notifier->post(title, body);
}

}  // namespace kestrel

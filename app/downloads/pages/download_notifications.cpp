#include "downloads/pages/download_notifications.h"
#include "platform/ui/desktop_notifier.h"
#include "shell/vault_app_state.h"

#include <QPointer>
#include <QWidget>

namespace kestrel {

namespace {
const char* const kNotifierName = "downloadNotifier";

void bringForward(VaultAppState& state)
{
    if (!state.mounted())
        return;
    state._navigateTo(PageId::Downloads);
    QWidget* window = state.view()->window();
    if (window->isMinimized())
        window->showNormal();
    window->raise();
    window->activateWindow();
}
}  // namespace

void notifyDesktop(VaultAppState& state, const QString& title, const QString& body)
{
    auto* notifier = state.findChild<DesktopNotifier*>(QLatin1String(kNotifierName), Qt::FindDirectChildrenOnly);
    if (!notifier) {
        notifier = createDesktopNotifier(&state);
        notifier->setObjectName(QLatin1String(kNotifierName));
        QPointer<VaultAppState> self(&state);
        QObject::connect(notifier, &DesktopNotifier::activated, &state, [self] {
            if (self)
                bringForward(*self);
        });
    }
    notifier->post(title, body);
}

}  // namespace kestrel

#pragma once
// Desktop notifications: freedesktop notifications over D-Bus on Linux, the
// tray icon's message on Windows, nothing elsewhere.
#include <QObject>
#include <QString>
#include <functional>

namespace kestrel {

class DesktopNotifier : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Shows a notification; does nothing where the system offers none.
    virtual void post(const QString& title, const QString& body) = 0;

signals:
    // The user clicked one of this notifier's notifications.
    void activated();
};

// The system's notifier, owned by `parent`.
DesktopNotifier* createDesktopNotifier(QObject* parent);
// Replaces what createDesktopNotifier makes (tests); an empty function restores the system's.
void setDesktopNotifierFactory(std::function<DesktopNotifier*(QObject* parent)> factory);

}  // namespace kestrel

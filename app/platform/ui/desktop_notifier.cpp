/*
 * Turns a title and a body into a system notification and reports a click on it through
 * activated(). createDesktopNotifier() asks the replaceable factory first and otherwise builds the
 * class chosen at compile time. On Linux the reply to each post brings an id, kept in a set that
 * the signal receiver matches later clicks against. On Windows one tray icon is made by the first
 * post that finds a tray and is reused after that.
 */
#include "platform/ui/desktop_notifier.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSet>

#if defined(Q_OS_WIN)
#include <QApplication>
#include <QSystemTrayIcon>
#elif defined(Q_OS_LINUX)
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#endif

namespace kestrel {

namespace {
std::function<DesktopNotifier*(QObject*)>& factory()
{
    // Built on first use, so a factory can be set even while other files' statics are being
    // initialised.
    static std::function<DesktopNotifier*(QObject*)> f;
    return f;
}

const char* const kOpenAction = "default";

// Where the system offers nothing.
class NullNotifier : public DesktopNotifier {
public:
    using DesktopNotifier::DesktopNotifier;
    void post(const QString&, const QString&) override {}
};
}  // namespace

// Receives the notification server's signals. Declared on every system so
// the meta-object stays the same; only Linux connects it.
class NotificationSignals : public QObject {
    Q_OBJECT
public:
    explicit NotificationSignals(DesktopNotifier* owner) : QObject(owner), m_owner(owner) {}
    // Ids of this notifier's notifications not yet closed. The server's signals can concern other
    // programs' notifications too, so without this check their clicks would emit activated() here.
    QSet<uint> ids;

public slots:
    void onActionInvoked(uint id, const QString& action)
    {
        if (ids.contains(id) && action == QLatin1String(kOpenAction))
            emit m_owner->activated();
    }
    void onClosed(uint id, uint) { ids.remove(id); }

private:
    DesktopNotifier* m_owner;
};

#if defined(Q_OS_LINUX)
namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

class DbusNotifier : public DesktopNotifier {
public:
    explicit DbusNotifier(QObject* parent) : DesktopNotifier(parent), m_signals(new NotificationSignals(this))
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected())
            return;
        // The slots are found at run time by these strings: a changed parameter list must be
        // changed here too, as the compiler will not notice.
        bus.connect(kService, kPath, kService, QStringLiteral("ActionInvoked"), m_signals,
                    SLOT(onActionInvoked(uint, QString)));
        bus.connect(kService, kPath, kService, QStringLiteral("NotificationClosed"), m_signals,
                    SLOT(onClosed(uint, uint)));
    }

    void post(const QString& title, const QString& body) override
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected())
            return;
        // The arguments must keep Notify's order and D-Bus types, hence the explicit uint and int.
        // Id 0 asks for a new notification instead of replacing one; -1 leaves the display time to
        // the server.
        QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
        const QStringList actions = {QString::fromLatin1(kOpenAction), QStringLiteral("打开下载队列")};
        // The protocol defines urgency as a byte; a plain int would travel as a different D-Bus
        // type.
        const QVariantMap hints = {{QStringLiteral("urgency"), QVariant::fromValue(uchar(1))}};
        // The summary is plain text; servers may read the body as markup, and a
        // folder name or an error text must show as it is.
        call << QCoreApplication::applicationName() << uint(0) << QStringLiteral("folder-download") << title
             << body.toHtmlEscaped() << actions << hints << int(-1);
        // Asynchronous: a slow or missing server never holds up the window.
        auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
        QPointer<NotificationSignals> receiver(m_signals);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [receiver](QDBusPendingCallWatcher* w) {
            const QDBusPendingReply<uint> reply = *w;
            if (receiver && reply.isValid())
                receiver->ids.insert(reply.value());
            // Deleted later because this runs inside the watcher's own signal. Without it one
            // watcher per post would stay until the notifier goes.
            w->deleteLater();
        });
    }

private:
    NotificationSignals* m_signals;
};
}  // namespace
#elif defined(Q_OS_WIN)
namespace {
class TrayNotifier : public DesktopNotifier {
public:
    explicit TrayNotifier(QObject* parent) : DesktopNotifier(parent) {}

    void post(const QString& title, const QString& body) override
    {
        if (!QSystemTrayIcon::isSystemTrayAvailable())
            return;
        if (!m_tray) {
            m_tray = new QSystemTrayIcon(QApplication::windowIcon(), this);
            m_tray->setToolTip(QStringLiteral("红隼资源站"));
            // Connected once, with the icon: doing it on each post would emit activated() several
            // times for one click.
            connect(m_tray, &QSystemTrayIcon::messageClicked, this, [this] {
                m_tray->hide();
                emit activated();
            });
        }
        // Needed on each post, since a click hides the icon and a message needs a visible one.
        m_tray->show();
        m_tray->showMessage(title, body, QSystemTrayIcon::Information, 8000);
    }

private:
    QSystemTrayIcon* m_tray = nullptr;
};
}  // namespace
#endif

DesktopNotifier* createDesktopNotifier(QObject* parent)
{
    if (factory())
        return factory()(parent);
#if defined(Q_OS_LINUX)
    return new DbusNotifier(parent);
#elif defined(Q_OS_WIN)
    return new TrayNotifier(parent);
#else
    return new NullNotifier(parent);
#endif
}

void setDesktopNotifierFactory(std::function<DesktopNotifier*(QObject* parent)> f)
{
    // An empty function tests false in createDesktopNotifier(), which then falls through to the
    // system's class.
    factory() = std::move(f);
}

}  // namespace kestrel

#include "desktop_notifier.moc"

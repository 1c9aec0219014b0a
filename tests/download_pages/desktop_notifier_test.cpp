// The Linux desktop notifier against a stand-in notification server on a
// private session bus: what it sends, and that the server's click reaches
// the window. Skipped when no session bus is there.
#include "platform/ui/desktop_notifier.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QSignalSpy>
#include <QtTest>

using namespace kestrel;

namespace {
// The test plays the notification server itself: it registers an object under the standard service
// name, lets the notifier post to it, and sends a click back as a D-Bus signal. The posted values
// are read from the server's list of calls, and the way back is seen through the notifier's
// activated signal. The id returned by Notify ties the two halves together.
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
}  // namespace

// The class info sets the interface name and the slot's parameter types set the D-Bus signature,
// so both must stay as they are for a call to reach Notify.
class FakeNotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Call {
        QString summary;
        QString body;
        QStringList actions;
    };
    QList<Call> calls;

public slots:
    uint Notify(const QString&, uint, const QString&, const QString& summary, const QString& body,
                const QStringList& actions, const QVariantMap&, int)
    {
        calls.push_back({summary, body, actions});
        // The call is stored first, so the first id is 40 + 1 = 41, the one the test clicks later.
        return uint(40 + calls.size());
    }
};

class DesktopNotifierTest : public QObject {
    Q_OBJECT
private slots:
    void postsAndReportsClicks()
    {
        if (!QDBusConnection::sessionBus().isConnected())
            QSKIP("no session bus");
        // A named connection gives the server its own place on the bus, apart from the shared
        // sessionBus().
        QDBusConnection server =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-server"));
        FakeNotificationServer fake;
        QVERIFY(server.registerObject(kPath, &fake, QDBusConnection::ExportAllSlots));
        // The name must be free on this bus, and the object is registered first so that it can
        // answer as soon as the name is taken.
        QVERIFY(server.registerService(kService));

        QObject owner;
        DesktopNotifier* notifier = createDesktopNotifier(&owner);
        QSignalSpy activated(notifier, &DesktopNotifier::activated);
        notifier->post(QStringLiteral("零点回声 · 完整<资源>"),
                       QStringLiteral("下载完成并已自动解压到桌面：/d/A&B <1>"));
        QTRY_COMPARE(fake.calls.size(), 1);
        QCOMPARE(fake.calls[0].summary, QStringLiteral("零点回声 · 完整<资源>"));
        // The body is escaped, because servers may read it as markup; the summary above goes out
        // unchanged.
        QCOMPARE(fake.calls[0].body, QStringLiteral("下载完成并已自动解压到桌面：/d/A&amp;B &lt;1&gt;"));
        QCOMPARE(fake.calls[0].actions.value(0), QStringLiteral("default"));

        // A click on another program's notification is not ours.
        auto invoke = [&](uint id) {
            QDBusMessage signal = QDBusMessage::createSignal(kPath, kService, QStringLiteral("ActionInvoked"));
            signal << id << QStringLiteral("default");
            server.send(signal);
        };
        QTest::qWait(100);  // the reply with the id has come back
        // Id 7 was never handed out by the fake server.
        invoke(7);
        QTest::qWait(200);
        QCOMPARE(activated.size(), 0);
        invoke(41);
        QTRY_COMPARE(activated.size(), 1);

        server.unregisterService(kService);
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-server"));
    }
};

QTEST_MAIN(DesktopNotifierTest)
#include "desktop_notifier_test.moc"

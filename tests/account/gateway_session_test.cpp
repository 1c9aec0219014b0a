// The session against the real gateway, run in-process on a free port.
#include "auth/credentials.h"
#include "context/app_context.h"
#include "model/errors.h"
#include "gateway_server.h"
#include "storage/storage.h"
#include "support/test_env.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace kestrel;
using namespace kestrel::test;

namespace {
// What the sign-in dialog does: the session, then the user's records and tickets.
void signInAndLoad(AppContext& context, const QString& name, const QString& password, bool registering)
{
    const Services s = context.services();
    run(s.session.login(name, password, registering));
    run(s.accountHistory.loadAccountHistory());
    run(s.tickets.loadTickets());
}
}  // namespace

// One gateway and one SQLite store are set up before the first test and shared by all of them,
// while each test builds its own TestEnv and AppContext as the client side. A test writes the
// gateway's address into the client configuration, acts through the client's session, and changes
// accounts behind the client's back through m_storage. The client learns of such a change only
// when it asks again, which is what the refresh steps check. Accounts outlive the test that made
// them, so every registration needs a name not used before.
class GatewaySessionTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // The server is built from *m_storage, so the storage must exist first. Members are destroyed
    // in reverse order of declaration, so keeping this one above m_server lets the server go first
    // even without cleanupTestCase.
    std::unique_ptr<gw::Storage> m_storage;
    std::unique_ptr<gw::GatewayServer> m_server;

    // Needs a started server: the port is chosen at start, so there is no fixed number to write
    // down.
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server->port()); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_storage =
            std::make_unique<gw::Storage>(gw::DatabaseConfig::sqlite(m_dir.filePath(QStringLiteral("gw.sqlite"))));
        m_storage->open();
        gw::GatewayOptions options;
        // Port 0 leaves the choice to the system, so the test does not collide with another
        // process; baseUrl() asks the server for the result.
        options.port = 0;
        options.dataDir = m_dir.path();
        m_server = std::make_unique<gw::GatewayServer>(*m_storage, options);
        QString error;
        QVERIFY2(m_server->start(&error), qPrintable(error));
    }

    void cleanupTestCase()
    {
        // The reverse of the set-up order: the server works on the storage and must be gone before
        // it.
        m_server.reset();
        m_storage.reset();
    }

    void registerSignInAndGainMembership()
    {
        TestEnv env;
        // Written before the context is created, so the address is in place whenever the context
        // reads its configuration.
        env.writeCloudConfig(baseUrl());
        AppContext context;
        Session& session = context.services().session;
        signInAndLoad(context, QStringLiteral("kite_user"), QStringLiteral("pass word"), true);
        QVERIFY(session.signedIn());
        QVERIFY(!session.memberActive());
        QCOMPARE(session.memberBadgeText(), QStringLiteral("会员至 未开通"));
        QVERIFY(session.ownedPackIds().isEmpty());

        // Taken names and wrong passwords come back as the gateway's own words.
        AppContext otherContext;
        Session& other = otherContext.services().session;
        try {
            // Differs from the registered name only in case, so the 409 shows that the gateway
            // compares names without regard to case.
            run(other.login(QStringLiteral("KITE_USER"), QStringLiteral("pass word"), true));
            QFAIL("a taken name registered");
        } catch (const HttpError& e) {
            QVERIFY2(e.message().startsWith(QStringLiteral("登录服务返回 HTTP 409：")), qPrintable(e.message()));
        }
        try {
            run(other.login(QStringLiteral("kite_user"), QStringLiteral("pass wore"), false));
            QFAIL("a wrong password signed in");
        } catch (const HttpError& e) {
            QCOMPARE(e.message(), QStringLiteral(R"(登录服务返回 HTTP 401：{"error":"账号或密码错误。"})"));
        }
        QVERIFY(!other.signedIn());

        // Signing in afresh with registering off shows that the account itself was stored, not
        // just the session that registration opened.
        session.logout();
        signInAndLoad(context, QStringLiteral("kite_user"), QStringLiteral("pass word"), false);
        QVERIFY(session.signedIn());

        const QDateTime until = QDateTime::currentDateTimeUtc().addDays(30);
        // These changes go straight into the gateway's storage. The client still holds its old
        // state until refreshAccount() below.
        QVERIFY(m_storage->users().setMemberUntil(QStringLiteral("kite_user"), until));
        QVERIFY(m_storage->users().grantPack(QStringLiteral("kite_user"), QStringLiteral("pk-neon-story")));
        gw::AccountRecord record;
        record.title = QStringLiteral("月卡");
        record.months = 1;
        m_storage->history().addAccountRecord(m_storage->users().userByName(QStringLiteral("kite_user"))->id, record);

        run(session.refreshAccount());
        QVERIFY(session.memberActive());
        // The text shows the local date, while `until` is in UTC. On a UTC+8 machine 20:00 UTC
        // already belongs to the next day, so the expected text converts first.
        QCOMPARE(session.memberExpiryText(),
                 until.toLocalTime().date().toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(" 到期"));
        QCOMPARE(session.ownedPackIds(), QSet<QString>{QStringLiteral("pk-neon-story")});

        AccountHistory& history = context.services().accountHistory;
        // refreshAccount() is used for membership and packs; the new record is fetched by this
        // separate load.
        run(history.loadAccountHistory());
        QCOMPARE(history.records().size(), size_t(1));
        QCOMPARE(history.records()[0].title, std::optional<QString>("月卡"));
    }

    void refusedTokenSignsOut_data()
    {
        QTest::addColumn<bool>("elsewhere");
        QTest::newRow("token revoked") << false;
        QTest::newRow("signed in on another device") << true;
    }
    void refusedTokenSignsOut()
    {
        QFETCH(bool, elsewhere);
        TestEnv env;
        env.writeCloudConfig(baseUrl());
        // Both rows run against the same storage, and registering one name twice would be refused
        // with 409.
        const QString name = elsewhere ? QStringLiteral("swift_two") : QStringLiteral("swift_one");
        AppContext context;
        Session& session = context.services().session;
        signInAndLoad(context, name, QStringLiteral("secret1"), true);
        QVERIFY(session.signedIn());
        if (elsewhere) {
            AppContext secondContext;
            Session& second = secondContext.services().session;
            // A later sign-in to the same account is enough to make the gateway refuse the first
            // context's token.
            signInAndLoad(secondContext, name, QStringLiteral("secret1"), false);
            QVERIFY(second.signedIn());
        } else {
            // The storage looks sessions up by the hash of the token, so the client's plain token
            // is hashed first.
            QVERIFY(m_storage->sessions().revokeTokenHash(gw::tokenHash(*session.token())));
        }
        // The refusal does not surface as an exception here; it shows in the session's state,
        // signed out and marked expired.
        run(session.refreshAccount());
        QVERIFY(!session.signedIn());
        QVERIFY(session.expired());

        // Signing in again clears the expiry.
        signInAndLoad(context, name, QStringLiteral("secret1"), false);
        QVERIFY(session.signedIn());
        QVERIFY(!session.expired());
    }
};

QTEST_MAIN(GatewaySessionTest)
#include "gateway_session_test.moc"

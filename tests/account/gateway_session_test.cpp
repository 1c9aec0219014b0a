// The session against the real gateway, run in-process on a free port.
#include "auth/credentials.h"
#include "core/errors.h"
#include "core/store.h"
#include "gateway_server.h"
#include "storage/storage.h"
#include "support/test_env.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace kestrel;
using namespace kestrel::test;

class GatewaySessionTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<gw::Storage> m_storage;
    std::unique_ptr<gw::GatewayServer> m_server;

    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server->port()); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_storage =
            std::make_unique<gw::Storage>(gw::DatabaseConfig::sqlite(m_dir.filePath(QStringLiteral("gw.sqlite"))));
        m_storage->open();
        gw::GatewayOptions options;
        options.port = 0;
        options.dataDir = m_dir.path();
        m_server = std::make_unique<gw::GatewayServer>(*m_storage, options);
        QString error;
        QVERIFY2(m_server->start(&error), qPrintable(error));
    }

    void cleanupTestCase()
    {
        m_server.reset();
        m_storage.reset();
    }

    void registerSignInAndGainMembership()
    {
        TestEnv env;
        env.writeCloudConfig(baseUrl());
        Store store;
        run(store.login(QStringLiteral("kite_user"), QStringLiteral("pass word"), true));
        QVERIFY(store.signedIn());
        QVERIFY(!store.memberActive());
        QCOMPARE(store.memberBadgeText(), QStringLiteral("会员至 未开通"));
        QVERIFY(store.ownedPackIds.isEmpty());

        // Taken names and wrong passwords come back as the gateway's own words.
        Store other;
        try {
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

        store.logout();
        run(store.login(QStringLiteral("kite_user"), QStringLiteral("pass word"), false));
        QVERIFY(store.signedIn());

        const QDateTime until = QDateTime::currentDateTimeUtc().addDays(30);
        QVERIFY(m_storage->users().setMemberUntil(QStringLiteral("kite_user"), until));
        QVERIFY(m_storage->users().grantPack(QStringLiteral("kite_user"), QStringLiteral("pk-neon-story")));
        gw::AccountRecord record;
        record.title = QStringLiteral("月卡");
        record.months = 1;
        m_storage->history().addAccountRecord(m_storage->users().userByName(QStringLiteral("kite_user"))->id, record);

        run(store.refreshAccount());
        QVERIFY(store.memberActive());
        QCOMPARE(store.memberExpiryText(),
                 until.toLocalTime().date().toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(" 到期"));
        QCOMPARE(store.ownedPackIds, QSet<QString>{QStringLiteral("pk-neon-story")});

        run(store.loadAccountHistory());
        QCOMPARE(store.accountHistory.size(), size_t(1));
        QCOMPARE(store.accountHistory[0].title, std::optional<QString>("月卡"));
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
        const QString name = elsewhere ? QStringLiteral("swift_two") : QStringLiteral("swift_one");
        Store store;
        run(store.login(name, QStringLiteral("secret1"), true));
        QVERIFY(store.signedIn());
        if (elsewhere) {
            Store second;
            run(second.login(name, QStringLiteral("secret1"), false));
            QVERIFY(second.signedIn());
        } else {
            QVERIFY(m_storage->sessions().revokeTokenHash(gw::tokenHash(*store.sessionToken)));
        }
        run(store.refreshAccount());
        QVERIFY(!store.signedIn());
        QVERIFY(store.sessionExpired);

        // Signing in again clears the expiry.
        run(store.login(name, QStringLiteral("secret1"), false));
        QVERIFY(store.signedIn());
        QVERIFY(!store.sessionExpired);
    }
};

QTEST_MAIN(GatewaySessionTest)
#include "gateway_session_test.moc"

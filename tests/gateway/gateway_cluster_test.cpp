// Several gateway processes on one database: what one process changes, the
// others answer with — catalogue copies, sessions, sign-in back-off. One
// gateway runs in-process, the other is the real program in a child process.
// SQLite rows always run; PostgreSQL rows when KESTREL_TEST_PG_DSN names a
// throwaway database (scripts/pg_test_server.sh), whose public schema they empty.
#include "auth/backoff.h"
#include "demo/demo_seed.h"
#include "gateway_fixture.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QTest>
#include <thread>

using namespace kestrel::gw;
using kestrel::gw::test::credentials;
using kestrel::gw::test::Reply;
using kestrel::gw::test::toReply;
using Ms = std::chrono::milliseconds;

namespace {

Reply getFrom(int port, const std::string& path, const httplib::Headers& headers = {})
{
    httplib::Client client("127.0.0.1", port);
    return toReply(client.Get(path.c_str(), headers));
}

Reply postTo(int port, const std::string& path, const Json& body, const std::string& token = {})
{
    httplib::Client client("127.0.0.1", port);
    httplib::Headers headers;
    if (!token.empty())
        headers.emplace("Authorization", "Bearer " + token);
    return toReply(client.Post(path.c_str(), headers, body.dump(), "application/json"));
}

// Asks until the answer satisfies `done` or the time is up.
bool eventually(const std::function<bool()>& done, Ms within = Ms(3000))
{
    const auto until = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < until) {
        if (done())
            return true;
        std::this_thread::sleep_for(Ms(20));
    }
    return done();
}

}  // namespace

class GatewayClusterTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    std::unique_ptr<Storage> storage;
    std::unique_ptr<GatewayServer> local;
    QProcess other;
    int otherPort = 0;

    // Storage for the data row's backend with the demo station, the
    // in-process gateway on it, and the program on the same database.
    void startBoth()
    {
        QFETCH_GLOBAL(QString, backend);
        const QString data = dir.filePath(QStringLiteral("data-") + QString::fromLatin1(QTest::currentDataTag()));
        QDir(data).removeRecursively();
        QDir().mkpath(data + QStringLiteral("/media"));
        QStringList args = {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--data-dir"), data};
        if (backend == QLatin1String("sqlite")) {
            storage = std::make_unique<Storage>(DatabaseConfig::sqlite(data + QStringLiteral("/gateway.sqlite")));
            args << QStringLiteral("--db") << data + QStringLiteral("/gateway.sqlite");
        } else {
            const QString dsn = qEnvironmentVariable("KESTREL_TEST_PG_DSN");
            QString error;
            const auto config = DatabaseConfig::postgres(dsn, &error);
            QVERIFY2(config, qPrintable(error));
            {
                Database wipe(*config);
                wipe.exec(QStringLiteral("DROP SCHEMA public CASCADE"));
                wipe.exec(QStringLiteral("CREATE SCHEMA public"));
            }
            storage = std::make_unique<Storage>(*config);
            args << QStringLiteral("--postgres") << dsn;
        }
        storage->open();
        demo::seedDemo(*storage, data + QStringLiteral("/media"));

        GatewayOptions options;
        options.port = 0;
        options.dataDir = data;
        local = std::make_unique<GatewayServer>(*storage, options);
        QString error;
        QVERIFY2(local->start(&error), qPrintable(error));

        other.setProgram(QStringLiteral(KESTREL_GATEWAY_BIN));
        other.setArguments(args);
        other.setProcessChannelMode(QProcess::MergedChannels);
        other.start();
        QVERIFY(other.waitForStarted(5000));
        static const QRegularExpression listening(QStringLiteral("listening on http://[^:]+:(\\d+)"));
        QString output;
        while (otherPort == 0 && other.waitForReadyRead(10000)) {
            output += QString::fromUtf8(other.readAll());
            const auto m = listening.match(output);
            if (m.hasMatch())
                otherPort = m.captured(1).toInt();
        }
        QVERIFY2(otherPort > 0, qPrintable(output));
    }

private slots:
    void initTestCase_data()
    {
        QTest::addColumn<QString>("backend");
        QTest::newRow("sqlite") << QStringLiteral("sqlite");
        QTest::newRow("postgres") << QStringLiteral("postgres");
    }

    void init()
    {
        QFETCH_GLOBAL(QString, backend);
        if (backend == QLatin1String("postgres") && qEnvironmentVariableIsEmpty("KESTREL_TEST_PG_DSN"))
            QSKIP("KESTREL_TEST_PG_DSN is not set (scripts/pg_test_server.sh starts a server)");
    }

    void cleanup()
    {
        if (other.state() != QProcess::NotRunning) {
            other.terminate();  // SIGTERM ends it promptly
            QVERIFY(other.waitForFinished(5000));
            QCOMPARE(other.exitStatus(), QProcess::NormalExit);
            QCOMPARE(other.exitCode(), 0);
        }
        otherPort = 0;
        local.reset();
        storage.reset();
    }

    void cataloguesFollowChangesMadeElsewhere()
    {
        startBoth();
        QVERIFY(otherPort > 0);
        const Reply before = getFrom(otherPort, "/catalog");
        QCOMPARE(before.status, 200);
        QVERIFY(before.body.find("pk-tidal-cg") != std::string::npos);
        const std::string etag = before.header("ETag");
        QVERIFY(!etag.empty());
        QCOMPARE(getFrom(otherPort, "/catalog", {{"If-None-Match", etag}}).status, 304);
        // The same rows give the same validator on every process.
        QCOMPARE(
            getFrom(local->port(), "/catalog", {{"Host", "127.0.0.1:" + std::to_string(otherPort)}}).header("ETag"),
            etag);

        // Through this process's store: the other process learns it from the database.
        storage->catalog().setPackPublished(QStringLiteral("pk-tidal-cg"), false);
        QVERIFY(
            eventually([&] { return getFrom(otherPort, "/catalog").body.find("pk-tidal-cg") == std::string::npos; }));
        const Reply after = getFrom(otherPort, "/catalog", {{"If-None-Match", etag}});
        QCOMPARE(after.status, 200);
        QVERIFY(after.header("ETag") != etag);

        // Plain SQL reaches both, this process included.
        storage->database().exec(QStringLiteral("UPDATE site_texts SET text_value = '改过的标题'"
                                                " WHERE text_key = 'home.banner2.title'"));
        storage->database().exec(
            QStringLiteral("UPDATE membership_plans SET price_cents = 1990 WHERE id = 'plan-month'"));
        for (int port : {otherPort, local->port()}) {
            QVERIFY(eventually([&] {
                return getFrom(port, "/content/texts").json["texts"].value("home.banner2.title", "") == "改过的标题";
            }));
            QVERIFY(eventually(
                [&] { return getFrom(port, "/membership/plans").json["plans"][0].value("price_cents", 0) == 1990; }));
        }
    }

    void sessionsAndBackoffHoldAcrossProcesses()
    {
        startBoth();
        QVERIFY(otherPort > 0);
        const Reply first = postTo(local->port(), "/auth/login", credentials("demo_member", "member123"));
        QCOMPARE(first.status, 200);
        const std::string token = first.json["access_token"];
        httplib::Headers bearer = {{"Authorization", "Bearer " + token}};
        QCOMPARE(getFrom(otherPort, "/account/me", bearer).status, 200);
        // Signing in on the other process ends the first session everywhere.
        QCOMPARE(postTo(otherPort, "/auth/login", credentials("demo_member", "member123")).status, 200);
        QCOMPARE(getFrom(local->port(), "/account/me", bearer).status, 401);
        QCOMPARE(getFrom(otherPort, "/account/me", bearer).status, 401);

        // Failures counted by one process hold back the next attempt on the other.
        for (int i = 0; i < LoginBackoff::kFreeAttempts; ++i)
            QCOMPARE(postTo(local->port(), "/auth/login", credentials("demo_owner", "wrong-pw")).status, 401);
        QElapsedTimer sinceLastFailure;
        sinceLastFailure.start();
        const Reply held = postTo(otherPort, "/auth/login", credentials("demo_owner", "owner123"));
        // On a busy machine the first delay may have run out before the request
        // arrived; only then may the other process let it through.
        if (held.status == 200 && sinceLastFailure.elapsed() >= LoginBackoff::kFirstDelay.count())
            QSKIP("the machine was too slow to reach the other process within the first delay");
        QCOMPARE(held.status, 429);
        QVERIFY(!held.header("Retry-After").empty());
    }
};

QTEST_GUILESS_MAIN(GatewayClusterTest)
#include "gateway_cluster_test.moc"

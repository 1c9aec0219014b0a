// Client configuration and the request conventions every gateway call follows.
#include "core/client_config.h"
#include "core/errors.h"
#include "core/gateway_request.h"
#include "core/store.h"
#include "support/fake_http_server.h"
#include "support/test_env.h"

#include <QtTest>

using namespace kestrel;
using namespace kestrel::test;

class GatewayConventionsTest : public QObject {
    Q_OBJECT
private slots:
    void resolvesAgainstTheHostOnly_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
        QTest::newRow("base path dropped") << "http://h:8787/api"
                                           << "/catalog"
                                           << "http://h:8787/catalog";
        QTest::newRow("base path with slash") << "http://h/api/v1/"
                                              << "/content/texts"
                                              << "http://h/content/texts";
        QTest::newRow("own query kept") << "https://h/x?y=1"
                                        << "/admin/resource?resource_id=r1"
                                        << "https://h/admin/resource?resource_id=r1";
        QTest::newRow("base query dropped") << "http://h/?a=b"
                                            << "/catalog"
                                            << "http://h/catalog";
    }
    void resolvesAgainstTheHostOnly()
    {
        QFETCH(QString, base);
        QFETCH(QString, path);
        QFETCH(QString, expected);
        QCOMPARE(resolveGatewayUrl(QUrl(base), path).toString(), expected);
    }

    void configCandidates()
    {
        TestEnv env;
        Store store;
        QVERIFY(!store._clientConfig().has_value());

        // An array is skipped; the next candidate's object is used.
        env.writeConfigText(0, "[1, 2]");
        env.writeConfig(1, {{"api_mode", "cloud"}, {"gateway_url", "http://b"}});
        QCOMPARE(qs(store._clientConfig()->at("gateway_url").get<std::string>()), QStringLiteral("http://b"));

        // Broken JSON fails every call, with no fall-through, until it is fixed.
        env.writeConfigText(0, "{\"api_mode\": ");
        QVERIFY_THROWS_EXCEPTION(std::exception, store._clientConfig());
        QVERIFY_THROWS_EXCEPTION(std::exception, run(store.loadCustomTexts()));
        QVERIFY_THROWS_EXCEPTION(std::exception, run(store.loadCloudCatalog()));
        env.writeConfig(0, {{"api_mode", "local"}});
        QCOMPARE(qs(store._clientConfig()->at("api_mode").get<std::string>()), QStringLiteral("local"));

        // The third candidate is read when the others are missing.
        env.removeConfig(0);
        env.removeConfig(1);
        env.writeConfig(2, {{"enabled", true}});
        QVERIFY(store._cloudTestEnabled());
    }

    void modeAndFlags_data()
    {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<bool>("cloud");
        QTest::addColumn<bool>("admin");
        QTest::addColumn<bool>("downloads");
        QTest::newRow("cloud") << QByteArray(R"({"api_mode":"cloud","admin_enabled":true,"enabled":true})") << true
                               << true << true;
        QTest::newRow("capital Cloud is local") << QByteArray(R"({"api_mode":"Cloud"})") << false << false << false;
        QTest::newRow("flags as 1 and text")
            << QByteArray(R"({"api_mode":"cloud","admin_enabled":1,"enabled":"true"})") << true << false << false;
        QTest::newRow("no mode") << QByteArray("{\"gateway_url\":\"http:\/\/x\"}") << false << false << false;
    }
    void modeAndFlags()
    {
        QFETCH(QByteArray, config);
        QFETCH(bool, cloud);
        QFETCH(bool, admin);
        QFETCH(bool, downloads);
        TestEnv env;
        env.writeConfigText(0, config);
        Store store;
        const auto read = store._clientConfig();
        QCOMPARE(isCloudMode(read), cloud);
        QCOMPARE(configFlag(read, "admin_enabled"), admin);
        QCOMPARE(store._cloudTestEnabled(), downloads);
    }

    void headersAndBodies()
    {
        FakeHttpServer server;
        server.json("POST", "/echo", 201, R"({"ok":true})");
        server.json("GET", "/read", 200, "{}");
        const Json config = {{"gateway_url", (server.baseUrl() + "/api").toStdString()}};
        {
            GatewayRequest client(config);
            const GatewayReply reply = run(client.post(QStringLiteral("/echo")));
            QCOMPARE(reply.status, 201);
        }
        {
            GatewayRequest client(config);
            Json payload = {{"name", "红隼"}};
            run(client.post(QStringLiteral("/echo"), payload, QStringLiteral("tok")));
            run(client.get(QStringLiteral("/read")));
        }
        const auto requests = server.requests();
        QCOMPARE(int(requests.size()), 3);
        QCOMPARE(requests[0].body, std::string("{}"));
        QCOMPARE(requests[0].header("content-type"), std::string("application/json; charset=utf-8"));
        QCOMPARE(requests[0].header("content-length"), std::string("2"));
        QVERIFY(!requests[0].hasHeader("authorization"));
        const std::string body = requests[1].body;
        QCOMPARE(requests[1].header("content-length"), std::to_string(body.size()));
        QCOMPARE(Json::parse(body)["name"].get<std::string>(), std::string("红隼"));
        QCOMPARE(requests[1].header("authorization"), std::string("Bearer tok"));
        QCOMPARE(requests[2].method, std::string("GET"));
        QVERIFY(!requests[2].hasHeader("content-type"));
    }

    void transportAndFormatFailures()
    {
        FakeHttpServer server;
        server.on("GET", "/bad-utf8", FakeReply{200, std::string("{\"a\":\"\xff\"}")});
        GatewayRequest client(Json{{"gateway_url", server.baseUrl().toStdString()}});
        QVERIFY_THROWS_EXCEPTION(FormatError, run(client.get(QStringLiteral("/bad-utf8"))));

        // Nothing listens on port 9 of loopback: the platform's own text.
        GatewayRequest closed(Json{{"gateway_url", "http://127.0.0.1:9"}});
        try {
            run(closed.get(QStringLiteral("/catalog")));
            QFAIL("expected a transport failure");
        } catch (const std::exception& e) {
            QVERIFY(!errorText(e).isEmpty());
            QVERIFY(!errorText(e).startsWith(QStringLiteral("HttpException")));
        }

        QVERIFY_THROWS_EXCEPTION(FormatError, GatewayRequest(Json{{"api_mode", "cloud"}}));
        QVERIFY_THROWS_EXCEPTION(FormatError, GatewayRequest(Json{{"gateway_url", "/relative"}}));
    }

    void errorTextForms()
    {
        const QString body = QString(5000, u'x') + QStringLiteral("尾");
        QCOMPARE(errorText(gatewayError(QStringLiteral("目录服务"), 503, body)),
                 QStringLiteral("HttpException: 目录服务返回 HTTP 503：") + body);
        QCOMPARE(errorText(StateError(QStringLiteral("请先登录。"))), QStringLiteral("Bad state: 请先登录。"));
        try {
            [[maybe_unused]] const Json broken = Json::parse("{oops");
        } catch (const std::exception& e) {
            QCOMPARE(errorText(std::current_exception()), QString::fromUtf8(e.what()));
        }
    }

    void textForms_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("text");
        QTest::newRow("integer") << "12"
                                 << "12";
        QTest::newRow("float") << "12.5"
                               << "12.5";
        QTest::newRow("null") << "null"
                              << "null";
        QTest::newRow("string") << "\"a b\""
                                << "a b";
        QTest::newRow("bool") << "true"
                              << "true";
    }
    void textForms()
    {
        QFETCH(QString, json);
        QFETCH(QString, text);
        QCOMPARE(textForm(Json::parse(json.toStdString())), text);
    }
};

QTEST_GUILESS_MAIN(GatewayConventionsTest)
#include "gateway_conventions_test.moc"

// Client configuration and the request conventions every gateway call follows.
#include "context/app_context.h"
#include "core/client_config.h"
#include "core/gateway_client.h"
#include "model/errors.h"
#include "support/fake_http_server.h"
#include "support/test_env.h"

#include <QtTest>

using namespace kestrel;
using namespace kestrel::test;

// The tests of client configuration write candidate files through TestEnv and read them back,
// while the client tests pass a Json object or an address straight to GatewayClient. Most requests
// go to a FakeHttpServer, which records what was sent.
class GatewayConventionsTest : public QObject {
    Q_OBJECT
private slots:
    // Gateway paths start at the root of the host, so the path and query of the configured base
    // must not leak into the result.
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
        // Both sides have a query: y=1 belongs to the base and is dropped, and resource_id=r1
        // belongs to the path and stays.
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
        AppContext context;
        const Services s = context.services();
        // Having no configuration file is a normal state with an empty result, not an error.
        QVERIFY(!currentClientConfig().has_value());

        // An array is skipped; the next candidate's object is used.
        env.writeConfigText(0, "[1, 2]");
        env.writeConfig(1, {{"api_mode", "cloud"}, {"gateway_url", "http://b"}});
        QCOMPARE(qs(currentClientConfig()->at("gateway_url").get<std::string>()), QStringLiteral("http://b"));

        // Broken JSON fails every call, with no fall-through, until it is fixed.
        env.writeConfigText(0, "{\"api_mode\": ");
        // Candidate 1 still holds a usable object at this point, so falling through to it would
        // show as a call that does not throw.
        QVERIFY_THROWS_EXCEPTION(std::exception, currentClientConfig());
        QVERIFY_THROWS_EXCEPTION(std::exception, run(s.texts.loadCustomTexts()));
        // loadCloudCatalog() swallows failed requests, but a broken configuration must still come
        // out of it.
        QVERIFY_THROWS_EXCEPTION(std::exception, run(s.catalog.loadCloudCatalog()));
        // The same context picks up the repaired file, so the configuration is read again per call
        // and not kept from startup. Candidate 0 now wins over candidate 1 again.
        env.writeConfig(0, {{"api_mode", "local"}});
        QCOMPARE(qs(currentClientConfig()->at("api_mode").get<std::string>()), QStringLiteral("local"));

        // The third candidate is read when the others are missing.
        env.removeConfig(0);
        env.removeConfig(1);
        env.writeConfig(2, {{"enabled", true}});
        QVERIFY(configFlag(currentClientConfig(), "enabled"));
    }

    // The mode is compared with its case, so "Cloud" does not count as cloud. A flag needs the
    // JSON value true; the number 1 and the text "true" both read as off, as does a missing key.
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
        QTest::newRow("no mode") << QByteArray("{\"gateway_url\":\"http://x\"}") << false << false << false;
    }
    void modeAndFlags()
    {
        QFETCH(QByteArray, config);
        QFETCH(bool, cloud);
        QFETCH(bool, admin);
        QFETCH(bool, downloads);
        TestEnv env;
        env.writeConfigText(0, config);
        const auto read = currentClientConfig();
        QCOMPARE(isCloudMode(read), cloud);
        QCOMPARE(configFlag(read, "admin_enabled"), admin);
        QCOMPARE(configFlag(currentClientConfig(), "enabled"), downloads);
    }

    void headersAndBodies()
    {
        FakeHttpServer server;
        server.json("POST", "/echo", 201, R"({"ok":true})");
        server.json("GET", "/read", 200, "{}");
        // The "/api" in the base must not appear in the requests, or the fake server's "/echo" and
        // "/read" would not match.
        const Json config = {{"gateway_url", (server.baseUrl() + "/api").toStdString()}};
        {
            GatewayClient client(config);
            // A post without a payload still sends an empty JSON object. This accounts for the
            // two-byte body and the content length of 2 checked below.
            const GatewayReply reply = run(client.post(QStringLiteral("/echo")));
            QCOMPARE(reply.status, 201);
        }
        {
            GatewayClient client(config);
            Json payload = {{"name", "红隼"}};
            run(client.post(QStringLiteral("/echo"), payload, QStringLiteral("tok")));
            run(client.get(QStringLiteral("/read")));
        }
        // The server's list covers both clients in the order of the calls: the empty post, the
        // post with payload and token, then the get.
        const auto requests = server.requests();
        QCOMPARE(int(requests.size()), 3);
        QCOMPARE(requests[0].body, std::string("{}"));
        QCOMPARE(requests[0].header("content-type"), std::string("application/json; charset=utf-8"));
        QCOMPARE(requests[0].header("content-length"), std::string("2"));
        QVERIFY(!requests[0].hasHeader("authorization"));
        const std::string body = requests[1].body;
        // The header must count encoded bytes, not characters: 红隼 is two characters but six bytes
        // in UTF-8, and a length that is too small would cut off the body.
        QCOMPARE(requests[1].header("content-length"), std::to_string(body.size()));
        QCOMPARE(Json::parse(body)["name"].get<std::string>(), std::string("红隼"));
        QCOMPARE(requests[1].header("authorization"), std::string("Bearer tok"));
        QCOMPARE(requests[2].method, std::string("GET"));
        // A GET has no body, so it must not announce a type for one.
        QVERIFY(!requests[2].hasHeader("content-type"));
    }

    void deepJsonIsRefusedBeforeItIsBuilt_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("refused");
        // Builds balanced text with the given number of levels around `inner`: two arrays give
        // [[1]], and two objects give {"x":{"x":1}}. The closing part is one run of the same
        // character, which works because nothing follows an inner value.
        auto nested = [](int depth, char open, char close, const QByteArray& inner = "1") {
            QByteArray text;
            for (int i = 0; i < depth; ++i)
                text += open == '{' ? QByteArray("{\"x\":") : QByteArray(1, open);
            text += inner;
            text += QByteArray(depth, close);
            return text;
        };
        QTest::newRow("100,000 arrays") << nested(100000, '[', ']') << true;
        QTest::newRow("100,000 objects") << nested(100000, '{', '}') << true;
        // The answer object around the value is one level more.
        QTest::newRow("at the limit") << nested(kMaxJsonDepth - 1, '[', ']') << false;
        // kMaxJsonDepth arrays plus the answer object make one level too many, so this row and the
        // one before it pin the limit from both sides.
        QTest::newRow("one past the limit") << nested(kMaxJsonDepth, '[', ']') << true;
        // Brackets inside a string are text and add no depth, however many there are.
        QTest::newRow("brackets inside a string")
            << "{\"a\":\"" + QByteArray(100000, '[') + "\"}" << false;
        // The escaped quote does not end the string. A depth count that ended it there would take
        // the 1000 braces for nesting.
        QTest::newRow("escaped quote, then brackets in the string")
            << "{\"a\":\"\\\"" + QByteArray(1000, '{') + "\"}" << false;
    }
    // Printing or walking a value recurses as deep as it is nested: a deep
    // answer never becomes a value, wherever it is read.
    void deepJsonIsRefusedBeforeItIsBuilt()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, refused);
        // The wrapper adds one level to every row, including those built from kMaxJsonDepth.
        const QByteArray answer = "{\"tickets\":" + text + "}";
        if (refused) {
            QVERIFY_THROWS_EXCEPTION(FormatError, parseJson(answer));
        } else {
            const Json value = parseJson(answer);
            // dump() walks the whole value recursively, so this also checks that a value accepted
            // at the limit can be printed.
            QVERIFY(!value.dump().empty());
        }

        // Through the client, as the list readers get it.
        FakeHttpServer server;
        server.on("GET", "/tickets/mine", FakeReply{200, answer.toStdString()});
        GatewayClient client(Json{{"gateway_url", server.baseUrl().toStdString()}});
        // The call itself must succeed even for a refused text. The failure is expected later,
        // when object() parses the reply.
        const GatewayReply reply = run(client.get(QStringLiteral("/tickets/mine")));
        if (refused)
            QVERIFY_THROWS_EXCEPTION(FormatError, reply.object());
        else
            QVERIFY(reply.object().contains("tickets"));
    }

    void transportAndFormatFailures()
    {
        FakeHttpServer server;
        // The JSON around the byte 0xFF is well formed, so the failure can come from the encoding
        // alone. Here get() throws by itself, before anyone asks for the object.
        server.on("GET", "/bad-utf8", FakeReply{200, std::string("{\"a\":\"\xff\"}")});
        GatewayClient client(Json{{"gateway_url", server.baseUrl().toStdString()}});
        try {
            run(client.get(QStringLiteral("/bad-utf8")));
            QFAIL("expected a format failure");
        } catch (const FormatError& e) {
            QCOMPARE(errorText(e), QStringLiteral("网关响应不是有效的 UTF-8 文本。"));
        }

        // Nothing listens on port 9 of loopback: the platform's own text.
        GatewayClient closed(Json{{"gateway_url", "http://127.0.0.1:9"}});
        try {
            run(closed.get(QStringLiteral("/catalog")));
            QFAIL("expected a transport failure");
        } catch (const std::exception& e) {
            QVERIFY(!errorText(e).isEmpty());
            // The "HttpException" prefix belongs to answers with an error status, as in
            // errorTextForms(). No answer arrived here, so the message must not look like one.
            QVERIFY(!errorText(e).startsWith(QStringLiteral("HttpException")));
        }

        // An unusable address is refused by the constructor, before a request could be sent. The
        // first object has no address at all and the second has one without a host.
        QVERIFY_THROWS_EXCEPTION(FormatError, GatewayClient(Json{{"api_mode", "cloud"}}));
        QVERIFY_THROWS_EXCEPTION(FormatError, GatewayClient(Json{{"gateway_url", "/relative"}}));
    }

    // Gateway calls need gateway_url; the download road falls back to the local
    // gateway. A value the client cannot use is told in the user's language.
    void addressRule_data()
    {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<bool>("localGateway");
        QTest::addColumn<QString>("expected");  // the base, or the failure's text
        // Written without raw strings: moc reads "//" inside one as a comment.
        const QString missing = QStringLiteral("客户端网关配置无效：缺少 gateway_url。");
        const QString notText = QStringLiteral("客户端网关配置无效：gateway_url 必须是文本形式的网址。");
        const QString notAbsolute = QStringLiteral("客户端网关配置无效：gateway_url 不是完整的网址");
        // The base keeps its path when read back; the path is dropped later, when url() resolves a
        // request against it.
        QTest::newRow("absolute") << QByteArray("{\"gateway_url\":\"http://h:1/api\"}") << false << "http://h:1/api";
        QTest::newRow("absolute, local fallback")
            << QByteArray("{\"gateway_url\":\"https://h/\"}") << true << "https://h/";
        QTest::newRow("missing") << QByteArray("{\"api_mode\":\"cloud\"}") << false << missing;
        QTest::newRow("missing, local fallback") << QByteArray("{}") << true << "http://127.0.0.1:8787";
        QTest::newRow("null, local fallback")
            << QByteArray("{\"gateway_url\":null}") << true << "http://127.0.0.1:8787";
        QTest::newRow("not a string") << QByteArray("{\"gateway_url\":8787}") << false << notText;
        QTest::newRow("not a string, local fallback") << QByteArray("{\"gateway_url\":8787}") << true << notText;
        QTest::newRow("relative") << QByteArray("{\"gateway_url\":\"/relative\"}") << false
                                  << notAbsolute + QStringLiteral("：/relative");
        QTest::newRow("relative, local fallback")
            << QByteArray("{\"gateway_url\":\"/relative\"}") << true << notAbsolute + QStringLiteral("：/relative");
        // The address has a scheme but names no host, so checking for a scheme alone would let it
        // through.
        QTest::newRow("no host, local fallback")
            << QByteArray("{\"gateway_url\":\"http://\"}") << true << notAbsolute + QStringLiteral("：http://");
        // A password in a broken address is not repeated back.
        QTest::newRow("user info")
            << QByteArray("{\"gateway_url\":\"http://admin:s3cret@/x\"}") << false << notAbsolute + QStringLiteral("。");
    }
    void addressRule()
    {
        QFETCH(QByteArray, config);
        QFETCH(bool, localGateway);
        QFETCH(QString, expected);
        const Json parsed = Json::parse(config.toStdString());
        const MissingGateway missing = localGateway ? MissingGateway::LocalGateway : MissingGateway::Fails;
        // An expected base begins with "http", while every failure message begins with Chinese
        // text, even those that quote an address at the end. The prefix therefore tells the two
        // kinds of row apart.
        if (!expected.startsWith(QLatin1String("http"))) {
            // The first pass asks gatewayBase() and the second constructs a client. Both must
            // refuse the configuration with the same message.
            for (int way = 0; way < 2; ++way) {
                try {
                    if (way == 0)
                        gatewayBase(parsed, missing);
                    else
                        GatewayClient client(parsed, missing);
                    // This is reached when nothing was thrown. QFAIL records the failure and
                    // leaves the test function.
                    QFAIL("expected a format failure");
                } catch (const FormatError& e) {
                    QCOMPARE(errorText(e), expected);
                }
            }
            return;
        }
        QCOMPARE(gatewayBase(parsed, missing).toString(), expected);
        const GatewayClient client(parsed, missing);
        QCOMPARE(client.base().toString(), expected);
        QCOMPARE(client.url(QStringLiteral("/catalog")).path(), QStringLiteral("/catalog"));
    }

    // A gateway that accepts and never answers ends the call, whichever way the client was made.
    void inactivityLimit_data()
    {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<bool>("fromConfig");
        QTest::newRow("get, configured client") << QByteArray("GET") << true;
        QTest::newRow("post, configured client") << QByteArray("POST") << true;
        QTest::newRow("get, client on an address") << QByteArray("GET") << false;
        QTest::newRow("post, client on an address") << QByteArray("POST") << false;
    }
    // The server waits 3000 ms and the limit is 300 ms. The elapsed time must stay below 2500 ms,
    // which shows that the limit ended the call and not the late answer.
    void inactivityLimit()
    {
        QFETCH(QByteArray, verb);
        QFETCH(bool, fromConfig);
        FakeHttpServer server;
        FakeReply never{200, "{}"};
        never.delayMs = 3000;
        server.on(verb.toStdString(), "/slow", never);
        setGatewayInactivityLimitMs(300);
        // The limit is set through a free function and not on a client, so it would carry over
        // into later tests. The guard puts 60000 back even when a QVERIFY leaves the function
        // early.
        const auto restore = qScopeGuard([] { setGatewayInactivityLimitMs(60000); });
        // The two constructors are separate ways to a client, and the limit has to hold for both.
        std::unique_ptr<GatewayClient> client =
            fromConfig ? std::make_unique<GatewayClient>(Json{{"gateway_url", server.baseUrl().toStdString()}})
                       : std::make_unique<GatewayClient>(QUrl(server.baseUrl()));
        QElapsedTimer clock;
        clock.start();
        // This stays empty if the call returns normally, so the check after the try block also
        // catches a call that did not fail.
        QString failure;
        try {
            if (verb == "GET")
                run(client->get(QStringLiteral("/slow")));
            else
                run(client->post(QStringLiteral("/slow")));
        } catch (const std::exception& e) {
            failure = errorText(e);
        }
        QVERIFY2(!failure.isEmpty(), "a silent gateway must fail the call");
        QVERIFY(clock.elapsed() < 2500);
    }

    // Every answer is bounded: 64 MiB unless the client is given another cap.
    // The fake server compresses JSON when asked to: a flood that compresses
    // well must fail all the same, and never pass as an empty answer.
    void answerSizeCap_data()
    {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<qint64>("cap");  // 0 for the default
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<bool>("passes");
        constexpr qint64 kDefault = qint64(64) << 20;
        const QByteArray raw("application/octet-stream");
        const QByteArray json("application/json");
        QTest::newRow("get at the cap") << QByteArray("GET") << qint64(1000) << qint64(1000) << raw << true;
        QTest::newRow("get over the cap") << QByteArray("GET") << qint64(1000) << qint64(1001) << raw << false;
        QTest::newRow("post over the cap") << QByteArray("POST") << qint64(1000) << qint64(1001) << raw << false;
        QTest::newRow("get at the default cap") << QByteArray("GET") << qint64(0) << kDefault << raw << true;
        QTest::newRow("post over the default cap") << QByteArray("POST") << qint64(0) << kDefault + 1 << raw << false;
        // A long run of one character compresses to a small fraction of its size. The cap
        // therefore has to apply to the unpacked bytes, since the bytes on the wire would stay far
        // below it.
        QTest::newRow("compressed flood") << QByteArray("GET") << qint64(0) << kDefault + 1 << json << false;
    }
    void answerSizeCap()
    {
        QFETCH(QByteArray, verb);
        QFETCH(qint64, cap);
        QFETCH(qint64, bytes);
        QFETCH(QByteArray, contentType);
        QFETCH(bool, passes);
        FakeHttpServer server;
        FakeReply big{200, std::string(size_t(bytes), 'x')};
        big.contentType = contentType.toStdString();
        server.on(verb.toStdString(), "/big", big);
        GatewayClient client(QUrl(server.baseUrl()));
        // A cap of 0 in the table means that the setter is not called, so the client's own default
        // is what gets tested.
        if (cap > 0)
            client.setMaxAnswerBytes(cap);
        // Wrapping the call lets the failing and the passing branch share it. Both returns must
        // have the same type, because the lambda's return type is deduced from them.
        auto call = [&] {
            if (verb == "GET")
                return run(client.get(QStringLiteral("/big")));
            return run(client.post(QStringLiteral("/big")));
        };
        if (!passes) {
            QVERIFY_THROWS_EXCEPTION(FormatError, call());
            return;
        }
        const GatewayReply reply = call();
        QCOMPARE(reply.status, 200);
        // The body is plain ASCII, so the length of the text equals the number of bytes sent.
        QCOMPARE(qint64(reply.text.size()), bytes);
    }

    void errorTextForms()
    {
        // The last character differs from the 5000 before it, so the comparison would notice a
        // message that was shortened or that lost its end.
        const QString body = QString(5000, u'x') + QStringLiteral("尾");
        QCOMPARE(errorText(gatewayError(QStringLiteral("目录服务"), 503, body)),
                 QStringLiteral("HttpException: 目录服务返回 HTTP 503：") + body);
        QCOMPARE(errorText(StateError(QStringLiteral("请先登录。"))), QStringLiteral("Bad state: 请先登录。"));
        try {
            [[maybe_unused]] const Json broken = Json::parse("{oops");
        } catch (const std::exception& e) {
            // current_exception() is valid here because the handler is still active. An exception
            // from the JSON library has no prefix of its own and is shown with its what() text
            // unchanged.
            QCOMPARE(errorText(std::current_exception()), QString::fromUtf8(e.what()));
        }
    }

    // A string gives its bare content without the JSON quotes, while the other values give their
    // JSON spelling. Null becomes the word "null" here, not an empty text.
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

// These tests need an event loop for their requests but no GUI, so the application object is
// created without one.
QTEST_GUILESS_MAIN(GatewayConventionsTest)
#include "gateway_conventions_test.moc"

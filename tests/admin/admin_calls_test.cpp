// Admin access without widgets: the admin configuration, the sign-in and
// set-up requests, and the three calls every console request goes through.
#include "admin/admin_config.h"
#include "admin/admin_login.h"
#include "admin/admin_session.h"
#include "admin_fixture.h"
#include "account/session.h"
#include "catalog/catalog.h"
#include "tickets/tickets.h"

#include <QtTest>

using namespace kestrel;
using namespace kestrel::test;

namespace {

// Marks "no file" in the tables. It has to differ from an empty byte array, which is a real
// expected value: a configuration whose credential is empty.
const QByteArray kNone = "<none>";

// Gives tests single fields of a recorded request. Where the exact bytes or the key order matter,
// they compare r.body itself.
Json bodyOf(const RecordedRequest& r)
{
    return Json::parse(r.body);
}

}  // namespace

// The tests start calls against the fixture's local server, which records what arrives. run()
// waits for a call's result, and failureOf() waits and returns the error text, empty on success.
// Many cases check both that text and the number of requests, which separates a refusal before
// sending from a failed answer.
class AdminCallsTest : public QObject {
    Q_OBJECT
private slots:
    void adminConfig_data();
    void adminConfig();

    void loginSendsNameTrimmedAndPasswordAsTyped();
    void setupSendsCredentialReadAfresh();
    void loginRefusedBeforeSending_data();
    void loginRefusedBeforeSending();
    void loginFailures_data();
    void loginFailures();

    void callChecksModeBeforeToken();
    void callRequests();
    void callKeepsQueryAndEscapes();
    void callFailures_data();
    void callFailures();
    void refusedTokenEndsOnlyTheCurrentSession();
    void refusedAdminCatalogEndsTheSession();
    void refusedTicketDeskEndsTheSession();

    void cloudPostChecksTokenBeforeMode();
    void cloudPostDoesNotReadTheAnswer();

    void uploadSendsTheFile();
    void uploadSizeLimit();
    void uploadFailures_data();
    void uploadFailures();

    void plainHttpElsewhereIsRefused();
    void sessionDestroyedMidCall();
};

void AdminCallsTest::adminConfig_data()
{
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("second");
    QTest::addColumn<QByteArray>("credential");  // kNone: no configuration; "!": the read fails

    // Candidates are tried in list order and the search stops at the first JSON object.
    QTest::newRow("first object wins") << QByteArray(R"({"admin_token":"k1"})") << QByteArray(R"({"admin_token":"k2"})")
                                       << QByteArray("k1");
    // Valid JSON that is not an object does not end the search, so the second candidate is used.
    QTest::newRow("array skipped") << QByteArray("[1,2]") << QByteArray(R"({"admin_token":"k2"})") << QByteArray("k2");
    QTest::newRow("string skipped") << QByteArray(R"("k1")") << QByteArray(R"({"admin_token":"k2"})")
                                    << QByteArray("k2");
    QTest::newRow("missing first") << kNone << QByteArray(R"({"admin_token":"k2"})") << QByteArray("k2");
    // A file that cannot be parsed is an error, not a miss. Falling through to k2 would hide the
    // damaged file behind another credential.
    QTest::newRow("broken JSON fails, no fall-through")
        << QByteArray(R"({"admin_token":)") << QByteArray(R"({"admin_token":"k2"})") << QByteArray("!");
    QTest::newRow("nothing qualifies") << QByteArray("[]") << kNone << kNone;
    QTest::newRow("number as text") << QByteArray(R"({"admin_token":12345})") << kNone << QByteArray("12345");
    QTest::newRow("float as text") << QByteArray(R"({"admin_token":12.5})") << kNone << QByteArray("12.5");
    // The file qualifies as a configuration although its credential is empty. That differs from
    // the row above where nothing qualifies and no configuration is returned.
    QTest::newRow("null is empty") << QByteArray(R"({"admin_token":null})") << kNone << QByteArray("");
    // The key is matched exactly, including its case.
    QTest::newRow("other keys not read") << QByteArray(R"({"token":"x","ADMIN_TOKEN":"y"})") << kNone << QByteArray("");
}

void AdminCallsTest::adminConfig()
{
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, second);
    QFETCH(QByteArray, credential);
    QTemporaryDir dir;
    // The list order is the search order, so the column "first" belongs to index 0.
    const QStringList candidates = {dir.filePath("exe/data/admin_config.json"), dir.filePath("D/admin_config.json")};
    if (first != kNone)
        writeFile(candidates[0], first);
    if (second != kNone)
        writeFile(candidates[1], second);
    // Parsing has to throw here, so there is no configuration left to compare and the test ends.
    if (credential == "!") {
        QVERIFY_THROWS_EXCEPTION(std::exception, readAdminConfig(candidates));
        return;
    }
    const std::optional<Json> config = readAdminConfig(candidates);
    // An empty expected credential still means that a configuration was found; only kNone stands
    // for no result.
    QCOMPARE(config.has_value(), credential != kNone);
    if (config)
        QCOMPARE(adminSetupCredential(config), QString::fromUtf8(credential));
}

void AdminCallsTest::loginSendsNameTrimmedAndPasswordAsTyped()
{
    AdminFixture f;
    f.server.json("POST", "/admin/login", 200, R"({"access_token":"adm-7","username":"ops"})");
    bool notified = false;
    // Connected before the login starts, because the signal is raised while run() is waiting.
    QObject::connect(&f.admin(), &AdminSession::changed, [&] { notified = true; });
    // The last argument chooses the request: false posts to /admin/login, true to
    // /admin/bootstrap.
    run(adminLogin(f.admin(), f.s().catalog, QStringLiteral("  ops_admin \t"), QStringLiteral("  pass word "), false));

    QCOMPARE(f.admin().token(), std::optional<QString>(QStringLiteral("adm-7")));
    QVERIFY(notified);
    const auto logins = f.requestsTo("/admin/login");
    QCOMPARE(logins.size(), size_t(1));
    const RecordedRequest& r = logins[0];
    QCOMPARE(r.method, std::string("POST"));
    // Spaces and the tab around the name are gone, while the password keeps its blanks, since they
    // may be part of it. Comparing the raw body pins the key order too.
    QCOMPARE(r.body, std::string(R"({"username":"ops_admin","password":"  pass word "})"));
    QCOMPARE(r.header("content-type"), std::string("application/json; charset=utf-8"));
    // No session exists yet, and the set-up credential belongs to the bootstrap request alone.
    QVERIFY(!r.hasHeader("authorization"));
    QVERIFY(!r.hasHeader("x-quill-admin-token"));
    // The catalogue is now the administrator's, asked for with the new token.
    const auto catalogs = f.requestsTo("/admin/catalog");
    QCOMPARE(catalogs.size(), size_t(1));
    QCOMPARE(catalogs[0].header("authorization"), std::string("Bearer adm-7"));
}

void AdminCallsTest::setupSendsCredentialReadAfresh()
{
    AdminFixture f;
    // The token arrives as the number 42 and must be stored as text, ready for a header.
    f.server.json("POST", "/admin/bootstrap", 200, R"({"access_token":42})");
    f.writeAdminConfig(R"({"admin_token":123456})");
    run(adminLogin(f.admin(), f.s().catalog, QStringLiteral("ops_admin"), QStringLiteral("12345678"), true));
    QCOMPARE(f.admin().token(), std::optional<QString>(QStringLiteral("42")));  // the text form

    // The file changes between two set-ups in one process. A cached credential would send 123456
    // twice; reading it for each attempt sends changed-key the second time.
    f.writeAdminConfig(R"({"admin_token":"changed-key"})");
    run(adminLogin(f.admin(), f.s().catalog, QStringLiteral("ops_admin"), QStringLiteral("12345678"), true));
    const auto setups = f.requestsTo("/admin/bootstrap");
    QCOMPARE(setups.size(), size_t(2));
    QCOMPARE(setups[0].header("x-quill-admin-token"), std::string("123456"));
    QCOMPARE(setups[1].header("x-quill-admin-token"), std::string("changed-key"));
    QVERIFY(!setups[0].hasHeader("authorization"));
    // Set-up yields the session by itself, so no ordinary login follows it.
    QCOMPARE(f.requestsTo("/admin/login").size(), size_t(0));
}

void AdminCallsTest::loginRefusedBeforeSending_data()
{
    QTest::addColumn<QByteArray>("config");       // the client configuration's extra keys, or a whole one
    QTest::addColumn<QByteArray>("adminConfig");  // kNone: no file
    QTest::addColumn<bool>("setup");
    QTest::addColumn<QString>("error");

    const QString localMode = QStringLiteral("Bad state: 管理员登录仅在云端模式可用。");
    const QString missing = QStringLiteral("Bad state: 管理员初始化凭证缺失。");
    QTest::newRow("local mode") << QByteArray(R"({"api_mode":"local"})") << kNone << false << localMode;
    // The mode is compared with its case, so "Cloud" is treated like any other mode that is not
    // cloud.
    QTest::newRow("Cloud is not cloud") << QByteArray(R"({"api_mode":"Cloud"})") << kNone << false << localMode;
    // A usable credential is present, so the mode alone causes the refusal.
    QTest::newRow("set-up in local mode") << QByteArray(R"({"api_mode":"local"})")
                                          << QByteArray(R"({"admin_token":"k"})") << true << localMode;
    // An empty config column keeps the configuration written by the fixture, which leaves the
    // missing credential as the cause.
    QTest::newRow("set-up without file") << QByteArray() << kNone << true << missing;
    // An empty or null credential is refused with the same message as a missing file, so no blank
    // header is ever sent.
    QTest::newRow("set-up with empty credential") << QByteArray() << QByteArray(R"({"admin_token":""})") << true
                                                  << missing;
    QTest::newRow("set-up with null credential") << QByteArray() << QByteArray(R"({"admin_token":null})") << true
                                                 << missing;
    // An array is not accepted as a configuration, so this ends like a missing file.
    QTest::newRow("set-up, only an array") << QByteArray() << QByteArray(R"(["k"])") << true << missing;
}

void AdminCallsTest::loginRefusedBeforeSending()
{
    QFETCH(QByteArray, config);
    QFETCH(QByteArray, adminConfig);
    QFETCH(bool, setup);
    QFETCH(QString, error);
    AdminFixture f;
    if (!config.isEmpty()) {
        Json whole = Json::parse(config.toStdString());
        // The row replaces the whole configuration, so the address has to be put back. Otherwise a
        // request sent by mistake would not reach this server and the count below would prove
        // nothing.
        whole["gateway_url"] = f.server.baseUrl().toStdString();
        f.env.writeConfig(0, whole);
    }
    if (adminConfig != kNone)
        f.writeAdminConfig(adminConfig);
    QCOMPARE(failureOf(adminLogin(f.admin(), f.s().catalog, QStringLiteral("ops"), QStringLiteral("12345678"), setup)),
             error);
    // The refusal must come before any traffic, so neither password nor credential leaves the
    // process.
    QCOMPARE(f.server.requests().size(), size_t(0));
    QVERIFY(!f.admin().signedIn());
}

void AdminCallsTest::loginFailures_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("error");  // empty: some format failure

    // The message carries the status and the answer's body unchanged, JSON included.
    QTest::newRow("refused") << 401 << QStringLiteral(R"({"error":"用户名或密码错误"})")
                             << QStringLiteral(R"(HttpException: 管理员登录返回 HTTP 401：{"error":"用户名或密码错误"})");
    QTest::newRow("already set up") << 409 << QStringLiteral("exists")
                                    << QStringLiteral("HttpException: 管理员登录返回 HTTP 409：exists");
    QTest::newRow("no access_token") << 200 << QStringLiteral(R"({"username":"ops"})")
                                     << QStringLiteral("Bad state: 管理员服务未返回会话。");
    // 201 counts as success, so it is the null token that fails here and not the status.
    QTest::newRow("null access_token") << 201 << QStringLiteral(R"({"access_token":null})")
                                       << QStringLiteral("Bad state: 管理员服务未返回会话。");
    // These rows expect a failure without fixing its text, because the wording comes from the JSON
    // library.
    QTest::newRow("not an object") << 200 << QStringLiteral(R"(["adm"])") << QString();
    QTest::newRow("not JSON") << 200 << QStringLiteral("<html>") << QString();
}

void AdminCallsTest::loginFailures()
{
    QFETCH(int, status);
    QFETCH(QString, body);
    QFETCH(QString, error);
    AdminFixture f;
    f.server.json("POST", "/admin/login", status, body.toStdString());
    const QString failure =
        failureOf(adminLogin(f.admin(), f.s().catalog, QStringLiteral("ops"), QStringLiteral("12345678"), false));
    // Needed apart from the comparison below, which is skipped when the row gives no text; a login
    // that wrongly succeeded would otherwise pass.
    QVERIFY(!failure.isEmpty());
    if (!error.isEmpty())
        QCOMPARE(failure, error);
    QVERIFY(!f.admin().signedIn());
    // The administrator's catalogue is requested only after a token was obtained.
    QCOMPARE(f.requestsTo("/admin/catalog").size(), size_t(0));
}

void AdminCallsTest::callChecksModeBeforeToken()
{
    // Mode and token are both wrong at this point, so the message reveals which one is tested
    // first.
    AdminFixture f(false, {{"api_mode", "local"}});
    QCOMPARE(failureOf(f.admin().call(QStringLiteral("/admin/update"))),
             QStringLiteral("Bad state: 卡密管理仅在云端模式可用。"));
    // Rewriting the file is enough to change the outcome: the configuration is read again for each
    // call, not kept from construction.
    f.env.writeCloudConfig(f.server.baseUrl());
    QCOMPARE(failureOf(f.admin().call(QStringLiteral("/admin/update"))),
             QStringLiteral("Bad state: 请先登录管理员账号。"));
    // Without a configuration the mode is not cloud, so the mode message returns and again hides
    // the missing token.
    f.env.removeConfig(0);
    QCOMPARE(failureOf(f.admin().call(QStringLiteral("/admin/update"))),
             QStringLiteral("Bad state: 卡密管理仅在云端模式可用。"));
    QCOMPARE(f.server.requests().size(), size_t(0));
}

void AdminCallsTest::callRequests()
{
    AdminFixture f(true);
    f.server.json("GET", "/admin/users", 200, R"({"users":[]})");
    f.server.json("POST", "/admin/update", 201, R"({"ok":true})");

    // The second argument selects GET; left out, the call is a POST.
    const Json got = run(f.admin().call(QStringLiteral("/admin/users"), true));
    QCOMPARE(got.dump(), std::string(R"({"users":[]})"));
    run(f.admin().call(QStringLiteral("/admin/update")));  // 201 passes too
    // The keys are deliberately out of alphabetical order, so a sorted body would differ from the
    // dump compared below.
    const Json payload = {{"b", 1}, {"a", "中文"}};
    run(f.admin().call(QStringLiteral("/admin/update"), false, payload));

    const auto requests = f.server.requests();
    QCOMPARE(requests.size(), size_t(3));
    QCOMPARE(requests[0].method, std::string("GET"));
    QCOMPARE(requests[0].header("authorization"), std::string("Bearer adm-1"));
    // A GET carries neither a body nor a content type.
    QVERIFY(!requests[0].hasHeader("content-type"));
    QVERIFY(requests[0].body.empty());
    QCOMPARE(requests[1].method, std::string("POST"));
    // Without a payload a POST still sends an empty object, which is the content length of 2
    // checked below.
    QCOMPARE(requests[1].body, std::string("{}"));
    QCOMPARE(requests[1].header("content-type"), std::string("application/json; charset=utf-8"));
    QCOMPARE(requests[1].header("content-length"), std::string("2"));
    QCOMPARE(requests[2].body, payload.dump());  // key order kept
    QCOMPARE(requests[2].header("authorization"), std::string("Bearer adm-1"));
}

void AdminCallsTest::callKeepsQueryAndEscapes()
{
    AdminFixture f(true, {{"admin_enabled", true}});
    // The base address has a path of its own. The call's path starts with a slash and replaces it:
    // /api/ plus /admin/resource is requested as /admin/resource, not /api/admin/resource.
    f.env.writeCloudConfig(f.server.baseUrl() + QStringLiteral("/api/"));
    f.server.json("GET", "/admin/resource", 200, "{}");
    run(f.admin().call(QStringLiteral("/admin/resource?resource_id=a%2Fb%20c%26d"), true));
    const auto requests = f.requestsTo("/admin/resource");
    QCOMPARE(requests.size(), size_t(1));
    // The raw target is compared because the escapes carry meaning. The id is "a/b c&d"; if %26
    // were decoded on the way, the part after it would become a second parameter.
    QCOMPARE(requests[0].target, std::string("/admin/resource?resource_id=a%2Fb%20c%26d"));
}

void AdminCallsTest::callFailures_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("error");  // empty: some format failure

    // The body enters the message whole, line break included.
    QTest::newRow("server error") << 500 << QStringLiteral("boom\nline 2")
                                  << QStringLiteral("HttpException: 卡密服务返回 HTTP 500：boom\nline 2");
    QTest::newRow("forbidden") << 403 << QStringLiteral(R"({"error":"需要管理员权限。"})")
                               << QStringLiteral(R"(HttpException: 卡密服务返回 HTTP 403：{"error":"需要管理员权限。"})");
    // A success status is not enough: the answer must be a JSON object, so arrays, plain numbers
    // and broken text fail too.
    QTest::newRow("array answer") << 200 << QStringLiteral("[]") << QString();
    QTest::newRow("number answer") << 200 << QStringLiteral("12") << QString();
    QTest::newRow("broken answer") << 200 << QStringLiteral("{") << QString();
}

void AdminCallsTest::callFailures()
{
    QFETCH(int, status);
    QFETCH(QString, body);
    QFETCH(QString, error);
    AdminFixture f(true);
    f.server.json("POST", "/admin/x", status, body.toStdString());
    const QString failure = failureOf(f.admin().call(QStringLiteral("/admin/x")));
    QVERIFY(!failure.isEmpty());
    if (!error.isEmpty())
        QCOMPARE(failure, error);
    QVERIFY(f.admin().signedIn());  // only a 401 ends the session
}

void AdminCallsTest::refusedTokenEndsOnlyTheCurrentSession()
{
    AdminFixture f(true);
    f.server.json("POST", "/admin/x", 401, R"({"error":"管理员登录已失效，请重新登录。"})");
    f.server.json("GET", "/admin/image-list", 401, "expired");

    // A 401 to the token in use ends the session, for every kind of call.
    QCOMPARE(failureOf(f.admin().call(QStringLiteral("/admin/x"))),
             QStringLiteral(R"(HttpException: 卡密服务返回 HTTP 401：{"error":"管理员登录已失效，请重新登录。"})"));
    QVERIFY(!f.admin().signedIn());
    // Signs in again, so that the next lines show cloudPost ending a session by itself.
    f.admin().setToken(QStringLiteral("adm-2"));
    QVERIFY(!failureOf(f.admin().cloudPost(QStringLiteral("/admin/x"), Json::object())).isEmpty());
    QVERIFY(!f.admin().signedIn());

    // A refusal of an older token leaves the newer session alone.
    f.admin().setToken(QStringLiteral("adm-old"));
    FakeReply slow(401, "expired");
    // The delay leaves time to swap the token while the answer is still pending.
    slow.delayMs = 300;
    f.server.on("POST", "/admin/slow", slow);
    auto call = f.admin().call(QStringLiteral("/admin/slow"));
    // Waits until the request has arrived and so already carries adm-old. Swapping the token
    // earlier could send adm-new, and the 401 would then rightly end the new session.
    QTRY_COMPARE(f.server.count("POST", "/admin/slow"), 1);
    f.admin().setToken(QStringLiteral("adm-new"));
    QVERIFY(!failureOf(std::move(call)).isEmpty());
    // A 401 ends the session only if the token it was sent with is still current. Without that
    // comparison a late answer would sign out someone who had just signed in again.
    QCOMPARE(f.admin().token(), std::optional<QString>(QStringLiteral("adm-new")));
    QCOMPARE(f.requestsTo("/admin/slow")[0].header("authorization"), std::string("Bearer adm-old"));
}

void AdminCallsTest::refusedAdminCatalogEndsTheSession()
{
    AdminFixture f(true);
    f.server.json("GET", "/admin/catalog", 401, "expired");
    // With an admin token set, the catalogue is loaded from /admin/catalog, so a 401 there has to
    // reach the admin session even though the test never uses call().
    run(f.s().catalog.loadCloudCatalog());
    QCOMPARE(f.requestsTo("/admin/catalog").size(), size_t(1));
    QVERIFY(!f.admin().signedIn());

    // A 403 is an ordinary failure.
    f.admin().setToken(QStringLiteral("adm-2"));
    // Takes the place of the 401 answer given for the same route above.
    f.server.json("GET", "/admin/catalog", 403, "no");
    run(f.s().catalog.loadCloudCatalog());
    QVERIFY(f.admin().signedIn());
}

void AdminCallsTest::refusedTicketDeskEndsTheSession()
{
    AdminFixture f(true);
    // A member and an administrator are signed in together, so the test can tell whose session a
    // refusal ends.
    f.s().session.begin(QStringLiteral("demo_member"), QStringLiteral("tok-1"), std::nullopt, {});
    f.server.json("GET", "/admin/tickets", 401, "expired");
    f.server.json("GET", "/tickets/mine", 401, "expired");
    // The user's refusal is the user's: the admin session stays.
    QVERIFY(!failureOf(f.s().tickets.ticketRequest(QStringLiteral("/tickets/mine"), false, true)).isEmpty());
    QVERIFY(f.admin().signedIn());
    // The second argument selects the administrator's token, as the recorded header confirms, and
    // the 401 now counts against the admin session.
    QVERIFY(!failureOf(f.s().tickets.ticketRequest(QStringLiteral("/admin/tickets"), true, true)).isEmpty());
    QCOMPARE(f.requestsTo("/admin/tickets")[0].header("authorization"), std::string("Bearer adm-1"));
    QVERIFY(!f.admin().signedIn());

    f.admin().setToken(QStringLiteral("adm-2"));
    // Admin ticket requests follow the same transport rule as the session's own calls: plain HTTP
    // to another host is refused with the same message.
    f.env.writeCloudConfig(QStringLiteral("http://gateway.example"));
    QCOMPARE(failureOf(f.s().tickets.ticketRequest(QStringLiteral("/admin/tickets"), true, true)),
             QStringLiteral("Bad state: 管理员操作需要 HTTPS 连接。"));
}

// The order is the reverse of call(): here a missing session is reported first, even in local
// mode.
void AdminCallsTest::cloudPostChecksTokenBeforeMode()
{
    AdminFixture f(false, {{"api_mode", "local"}});
    const QString noSession = QStringLiteral("Bad state: 请先登录管理员账号后修改云端目录。");
    QCOMPARE(failureOf(f.admin().cloudPost(QStringLiteral("/admin/sources"), Json::object())), noSession);
    f.env.removeConfig(0);
    f.admin().setToken(QStringLiteral("adm-1"));
    // Signed in but without a configuration, the call still gives the message about signing in.
    QCOMPARE(failureOf(f.admin().cloudPost(QStringLiteral("/admin/sources"), Json::object())), noSession);
    // With a token and an address present, the local mode is the remaining obstacle and gets its
    // own message.
    f.env.writeConfig(0, {{"api_mode", "local"}, {"gateway_url", f.server.baseUrl().toStdString()}});
    QCOMPARE(failureOf(f.admin().cloudPost(QStringLiteral("/admin/sources"), Json::object())),
             QStringLiteral("Bad state: 管理员云端授权未配置。"));
    QCOMPARE(f.server.requests().size(), size_t(0));
}

void AdminCallsTest::cloudPostDoesNotReadTheAnswer()
{
    AdminFixture f(true);
    // Success depends on the status alone, so a 200 with a body that is not JSON passes. call()
    // would reject the same answer.
    f.server.json("POST", "/admin/sources", 200, "not json at all");
    const Json body = {{"id", "nova"}, {"name", "Nova"}};
    QCOMPARE(failureOf(f.admin().cloudPost(QStringLiteral("/admin/sources"), body)), QString());
    QCOMPARE(f.requestsTo("/admin/sources")[0].body, body.dump());
    QCOMPARE(f.requestsTo("/admin/sources")[0].header("authorization"), std::string("Bearer adm-1"));

    // On failure the body is used after all, as text in the message.
    f.server.json("POST", "/admin/sources", 502, "gateway down");
    QCOMPARE(failureOf(f.admin().cloudPost(QStringLiteral("/admin/sources"), body)),
             QStringLiteral("HttpException: 云端目录同步返回 HTTP 502：gateway down"));
}

void AdminCallsTest::uploadSendsTheFile()
{
    // No mode test: a local-mode configuration with an address still uploads.
    AdminFixture f(true, {{"api_mode", "local"}});
    f.server.json("POST", "/admin/image", 200, "{\"url\":\"https://cdn.example/p.png\"}");
    // The 23 bytes are 8 of signature, 14 of text and the literal's closing zero, so the file
    // contains a byte at which C string handling would stop.
    const QByteArray bytes("\x89PNG\r\n\x1a\n-picture-bytes", 23);
    // The last separator is a backslash. On systems where that is an ordinary character, the
    // file's real name is "dir\cover shot.png", yet the upload must name it "cover shot.png".
    const QString path = f.env.root() + QStringLiteral("/pics/dir\\cover shot.png");
    writeFile(path, bytes);

    QCOMPARE(run(f.admin().uploadImage(QStringLiteral("pack-1"), QStringLiteral("cover"), path)),
             QStringLiteral("https://cdn.example/p.png"));
    const auto uploads = f.requestsTo("/admin/image");
    QCOMPARE(uploads.size(), size_t(1));
    QCOMPARE(uploads[0].header("authorization"), std::string("Bearer adm-1"));
    QCOMPARE(uploads[0].header("content-type"), std::string("application/json; charset=utf-8"));
    const Json body = bodyOf(uploads[0]);
    // Collected in the order of the document, so the comparison checks the order of the keys and
    // that there are no extra ones.
    std::vector<std::string> keys;
    for (const auto& item : body.items())
        keys.push_back(item.key());
    QCOMPARE(keys, (std::vector<std::string>{"pack_id", "kind", "file_name", "data_base64"}));
    QCOMPARE(body["pack_id"], Json("pack-1"));
    QCOMPARE(body["kind"], Json("cover"));
    QCOMPARE(body["file_name"], Json("cover shot.png"));  // after the last slash or backslash
    QCOMPARE(body["data_base64"], Json(bytes.toBase64().toStdString()));
}

void AdminCallsTest::uploadSizeLimit()
{
    AdminFixture f(true);
    f.server.json("POST", "/admin/image", 200, "{\"url\":\"https://cdn.example/p.png\"}");
    const QString exact = f.env.root() + QStringLiteral("/exact.png");
    // 5 * 1024 * 1024 bytes, exactly the limit, which is still allowed.
    writeFile(exact, QByteArray(5242880, 'a'));
    QCOMPARE(failureOf(f.admin().uploadImage(QStringLiteral("p"), QStringLiteral("icon"), exact)), QString());
    // Base64 turns each started group of 3 bytes into 4 characters: 5242880 bytes make 1747627
    // groups, hence 6990508 characters.
    QCOMPARE(bodyOf(f.requestsTo("/admin/image")[0])["data_base64"].get<std::string>().size(), size_t(6990508));

    const QString over = f.env.root() + QStringLiteral("/over.png");
    // One byte more fills the last group and would encode to the same 6990508 characters, so the
    // limit has to be applied to the file's size and not to the encoded text.
    writeFile(over, QByteArray(5242881, 'a'));
    QCOMPARE(failureOf(f.admin().uploadImage(QStringLiteral("p"), QStringLiteral("icon"), over)),
             QStringLiteral("Bad state: 封面或图标不能超过 5 MB。"));
    // Still the one upload from before: the larger file was refused without a request.
    QCOMPARE(f.requestsTo("/admin/image").size(), size_t(1));
}

void AdminCallsTest::uploadFailures_data()
{
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<bool>("fileExists");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("error");  // empty: some failure with the library's text
    QTest::addColumn<int>("sent");

    const QString ok = QString::fromUtf8("{\"url\":\"https://x/p.png\"}");
    // File and server answer are both fine in this row, so the missing session is the only cause
    // and nothing is sent.
    QTest::newRow("no session") << false << true << 200 << ok
                                << QStringLiteral("Bad state: 请先登录管理员账号后上传展示图片。") << 0;
    QTest::newRow("no file") << true << false << 200 << ok << QString() << 0;
    QTest::newRow("refused") << true << true << 413 << QStringLiteral("too large")
                             << QStringLiteral("HttpException: 展示图片同步返回 HTTP 413：too large") << 1;
    // The url must be a JSON string. 12 is not converted, unlike the numeric access_token at
    // set-up, and the failure comes after one request was made.
    QTest::newRow("url not text") << true << true << 200 << QStringLiteral(R"({"url":12})") << QString() << 1;
    QTest::newRow("url missing") << true << true << 200 << QStringLiteral("{}") << QString() << 1;
    QTest::newRow("not an object") << true << true << 200 << QStringLiteral("[\"x\"]") << QString() << 1;
}

void AdminCallsTest::uploadFailures()
{
    QFETCH(bool, signedIn);
    QFETCH(bool, fileExists);
    QFETCH(int, status);
    QFETCH(QString, body);
    QFETCH(QString, error);
    QFETCH(int, sent);
    AdminFixture f(signedIn);
    f.server.json("POST", "/admin/image", status, body.toStdString());
    const QString path = f.env.root() + QStringLiteral("/p.png");
    if (fileExists)
        writeFile(path, "png");
    const QString failure = failureOf(f.admin().uploadImage(QStringLiteral("p"), QStringLiteral("icon"), path));
    QVERIFY(!failure.isEmpty());
    if (!error.isEmpty())
        QCOMPARE(failure, error);
    // Tells failures found beforehand, with 0 requests, from those caused by the answer, with 1.
    QCOMPARE(int(f.requestsTo("/admin/image").size()), sent);
}

void AdminCallsTest::plainHttpElsewhereIsRefused()
{
    AdminFixture f(true);
    const QString refused = QStringLiteral("Bad state: 管理员操作需要 HTTPS 连接。");
    const QString path = f.env.root() + QStringLiteral("/p.png");
    writeFile(path, "png");
    // Two remote hosts over plain HTTP, then a loopback host with another scheme: being on this
    // machine does not help if the scheme is not an accepted one.
    for (const char* address : {"http://192.0.2.10:8787", "http://gateway.example", "ftp://127.0.0.1"}) {
        // Each round rewrites the configuration, and the calls below pick up the new address
        // without a new session.
        f.env.writeCloudConfig(QString::fromLatin1(address));
        QCOMPARE(failureOf(f.admin().call(QStringLiteral("/admin/x"))), refused);
        QCOMPARE(failureOf(f.admin().cloudPost(QStringLiteral("/admin/x"), Json::object())), refused);
        QCOMPARE(failureOf(f.admin().uploadImage(QStringLiteral("p"), QStringLiteral("icon"), path)), refused);
        QCOMPARE(failureOf(adminLogin(f.admin(), f.s().catalog, QStringLiteral("ops"), QStringLiteral("12345678"),
                                      false)),
                 refused);
    }
    // These refusals are made locally and are not a 401 from the server, so the token is kept.
    QVERIFY(f.admin().signedIn());

    // Loopback by name or address is this machine: allowed in the clear.
    QVERIFY(protectsSecrets(QUrl(QStringLiteral("http://localhost:1"))));
    QVERIFY(protectsSecrets(QUrl(QStringLiteral("http://127.0.0.2:1"))));
    QVERIFY(protectsSecrets(QUrl(QStringLiteral("http://[::1]:1"))));
    QVERIFY(protectsSecrets(QUrl(QStringLiteral("https://gateway.example"))));
    // The host must match as a whole. A test for a leading "localhost" would let this remote name
    // through.
    QVERIFY(!protectsSecrets(QUrl(QStringLiteral("http://localhost.example"))));
    // A private network address is still another machine, so it does not count as local.
    QVERIFY(!protectsSecrets(QUrl(QStringLiteral("http://10.0.0.1"))));
}

void AdminCallsTest::sessionDestroyedMidCall()
{
    AdminFixture f;
    FakeReply slow(401, "expired");
    // Keeps the answers back long enough for the session to be deleted first.
    slow.delayMs = 200;
    f.server.on("POST", "/admin/slow", slow);
    f.server.on("POST", "/admin/image", slow);
    const QString path = f.env.root() + QStringLiteral("/p.png");
    writeFile(path, "png");

    // Created apart from the fixture's own session, so that it can be deleted at a chosen moment
    // while its requests are open.
    auto* admin = new AdminSession;
    admin->setToken(QStringLiteral("adm-1"));
    // All three calls are started without waiting for a result, so they are pending together.
    auto call = admin->call(QStringLiteral("/admin/slow"));
    auto post = admin->cloudPost(QStringLiteral("/admin/slow"), Json::object());
    auto upload = admin->uploadImage(QStringLiteral("p"), QStringLiteral("icon"), path);
    // The count is 2 because call and post share this path; the upload goes to another one and is
    // not waited for here.
    QTRY_COMPARE(f.server.count("POST", "/admin/slow"), 2);
    // A 401 normally leads back to the session to compare and clear its token. After this line
    // that object is gone, so the pending calls must notice it before using any member.
    delete admin;
    // The answers arrive for a session that is gone: failures, nothing touched.
    QVERIFY(!failureOf(std::move(call)).isEmpty());
    QVERIFY(!failureOf(std::move(post)).isEmpty());
    QVERIFY(!failureOf(std::move(upload)).isEmpty());
}

// The fixture and the network calls need an event loop but no windows, so a core application is
// enough.
QTEST_GUILESS_MAIN(AdminCallsTest)
#include "admin_calls_test.moc"

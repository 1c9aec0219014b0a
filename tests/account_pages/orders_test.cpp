// Creating orders and hiding records, against a recording fake gateway.
#include "context/app_context.h"
#include "model/errors.h"
#include "support/fake_http_server.h"
#include "support/test_env.h"

#include <QtTest>
#include <atomic>

using namespace kestrel;
using namespace kestrel::test;

namespace {

// Drives the account history service against a fake HTTP server and checks both what it sends and
// what it reports back. Each test builds a Station, scripts the gateway's answers, runs a create
// or delete coroutine to its end, then reads the recorded requests and the service's record list.
// Errors are compared as text through failureOf, where an empty string stands for success. A
// change and the list reload after it are separate steps: a refused change must not reload, and a
// failed reload must not undo a change that succeeded.
const std::string kHistory =
    R"({"items":[{"id":"KS1","type":"order","status":"pending","title":"月卡","amount_cents":2990}]})";

// Drops the task's result and keeps only whether it threw: an empty string means it finished,
// otherwise the text is what errorText makes of the exception. Only types derived from
// std::exception are caught here.
template <typename T>
QString failureOf(QCoro::Task<T> task)
{
    try {
        run(std::move(task));
    } catch (const std::exception& e) {
        return errorText(e);
    }
    return {};
}

struct Station {
    TestEnv env;
    FakeHttpServer gateway;
    AppContext context;
    // Members are initialised in declaration order, so context must stay above services, and
    // services above the reference bound to it in the next line.
    Services services = context.services();
    AccountHistory& history = services.accountHistory;

    Station()
    {
        // Runs after context has been built, so the services have to pick up the configuration
        // when they are called. The tests rely on this when they break or remove it later.
        env.writeCloudConfig(gateway.baseUrl());
        gateway.json("GET", "/account/history", 200, kHistory);
    }
    void signIn(const QString& token = QStringLiteral("tok-1"))
    {
        // Puts the session in place directly, with no login request, so the paths a test records
        // belong to the call under test.
        services.session.begin(QStringLiteral("kestrel_user"), token, std::nullopt, {});
    }
};

}  // namespace

class OrdersTest : public QObject {
    Q_OBJECT
private slots:
    void orderIsCreatedAndListed_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("packId");  // empty: not given
        QTest::addColumn<QString>("planId");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("membership") << "membership"
                                    << ""
                                    << "plan-month" << QByteArray(R"({"kind":"membership","plan_id":"plan-month"})");
        QTest::newRow("pack") << "pack"
                              << "pk-neon-story"
                              << "" << QByteArray(R"({"kind":"pack","pack_id":"pk-neon-story"})");
        // A membership order without a plan is still sent; the missing id is left out of the body,
        // not written as null or as an empty string.
        QTest::newRow("plan without id") << "membership"
                                         << ""
                                         << "" << QByteArray(R"({"kind":"membership"})");
    }

    void orderIsCreatedAndListed()
    {
        QFETCH(QString, kind);
        QFETCH(QString, packId);
        QFETCH(QString, planId);
        QFETCH(QByteArray, body);
        Station s;
        s.signIn();
        s.gateway.json("POST", "/orders/create", 201, R"({"id":"KS1","status":"pending","amount_cents":2990})");
        // Turns the empty table cells into nullopt. For the "pack" row this passes the pack id and
        // no plan, which gives a body with only kind and pack_id.
        const Order order = run(s.history.createOrder(kind, packId.isEmpty() ? std::nullopt : std::optional(packId),
                                                      planId.isEmpty() ? std::nullopt : std::optional(planId)));
        QCOMPARE(order.raw.value("id", ""), std::string("KS1"));
        QCOMPARE(order.id(), QStringLiteral("KS1"));
        const auto requests = s.gateway.requests();
        // Comparing the whole list fixes the order, creation before reload, and rules out further
        // requests. QCOMPARE leaves the test on a mismatch, so requests[0] below is known to
        // exist.
        QCOMPARE(s.gateway.paths(), (std::vector<std::string>{"POST /orders/create", "GET /account/history"}));
        QCOMPARE(QByteArray::fromStdString(requests[0].body), body);
        QCOMPARE(requests[0].header("authorization"), std::string("Bearer tok-1"));
        QCOMPARE(requests[0].header("content-type"), std::string("application/json; charset=utf-8"));
        // The new pending order is listed before the order is handed back.
        QCOMPARE(s.history.records().size(), size_t(1));
        // The creation answer carries no list; this record comes from kHistory, fetched by the
        // reload that createOrder waits for.
        QVERIFY(s.history.records()[0].isPending());
    }

    void onlyCreatedCounts_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("failure");
        // Even a 200 with a usable id is refused, since 201 is the one status here that counts as
        // created. The message quotes the status and the body as received.
        QTest::newRow("200") << 200 << R"({"id":"KS1"})"
                             << R"(HttpException: 订单服务返回 HTTP 200：{"id":"KS1"})";
        QTest::newRow("404 plan gone")
            << 404 << R"({"error":"会员规格不存在或已下架。"})"
            << R"(HttpException: 订单服务返回 HTTP 404：{"error":"会员规格不存在或已下架。"})";
        // The body is plain text, so building the failure message must not depend on parsing JSON.
        QTest::newRow("409 owned") << 409 << "already"
                                   << "HttpException: 订单服务返回 HTTP 409：already";
    }

    void onlyCreatedCounts()
    {
        QFETCH(int, status);
        QFETCH(QString, answer);
        QFETCH(QString, failure);
        Station s;
        s.signIn();
        s.gateway.json("POST", "/orders/create", status, answer.toStdString());
        QCOMPARE(failureOf(s.history.createOrder(QStringLiteral("pack"), QStringLiteral("pk-a"))), failure);
        // A refused order changed nothing, so the list is not fetched again.
        QCOMPARE(s.gateway.count("GET", "/account/history"), 0);
    }

    void brokenAnswersFail()
    {
        Station s;
        s.signIn();
        // Valid JSON but an array instead of an object, then an object cut off in the middle. Both
        // come with a 201, so the status alone must not make an order. Only the fact of failing is
        // checked, not the wording.
        s.gateway.json("POST", "/orders/create", 201, R"(["KS1"])");
        QVERIFY(!failureOf(s.history.createOrder(QStringLiteral("pack"), QStringLiteral("pk-a"))).isEmpty());
        s.gateway.json("POST", "/orders/create", 201, R"({"id":)");
        QVERIFY(!failureOf(s.history.createOrder(QStringLiteral("pack"), QStringLiteral("pk-a"))).isEmpty());
    }

    void aFailedListReloadKeepsTheOrder()
    {
        Station s;
        s.signIn();
        s.gateway.json("POST", "/orders/create", 201, R"({"id":"KS9","amount_cents":890})");
        // Takes the place of the good history set up by Station. The order already exists at the
        // gateway by the time this answer is parsed, so the parse error must stay inside
        // createOrder; if it escaped, run would throw on the next line and the caller would lose
        // the order.
        s.gateway.json("GET", "/account/history", 200, "{not json");
        const Order order = run(s.history.createOrder(QStringLiteral("pack"), QStringLiteral("pk-a")));
        QCOMPARE(order.raw.value("id", ""), std::string("KS9"));
    }

    void signedOutOrdersAreRefusedBeforeAnything()
    {
        Station s;
        // Even a broken configuration is not read first.
        s.env.writeConfigText(0, "{broken");
        // The sign-in message, and not a configuration error, shows that the session is checked
        // before the configuration is read.
        QCOMPARE(failureOf(s.history.createOrder(QStringLiteral("pack"), QStringLiteral("pk-a"))),
                 QStringLiteral("Bad state: 请先登录。"));
        QVERIFY(s.gateway.requests().empty());

        // A name without a token: a sign-in answered without one leaves the earlier name behind.
        s.env.writeCloudConfig(s.gateway.baseUrl());
        // The configuration has to be readable again for this step, because the login must reach
        // the gateway to get its answer without a token.
        s.gateway.json("POST", "/auth/login", 200, R"({"owned":[]})");
        s.signIn();
        QVERIFY(!failureOf(s.services.session.login(QStringLiteral("kestrel_user"), QStringLiteral("secret1"), false))
                     .isEmpty());
        // The precondition for the second half: a check that looked only at the username would let
        // this state through.
        QVERIFY(s.services.session.username() && !s.services.session.token());
        // Forgets the login request, so the final check sees only what createOrder sends.
        s.gateway.clear();
        s.env.writeConfigText(0, "{broken");
        QCOMPARE(failureOf(s.history.createOrder(QStringLiteral("pack"), QStringLiteral("pk-a"))),
                 QStringLiteral("Bad state: 请先登录。"));
        QVERIFY(s.gateway.requests().empty());
    }

    void localOrdersNeedNoGateway()
    {
        Station s;
        s.env.removeConfig(0);
        s.signIn(QStringLiteral("DESK-OFFLINE1"));
        // Freezes the clock because the local id is built from it: 1717171717123 ms gives
        // LOCAL-1717171717123.
        s.services.clock.set([] { return QDateTime::fromMSecsSinceEpoch(1717171717123); });
        const Order order = run(s.history.createOrder(QStringLiteral("membership"), std::nullopt, QStringLiteral("p")));
        // Comparing the full dump shows that a local order holds just an id and a status. It has
        // no amount, which callers that need a price must handle.
        QCOMPARE(QString::fromStdString(order.raw.dump()),
                 QStringLiteral(R"({"id":"LOCAL-1717171717123","status":"pending"})"));
        QVERIFY(s.gateway.requests().empty());
    }

    void recordsAreHidden_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("failure");
        QTest::newRow("200") << 200 << "";
        QTest::newRow("204") << 204 << "";
        // Unlike a refused order, this message quotes the body without the status, so 404 and 500
        // read the same.
        QTest::newRow("404") << 404 << R"(HttpException: 删除记录失败：{"error":"记录不存在。"})";
        QTest::newRow("500") << 500 << R"(HttpException: 删除记录失败：{"error":"记录不存在。"})";
    }

    void recordsAreHidden()
    {
        QFETCH(int, status);
        QFETCH(QString, failure);
        Station s;
        s.signIn();
        s.gateway.json("POST", "/account/history/delete", status, R"({"error":"记录不存在。"})");
        QCOMPARE(failureOf(s.history.deleteAccountHistory(QStringLiteral("order"), QStringLiteral("KS1"))), failure);
        const auto requests = s.gateway.requests();
        // The delete is the first request recorded; a reload, where there is one, comes after it.
        // The text is compared exactly, including type before id.
        QCOMPARE(requests[0].body, std::string(R"({"type":"order","id":"KS1"})"));
        QCOMPARE(requests[0].header("authorization"), std::string("Bearer tok-1"));
        // Only a success reloads the list.
        QCOMPARE(s.gateway.count("GET", "/account/history"), failure.isEmpty() ? 1 : 0);
    }

    void reloadAfterAChangeNeverJoinsAnEarlierLoad_data()
    {
        QTest::addColumn<bool>("deleting");
        QTest::newRow("order created") << false;
        QTest::newRow("record deleted") << true;
    }
    // A load starts (a tick) and is answered before the change; the change's
    // reload must ask again rather than take that answer.
    void reloadAfterAChangeNeverJoinsAnEarlierLoad()
    {
        QFETCH(bool, deleting);
        Station s;
        s.signIn();
        const std::string before =
            R"({"items":[{"id":"KS1","type":"order","status":"pending","title":"月卡","amount_cents":2990}]})";
        const std::string after =
            deleting ? R"({"items":[]})"
                     : R"({"items":[{"id":"KS1","type":"order","status":"pending","title":"月卡","amount_cents":2990},)"
                       R"({"id":"KS9","type":"order","status":"pending","title":"星陨遗迹","amount_cents":890}]})";
        // Both are shared between the gateway's handlers and the test body; being atomic, they can
        // be read here while a handler is working.
        std::atomic<int> loads{0};
        std::atomic<bool> changed{false};
        s.gateway.on("GET", "/account/history", [&](const RecordedRequest&) {
            ++loads;
            // The first load is slow and was answered from the state before the change.
            FakeReply reply(200, changed ? after : before);
            // The body was picked above, when the request arrived, and only its delivery waits 400
            // ms. The first load therefore brings the old list while the change is already going
            // through.
            if (loads == 1)
                reply.delayMs = 400;
            return reply;
        });
        s.gateway.on("POST", "/orders/create", [&](const RecordedRequest&) {
            changed = true;
            return FakeReply(201, R"({"id":"KS9","amount_cents":890})");
        });
        s.gateway.on("POST", "/account/history/delete", [&](const RecordedRequest&) {
            changed = true;
            return FakeReply(200, "{}");
        });
        // A QCoro task starts running when it is called, so this load is under way without being
        // awaited.
        QCoro::Task<void> tick = s.history.loadAccountHistory();
        // Waits until the gateway has taken the first load. Without this the change could come
        // first, and the load would be answered from the new state.
        QTRY_COMPARE(loads.load(), 1);
        if (deleting)
            run(s.history.deleteAccountHistory(QStringLiteral("order"), QStringLiteral("KS1")));
        else
            run(s.history.createOrder(QStringLiteral("pack"), QStringLiteral("pk-a")));
        // The slow load must end before the handlers' captured locals go out of scope, and its old
        // answer must not replace the newer list.
        run(std::move(tick));
        // Had the change's reload joined the running load, this would stay at 1 and the records
        // would show the old state.
        QCOMPARE(loads.load(), 2);
        QStringList ids;
        for (const auto& r : s.history.records())
            ids << r.id;
        // After the deletion the list is empty; after the order it holds the old and the new
        // record in the gateway's order.
        QCOMPARE(ids, deleting ? QStringList() : QStringList({"KS1", "KS9"}));
    }

    // Hidden on the server is hidden: only the reload after it fails, and the
    // deletion still counts.
    void aFailedReloadAfterADeletionIsNoFailure()
    {
        Station s;
        s.signIn();
        s.gateway.json("POST", "/account/history/delete", 200, "{}");
        s.gateway.json("GET", "/account/history", 500, R"({"error":"busy"})");
        QCOMPARE(failureOf(s.history.deleteAccountHistory(QStringLiteral("order"), QStringLiteral("KS1"))),
                 QString());
        // The reload was tried once and its 500 was swallowed, not skipped and not repeated.
        QCOMPARE(s.gateway.count("GET", "/account/history"), 1);
    }

    void hidingNeedsASignedInCloudSession()
    {
        Station s;
        QCOMPARE(failureOf(s.history.deleteAccountHistory(QStringLiteral("order"), QStringLiteral("KS1"))),
                 QStringLiteral("Bad state: 请先登录后删除记录。"));
        // First there was a configuration but no session, now there is a session but no
        // configuration. Both are refused with the same words before any request.
        s.env.removeConfig(0);
        s.signIn();
        QCOMPARE(failureOf(s.history.deleteAccountHistory(QStringLiteral("order"), QStringLiteral("KS1"))),
                 QStringLiteral("Bad state: 请先登录后删除记录。"));
        QVERIFY(s.gateway.requests().empty());
    }
};

// Needs only an event loop and no widgets, so it runs without a GUI application.
QTEST_GUILESS_MAIN(OrdersTest)
#include "orders_test.moc"

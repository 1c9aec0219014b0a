// Orders and payment: prices from the gateway's own plans and packs, the
// payment service stand-in, the signed confirmation and what it grants,
// and the history with orders and entitlement records.
#include "gateway_fixture.h"

#include "auth/credentials.h"
#include "auth/key_file.h"
#include "payments/notify_signature.h"
#include "time_util.h"

#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QTimeZone>

using namespace kestrel::gw;
using kestrel::gw::test::GatewayFixture;
using kestrel::gw::test::Reply;

// JSON values compare as their serialised text, which QTest can print.
#define JCOMPARE(actual, expected)                                                                                     \
    QCOMPARE(QString::fromStdString(Json(actual).dump()), QString::fromStdString(Json(expected).dump()))

class GatewayOrderTest : public QObject {
    Q_OBJECT

    std::unique_ptr<GatewayFixture> gw;

    std::string newUser(const QString& name)
    {
        gw->storage().users().createUser(name, hashPassword(QStringLiteral("secret12")));
        return gw->signIn(name.toStdString(), "secret12");
    }

    Reply order(const std::string& token, const Json& body) { return gw->post("/orders/create", body.dump(), token); }

    Reply pay(const std::string& orderId) { return gw->post("/pay/orders/" + orderId + "/confirm", std::string("{}")); }

    // A confirmation as the payment service sends it, signed with the real key.
    Reply notify(const Json& body, qint64 timestampOffset = 0, bool forge = false)
    {
        QString error;
        const QByteArray key = loadOrCreateKeyFile(gw->dataDir() + QStringLiteral("/payment_notify.key"), &error);
        const std::string text = body.dump();
        const long long stamp = gw->nowMs() / 1000 + timestampOffset;
        std::string sig = signNotification(key, stamp, text);
        if (forge)
            sig[0] = sig[0] == 'a' ? 'b' : 'a';
        httplib::Client client("127.0.0.1", gw->port());
        return kestrel::gw::test::toReply(
            client.Post("/payments/notify", {{"X-Pay-Timestamp", std::to_string(stamp)}, {"X-Pay-Signature", sig}},
                        text, "application/json"));
    }

    QString memberUntil(const std::string& token)
    {
        const Json until = gw->get("/account/me", token).json["member_until"];
        return until.is_string() ? QString::fromStdString(until) : QString();
    }

private slots:
    void init()
    {
        gw = std::make_unique<GatewayFixture>();
        QString error;
        QVERIFY2(gw->start(&error), qPrintable(error));
    }

    void cleanup() { gw.reset(); }

    void membershipOrderIsPricedByThePlanPaidAndGranted()
    {
        const std::string token = newUser(QStringLiteral("buyer_one"));
        const Reply created =
            order(token, Json{{"kind", "membership"}, {"plan_id", "plan-month"}, {"amount_cents", 1}});
        QCOMPARE(created.status, 201);
        QCOMPARE(created.json["amount_cents"].get<int>(), 2990);  // the plan's price, not the request's
        QCOMPARE(QString::fromStdString(created.json["status"]), QStringLiteral("pending"));
        const Json& payment = created.json["payment"];
        const QImage qr =
            QImage::fromData(QByteArray::fromBase64(QByteArray::fromStdString(payment["qrcode_png"])), "PNG");
        QVERIFY(!qr.isNull() && qr.width() == qr.height());
        const std::string payUrl = payment["qrcode"];
        QVERIFY(payUrl.rfind(gw->base() + "/pay/P", 0) == 0);

        const std::string id = created.json["id"];
        const Json pending = gw->get("/account/history", token).json["items"][0];
        QCOMPARE(QString::fromStdString(pending["id"]), QString::fromStdString(id));
        QCOMPARE(QString::fromStdString(pending["type"]), QStringLiteral("order"));
        QCOMPARE(QString::fromStdString(pending["status"]), QStringLiteral("pending"));
        QCOMPARE(pending["amount_cents"].get<int>(), 2990);
        // Times carry milliseconds: the client shows them up to the fraction.
        static const QRegularExpression withMs(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$"));
        QVERIFY2(withMs.match(QString::fromStdString(pending["time"])).hasMatch(), pending["time"].dump().c_str());
        QVERIFY(memberUntil(token).isEmpty());

        // The pay page, then paying through it.
        const Reply page = gw->get(payUrl.substr(gw->base().size()));
        QCOMPARE(page.status, 200);
        QVERIFY(page.body.find("¥29.90") != std::string::npos);
        QCOMPARE(gw->post(payUrl.substr(gw->base().size()) + "/confirm", std::string()).status, 200);

        const auto until = parseIsoUtc(memberUntil(token));
        QVERIFY(until);
        QVERIFY(qAbs(until->secsTo(QDateTime::currentDateTimeUtc().addDays(30))) < 120);
        const Json items = gw->get("/account/history", token).json["items"];
        QCOMPARE(int(items.size()), 2);
        bool paidOrder = false, record = false;
        for (const Json& item : items) {
            if (item["type"] == "order")
                paidOrder = item["status"] == "paid";
            else
                record = item["months"] == 1 && item["permanent"] == false;
        }
        QVERIFY(paidOrder && record);
        QVERIFY(gw->get("/pay/console").body.find(id) != std::string::npos);
    }

    void membershipTermsAddUp()
    {
        // An active member's end moves on by the term; a permanent plan ends in 2099.
        const std::string member = gw->signIn("demo_member", "member123");
        const auto before = parseIsoUtc(memberUntil(member));
        const std::string id = order(member, Json{{"kind", "membership"}, {"plan_id", "plan-year"}}).json["id"];
        QCOMPARE(pay(id).status, 200);
        QCOMPARE(*parseIsoUtc(memberUntil(member)), before->addDays(365));

        const std::string permanentOrder =
            order(member, Json{{"kind", "membership"}, {"plan_id", "plan-forever"}}).json["id"];
        QCOMPARE(pay(permanentOrder).status, 200);
        QCOMPARE(memberUntil(member), QStringLiteral("2099-12-31T23:59:59Z"));
        const Reply again = order(member, Json{{"kind", "membership"}, {"plan_id", "plan-month"}});
        QCOMPARE(again.status, 409);
    }

    void packOrderGrantsTheDownload()
    {
        const std::string token = newUser(QStringLiteral("buyer_two"));
        QCOMPARE(gw->post("/download/manifest", Json{{"pack_id", "pk-neon-story"}}.dump(), token).status, 403);
        const Reply created = order(token, Json{{"kind", "pack"}, {"pack_id", "pk-neon-story"}});
        QCOMPARE(created.status, 201);
        QCOMPARE(created.json["amount_cents"].get<int>(), 4990);
        QCOMPARE(pay(created.json["id"]).status, 200);
        JCOMPARE(gw->get("/account/me", token).json["owned"], Json::array({"pk-neon-story"}));
        QCOMPARE(gw->post("/download/manifest", Json{{"pack_id", "pk-neon-story"}}.dump(), token).status, 200);
        // Owning it, buying it again is refused.
        QCOMPARE(order(token, Json{{"kind", "pack"}, {"pack_id", "pk-neon-story"}}).status, 409);
    }

    void ordersThatAreRefused_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::newRow("unknown plan") << QByteArray(R"({"kind":"membership","plan_id":"plan-none"})") << 404;
        QTest::newRow("unpublished plan") << QByteArray(R"({"kind":"membership","plan_id":"plan-hidden"})") << 404;
        QTest::newRow("unpublished pack") << QByteArray(R"({"kind":"pack","pack_id":"pk-draft-unreleased"})") << 404;
        QTest::newRow("unknown pack") << QByteArray(R"({"kind":"pack","pack_id":"pk-none"})") << 404;
        QTest::newRow("free pack") << QByteArray(R"({"kind":"pack","pack_id":"pk-pixel-sprites"})") << 409;
        QTest::newRow("no plan id") << QByteArray(R"({"kind":"membership"})") << 400;
        QTest::newRow("other kind") << QByteArray(R"({"kind":"gift","pack_id":"pk-neon-story"})") << 400;
        QTest::newRow("kind missing") << QByteArray(R"({"pack_id":"pk-neon-story"})") << 400;
    }

    void ordersThatAreRefused()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        PlanRecord hidden{
            QStringLiteral("plan-hidden"), QStringLiteral("内部"), false, 30, 100, std::nullopt, {}, false, 90};
        gw->storage().catalog().upsertPlan(hidden);
        const std::string token = newUser(QStringLiteral("refused_user"));
        const Reply r = gw->post("/orders/create", body.toStdString(), token);
        QCOMPARE(r.status, status);
        QVERIFY(r.isJsonError());
        QCOMPARE(gw->post("/orders/create", body.toStdString()).status, 401);
    }

    void confirmationsAreCheckedAndAppliedOnce_data()
    {
        QTest::addColumn<QString>("tamper");
        QTest::addColumn<int>("status");
        QTest::newRow("forged signature") << "forge" << 403;
        QTest::newRow("too old") << "old" << 403;
        QTest::newRow("from the future") << "future" << 403;
        QTest::newRow("one fen short") << "short" << 400;
        QTest::newRow("amount as text") << "text amount" << 400;
        QTest::newRow("unknown order") << "unknown" << 404;
        QTest::newRow("not paid") << "status" << 400;
    }

    void confirmationsAreCheckedAndAppliedOnce()
    {
        QFETCH(QString, tamper);
        QFETCH(int, status);
        const std::string token = newUser(QStringLiteral("notify_user"));
        const std::string id = order(token, Json{{"kind", "pack"}, {"pack_id", "pk-tidal-cg"}}).json["id"];
        Json body = {
            {"payment_id", "PX"}, {"order_id", id}, {"amount_cents", 890}, {"trade_no", "T1"}, {"status", "paid"}};
        qint64 offset = 0;
        if (tamper == QLatin1String("old"))
            offset = -301;
        else if (tamper == QLatin1String("future"))
            offset = 301;
        else if (tamper == QLatin1String("short"))
            body["amount_cents"] = 889;
        else if (tamper == QLatin1String("text amount"))
            body["amount_cents"] = "890";
        else if (tamper == QLatin1String("unknown"))
            body["order_id"] = "KS0000";
        else if (tamper == QLatin1String("status"))
            body["status"] = "refunded";
        const Reply refused = notify(body, offset, tamper == QLatin1String("forge"));
        QCOMPARE(refused.status, status);
        QCOMPARE(gw->storage().orders().order(QString::fromStdString(id))->status, QStringLiteral("pending"));
        QCOMPARE(int(gw->get("/account/me", token).json["owned"].size()), 0);

        // The genuine one applies; sending it again changes nothing.
        body = {{"payment_id", "PX"}, {"order_id", id}, {"amount_cents", 890}, {"trade_no", "T1"}, {"status", "paid"}};
        const Reply applied = notify(body);
        QCOMPARE(applied.status, 200);
        JCOMPARE(applied.json["applied"], Json(true));
        const Reply replay = notify(body);
        QCOMPARE(replay.status, 200);
        JCOMPARE(replay.json["applied"], Json(false));
        JCOMPARE(gw->get("/account/me", token).json["owned"], Json::array({"pk-tidal-cg"}));
        QSqlQuery q =
            gw->storage().database().exec(QStringLiteral("SELECT COUNT(*) FROM owned_packs op JOIN users u"
                                                         " ON u.id = op.user_id WHERE u.username = 'notify_user'"));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toInt(), 1);
    }

    void historyLinesAreHiddenNotRevoked()
    {
        const std::string token = newUser(QStringLiteral("hide_user"));
        const std::string id = order(token, Json{{"kind", "pack"}, {"pack_id", "pk-tidal-cg"}}).json["id"];
        QCOMPARE(pay(id).status, 200);
        const std::string other = gw->signIn("demo_owner", "owner123");
        QCOMPARE(gw->post("/account/history/delete", Json{{"type", "order"}, {"id", id}}.dump(), other).status, 404);
        QCOMPARE(gw->post("/account/history/delete", Json{{"type", "order"}, {"id", id}}.dump(), token).status, 200);
        QCOMPARE(int(gw->get("/account/history", token).json["items"].size()), 0);
        JCOMPARE(gw->get("/account/me", token).json["owned"], Json::array({"pk-tidal-cg"}));
        // The demo owner's own records hide the same way.
        const Json first = gw->get("/account/history", other).json["items"][0];
        QCOMPARE(gw->post("/account/history/delete", Json{{"type", first["type"]}, {"id", first["id"]}}.dump(), other)
                     .status,
                 200);
        QCOMPARE(gw->post("/account/history/delete", Json{{"type", "order"}}.dump(), other).status, 400);
    }

    void payCommandPaysThroughTheRunningGateway()
    {
        const std::string token = newUser(QStringLiteral("cli_user"));
        const std::string id = order(token, Json{{"kind", "membership"}, {"plan_id", "plan-month"}}).json["id"];
        QProcess cli;
        cli.start(QStringLiteral(KESTREL_GATEWAY_BIN),
                  {QStringLiteral("pay"), QString::fromStdString(id), QStringLiteral("--gateway"),
                   QString::fromStdString(gw->base())});
        QVERIFY(cli.waitForFinished(30000));
        QVERIFY2(cli.exitCode() == 0, cli.readAllStandardError().constData());
        QVERIFY(!memberUntil(token).isEmpty());
        // Paying again only repeats the confirmation.
        cli.start(QStringLiteral(KESTREL_GATEWAY_BIN),
                  {QStringLiteral("pay"), QString::fromStdString(id), QStringLiteral("--gateway"),
                   QString::fromStdString(gw->base())});
        QVERIFY(cli.waitForFinished(30000));
        QCOMPARE(cli.exitCode(), 0);
        QCOMPARE(int(gw->get("/account/history", token).json["items"].size()), 2);
        cli.start(QStringLiteral(KESTREL_GATEWAY_BIN), {QStringLiteral("pay"), QStringLiteral("KS-bad/id")});
        QVERIFY(cli.waitForFinished(30000));
        QCOMPARE(cli.exitCode(), 2);
    }
};

QTEST_GUILESS_MAIN(GatewayOrderTest)
#include "gateway_order_test.moc"

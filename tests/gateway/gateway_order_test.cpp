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

#include <thread>
#include <vector>

using namespace kestrel::gw;
using kestrel::gw::test::GatewayFixture;
using kestrel::gw::test::Reply;

// JSON values compare as their serialised text, which QTest can print.
#define JCOMPARE(actual, expected)                                                                                     \
    QCOMPARE(QString::fromStdString(Json(actual).dump()), QString::fromStdString(Json(expected).dump()))

// Drives a running gateway over HTTP and checks the outcome in its answers, its database and the
// output of its command line. The usual path is newUser() for a token, order() for a pending
// order, then pay(), payByCli() or notify() to confirm it; memberUntil(), the owned list, the
// history and refundLines() show what the confirmation did. All of it hangs on the one fixture in
// `gw`, which init() replaces before every test and data row, so prices, users and clock changes
// do not carry over and rows can reuse a user name.
class GatewayOrderTest : public QObject {
    Q_OBJECT

    std::unique_ptr<GatewayFixture> gw;

    // Writes the account straight into storage and then signs in, so the caller gets a session
    // token for a user with no orders, packs or membership. The password is the same for all of
    // them; tests tell users apart by token.
    std::string newUser(const QString& name)
    {
        gw->storage().users().createUser(name, hashPassword(QStringLiteral("secret12")));
        return gw->signIn(name.toStdString(), "secret12");
    }

    // Hands back the whole reply, not just the id, so that refusals can be checked by status.
    // Callers that read json["id"] at once count on the order having been accepted.
    Reply order(const std::string& token, const Json& body) { return gw->post("/orders/create", body.dump(), token); }

    // Takes the order id, unlike the pay page's own confirm address, which is built from the
    // payment's URL. Tests can therefore pay without reading the payment block of the reply.
    Reply pay(const std::string& orderId) { return gw->post("/pay/orders/" + orderId + "/confirm", std::string("{}")); }

    // A confirmation as the payment service sends it, signed with the real key;
    // `tamper` spoils its headers the way a forger or a broken sender would.
    Reply notify(const Json& body, qint64 timestampOffset = 0, const QString& tamper = {})
    {
        QString error;
        // The key comes from the data directory of the gateway under test, so the signature made
        // here and the gateway's check rest on the same key.
        const QByteArray key = loadOrCreateKeyFile(gw->dataDir() + QStringLiteral("/payment_notify.key"), &error);
        const std::string text = body.dump();
        // The fixture's clock is used, not the system's, because advanceClock() can move it. It
        // counts milliseconds while the header carries seconds, hence the division; an offset of
        // -301 yields a stamp 301 seconds in the past.
        const long long stamp = gw->nowMs() / 1000 + timestampOffset;
        // The signature covers the stamp and this exact text, so the same string has to be posted
        // below.
        std::string sig = signNotification(key, stamp, text);
        // Replaces the first character with one that surely differs: 'a' becomes 'b', anything
        // else becomes 'a'. The length stays the same, so only the value of the signature is
        // wrong.
        if (tamper == QLatin1String("forge"))
            sig[0] = sig[0] == 'a' ? 'b' : 'a';
        httplib::Headers headers;
        // The signature stays the one over the true number: a lenient reader
        // of the timestamp would take these.
        if (tamper == QLatin1String("timestamp text"))
            headers.emplace("X-Pay-Timestamp", "now");
        else if (tamper == QLatin1String("timestamp suffix"))
            headers.emplace("X-Pay-Timestamp", std::to_string(stamp) + "s");
        else if (tamper == QLatin1String("timestamp sign"))
            headers.emplace("X-Pay-Timestamp", "+" + std::to_string(stamp));
        else if (tamper != QLatin1String("no timestamp"))
            headers.emplace("X-Pay-Timestamp", std::to_string(stamp));
        // Names that match no branch, such as "old" or "short", leave both headers well formed.
        // Those rows spoil the offset or the body in the test itself.
        if (tamper != QLatin1String("no signature"))
            headers.emplace("X-Pay-Signature", sig);
        // Each call has a client of its own, which lets racingConfirmationsGrantOnce() call this
        // from two threads without sharing a connection.
        httplib::Client client("127.0.0.1", gw->port());
        return kestrel::gw::test::toReply(client.Post("/payments/notify", headers, text, "application/json"));
    }

    // Runs kestrel_gateway with `args`; its exit code, standard output in `out`.
    int runCli(const QStringList& args, QString* out = nullptr)
    {
        // A result of -1 means there is no exit code to speak of: the program did not start, ran
        // longer than 30 seconds, or crashed. Exit codes proper are passed on as they are.
        QProcess cli;
        cli.start(QStringLiteral(KESTREL_GATEWAY_BIN), args);
        if (!cli.waitForFinished(30000))
            return -1;
        // `out` is replaced only once the program has finished; after a timeout it still holds
        // whatever the caller had in it.
        if (out)
            *out = QString::fromUtf8(cli.readAllStandardOutput());
        // After a crash exitCode() means nothing, so the exit status has to be looked at first.
        return cli.exitStatus() == QProcess::NormalExit ? cli.exitCode() : -1;
    }

    // Passes the fixture's address with --gateway, so the command pays at the gateway this test
    // started. `out` receives its standard output, where a refund that is due gets reported.
    int payByCli(const std::string& orderId, QString* out = nullptr)
    {
        return runCli({QStringLiteral("pay"), QString::fromStdString(orderId), QStringLiteral("--gateway"),
                       QString::fromStdString(gw->base())},
                      out);
    }

    // The lines of `kestrel_gateway refunds` on the fixture's database.
    QStringList refundLines()
    {
        QString out;
        // A failed run gives one marker line and not an empty list, because an empty list is a
        // valid answer: no refunds due.
        if (runCli({QStringLiteral("refunds"), QStringLiteral("--db"), gw->dbFile()}, &out) != 0)
            return {QStringLiteral("<refunds failed>")};
        // Skipping empty parts drops the piece after the last newline, so the size of the list is
        // the number of lines.
        return out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // Counts in the orders table, not in the history, so orders hidden from the list are counted
    // too. An unknown user gives 0 through the join; -1 means the query returned no row.
    int orderRows(const QString& username)
    {
        QSqlQuery q = gw->storage().database().exec(
            QStringLiteral("SELECT COUNT(*) FROM orders o JOIN users u ON u.id = o.user_id WHERE u.username = ?"),
            {username});
        return q.next() ? q.value(0).toInt() : -1;
    }

    // Changes the price behind the gateway's back, directly in the table. Orders already made keep
    // their amount; the next order for the pack is made at the new price.
    void setPackPrice(const QString& packId, qint64 cents)
    {
        gw->storage().database().exec(QStringLiteral("UPDATE packs SET price_cents = ? WHERE id = ?"), {cents, packId});
    }

    // Any value that is not a string, such as null, becomes an empty string, which the tests read
    // as "not a member".
    QString memberUntil(const std::string& token)
    {
        const Json until = gw->get("/account/me", token).json["member_until"];
        return until.is_string() ? QString::fromStdString(until) : QString();
    }

private slots:
    void init()
    {
        // Qt Test runs this before every test function and every data row. If the check below
        // fails, the test function itself is skipped, so no test has to ask whether the gateway is
        // up.
        gw = std::make_unique<GatewayFixture>();
        QString error;
        QVERIFY2(gw->start(&error), qPrintable(error));
    }

    // Runs after failed tests as well, so the old fixture is gone before init() builds the next
    // one.
    void cleanup() { gw.reset(); }

    // Follows one plan order from its creation, through the address in the QR code, to the
    // membership it grants. The request claims an amount of 1 cent to show that the figure is
    // ignored.
    void membershipOrderIsPricedByThePlanPaidAndGranted()
    {
        const std::string token = newUser(QStringLiteral("buyer_one"));
        const Reply created =
            order(token, Json{{"kind", "membership"}, {"plan_id", "plan-month"}, {"amount_cents", 1}});
        QCOMPARE(created.status, 201);
        QCOMPARE(created.json["amount_cents"].get<int>(), 2990);  // the plan's price, not the request's
        QCOMPARE(QString::fromStdString(created.json["status"]), QStringLiteral("pending"));
        const Json& payment = created.json["payment"];
        // Only checks that the PNG decodes and is square; the content of the code is not read. The
        // address is checked through the text in `qrcode` instead.
        const QImage qr =
            QImage::fromData(QByteArray::fromBase64(QByteArray::fromStdString(payment["qrcode_png"])), "PNG");
        QVERIFY(!qr.isNull() && qr.width() == qr.height());
        const std::string payUrl = payment["qrcode"];
        // rfind() with position 0 can match only at the start, so this is a "starts with" test.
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
        // A pending order must grant nothing; the membership may begin only with the payment.
        QVERIFY(memberUntil(token).isEmpty());

        // The pay page, then paying through it.
        const Reply page = gw->get(payUrl.substr(gw->base().size()));
        // The fixture's get() and post() take a path, so the base address is cut off the payment
        // URL. No token is passed: the pay page works without a signed-in user.
        QCOMPARE(page.status, 200);
        // 2990 cents are shown as 29.90 yuan.
        QVERIFY(page.body.find("¥29.90") != std::string::npos);
        QCOMPARE(gw->post(payUrl.substr(gw->base().size()) + "/confirm", std::string()).status, 200);

        const auto until = parseIsoUtc(memberUntil(token));
        QVERIFY(until);
        // Without an earlier membership the 30 days run from the moment of payment. The test reads
        // the clock a little later than the gateway did, so up to two minutes of difference are
        // allowed.
        QVERIFY(qAbs(until->secsTo(QDateTime::currentDateTimeUtc().addDays(30))) < 120);
        const Json items = gw->get("/account/history", token).json["items"];
        // A paid membership leaves two lines in the history: the order and a separate record of
        // the entitlement.
        QCOMPARE(int(items.size()), 2);
        bool paidOrder = false, record = false;
        // Looks the two lines up by type, so the test does not depend on their order. Both flags
        // start false and stay so if a line is absent.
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
        // The end has to be read before paying, since the new end is measured from it.
        const auto before = parseIsoUtc(memberUntil(member));
        const std::string id = order(member, Json{{"kind", "membership"}, {"plan_id", "plan-year"}}).json["id"];
        QCOMPARE(pay(id).status, 200);
        // The term is added to the old end and not to today, so the result does not depend on the
        // clock and can be compared exactly.
        QCOMPARE(*parseIsoUtc(memberUntil(member)), before->addDays(365));

        const std::string permanentOrder =
            order(member, Json{{"kind", "membership"}, {"plan_id", "plan-forever"}}).json["id"];
        QCOMPARE(pay(permanentOrder).status, 200);
        QCOMPARE(memberUntil(member), QStringLiteral("2099-12-31T23:59:59Z"));
        // A permanent member has nothing to gain from a month, so the order is refused with 409
        // before any payment exists.
        const Reply again = order(member, Json{{"kind", "membership"}, {"plan_id", "plan-month"}});
        QCOMPARE(again.status, 409);
    }

    void packOrderGrantsTheDownload()
    {
        const std::string token = newUser(QStringLiteral("buyer_two"));
        // The same request is sent before and after paying. The 403 here shows that the later 200
        // comes from the purchase and not from a pack open to everyone.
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

    // The statuses follow one pattern: 404 when the item is not on sale, with unpublished items
    // answered just like unknown ones; 409 when the item exists but cannot be ordered; 400 when
    // the body itself is incomplete or names another kind.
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
        // The plan has to exist in the catalogue, or the "unpublished plan" row would test the
        // same thing as "unknown plan". The other rows do not touch it.
        PlanRecord hidden{
            QStringLiteral("plan-hidden"), QStringLiteral("内部"), false, 30, 100, std::nullopt, {}, false, 90};
        gw->storage().catalog().upsertPlan(hidden);
        const std::string token = newUser(QStringLiteral("refused_user"));
        const Reply r = gw->post("/orders/create", body.toStdString(), token);
        QCOMPARE(r.status, status);
        QVERIFY(r.isJsonError());
        // Without a token the answer is 401 for every row, whatever is wrong with the body, so a
        // stranger learns nothing about the items.
        QCOMPARE(gw->post("/orders/create", body.toStdString()).status, 401);
    }

    // `tamper` is read in two places: notify() spoils the headers by it, the test spoils the
    // offset or the body. Bad signatures and timestamps give 403, wrong contents 400, and an
    // unknown order 404.
    void confirmationsAreCheckedAndAppliedOnce_data()
    {
        QTest::addColumn<QString>("tamper");
        QTest::addColumn<int>("status");
        QTest::newRow("forged signature") << "forge" << 403;
        QTest::newRow("no signature") << "no signature" << 403;
        QTest::newRow("no timestamp") << "no timestamp" << 403;
        QTest::newRow("timestamp not a number") << "timestamp text" << 403;
        QTest::newRow("timestamp with letters after it") << "timestamp suffix" << 403;
        QTest::newRow("timestamp with a sign") << "timestamp sign" << 403;
        QTest::newRow("too old") << "old" << 403;
        QTest::newRow("from the future") << "future" << 403;
        QTest::newRow("one fen short") << "short" << 400;
        QTest::newRow("amount as text") << "text amount" << 400;
        QTest::newRow("unknown order") << "unknown" << 404;
        QTest::newRow("not paid") << "status" << 400;
    }

    // Every row first sends a spoiled confirmation, then the genuine one for the same order. That
    // proves both that the refusal changed nothing and that it did not block the later payment.
    void confirmationsAreCheckedAndAppliedOnce()
    {
        QFETCH(QString, tamper);
        QFETCH(int, status);
        const std::string token = newUser(QStringLiteral("notify_user"));
        const std::string id = order(token, Json{{"kind", "pack"}, {"pack_id", "pk-tidal-cg"}}).json["id"];
        Json body = {
            {"payment_id", "PX"}, {"order_id", id}, {"amount_cents", 890}, {"trade_no", "T1"}, {"status", "paid"}};
        qint64 offset = 0;
        // The stamp is moved 301 seconds either way and signed as moved, so the signature matches
        // and only the age is wrong.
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
        // Rows that change the body are signed over the changed text. They pass the signature
        // check and are refused for their content: 889 instead of 890 cents, or "890" as a string.
        const Reply refused = notify(body, offset, tamper);
        QCOMPARE(refused.status, status);
        // Read from storage, not from the history, to see the order's stored status. It must still
        // be pending, or the genuine confirmation below could not apply.
        QCOMPARE(gw->storage().orders().order(QString::fromStdString(id))->status, QStringLiteral("pending"));
        QCOMPARE(int(gw->get("/account/me", token).json["owned"].size()), 0);

        // The genuine one applies; sending it again changes nothing.
        body = {{"payment_id", "PX"}, {"order_id", id}, {"amount_cents", 890}, {"trade_no", "T1"}, {"status", "paid"}};
        const Reply applied = notify(body);
        QCOMPARE(applied.status, 200);
        JCOMPARE(applied.json["applied"], Json(true));
        // A repeat is answered with 200 like the first one; only `applied` tells the sender that
        // nothing was done this time.
        const Reply replay = notify(body);
        QCOMPARE(replay.status, 200);
        JCOMPARE(replay.json["applied"], Json(false));
        JCOMPARE(gw->get("/account/me", token).json["owned"], Json::array({"pk-tidal-cg"}));
        // Counts the rows themselves, which would reveal a double grant even if the account answer
        // named the pack once.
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
        // Another user's order is answered with 404, as if it did not exist. The owner's own
        // request right after it still succeeds, so the foreign one hid nothing.
        QCOMPARE(gw->post("/account/history/delete", Json{{"type", "order"}, {"id", id}}.dump(), other).status, 404);
        QCOMPARE(gw->post("/account/history/delete", Json{{"type", "order"}, {"id", id}}.dump(), token).status, 200);
        // Hiding the order line empties the list, so a pack purchase leaves a single line, unlike
        // a membership with its extra record.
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
        // Uses QProcess directly because a failure should show the program's standard error, which
        // runCli() does not hand out.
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
        // The order and its one entitlement record. A second grant from the repeated payment would
        // have added a third line.
        QCOMPARE(int(gw->get("/account/history", token).json["items"].size()), 2);
        // An id with a slash is refused with exit code 2, the code that `refunds` also gives for
        // an option it does not take.
        cli.start(QStringLiteral(KESTREL_GATEWAY_BIN), {QStringLiteral("pay"), QStringLiteral("KS-bad/id")});
        QVERIFY(cli.waitForFinished(30000));
        QCOMPARE(cli.exitCode(), 2);
    }

    // `otherItem` is of the same kind as `body`, so the test shows that reuse goes by the item and
    // not merely by the kind.
    void pendingOrderIsAnsweredAgain_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("otherItem");
        QTest::newRow("membership") << QByteArray(R"({"kind":"membership","plan_id":"plan-month"})")
                                    << QByteArray(R"({"kind":"membership","plan_id":"plan-year"})");
        QTest::newRow("pack") << QByteArray(R"({"kind":"pack","pack_id":"pk-neon-story"})")
                              << QByteArray(R"({"kind":"pack","pack_id":"pk-tidal-cg"})");
    }

    void pendingOrderIsAnsweredAgain()
    {
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, otherItem);
        const std::string token = newUser(QStringLiteral("again_user"));
        const Reply first = gw->post("/orders/create", body.toStdString(), token);
        QCOMPARE(first.status, 201);
        const Reply second = gw->post("/orders/create", body.toStdString(), token);
        // The status is 201 although no row was added, so a client need not tell a repeated order
        // from a new one. The row count below shows the difference.
        QCOMPARE(second.status, 201);
        // The same order, payment and QR code, as if it were new.
        JCOMPARE(second.json, first.json);
        QCOMPARE(orderRows(QStringLiteral("again_user")), 1);

        // Hidden from the list, it is still the one to pay, and shows again.
        const std::string id = first.json["id"];
        QCOMPARE(gw->post("/account/history/delete", Json{{"type", "order"}, {"id", id}}.dump(), token).status, 200);
        JCOMPARE(gw->post("/orders/create", body.toStdString(), token).json, first.json);
        const Json items = gw->get("/account/history", token).json["items"];
        QCOMPARE(int(items.size()), 1);
        JCOMPARE(items[0]["id"], first.json["id"]);

        // Another item, or another user, gets an order of its own.
        const Reply other = gw->post("/orders/create", otherItem.toStdString(), token);
        QCOMPARE(other.status, 201);
        QVERIFY(other.json["id"] != first.json["id"]);
        const Reply otherUser = gw->post("/orders/create", body.toStdString(), newUser(QStringLiteral("again_two")));
        QCOMPARE(otherUser.status, 201);
        QVERIFY(otherUser.json["id"] != first.json["id"]);

        // Once paid, a membership may be bought again: a new order.
        if (first.json["kind"] == "membership") {
            QCOMPARE(pay(id).status, 200);
            const Reply next = gw->post("/orders/create", body.toStdString(), token);
            QCOMPARE(next.status, 201);
            QVERIFY(next.json["id"] != first.json["id"]);
            QCOMPARE(QString::fromStdString(next.json["status"]), QStringLiteral("pending"));
        }
    }

    void pendingOrderAtAnotherPriceIsNotReused()
    {
        // An order keeps the price it was made at; a new price needs a new order.
        const std::string token = newUser(QStringLiteral("price_user"));
        const Json body = {{"kind", "pack"}, {"pack_id", "pk-neon-story"}};
        const Reply first = order(token, body);
        // The first order was made at 4990 cents and stays pending at that amount.
        setPackPrice(QStringLiteral("pk-neon-story"), 5990);
        const Reply second = order(token, body);
        QCOMPARE(second.status, 201);
        QVERIFY(second.json["id"] != first.json["id"]);
        QCOMPARE(second.json["amount_cents"].get<int>(), 5990);
        // With two pending orders for the pack, the one matching the current price of 5990 is
        // returned, not the older one at 4990.
        JCOMPARE(order(token, body).json["id"], second.json["id"]);
    }

    void racingCreationsMakeOneOrder()
    {
        const std::string token = newUser(QStringLiteral("race_user"));
        constexpr int kRacers = 6;
        // Sized before the threads start, so each of them writes to its own element and the vector
        // is never reallocated under them. No lock is needed.
        std::vector<Reply> replies(kRacers);
        std::vector<std::thread> racers;
        // `i` is captured by value; by reference the threads would read the loop's changing
        // counter.
        for (int i = 0; i < kRacers; ++i)
            racers.emplace_back([&, i] {
                replies[i] = order(token, Json{{"kind", "pack"}, {"pack_id", "pk-tidal-cg"}});
            });
        // All threads are joined before the first QCOMPARE. A failing check returns from the
        // function, and destroying a thread that is still joinable ends the whole program.
        for (std::thread& t : racers)
            t.join();
        for (const Reply& r : replies) {
            QCOMPARE(r.status, 201);
            JCOMPARE(r.json["id"], replies[0].json["id"]);
            // The payment must be shared as well: one order with several payments would still pass
            // the comparison of the ids above.
            JCOMPARE(r.json["payment"]["payment_id"], replies[0].json["payment"]["payment_id"]);
        }
        QCOMPARE(orderRows(QStringLiteral("race_user")), 1);
    }

    // Each story leaves an order pending while the account gets the same or a better entitlement
    // another way. Paying that order then brings the user nothing.
    void paymentThatGrantsNothingIsFlagged_data()
    {
        QTest::addColumn<QString>("story");
        QTest::newRow("pack given meanwhile") << "pack given";
        QTest::newRow("pack bought twice at two prices") << "pack twice";
        QTest::newRow("month paid after becoming permanent") << "month after permanent";
        QTest::newRow("permanent paid while permanent") << "permanent twice";
    }

    void paymentThatGrantsNothingIsFlagged()
    {
        QFETCH(QString, story);
        const QString name = QStringLiteral("flag_user");
        const std::string token = newUser(name);
        const Json neon = {{"kind", "pack"}, {"pack_id", "pk-neon-story"}};
        std::string fine;     // paid and granted: no refund
        std::string useless;  // paid for nothing: a refund is due
        if (story == QLatin1String("pack given")) {
            // The order has to come before the grant, because a pack that is already owned can no
            // longer be ordered.
            useless = order(token, neon).json["id"];
            QVERIFY(gw->storage().users().grantPack(name, QStringLiteral("pk-neon-story")));
        } else if (story == QLatin1String("pack twice")) {
            fine = order(token, neon).json["id"];
            // Without the new price the second request would return the first order again, and
            // there would be no second one to pay.
            setPackPrice(QStringLiteral("pk-neon-story"), 5990);
            useless = order(token, neon).json["id"];
        } else if (story == QLatin1String("month after permanent")) {
            // Both orders are made while the account is not yet permanent; afterwards the month
            // would be refused with 409.
            useless = order(token, Json{{"kind", "membership"}, {"plan_id", "plan-month"}}).json["id"];
            fine = order(token, Json{{"kind", "membership"}, {"plan_id", "plan-forever"}}).json["id"];
        } else {
            useless = order(token, Json{{"kind", "membership"}, {"plan_id", "plan-forever"}}).json["id"];
            // This is the very end date that a permanent plan sets, so the account counts as
            // permanent without an order.
            QVERIFY(gw->storage().users().setMemberUntil(
                name, QDateTime(QDate(2099, 12, 31), QTime(23, 59, 59), QTimeZone::utc())));
        }
        QVERIFY(!useless.empty() && useless != fine);
        QString out;
        // `fine` is paid first, so that the account already holds the item when `useless` is
        // confirmed. A payment that grants something must not mention a refund.
        if (!fine.empty()) {
            QCOMPARE(payByCli(fine, &out), 0);
            QVERIFY2(!out.contains(QStringLiteral("refund")), qPrintable(out));
        }
        // Taken after the good payment, so any later difference can only come from the useless
        // one.
        const Json accountBefore = gw->get("/account/me", token).json;
        const int historyBefore = int(gw->get("/account/history", token).json["items"].size());

        // Paid all the same (the money came), nothing granted, the refund reported.
        QCOMPARE(payByCli(useless, &out), 0);
        QVERIFY2(out.contains(QStringLiteral("refund due: ") + QString::fromStdString(useless)), qPrintable(out));
        QCOMPARE(gw->storage().orders().order(QString::fromStdString(useless))->status, QStringLiteral("paid"));
        JCOMPARE(gw->get("/account/me", token).json, accountBefore);
        // The order already had its line while pending, so the count stays the same; a higher one
        // would mean an entitlement record was written.
        QCOMPARE(int(gw->get("/account/history", token).json["items"].size()), historyBefore);

        const QStringList lines = refundLines();
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines[0].startsWith(QString::fromStdString(useless) + QLatin1Char('\t')), qPrintable(lines[0]));
        // Repeating the confirmation reports it again and lists it once.
        QCOMPARE(payByCli(useless, &out), 0);
        QVERIFY2(out.contains(QStringLiteral("refund due: ")), qPrintable(out));
        QCOMPARE(refundLines().size(), 1);
    }

    void refundsCommandListsOneLinePerOrder()
    {
        QCOMPARE(refundLines(), QStringList());
        const std::string token = newUser(QStringLiteral("refund_user"));
        const Json neon = {{"kind", "pack"}, {"pack_id", "pk-neon-story"}};
        // The membership is ordered first but paid last. The expected list has the pack first,
        // which shows that the lines are sorted by payment and not by creation.
        const std::string membership = order(token, Json{{"kind", "membership"}, {"plan_id", "plan-month"}}).json["id"];
        const std::string pack = order(token, neon).json["id"];
        // Both entitlements are handed out while the orders are pending, so each payment below
        // grants nothing and is listed for a refund.
        QVERIFY(gw->storage().users().grantPack(QStringLiteral("refund_user"), QStringLiteral("pk-neon-story")));
        QVERIFY(gw->storage().users().setMemberUntil(
            QStringLiteral("refund_user"), QDateTime(QDate(2099, 12, 31), QTime(23, 59, 59), QTimeZone::utc())));
        QCOMPARE(pay(pack).status, 200);
        // One minute on the fixture's clock gives the two payments different times, which makes
        // the order of the lines certain.
        gw->advanceClock(60000);
        QCOMPARE(pay(membership).status, 200);
        // The paid time is set by the gateway, so the expected text takes it from the stored order
        // instead of guessing it.
        auto paidAt = [this](const std::string& id) {
            return gw->storage().orders().order(QString::fromStdString(id))->paidAt;
        };
        // Order, user, item, amount in yuan, paid time; oldest payment first.
        QCOMPARE(
            refundLines(),
            QStringList({QString::fromStdString(pack) + QStringLiteral("\trefund_user\tpack:pk-neon-story\t49.90\t") +
                             paidAt(pack),
                         QString::fromStdString(membership) +
                             QStringLiteral("\trefund_user\tmembership:plan-month\t29.90\t") + paidAt(membership)}));
        QString out;
        // `--data-dir` names the directory and leaves finding the database to the command; it must
        // list the same two orders as `--db` did.
        QCOMPARE(runCli({QStringLiteral("refunds"), QStringLiteral("--data-dir"), gw->dataDir()}, &out), 0);
        QCOMPARE(out.split(QLatin1Char('\n'), Qt::SkipEmptyParts).size(), 2);
        QCOMPARE(runCli({QStringLiteral("refunds"), QStringLiteral("--port"), QStringLiteral("1")}), 2);
    }

    void racingConfirmationsGrantOnce()
    {
        // Two orders for one pack (at two prices), confirmed at the same time:
        // one grants it, the other is flagged.
        const std::string token = newUser(QStringLiteral("twice_user"));
        const Json neon = {{"kind", "pack"}, {"pack_id", "pk-neon-story"}};
        // Orders at 4990 and 5990 cents are both pending, since the price change keeps the second
        // from reusing the first.
        const Reply a = order(token, neon);
        setPackPrice(QStringLiteral("pk-neon-story"), 5990);
        const Reply b = order(token, neon);
        // One slot for each thread, read only after both joins. Each confirmation carries its own
        // order's price, as any other amount would be refused.
        Reply answers[2];
        std::thread first([&] {
            answers[0] = notify(Json{{"payment_id", "PA"},
                                     {"order_id", a.json["id"]},
                                     {"amount_cents", 4990},
                                     {"trade_no", "TA"},
                                     {"status", "paid"}});
        });
        std::thread second([&] {
            answers[1] = notify(Json{{"payment_id", "PB"},
                                     {"order_id", b.json["id"]},
                                     {"amount_cents", 5990},
                                     {"trade_no", "TB"},
                                     {"status", "paid"}});
        });
        first.join();
        second.join();
        int flagged = 0;
        for (const Reply& r : answers) {
            QCOMPARE(r.status, 200);
            JCOMPARE(r.json["applied"], Json(true));
            // Checked before get<bool>(), which throws on a value of another type.
            QVERIFY(r.json["refund_due"].is_boolean());
            flagged += r.json["refund_due"].get<bool>() ? 1 : 0;
        }
        // Either thread may win, so the test does not ask which order is flagged, only that
        // exactly one is.
        QCOMPARE(flagged, 1);
        JCOMPARE(gw->get("/account/me", token).json["owned"], Json::array({"pk-neon-story"}));
        QCOMPARE(refundLines().size(), 1);
    }
};

QTEST_GUILESS_MAIN(GatewayOrderTest)
#include "gateway_order_test.moc"

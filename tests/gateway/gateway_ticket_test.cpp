// Tickets: submitting with a screenshot, listing, deleting, and what the
// gateway refuses (large or broken pictures, blanks, other users' tickets).
#include "gateway_fixture.h"

#include "auth/credentials.h"

#include <QBuffer>
#include <QImage>
#include <QRegularExpression>
#include <QTest>

using namespace kestrel::gw;
using kestrel::gw::test::GatewayFixture;
using kestrel::gw::test::Reply;

namespace {

// A decodable PNG padded with trailing bytes to exactly `size` bytes.
QByteArray pngOfSize(qsizetype size)
{
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    png.append(QByteArray(size - png.size(), '\0'));
    return png;
}

Json ticket(const std::string& subject, const std::string& detail, const QByteArray& image = {})
{
    Json body = {{"subject", subject}, {"detail", detail}};
    if (!image.isEmpty())
        body["image_data"] = image.toBase64().toStdString();
    return body;
}

}  // namespace

class GatewayTicketTest : public QObject {
    Q_OBJECT

    std::unique_ptr<GatewayFixture> gw;
    std::string member;
    std::string owner;

private slots:
    void init()
    {
        gw = std::make_unique<GatewayFixture>();
        QString error;
        QVERIFY2(gw->start(&error), qPrintable(error));
        member = gw->signIn("demo_member", "member123");
        owner = gw->signIn("demo_owner", "owner123");
    }

    void cleanup() { gw.reset(); }

    void submitWithAScreenshotAndReadItBack()
    {
        const QByteArray picture = pngOfSize(5000);
        const Reply r = gw->post("/tickets", ticket("  下载失败  ", "第三个分卷校验失败。", picture).dump(), member);
        QCOMPARE(r.status, 201);
        const std::string id = r.json["ticket_id"];
        QVERIFY(id.rfind("TK", 0) == 0);
        QCOMPARE(int(r.json["tickets"].size()), 1);

        const Reply mine = gw->get("/tickets/mine", member);
        QCOMPARE(mine.status, 200);
        const Json& t = mine.json["tickets"][0];
        QCOMPARE(QString::fromStdString(t["id"]), QString::fromStdString(id));
        QCOMPARE(QString::fromStdString(t["subject"]), QStringLiteral("下载失败"));  // trimmed
        QCOMPARE(QString::fromStdString(t["state"]), QStringLiteral("待处理"));
        QCOMPARE(int(t["messages"].size()), 1);
        QCOMPARE(QString::fromStdString(t["messages"][0]["author_type"]), QStringLiteral("user"));
        QCOMPARE(QByteArray::fromStdString(t["messages"][0]["image_data"]), picture.toBase64());
        // Times carry milliseconds: the client shows the text before the fraction.
        const QString at = QString::fromStdString(t["messages"][0]["created_at"]);
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$"))
                     .match(at)
                     .hasMatch(),
                 qPrintable(at));
        // A ticket without a picture has no image_data at all.
        const Reply plain = gw->post("/tickets", ticket("登录", "无法登录").dump(), member);
        QCOMPARE(plain.status, 201);
        const Reply listing = gw->get("/tickets/mine", member);  // kept alive for the loop
        for (const Json& listed : listing.json["tickets"])
            if (listed["id"] == plain.json["ticket_id"])
                QVERIFY(!listed["messages"][0].contains("image_data"));
        // Nobody else sees them.
        QCOMPARE(int(gw->get("/tickets/mine", owner).json["tickets"].size()), 1);  // the demo owner's own
    }

    void refusals_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        const auto row = [](const char* name, const Json& body, int status) {
            QTest::newRow(name) << QByteArray::fromStdString(body.dump()) << status;
        };
        row("picture of exactly 4 MiB", ticket("t", "d", pngOfSize(4 * 1024 * 1024)), 201);
        row("one byte more", ticket("t", "d", pngOfSize(4 * 1024 * 1024 + 1)), 413);
        row("not a picture", ticket("t", "d", QByteArray(2000, 'x')), 400);
        row("a picture cut short", ticket("t", "d", pngOfSize(3000).left(60)), 400);
        Json notBase64 = ticket("t", "d");
        notBase64["image_data"] = "not base64 at all!";
        row("not Base64", notBase64, 400);
        Json urlSafe = ticket("t", "d");
        urlSafe["image_data"] =
            pngOfSize(3000).toBase64(QByteArray::Base64UrlEncoding).replace('_', '-').toStdString() + "-_";
        row("URL-safe alphabet", urlSafe, 400);
        Json number = ticket("t", "d");
        number["image_data"] = 12;
        row("picture a number", number, 400);
        row("blank subject", ticket("   ", "d"), 400);
        row("blank detail", ticket("t", " \n "), 400);
        row("subject too long", ticket(std::string(101 * 3, 'a'), "d"), 400);
        row("detail too long", ticket("t", std::string(5001, 'd')), 400);
        row("no subject", Json{{"detail", "d"}}, 400);
    }

    void refusals()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        const Reply r = gw->post("/tickets", body.toStdString(), member);
        QCOMPARE(r.status, status);
        if (status != 201)
            QVERIFY2(r.isJsonError(), r.body.c_str());
        QCOMPARE(int(gw->get("/tickets/mine", member).json["tickets"].size()), status == 201 ? 1 : 0);
    }

    void onlyOwnTicketsCanBeDeleted()
    {
        const std::string mine = gw->post("/tickets", ticket("a", "b").dump(), member).json["ticket_id"];
        const std::string theirs = gw->get("/tickets/mine", owner).json["tickets"][0]["id"];
        // Another user's ticket and an unknown one answer alike.
        for (const std::string& id : {theirs, std::string("TK0000000000")}) {
            const Reply r = gw->post("/tickets/delete", Json{{"ticket_id", id}}.dump(), member);
            QCOMPARE(r.status, 404);
            QVERIFY(r.isJsonError());
        }
        QCOMPARE(int(gw->get("/tickets/mine", owner).json["tickets"].size()), 1);
        const Reply deleted = gw->post("/tickets/delete", Json{{"ticket_id", mine}}.dump(), member);
        QCOMPARE(deleted.status, 200);
        QCOMPARE(int(deleted.json["tickets"].size()), 0);
        QCOMPARE(gw->post("/tickets/delete", Json{{"ticket_id", mine}}.dump(), member).status, 404);
        QCOMPARE(gw->post("/tickets/delete", Json{{"ticket_id", 5}}.dump(), member).status, 400);
    }

    void signedOutAndFloods()
    {
        QCOMPARE(gw->post("/tickets", ticket("a", "b").dump()).status, 401);
        QCOMPARE(gw->post("/tickets/delete", Json{{"ticket_id", "TK1"}}.dump()).status, 401);
        int created = 0;
        Reply last;
        for (int i = 0; i < 25; ++i) {
            last = gw->post("/tickets", ticket("t" + std::to_string(i), "d").dump(), member);
            created += last.status == 201;
        }
        QCOMPARE(created, 20);
        QCOMPARE(last.status, 429);
        QVERIFY(last.isJsonError());
        QCOMPARE(int(gw->get("/tickets/mine", member).json["tickets"].size()), 20);
    }
};

QTEST_GUILESS_MAIN(GatewayTicketTest)
#include "gateway_ticket_test.moc"

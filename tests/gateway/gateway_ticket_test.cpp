// Tickets: submitting with a screenshot, listing (without the pictures, with
// a validator), fetching a picture, deleting, and what the gateway refuses
// (large or broken pictures, blanks, other users' tickets, bad parameters).
#include "gateway_fixture.h"

#include "auth/credentials.h"
#include "tickets/screenshot.h"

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

// A decodable PNG with a text chunk before IEND that claims 2 GiB it does not hold.
QByteArray pngWithLyingChunk()
{
    QByteArray png = pngOfSize(3000);
    png.insert(png.indexOf("IEND") - 4, QByteArray("\x7f\xff\xff\xf0tEXtab", 10));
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
        gw->removeTicketsOf("demo_member");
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
        // The list says there is a picture; the picture comes on its own.
        QVERIFY(t["messages"][0]["has_image"] == Json(true));
        QVERIFY(!t["messages"][0].contains("image_data"));
        const Reply shot = gw->get("/tickets/picture?ticket_id=" + id + "&index=0", member);
        QCOMPARE(shot.status, 200);
        QVERIFY(shot.contentType.find("application/json") != std::string::npos);
        QCOMPARE(QByteArray::fromStdString(shot.json["image_data"]), picture.toBase64());
        // Times carry milliseconds: the client shows the text before the fraction.
        const QString at = QString::fromStdString(t["messages"][0]["created_at"]);
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$"))
                     .match(at)
                     .hasMatch(),
                 qPrintable(at));
        // A ticket without a picture says so.
        const Reply plain = gw->post("/tickets", ticket("登录", "无法登录").dump(), member);
        QCOMPARE(plain.status, 201);
        const Reply listing = gw->get("/tickets/mine", member);  // kept alive for the loop
        for (const Json& listed : listing.json["tickets"])
            if (listed["id"] == plain.json["ticket_id"])
                QVERIFY(listed["messages"][0]["has_image"] == Json(false));
        // No answer that lists tickets carries picture bytes, the submission's neither.
        for (const Reply* answer : {&r, &plain, &listing})
            QVERIFY(answer->body.find("image_data") == std::string::npos);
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
        row("a chunk longer than the picture", ticket("t", "d", pngWithLyingChunk()), 400);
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

    // Checked before decoding: the decoder takes a chunk's claimed length as
    // the memory to allocate.
    void pngChunkLengths_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("fits");
        QTest::newRow("picture with bytes after IEND") << pngOfSize(3000) << true;
        QTest::newRow("chunk claims 2 GiB") << pngWithLyingChunk() << false;
        QTest::newRow("cut inside its first chunk") << pngOfSize(3000).left(20) << false;
        QTest::newRow("not a PNG") << QByteArray("GIF89a\x7f\xff\xff\xf0") << true;
    }

    void pngChunkLengths()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, fits);
        QCOMPARE(pngChunksFit(bytes), fits);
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

    // The polled list is validated: the same list answers 304 to its ETag,
    // and any change (a reply, a new ticket, a deletion) gives a new one.
    void listAnswers304WhileUnchanged()
    {
        const std::string id = gw->post("/tickets", ticket("a", "b", pngOfSize(3000)).dump(), member).json["ticket_id"];
        const Reply first = gw->get("/tickets/mine", member);
        QCOMPARE(first.status, 200);
        const std::string etag = first.header("ETag");
        QVERIFY2(etag.size() > 2 && etag.front() == '"' && etag.back() == '"', etag.c_str());  // strong
        QVERIFY(first.header("Cache-Control").find("private") != std::string::npos);

        const Reply same = gw->get("/tickets/mine", member, {{"If-None-Match", etag}});
        QCOMPARE(same.status, 304);
        QVERIFY(same.body.empty());
        QCOMPARE(same.header("ETag"), etag);
        QCOMPARE(gw->get("/tickets/mine", member, {{"If-None-Match", "\"other\", " + etag}}).status, 304);
        QCOMPARE(gw->get("/tickets/mine", member, {{"If-None-Match", "\"other\""}}).status, 200);
        // Another user's list is not this one: their validator does not match it.
        QCOMPARE(gw->get("/tickets/mine", owner, {{"If-None-Match", etag}}).status, 200);
        // No token, no list, whatever the validator.
        QCOMPARE(gw->get("/tickets/mine", {}, {{"If-None-Match", etag}}).status, 401);

        gw->storage().tickets().addTicketMessage(QString::fromStdString(id), QStringLiteral("admin"),
                                                 QStringLiteral("已处理"), pngOfSize(2000).toBase64());
        const Reply replied = gw->get("/tickets/mine", member, {{"If-None-Match", etag}});
        QCOMPARE(replied.status, 200);
        QVERIFY(replied.json["tickets"][0]["messages"][1]["has_image"] == Json(true));
        QVERIFY(replied.header("ETag") != etag);
        QVERIFY(gw->post("/tickets/delete", Json{{"ticket_id", id}}.dump(), member).status == 200);
        QCOMPARE(gw->get("/tickets/mine", member, {{"If-None-Match", replied.header("ETag")}}).status, 200);
    }

    // A picture goes to the ticket's owner only, with its own validator.
    void pictureIsTheOwnersOnly()
    {
        const QByteArray userPicture = pngOfSize(3000);
        const QByteArray adminPicture = pngOfSize(4000);
        const std::string id = gw->post("/tickets", ticket("a", "b", userPicture).dump(), member).json["ticket_id"];
        gw->storage().tickets().addTicketMessage(QString::fromStdString(id), QStringLiteral("admin"),
                                                 QStringLiteral("看图"), adminPicture.toBase64());
        const std::string path = "/tickets/picture?ticket_id=" + id + "&index=";

        const Reply user = gw->get(path + "0", member);
        QCOMPARE(user.status, 200);
        QCOMPARE(QByteArray::fromStdString(user.json["image_data"]), userPicture.toBase64());
        const Reply admin = gw->get(path + "1", member);
        QCOMPARE(admin.status, 200);
        QCOMPARE(QByteArray::fromStdString(admin.json["image_data"]), adminPicture.toBase64());
        const std::string etag = admin.header("ETag");
        QVERIFY(!etag.empty() && etag != user.header("ETag"));
        const Reply again = gw->get(path + "1", member, {{"If-None-Match", etag}});
        QCOMPARE(again.status, 304);
        QVERIFY(again.body.empty());
        QCOMPARE(gw->get(path + "0", member, {{"If-None-Match", etag}}).status, 200);

        // Another user, or nobody, gets nothing; and the answer is the one an unknown ticket gets.
        const Reply theirs = gw->get(path + "0", owner);
        QCOMPARE(theirs.status, 404);
        QVERIFY(theirs.isJsonError());
        QCOMPARE(theirs.body, gw->get("/tickets/picture?ticket_id=TK0000000000&index=0", owner).body);
        QCOMPARE(gw->get(path + "0", owner, {{"If-None-Match", etag}}).status, 404);
        QCOMPARE(gw->get(path + "0").status, 401);
        // A deleted ticket's pictures go with it.
        QCOMPARE(gw->post("/tickets/delete", Json{{"ticket_id", id}}.dump(), member).status, 200);
        QCOMPARE(gw->get(path + "0", member).status, 404);
    }

    void pictureParameters_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("status");
        // {id}: a ticket of the member with a picture in message 0 and none in message 1.
        QTest::newRow("the picture") << "ticket_id={id}&index=0" << 200;
        QTest::newRow("leading zeros") << "ticket_id={id}&index=000" << 200;
        QTest::newRow("message without picture") << "ticket_id={id}&index=1" << 404;
        QTest::newRow("past the last message") << "ticket_id={id}&index=2" << 404;
        QTest::newRow("huge index") << "ticket_id={id}&index=999999" << 404;
        QTest::newRow("index past 64 bits") << "ticket_id={id}&index=99999999999999999999999" << 404;
        QTest::newRow("negative index") << "ticket_id={id}&index=-1" << 400;
        QTest::newRow("index with a sign") << "ticket_id={id}&index=%2B0" << 400;
        QTest::newRow("index not a number") << "ticket_id={id}&index=abc" << 400;
        QTest::newRow("index in hex") << "ticket_id={id}&index=0x1" << 400;
        QTest::newRow("index with blanks") << "ticket_id={id}&index=%200" << 400;
        QTest::newRow("index a fraction") << "ticket_id={id}&index=0.0" << 400;
        QTest::newRow("empty index") << "ticket_id={id}&index=" << 400;
        QTest::newRow("no index") << "ticket_id={id}" << 400;
        QTest::newRow("no ticket") << "index=0" << 400;
        QTest::newRow("nothing") << "" << 400;
        QTest::newRow("empty ticket") << "ticket_id=&index=0" << 404;
        QTest::newRow("unknown ticket") << "ticket_id=TK0000000000&index=0" << 404;
        QTest::newRow("huge ticket id") << "ticket_id=" + QString(5000, u'9') + "&index=0" << 404;
        QTest::newRow("numeric ticket id") << "ticket_id=-1&index=0" << 404;
        QTest::newRow("quote in ticket id") << "ticket_id=%27%20OR%20%271%27%3D%271&index=0" << 404;
        QTest::newRow("NUL in ticket id") << "ticket_id={id}%00&index=0" << 404;
        QTest::newRow("invalid UTF-8 ticket id") << "ticket_id=%FF%FE&index=0" << 404;
    }

    void pictureParameters()
    {
        QFETCH(QString, query);
        QFETCH(int, status);
        const std::string id = gw->post("/tickets", ticket("a", "b", pngOfSize(3000)).dump(), member).json["ticket_id"];
        gw->storage().tickets().addTicketMessage(QString::fromStdString(id), QStringLiteral("admin"),
                                                 QStringLiteral("无图"));
        query.replace(QStringLiteral("{id}"), QString::fromStdString(id));
        const Reply r = gw->get("/tickets/picture?" + query.toStdString(), member);
        QCOMPARE(r.status, status);
        if (status == 200)
            QCOMPARE(QByteArray::fromStdString(r.json["image_data"]), pngOfSize(3000).toBase64());
        else
            QVERIFY2(r.isJsonError(), r.body.c_str());
        // The gateway is still there.
        QCOMPARE(gw->get("/tickets/mine", member).status, 200);
    }
};

QTEST_GUILESS_MAIN(GatewayTicketTest)
#include "gateway_ticket_test.moc"

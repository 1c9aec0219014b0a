// The administrators' ticket desk: the paged board without picture bytes,
// one ticket with its pictures, answering and deleting for both sides.
#include "gateway_fixture.h"

#include <QBuffer>
#include <QImage>
#include <QTest>

using namespace kestrel::gw;
using kestrel::gw::test::GatewayFixture;
using kestrel::gw::test::Reply;

namespace {

// Returns an empty string when the sign-in is not answered with 200 or the answer has no
// access_token. init() checks for that, so a failed sign-in stops there and not later as a
// puzzling refusal.
std::string adminSignIn(GatewayFixture& gw)
{
    const Reply r = gw.post("/admin/login", Json{{"username", "demo_admin"}, {"password", "admin12345"}});
    return r.status == 200 ? r.json.value("access_token", std::string()) : std::string();
}

// Builds a real PNG in memory, so the picture can be decoded on the other side. The buffer writes
// straight into the byte array that is returned.
QByteArray png(int w, int h, QRgb colour)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out;
}

// Standard alphabet with padding. Tests compare this text directly with the image_data that comes
// back, so both sides have to use the same form.
std::string base64(const QByteArray& bytes)
{
    return bytes.toBase64().toStdString();
}

// Reads the first column of the first row. A query that yields no row gives -1, which cannot be
// mistaken for a real count of 0.
qint64 count(GatewayFixture& gw, const QString& sql)
{
    QSqlQuery q = gw.storage().database().exec(sql);
    return q.next() ? q.value(0).toLongLong() : -1;
}

}  // namespace

// Qt Test runs init() and cleanup() around each test function and each data row, so every case has
// its own fixture and its own pair of tokens. Tests act over HTTP through the fixture and reach
// into its storage to arrange or count rows.
class GatewayTicketDeskTest : public QObject {
    Q_OBJECT

    std::unique_ptr<GatewayFixture> gw;
    // Access tokens from init(), passed with each request to choose the side that is speaking: the
    // administrator or the user demo_member.
    std::string admin;
    std::string member;

    // The lookup result is dereferenced unchecked, so the name must belong to an existing account.
    QString userId(const char* name) { return gw->storage().users().userByName(QString::fromLatin1(name))->id; }

    // A ticket made at a fixed time, so the board's order is known.
    QString ticketAt(const char* user, const QString& createdAt, const QString& subject, bool answered,
                     const QString& picture = {})
    {
        // Goes through the store and not the HTTP route, so a ticket can be made for any account
        // without signing in as it.
        TicketStore& tickets = gw->storage().tickets();
        const QString id = tickets.createTicket(userId(user), subject, QStringLiteral("详情"), picture);
        if (answered)
            tickets.setTicketState(id, QStringLiteral("已处理"));
        // createTicket() is given no time, so the wanted one is written over the row afterwards.
        gw->storage().database().exec(QStringLiteral("UPDATE tickets SET created_at = ? WHERE id = ?"),
                                      {createdAt, id});
        return id;
    }

private slots:
    void init()
    {
        gw = std::make_unique<GatewayFixture>();
        QString error;
        QVERIFY2(gw->start(&error), qPrintable(error));
        admin = adminSignIn(*gw);
        member = gw->signIn("demo_member", "member123");
        // A failed check in init() makes Qt Test skip the test function, so no test runs with an
        // empty token.
        QVERIFY(!admin.empty() && !member.empty());
    }

    void cleanup() { gw.reset(); }

    // Open tickets first, then newest first; pages follow the cursor without
    // gaps or repeats; no page carries picture bytes.
    void boardPagesByCursorWithoutPictures()
    {
        // The demo tickets would mix with the ones made below; without them the board can be
        // compared with an exact list.
        gw->storage().database().exec(QStringLiteral("DELETE FROM tickets"));
        // Only demo_owner is given a phone here, so the checks at the end can tell a recorded
        // phone from the fallback to the account name.
        gw->storage().database().exec(QStringLiteral("UPDATE users SET phone = '13800000000' WHERE username_key = 'demo_owner'"));
        const QString picture = QString::fromLatin1(png(64, 48, qRgb(10, 120, 200)).toBase64());
        QStringList expected;  // board order
        // Same second for two open tickets: the id breaks the tie, newest-looking last.
        const QString openA = ticketAt("demo_member", QStringLiteral("2026-12-10T08:00:00Z"), QStringLiteral("a"), false, picture);
        const QString openB = ticketAt("demo_owner", QStringLiteral("2026-12-10T08:00:00Z"), QStringLiteral("b"), false);
        const QString openNewest = ticketAt("demo_forever", QStringLiteral("2026-12-12T08:00:00Z"), QStringLiteral("c"), false);
        const QString doneNewest = ticketAt("demo_member", QStringLiteral("2026-12-17T08:00:00Z"), QStringLiteral("d"), true, picture);
        const QString doneOld = ticketAt("demo_owner", QStringLiteral("2026-12-01T08:00:00Z"), QStringLiteral("e"), true);
        // Open and dated later than all the others, this ticket would head the board if deletion
        // did not hide it, and open_count would be 4 instead of 3.
        const QString deleted = ticketAt("demo_member", QStringLiteral("2026-12-18T08:00:00Z"), QStringLiteral("f"), false, picture);
        QVERIFY(gw->storage().tickets().deleteTicket(userId("demo_member"), deleted));
        // State outranks time: the open ticket of 12-12 stands before the answered one of 12-17.
        // Between the two open tickets of the same second, the greater id comes first, hence max
        // before min.
        expected << openNewest << std::max(openA, openB) << std::min(openA, openB) << doneNewest << doneOld;

        // The sizes put page breaks in awkward places. Limit 2 gives pages of 2, 2 and 1, and its
        // first break falls between the two tickets of the same second, so a cursor that knew only
        // the time would lose or repeat one. Limit 3 breaks exactly between open and answered
        // tickets.
        for (int limit : {1, 2, 3, 5, 1000}) {
            QStringList seen;
            std::string before;
            // Five tickets at limit 1 need five pages. The cap of ten ends the loop if the cursor
            // never runs out, and the surplus ids then fail the comparison with the expected list.
            for (int pages = 0; pages < 10; ++pages) {
                std::string path = "/admin/tickets?limit=" + std::to_string(limit);
                // The cursor is pasted in exactly as received, so the gateway has to issue it in a
                // form that needs no escaping in a query.
                if (!before.empty())
                    path += "&before=" + before;
                const Reply r = gw->get(path, admin);
                QCOMPARE(r.status, 200);
                QVERIFY(r.body.find("image_data") == std::string::npos);
                // Counts the whole board and not the page: it stays 3 even when a page holds a
                // single ticket.
                QCOMPARE(r.json["open_count"], Json(3));
                QVERIFY(int(r.json["tickets"].size()) <= limit);
                for (const Json& t : r.json["tickets"])
                    seen << QString::fromStdString(t["id"].get<std::string>());
                // A null cursor marks the last page.
                if (r.json["next_before"].is_null())
                    break;
                before = r.json["next_before"].get<std::string>();
            }
            QCOMPARE(seen, expected);
        }

        // Phone on record, else the account name; pictures flagged, not sent.
        const Reply all = gw->get("/admin/tickets", admin);
        for (const Json& t : all.json["tickets"]) {
            const QString id = QString::fromStdString(t["id"].get<std::string>());
            if (id == openB)
                QCOMPARE(t["phone"], Json("13800000000"));
            if (id == openA) {
                QCOMPARE(t["phone"], Json("demo_member"));
                QCOMPARE(t["messages"][0]["has_image"], Json(true));
                QCOMPARE(t["state"], Json("待处理"));
            }
            if (id == openNewest)
                QCOMPARE(t["messages"][0]["has_image"], Json(false));
        }
        // With no limit given, all five tickets fit on one page, so there is nothing to continue
        // from.
        QVERIFY(all.json["next_before"].is_null());
    }

    // Each row is a query string to append to the board's path and the status it must get. The
    // limits on both sides of the edge show the accepted range: 1000 passes, while 0 and 1001 are
    // refused.
    void boardParameters_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("status");
        QTest::newRow("default") << QString() << 200;
        QTest::newRow("largest page") << QStringLiteral("?limit=1000") << 200;
        QTest::newRow("limit 0") << QStringLiteral("?limit=0") << 400;
        QTest::newRow("limit 1001") << QStringLiteral("?limit=1001") << 400;
        QTest::newRow("negative") << QStringLiteral("?limit=-5") << 400;
        QTest::newRow("not a number") << QStringLiteral("?limit=ten") << 400;
        QTest::newRow("trailing letters") << QStringLiteral("?limit=5x") << 400;
        // Twenty digits exceed even a 64-bit integer, so the number must be refused and not
        // wrapped or cut down to a valid one.
        QTest::newRow("huge number") << QStringLiteral("?limit=99999999999999999999") << 400;
        // %25 is an escaped percent sign, so the gateway sees "%%%", which is outside the Base64
        // alphabet.
        QTest::newRow("cursor not Base64") << QStringLiteral("?before=%25%25%25") << 400;
        // Valid Base64, but it holds two parts where the cursor in the next row has three.
        QTest::newRow("cursor of another shape") << QStringLiteral("?before=") + QString::fromLatin1(QByteArray("x|y").toBase64()) << 400;
        // A well-formed cursor of three parts whose middle one contains SQL quotes. The 200 shows
        // that the quotes are taken as plain data and do not break the query. URL-safe Base64
        // without padding keeps '+', '/' and '=' out of the address.
        QTest::newRow("cursor with a quote")
            << QStringLiteral("?before=") +
                   QString::fromLatin1(QByteArray("0|2026' OR '1'='1|TK1").toBase64(QByteArray::Base64UrlEncoding |
                                                                                   QByteArray::OmitTrailingEquals))
            << 200;
        QTest::newRow("unknown ticket") << QStringLiteral("?ticket_id=TK0000000000") << 404;
        // A ticket_id that is present but empty still asks for one ticket, so the answer is 404
        // and not the whole board.
        QTest::newRow("empty ticket id") << QStringLiteral("?ticket_id=") << 404;
        QTest::newRow("long ticket id") << QStringLiteral("?ticket_id=") + QString(300, u'T') << 404;
    }
    void boardParameters()
    {
        QFETCH(QString, query);
        QFETCH(int, status);
        const Reply r = gw->get("/admin/tickets" + query.toStdString(), admin);
        QCOMPARE(r.status, status);
        if (status != 200)
            QVERIFY(r.isJsonError());
    }

    // The 20-second tick: an unchanged board answers 304; any change a new ETag.
    void boardAnswersNotModifiedUntilItChanges()
    {
        const Reply first = gw->get("/admin/tickets", admin);
        const std::string etag = first.header("ETag");
        QVERIFY(!etag.empty());
        // "no-cache" lets the browser keep the answer but makes it ask again each time, which is
        // what brings the ETag back. "private" keeps the board out of shared caches.
        QCOMPARE(first.header("Cache-Control"), std::string("private, no-cache"));
        const Reply same = gw->get("/admin/tickets", admin, {{"If-None-Match", etag}});
        QCOMPARE(same.status, 304);
        QVERIFY(same.body.empty());

        // The change comes from the user's side, so the ETag must follow the tickets themselves
        // and not just what administrators do.
        const Reply submitted =
            gw->post("/tickets", Json{{"subject", "新问题"}, {"detail", "无法下载"}}, member);
        QCOMPARE(submitted.status, 201);
        const Reply changed = gw->get("/admin/tickets", admin, {{"If-None-Match", etag}});
        QCOMPARE(changed.status, 200);
        QVERIFY(changed.header("ETag") != etag);
    }

    // The demo's open ticket carries a screenshot: the board flags it, the
    // one-ticket answer carries it as it was sent.
    void oneTicketCarriesItsPictures()
    {
        // Relies on the demo data that the fixture starts with, so the tickets are not cleared
        // here as they are in the paging test.
        const Reply board = gw->get("/admin/tickets", admin);
        std::string demoTicket;
        for (const Json& t : board.json["tickets"]) {
            if (t["phone"] == "demo_member" && t["state"] == "待处理" && t["messages"][0]["has_image"] == true)
                demoTicket = t["id"];
        }
        QVERIFY(!demoTicket.empty());
        const Reply one = gw->get("/admin/tickets?ticket_id=" + demoTicket, admin);
        QCOMPARE(one.status, 200);
        const Json& message = one.json["ticket"]["messages"][0];
        // Decoding the picture proves more than a non-empty field would: the bytes must still form
        // an image.
        const QByteArray bytes = QByteArray::fromBase64(QByteArray::fromStdString(message["image_data"].get<std::string>()));
        QVERIFY(!QImage::fromData(bytes).isNull());
        QCOMPARE(one.json["ticket"]["phone"], Json("demo_member"));
        // The user's own picture route answers the same bytes.
        const Reply own = gw->get("/tickets/picture?ticket_id=" + demoTicket + "&index=0", member);
        QCOMPARE(own.json["image_data"], message["image_data"]);
    }

    // An answer reaches the user as "已处理" with its picture, in one step.
    void replyReachesTheUser()
    {
        const std::string id =
            gw->post("/tickets", Json{{"subject", "解压失败"}, {"detail", "提示密码错误"}}, member).json["ticket_id"];
        const QByteArray picture = png(80, 60, qRgb(200, 40, 40));
        // The audit table may already hold rows, so the total is compared by its growth. One
        // answer with text, picture and state change must add one row, not one for each part.
        const qint64 audits = count(*gw, QStringLiteral("SELECT COUNT(*) FROM admin_audit"));
        const Reply r = gw->post("/admin/tickets/reply",
                                 Json{{"ticket_id", id}, {"body", "  请使用默认解压密码。 "}, {"image_data", base64(picture)}},
                                 admin);
        QCOMPARE(r.status, 200);
        QCOMPARE(count(*gw, QStringLiteral("SELECT COUNT(*) FROM admin_audit WHERE action = 'ticket.reply'")), qint64(1));
        QCOMPARE(count(*gw, QStringLiteral("SELECT COUNT(*) FROM admin_audit")), audits + 1);

        const Reply mine = gw->get("/tickets/mine", member);
        // Stays null if the list lacks the ticket, and the state comparison below then fails.
        Json ticket;
        for (const Json& t : mine.json["tickets"]) {
            if (t["id"] == id)
                ticket = t;
        }
        QCOMPARE(ticket["state"], Json("已处理"));
        // Message 0 is the user's own text and message 1 the answer. The same positions serve as
        // the index of the picture route.
        QCOMPARE(ticket["messages"].size(), size_t(2));
        QCOMPARE(ticket["messages"][1]["author_type"], Json("admin"));
        // Sent with two spaces before and one after; the stored text is trimmed.
        QCOMPARE(ticket["messages"][1]["body"], Json("请使用默认解压密码。"));
        QCOMPARE(ticket["messages"][1]["has_image"], Json(true));
        QVERIFY(mine.body.find("image_data") == std::string::npos);
        const Reply shot = gw->get("/tickets/picture?ticket_id=" + id + "&index=1", member);
        QCOMPARE(shot.json["image_data"], Json(base64(picture)));

        // A picture alone is an answer too.
        QCOMPARE(gw->post("/admin/tickets/reply", Json{{"ticket_id", id}, {"body", ""}, {"image_data", base64(picture)}},
                          admin)
                     .status,
                 200);
        // Here the body is missing altogether, while the request above sends it empty; both count
        // as a picture alone. Both also go to a ticket already answered, so further answers are
        // allowed.
        QCOMPARE(gw->post("/admin/tickets/reply", Json{{"ticket_id", id}, {"image_data", base64(picture)}}, admin).status,
                 200);
    }

    // Qt Test calls this before init(), when there is no gateway yet. Rows can therefore hold only
    // fixed text, and the test function makes the tickets.
    void replyRefused_data()
    {
        QTest::addColumn<QString>("change");  // merged into a good reply to a live ticket
        QTest::addColumn<int>("status");
        // Starts as a real PNG and is padded with 4 MiB of zeros, so the decoded size lies just
        // over the limit and size is the reason for refusal: 413 and not 400.
        const QString big = QString::fromLatin1(
            (png(64, 48, qRgb(1, 2, 3)) + QByteArray(4 * 1024 * 1024, '\0')).toBase64());
        QTest::newRow("blank body, no picture") << R"({"body":"   "})" << 400;
        QTest::newRow("empty picture, no body") << R"({"body":"","image_data":""})" << 400;
        // Counted in characters: each of the 5,001 takes three bytes in UTF-8.
        QTest::newRow("body of 5,001") << (R"({"body":")" + QString(5001, QChar(0x7B54)) + R"("})") << 400;
        QTest::newRow("body as number") << R"({"body":5})" << 400;
        QTest::newRow("picture not decodable") << R"({"image_data":"aGVsbG8gd29ybGQ="})" << 400;
        QTest::newRow("picture not Base64") << R"({"image_data":"@@@@"})" << 400;
        QTest::newRow("picture over 4 MiB") << (R"({"image_data":")" + big + R"("})") << 413;
        QTest::newRow("picture as object") << R"({"image_data":{}})" << 400;
        QTest::newRow("ticket id as number") << R"({"ticket_id":12})" << 400;
        QTest::newRow("unknown ticket") << R"({"ticket_id":"TK0000000000"})" << 404;
        // A placeholder, because the id of a deleted ticket is not known until the test has made
        // one.
        QTest::newRow("deleted ticket") << R"({"ticket_id":"<deleted>"})" << 404;
    }
    void replyRefused()
    {
        QFETCH(QString, change);
        QFETCH(int, status);
        const std::string live =
            gw->post("/tickets", Json{{"subject", "s"}, {"detail", "d"}}, member).json["ticket_id"];
        const std::string gone =
            gw->post("/tickets", Json{{"subject", "s2"}, {"detail", "d2"}}, member).json["ticket_id"];
        QCOMPARE(gw->post("/tickets/delete", Json{{"ticket_id", gone}}, member).status, 200);

        // This body would be accepted as it stands. The row's keys replace its own and the rest
        // remain, so {"image_data":"@@@@"} keeps the good text and the bad picture alone must sink
        // the request.
        Json body = {{"ticket_id", live}, {"body", "好的"}};
        body.update(Json::parse(change.toStdString()));
        if (body["ticket_id"] == "<deleted>")
            body["ticket_id"] = gone;
        // Taken after both tickets are set up, so their rows are already counted. Messages, audit
        // rows and answered tickets are the three things an answer changes, and a refused one must
        // leave them all as they were.
        const QString before = QStringLiteral("%1 %2 %3")
                                   .arg(count(*gw, QStringLiteral("SELECT COUNT(*) FROM ticket_messages")))
                                   .arg(count(*gw, QStringLiteral("SELECT COUNT(*) FROM admin_audit")))
                                   .arg(count(*gw, QStringLiteral("SELECT COUNT(*) FROM tickets WHERE state = '已处理'")));
        const Reply r = gw->post("/admin/tickets/reply", body, admin);
        QCOMPARE(r.status, status);
        QVERIFY(r.isJsonError());
        const QString after = QStringLiteral("%1 %2 %3")
                                  .arg(count(*gw, QStringLiteral("SELECT COUNT(*) FROM ticket_messages")))
                                  .arg(count(*gw, QStringLiteral("SELECT COUNT(*) FROM admin_audit")))
                                  .arg(count(*gw, QStringLiteral("SELECT COUNT(*) FROM tickets WHERE state = '已处理'")));
        QCOMPARE(after, before);
    }

    // Deleted by an administrator: gone from the board and from the user's list.
    void deleteHidesFromBoth()
    {
        const QByteArray picture = png(32, 32, qRgb(0, 200, 0));
        const std::string id = gw->post("/tickets",
                                        Json{{"subject", "删我"}, {"detail", "d"}, {"image_data", base64(picture)}},
                                        member)
                                   .json["ticket_id"];
        // A second ticket of the same user, which must survive: it shows that the deletion hides
        // one ticket and not the whole list.
        const std::string other =
            gw->post("/tickets", Json{{"subject", "留着"}, {"detail", "d"}}, member).json["ticket_id"];
        const Reply r = gw->post("/admin/tickets/delete", Json{{"ticket_id", id}}, admin);
        QCOMPARE(r.status, 200);
        QCOMPARE(r.json, Json({{"ok", true}}));

        QVERIFY(gw->get("/admin/tickets", admin).body.find(id) == std::string::npos);
        const Reply mine = gw->get("/tickets/mine", member);
        QVERIFY(mine.body.find(id) == std::string::npos);
        QVERIFY(mine.body.find(other) != std::string::npos);
        // The picture has its own route, so it needs its own check: its owner must no longer get
        // it either.
        QCOMPARE(gw->get("/tickets/picture?ticket_id=" + id + "&index=0", member).status, 404);
        QCOMPARE(gw->get("/admin/tickets?ticket_id=" + id, admin).status, 404);
        // Deleting again is not a silent success: a deleted ticket is answered like one that never
        // existed.
        QCOMPARE(gw->post("/admin/tickets/delete", Json{{"ticket_id", id}}, admin).status, 404);
        QCOMPARE(gw->post("/admin/tickets/delete", Json{{"ticket_id", "TK0000000000"}}, admin).status, 404);
        QCOMPARE(gw->post("/admin/tickets/delete", Json{{"ticket_id", 7}}, admin).status, 400);
        // Sent as raw text, since a Json value could not hold a body that is cut off.
        QCOMPARE(gw->post("/admin/tickets/delete", std::string("{"), admin).status, 400);
        // One deletion and four refusals leave a single audit row, so refused attempts are not
        // recorded under this action.
        QCOMPARE(count(*gw, QStringLiteral("SELECT COUNT(*) FROM admin_audit WHERE action = 'ticket.delete'")), qint64(1));
    }
};

// Runs without a GUI application, so no display is needed; QImage can draw and encode without one.
QTEST_GUILESS_MAIN(GatewayTicketDeskTest)
#include "gateway_ticket_desk_test.moc"

// The administrator's ticket desk without widgets: the polled list, the
// reply with its picture limit, the deletion, and what goes at sign-out.
#include "admin/admin_session.h"
#include "admin/console/console_desk.h"
#include "model/errors.h"
#include "ticket_fixture.h"
#include "tickets/admin_tickets.h"

#include <QtTest>
#include <atomic>

using namespace kestrel;
using namespace kestrel::test;

namespace {

// T-1 waits for an answer and has a picture that is announced but not included; T-2 is answered
// and has neither phone nor messages. The tests below rely on these differences and on open_count
// being 1.
const char* kList = R"({"tickets":[
  {"id":"T-1","subject":"无法下载","detail":"一直失败","state":"待处理","phone":"13800000000","created_at":"2024-05-01T10:00:00.000Z",
   "messages":[{"author_type":"user","body":"看图","has_image":true,"created_at":"2024-05-01T10:00:00.000Z"}]},
  {"id":"T-2","subject":"发票","detail":"","state":"已处理","messages":[]}],
 "open_count":1,"next_before":null})";

// Signs an administrator in and registers the list, but asks for nothing: a test starts with an
// unread desk and can count requests from zero.
struct Desk : TicketFixture {
    Desk() : TicketFixture(false)
    {
        s().admin.setToken(QStringLiteral("adm-1"));
        server.json("GET", "/admin/tickets", 200, kList);
    }
    AdminTickets& desk() const { return adminTickets(s()); }
    // The body of the latest request to path, or a null value when there was none. Each matching
    // body is parsed on the way, so path must be one whose requests all carry JSON.
    Json lastBody(const std::string& path) const
    {
        Json body;
        for (const RecordedRequest& r : server.requests())
            if (r.path == path)
                body = Json::parse(r.body);
        return body;
    }
    // Runs the task to its end and gives the error's text, or an empty string when it succeeded,
    // so a test can compare both outcomes in one line.
    QString failure(QCoro::Task<void> task)
    {
        try {
            run(std::move(task));
        } catch (const std::exception& error) {
            return errorText(error);
        }
        return {};
    }
};

}  // namespace

class AdminTicketsTest : public QObject {
    Q_OBJECT
private slots:
    void loadsTheList();
    void unchangedListIsNotAppliedAgain();
    void failedLoadKeepsTheList();
    void refusedBeforeAsking_data();
    void refusedBeforeAsking();
    void oneTicketWithItsPictures();

    void reply_data();
    void reply();
    void pictureLimit_data();
    void pictureLimit();
    void deleteReloads();

    void signOutEmptiesTheDesk();
    void answerForAnEndedSessionIsDropped();
    void deskDestroyedMidRequest();
};

// Before the first read the count has no value, which is not the same as zero. Afterwards the
// server's open_count is used when it is given.
void AdminTicketsTest::loadsTheList()
{
    Desk f;
    QVERIFY(!f.desk().loaded());
    QVERIFY(!f.desk().openCount());
    run(f.desk().loadAdminTickets());
    QVERIFY(f.desk().loaded());
    QCOMPARE(f.desk().openCount(), std::optional<int>(1));
    QCOMPARE(f.desk().tickets().size(), size_t(2));
    QCOMPARE(f.desk().tickets()[0].phone, QStringLiteral("13800000000"));
    QVERIFY(f.desk().tickets()[0].messages[0].pictureToFetch());
    QVERIFY(f.desk().tickets()[1].phone.isEmpty());
    const auto r = f.server.requests().back();
    QCOMPARE(r.target, "/admin/tickets");
    QCOMPARE(r.header("authorization"), "Bearer adm-1");

    // Without open_count the waiting tickets are counted.
    f.server.json("GET", "/admin/tickets", 200, R"({"tickets":[{"id":"a","state":"待处理"},{"id":"b","state":"已处理"},
        {"id":"c","state":"新"}]})");
    run(f.desk().reloadAfterChange());
    QCOMPARE(f.desk().openCount(), std::optional<int>(2));
}

// The second read sends the first answer's ETag back as If-None-Match. A 304 then means success
// with nothing new: no changed signal, and the two tickets stay although the answer has no body.
void AdminTicketsTest::unchangedListIsNotAppliedAgain()
{
    Desk f;
    FakeReply tagged(200, kList);
    tagged.headers = {{"ETag", "\"v1\""}};
    f.server.on("GET", "/admin/tickets", tagged);
    run(f.desk().loadAdminTickets());
    int changes = 0;
    // Connected after the first load, whose own change must not be counted.
    QObject::connect(&f.desk(), &AdminTickets::changed, [&] { ++changes; });
    f.server.on("GET", "/admin/tickets", FakeReply(304, ""));
    run(f.desk().loadAdminTickets());
    QCOMPARE(f.server.requests().back().header("if-none-match"), "\"v1\"");
    QCOMPARE(changes, 0);
    QCOMPARE(f.desk().tickets().size(), size_t(2));
}

// Each bad answer must end in an error and leave the previous list whole: a 500, a body that is
// not JSON, tickets as an object instead of an array, and extreme nesting in the list or in one
// subject.
void AdminTicketsTest::failedLoadKeepsTheList()
{
    Desk f;
    run(f.desk().loadAdminTickets());
    // A copy, so the comparisons below are not made between the desk's list and itself.
    const auto shown = f.desk().tickets();
    // Hostile answers too: nested a hundred thousand deep.
    const std::string deep = R"({"tickets":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
    const std::string deepSubject =
        R"({"tickets":[{"id":"x","subject":)" + std::string(100000, '[') + std::string(100000, ']') + "}]}";
    for (const auto& [status, body] :
         {std::pair{500, std::string("boom")}, std::pair{200, std::string("{not json")},
          std::pair{200, std::string(R"({"tickets":{"a":1}})")}, std::pair{200, deep}, std::pair{200, deepSubject}}) {
        f.server.json("GET", "/admin/tickets", status, body);
        const QString failure = f.failure(f.desk().reloadAfterChange());
        // The first 40 characters are enough to tell which case failed without printing 200,000
        // brackets.
        QVERIFY2(!failure.isEmpty(), body.substr(0, 40).c_str());
        QCOMPARE(f.desk().tickets(), shown);
        QVERIFY(f.desk().loaded());
    }
    f.server.json("GET", "/admin/tickets", 502, "gateway down");
    try {
        run(f.desk().reloadAfterChange());
    } catch (const std::exception& error) {
        QCOMPARE(adminTicketsLoadFailedText(error),
                 QStringLiteral("读取用户工单失败：HttpException: 工单服务返回 HTTP 502：gateway down"));
    }
}

// Each row breaks one condition only, so the error expected can come from nothing else.
void AdminTicketsTest::refusedBeforeAsking_data()
{
    QTest::addColumn<bool>("cloud");
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<QString>("error");
    QTest::newRow("local mode") << false << true << QStringLiteral("Bad state: 卡密管理仅在云端模式可用。");
    QTest::newRow("no administrator") << true << false << QStringLiteral("Bad state: 请先登录管理员账号。");
}

// Loading, replying and deleting must share the same checks and fail before anything is sent,
// which the empty request record shows.
void AdminTicketsTest::refusedBeforeAsking()
{
    QFETCH(bool, cloud);
    QFETCH(bool, signedIn);
    QFETCH(QString, error);
    Desk f;
    // Written when the services already exist, so the mode must not be fixed at their creation.
    // The address is still the test server's, so a request that got through would be recorded.
    if (!cloud)
        f.env.writeConfig(0, Json{{"api_mode", "local"}, {"gateway_url", f.server.baseUrl().toStdString()}});
    if (!signedIn)
        f.s().admin.setToken(std::nullopt);
    // A small picture, so the reply cannot be refused for its size instead.
    const QString picture = f.picture(QStringLiteral("p.png"), 100);
    QCOMPARE(f.failure(f.desk().loadAdminTickets()), error);
    QCOMPARE(f.failure(f.desk().replyAdminTicket("T-1", "好", picture)), error);
    QCOMPARE(f.failure(f.desk().deleteAdminTicket("T-1")), error);
    QVERIFY(f.server.requests().empty());
    QVERIFY(!f.desk().loaded());
}

// The id has a blank and an ampersand to check the escaping: "T 1&x" becomes T%201%26x. Left as it
// is, the ampersand would end the parameter and start another.
void AdminTicketsTest::oneTicketWithItsPictures()
{
    Desk f;
    const QByteArray png = pngOfSize(200).toBase64();
    f.server.json(
        "GET", "/admin/tickets", 200,
        Json{{"ticket",
              {{"id", "T 1&x"},
               {"messages",
                Json::array({{{"author_type", "admin"}, {"has_image", true}, {"image_data", png.toStdString()}}})}}}}
            .dump());
    const RemoteTicket ticket = run(f.desk().ticket(QStringLiteral("T 1&x")));
    QCOMPARE(f.server.requests().back().target, "/admin/tickets?ticket_id=T%201%26x");
    QCOMPARE(ticket.messages.size(), size_t(1));
    QVERIFY(ticket.messages[0].fromAdmin);
    // The picture stays in base64 here, as the server sent it; it is not decoded on reading the
    // ticket.
    QCOMPARE(ticket.messages[0].imageData.toLatin1(), png);
    f.server.json("GET", "/admin/tickets", 200, R"({"tickets":[]})");
    // failure() takes a task without a result, so this coroutine awaits the ticket and drops it.
    // The lambda is kept in a variable because its captures live in the lambda object, which must
    // outlast the running coroutine. The answer lacks "ticket", which must be an error although
    // the status is 200.
    auto fetch = [&]() -> QCoro::Task<void> { co_await f.desk().ticket(QStringLiteral("x")); };
    QVERIFY(!f.failure(fetch()).isEmpty());
}

void AdminTicketsTest::reply_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("withPicture");
    QTest::newRow("text only") << "已处理，请重试" << false;
    QTest::newRow("picture without text") << "" << true;
    QTest::newRow("both") << "见图" << true;
}

// Compares the whole posted body, so a key too many fails as well: image_data is there only with a
// picture, and body is there even when the text is empty.
void AdminTicketsTest::reply()
{
    QFETCH(QString, text);
    QFETCH(bool, withPicture);
    Desk f;
    f.server.json("POST", "/admin/tickets/reply", 200, R"({"ok":true})");
    run(f.desk().loadAdminTickets());
    const QByteArray bytes = pngOfSize(300);
    const QString path = writeBytes(f.env.root() + "/r.png", bytes);
    std::optional<QString> picture;
    if (withPicture)
        picture = path;
    run(f.desk().replyAdminTicket(QStringLiteral("T-1"), text, picture));
    Json expected = {{"ticket_id", "T-1"}, {"body", text.toStdString()}};
    if (withPicture)
        expected["image_data"] = bytes.toBase64().toStdString();
    QCOMPARE(f.lastBody("/admin/tickets/reply").dump(), expected.dump());
    // The list is asked for again after the reply.
    QCOMPARE(f.server.paths().back(), "GET /admin/tickets");
    // One read from the explicit load above and one that the reply made itself.
    QCOMPARE(f.server.count("GET", "/admin/tickets"), 2);
}

// The limit includes its end: 4194304 bytes pass and 4194305 do not. It applies to the file's own
// bytes, since the accepted file already grows to 5592408 characters in base64.
void AdminTicketsTest::pictureLimit_data()
{
    QTest::addColumn<qsizetype>("size");
    QTest::addColumn<bool>("sent");
    QTest::newRow("exactly 4 MiB") << qsizetype(4 * 1024 * 1024) << true;
    QTest::newRow("4 MiB + 1") << qsizetype(4 * 1024 * 1024 + 1) << false;
}

// No list is loaded first, so a reply does not depend on one. The refused size must stop before
// the request, so the server counts none.
void AdminTicketsTest::pictureLimit()
{
    QFETCH(qsizetype, size);
    QFETCH(bool, sent);
    Desk f;
    f.server.json("POST", "/admin/tickets/reply", 200, R"({"ok":true})");
    const QString failure =
        f.failure(f.desk().replyAdminTicket(QStringLiteral("T-1"), QStringLiteral("x"), f.picture("big.png", size)));
    QCOMPARE(f.server.count("POST", "/admin/tickets/reply"), sent ? 1 : 0);
    QCOMPARE(failure, sent ? QString() : QStringLiteral("Bad state: 图片不能超过 4 MB。"));
}

void AdminTicketsTest::deleteReloads()
{
    Desk f;
    f.server.json("POST", "/admin/tickets/delete", 200, R"({"ok":true})");
    run(f.desk().deleteAdminTicket(QStringLiteral("T-2")));
    QCOMPARE(f.lastBody("/admin/tickets/delete").dump(), R"({"ticket_id":"T-2"})");
    // Nothing in this test loaded the list, so it can only have come from the reload after the
    // deletion.
    QVERIFY(f.desk().loaded());

    f.server.json("POST", "/admin/tickets/delete", 404, "no such ticket");
    // Taken after the first deletion's reload. A refused deletion passes its error on and must not
    // read the list again, so the count stays the same.
    const int loads = f.server.count("GET", "/admin/tickets");
    QCOMPARE(f.failure(f.desk().deleteAdminTicket(QStringLiteral("T-9"))),
             QStringLiteral("HttpException: 工单服务返回 HTTP 404：no such ticket"));
    QCOMPARE(f.server.count("GET", "/admin/tickets"), loads);
}

// Ending the session empties the desk at once, with no event loop in between: the list, the loaded
// mark and the count, which goes back to having no value.
void AdminTicketsTest::signOutEmptiesTheDesk()
{
    Desk f;
    FakeReply tagged(200, kList);
    tagged.headers = {{"ETag", "\"v1\""}};
    f.server.on("GET", "/admin/tickets", tagged);
    run(f.desk().loadAdminTickets());
    QVERIFY(f.desk().loaded());
    f.s().admin.setToken(std::nullopt);
    QVERIFY(!f.desk().loaded());
    QVERIFY(f.desk().tickets().empty());
    QVERIFY(!f.desk().openCount());
    // The next administrator's first load carries no validator of the last one's list.
    f.s().admin.setToken(QStringLiteral("adm-2"));
    run(f.desk().loadAdminTickets());
    // With the old tag the server could answer 304, and the emptied desk would have no list to
    // keep.
    QVERIFY(!f.server.requests().back().hasHeader("if-none-match"));
    QCOMPARE(f.server.requests().back().header("authorization"), "Bearer adm-2");
}

// The token changes straight from one administrator to another while the answer is out. The load
// must still end without an error, but its tickets belong to the earlier session and must not be
// shown to the new one.
void AdminTicketsTest::answerForAnEndedSessionIsDropped()
{
    Desk f;
    FakeReply slow(200, kList);
    slow.delayMs = 200;
    f.server.on("GET", "/admin/tickets", slow);
    auto load = f.desk().loadAdminTickets();
    // The task has already started by itself; this waits until its request has reached the server
    // under the first token.
    QTRY_COMPARE(f.server.count("GET", "/admin/tickets"), 1);
    f.s().admin.setToken(QStringLiteral("adm-2"));
    run(std::move(load));
    QVERIFY(!f.desk().loaded());
    QVERIFY(f.desk().tickets().empty());
}

// Both tasks outlive the desk they were started on. They must finish quietly, without using the
// deleted object and without reporting an error.
void AdminTicketsTest::deskDestroyedMidRequest()
{
    Desk f;
    FakeReply slow(200, kList);
    slow.delayMs = 200;
    f.server.on("GET", "/admin/tickets", slow);
    FakeReply slowOk(200, R"({"ok":true})");
    slowOk.delayMs = 200;
    f.server.on("POST", "/admin/tickets/reply", slowOk);
    // A desk of its own on the same session, made with new so that it can be deleted while the
    // fixture and its services stay.
    auto* desk = new AdminTickets(f.s().admin);
    auto load = desk->loadAdminTickets();
    auto reply = desk->replyAdminTicket(QStringLiteral("T-1"), QStringLiteral("好"), std::nullopt);
    QTRY_COMPARE(f.server.count("POST", "/admin/tickets/reply"), 1);
    delete desk;
    QVERIFY(f.failure(std::move(load)).isEmpty());
    QVERIFY(f.failure(std::move(reply)).isEmpty());
    // Nothing was asked for on behalf of a desk that is gone.
    QCOMPARE(f.server.count("GET", "/admin/tickets"), 1);
}

QTEST_MAIN(AdminTicketsTest)
#include "admin_tickets_test.moc"

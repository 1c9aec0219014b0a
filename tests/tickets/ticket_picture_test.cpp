// The polled ticket list and the pictures of a conversation: a 304 keeps the
// list, the validator belongs to one user, pictures are fetched when a
// conversation opens and go when it closes, older lists that carry the
// bytes still show them, and dialogs and users that go mid-request.
#include "help_fixture.h"
#include "ticket_fixture.h"
#include "tickets/ticket_conversation.h"

#include <mutex>

using namespace kestrel;
using namespace kestrel::test;

namespace {

// /tickets/mine as a gateway serves it: the list of the token's user with
// its ETag, 304 when If-None-Match names it. ETags are the list's content
// only, so two users with the same list share one, as they may.
struct ServedLists {
    std::mutex mutex;
    std::map<std::string, std::pair<std::string, std::string>> byToken;  // token → (etag, body)
    int delayMs = 0;

    void set(const std::string& token, const std::string& etag, const Json& tickets)
    {
        std::lock_guard lock(mutex);
        byToken[token] = {etag, ticketsJson(tickets)};
    }
    FakeReply answer(const RecordedRequest& r)
    {
        std::lock_guard lock(mutex);
        const auto& [etag, body] = byToken[r.header("authorization").substr(7)];
        FakeReply reply = r.header("if-none-match") == etag ? FakeReply{304, ""} : FakeReply{200, body};
        reply.headers = {{"ETag", etag}};
        reply.delayMs = delayMs;
        return reply;
    }
};

Json listed(const char* id, const Json& messages = Json::array())
{
    return {{"id", id}, {"subject", "s"}, {"detail", "d"}, {"state", "待处理"}, {"messages", messages}};
}

const QByteArray kFetched = pngOfSize(900, Qt::darkRed);
const QByteArray kInline = pngOfSize(700, Qt::darkGreen);

// TK5: a picture to fetch, a message without one, and a picture an older
// list carried inline.
RemoteTicket conversationTicket()
{
    return RemoteTicket::fromJson(
        listed("TK5", Json::array({{{"author_type", "user"}, {"body", "看图"}, {"has_image", true}},
                                   {{"author_type", "admin"}, {"body", "收到"}, {"has_image", false}},
                                   {{"author_type", "admin"}, {"image_data", kInline.toBase64().toStdString()}}})));
}

// The If-None-Match of each /tickets/mine request, "-" when none.
QStringList validatorsSent(const FakeHttpServer& server)
{
    QStringList sent;
    for (const RecordedRequest& r : server.requests())
        if (r.path == "/tickets/mine")
            sent << (r.hasHeader("if-none-match") ? QString::fromStdString(r.header("if-none-match")) : "-");
    return sent;
}

std::vector<RecordedRequest> pictureRequests(const FakeHttpServer& server)
{
    std::vector<RecordedRequest> out;
    for (const RecordedRequest& r : server.requests())
        if (r.path == "/tickets/picture")
            out.push_back(r);
    return out;
}

struct PictureFixture : TicketFixture {
    QWidget window;

    PictureFixture()
    {
        window.resize(900, 700);
        window.show();
        servePicture(FakeReply{200, Json{{"image_data", kFetched.toBase64().toStdString()}}.dump()});
    }
    void servePicture(FakeReply reply) { server.on("GET", "/tickets/picture", std::move(reply)); }
    TicketDialog* open(const RemoteTicket& ticket = conversationTicket())
    {
        auto* dialog = new TicketDialog(ticket, &s().tickets, &window);
        dialog->show();
        return dialog;
    }
};

}  // namespace

class TicketPictureTest : public QObject {
    Q_OBJECT
private slots:
    // The list is fetched whole once; after that a 304 leaves it as it is
    // and announces nothing, and a changed list comes whole again.
    void notModifiedKeepsTheList()
    {
        TicketFixture f;
        ServedLists served;
        served.set("tok-1", "\"v1\"", Json::array({listed("TK1")}));
        f.server.on("GET", "/tickets/mine", [&](const RecordedRequest& r) { return served.answer(r); });
        Tickets& tickets = f.s().tickets;
        QSignalSpy changed(&tickets, &Tickets::changed);

        run(tickets.loadTickets());
        QCOMPARE(tickets.remoteTickets().size(), size_t(1));
        QCOMPARE(changed.count(), 1);
        run(tickets.loadTickets());
        QCOMPARE(validatorsSent(f.server), QStringList({"-", "\"v1\""}));
        QCOMPARE(tickets.remoteTickets().size(), size_t(1));
        QCOMPARE(tickets.remoteTickets()[0].id, QStringLiteral("TK1"));
        QCOMPARE(changed.count(), 1);

        served.set("tok-1", "\"v2\"", Json::array({listed("TK2"), listed("TK1")}));
        run(tickets.loadTickets());
        QCOMPARE(tickets.remoteTickets().size(), size_t(2));
        QCOMPARE(changed.count(), 2);
        run(tickets.loadTickets());
        QCOMPARE(validatorsSent(f.server), QStringList({"-", "\"v1\"", "\"v1\"", "\"v2\""}));

        // A list put in place locally is not the one the validator stands for.
        tickets.replace({});
        run(tickets.loadTickets());
        QCOMPARE(validatorsSent(f.server).last(), QStringLiteral("-"));
        QCOMPARE(tickets.remoteTickets().size(), size_t(2));
    }

    // A validator names one user's list: after sign-out or a change of user,
    // or a list that lands for a session that ended, the next user's first
    // load is unconditional, so a 304 can never leave them with nothing.
    void userChangeForgetsTheValidator()
    {
        TicketFixture f;
        ServedLists served;
        served.set("tok-1", "\"same\"", Json::array({listed("TK1")}));
        served.set("tok-2", "\"same\"", Json::array({listed("TK1")}));  // equal lists, equal tags
        served.set("tok-3", "\"c\"", Json::array({listed("TK3")}));
        f.server.on("GET", "/tickets/mine", [&](const RecordedRequest& r) { return served.answer(r); });
        Tickets& tickets = f.s().tickets;
        Session& session = f.s().session;

        run(tickets.loadTickets());
        QCOMPARE(tickets.remoteTickets().size(), size_t(1));
        session.logout();
        QVERIFY(tickets.remoteTickets().empty());
        session.begin(QStringLiteral("demo_owner"), QStringLiteral("tok-2"), std::nullopt, {});
        run(tickets.loadTickets());
        QCOMPARE(validatorsSent(f.server), QStringList({"-", "-"}));
        QCOMPARE(tickets.remoteTickets().size(), size_t(1));

        // A load of this user still out when the next one signs in.
        served.delayMs = 300;
        auto late = tickets.loadTickets();
        QTRY_COMPARE(validatorsSent(f.server).size(), 3);
        session.begin(QStringLiteral("demo_third"), QStringLiteral("tok-3"), std::nullopt, {});
        run(std::move(late));
        QVERIFY(tickets.remoteTickets().empty());
        served.delayMs = 0;
        run(tickets.loadTickets());
        QCOMPARE(validatorsSent(f.server), QStringList({"-", "-", "\"same\"", "-"}));
        QCOMPARE(tickets.remoteTickets().at(0).id, QStringLiteral("TK3"));
    }

    // Opening a conversation fetches the pictures the list left out, as the
    // signed-in user; the one an older list carried inline shows without a
    // request; nothing of them stays once the dialog has gone.
    void picturesComeWithTheConversation()
    {
        PictureFixture f;
        TicketDialog* dialog = f.open();
        const QList<MessageBubble*> bubbles = dialog->bubbles();
        QCOMPARE(bubbles.size(), 3);
        QVERIFY(bubbles[0]->picture());
        QVERIFY(!bubbles[1]->picture());
        QTRY_COMPARE(bubbles[0]->picture()->state(), TicketPictureView::State::Shown);
        QTRY_COMPARE(bubbles[2]->picture()->state(), TicketPictureView::State::Shown);
        const QImage shown = bubbles[0]->picture()->pixmap().toImage();
        QCOMPARE(shown.pixelColor(2, 2), QColor(Qt::darkRed));
        QCOMPARE(bubbles[2]->picture()->pixmap().toImage().pixelColor(2, 2), QColor(Qt::darkGreen));

        const std::vector<RecordedRequest> asked = pictureRequests(f.server);
        QCOMPARE(asked.size(), size_t(1));
        QCOMPARE(asked[0].target, std::string("/tickets/picture?ticket_id=TK5&index=0"));
        QCOMPARE(asked[0].header("authorization"), std::string("Bearer tok-1"));
        QPointer<TicketConversation> held(dialog->conversation());
        QCOMPARE(held->picture(0), kFetched.toBase64());

        delete dialog;
        QVERIFY(!held);
        // Opened again, it is fetched again: nothing was kept.
        dialog = f.open();
        QTRY_COMPARE(dialog->bubbles()[0]->picture()->state(), TicketPictureView::State::Shown);
        QCOMPARE(pictureRequests(f.server).size(), size_t(2));
        delete dialog;
    }

    // The ticket id is sent as a query value, whatever it holds.
    void ticketIdIsEncoded()
    {
        PictureFixture f;
        RemoteTicket ticket = conversationTicket();
        ticket.id = QStringLiteral("TK 5&index=9#图");
        TicketDialog* dialog = f.open(ticket);
        QTRY_COMPARE(pictureRequests(f.server).size(), size_t(1));
        QCOMPARE(pictureRequests(f.server)[0].target,
                 std::string("/tickets/picture?ticket_id=TK%205%26index%3D9%23%E5%9B%BE&index=0"));
        QTRY_COMPARE(dialog->bubbles()[0]->picture()->state(), TicketPictureView::State::Shown);
        delete dialog;
    }

    void fetchFailures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        QTest::addColumn<TicketPictureView::State>("state");
        const auto failed = TicketPictureView::State::Failed;
        QTest::newRow("not found") << 404 << R"({"error":"图片不存在。"})" << failed;
        QTest::newRow("server error") << 500 << "down" << failed;
        QTest::newRow("not JSON") << 200 << "<html>" << failed;
        QTest::newRow("no image_data") << 200 << R"({"picture":"aGk="})" << failed;
        QTest::newRow("image_data not a text") << 200 << R"({"image_data":12})" << failed;
        QTest::newRow("empty image_data") << 200 << R"({"image_data":""})" << failed;
        QTest::newRow("Base64 of no picture")
            << 200 << R"({"image_data":"bm90IGEgcGljdHVyZQ=="})" << TicketPictureView::State::Unreadable;
    }
    void fetchFailures()
    {
        QFETCH(int, status);
        QFETCH(QString, body);
        QFETCH(TicketPictureView::State, state);
        PictureFixture f;
        f.servePicture(FakeReply{status, body.toStdString()});
        TicketDialog* dialog = f.open();
        TicketPictureView* view = dialog->bubbles()[0]->picture();
        QCOMPARE(view->text(), QStringLiteral("图片加载中…"));
        QTRY_COMPARE(view->state(), state);
        QCOMPARE(view->text(), state == TicketPictureView::State::Failed ? QStringLiteral("图片加载失败")
                                                                         : QStringLiteral("图片无法读取"));
        // The inline one is not held up by it.
        QTRY_COMPARE(dialog->bubbles()[2]->picture()->state(), TicketPictureView::State::Shown);
        delete dialog;
    }

    // The dialog goes while its picture is on the way: closed the way the
    // frame closes it, and destroyed outright; the answers land on nothing.
    void dialogGoesMidRequest()
    {
        PictureFixture f;
        FakeReply slow{200, Json{{"image_data", kFetched.toBase64().toStdString()}}.dump()};
        slow.delayMs = 300;
        f.servePicture(slow);

        for (int round = 0; round < 3; ++round) {
            TicketDialog* dialog = f.open();
            QTRY_COMPARE(pictureRequests(f.server).size(), size_t(round + 1));
            delete dialog;
        }
        TicketDialog* closed = f.open();
        QPointer<TicketDialog> guard(closed);
        QTRY_COMPARE(pictureRequests(f.server).size(), size_t(4));
        closed->reject();
        closed->deleteLater();
        QTRY_VERIFY(!guard);
        QTest::qWait(600);  // every answer has landed

        TicketDialog* kept = f.open();
        QTRY_COMPARE(kept->bubbles()[0]->picture()->state(), TicketPictureView::State::Shown);
        delete kept;
    }

    // Another user signs in (or the session ends) while a conversation is
    // open and its picture is out: the conversation ends, drops what it
    // held, and the late answer is not shown.
    void userChangeEndsTheConversation()
    {
        PictureFixture f;
        FakeReply slow{200, Json{{"image_data", kFetched.toBase64().toStdString()}}.dump()};
        slow.delayMs = 300;
        f.servePicture(slow);
        // Two pictures to fetch: the second would be asked for after the first.
        RemoteTicket ticket = conversationTicket();
        ticket.messages[1].hasImage = true;
        TicketDialog* dialog = f.open(ticket);
        QPointer<TicketDialog> guard(dialog);
        QPointer<TicketConversation> conversation(dialog->conversation());
        QSignalSpy finished(dialog, &QDialog::finished);
        QTRY_COMPARE(pictureRequests(f.server).size(), size_t(1));

        f.s().session.begin(QStringLiteral("demo_owner"), QStringLiteral("tok-2"), std::nullopt, {});
        QCOMPARE(finished.count(), 1);
        QVERIFY(!dialog->isVisible());
        QVERIFY(conversation->ended());
        QVERIFY(conversation->picture(0).isEmpty());
        QTest::qWait(600);
        QVERIFY(guard);
        QCOMPARE(dialog->bubbles()[0]->picture()->state(), TicketPictureView::State::Loading);
        QCOMPARE(pictureRequests(f.server).size(), size_t(1));
        delete dialog;
    }

    // Through the page: a row opens the conversation, the frame closes it and
    // lets it go with its pictures; opening it again asks again.
    void openedFromTheHelpPage()
    {
        PictureFixture f;
        f.server.json("GET", "/tickets/mine", 200,
                      ticketsJson(Json::array({listed(
                          "TK5", Json::array({{{"author_type", "user"}, {"body", "看图"}, {"has_image", true}}}))})));
        auto frame = std::make_unique<HelpFrame>(*f.context);
        HelpPage* page = frame->show();
        QVERIFY(page);
        QTRY_COMPARE(page->rows().size(), 1);
        // The list itself carries no picture.
        QCOMPARE(pictureRequests(f.server).size(), size_t(0));
        for (int time = 1; time <= 2; ++time) {
            click(page->rows()[0]);
            TicketDialog* dialog = nullptr;
            QTRY_VERIFY((dialog = frame->openDialog<TicketDialog>("ticketDialog")));
            QVERIFY(dialog->bubbles().value(0) && dialog->bubbles()[0]->picture());
            QTRY_COMPARE(dialog->bubbles()[0]->picture()->state(), TicketPictureView::State::Shown);
            QCOMPARE(pictureRequests(f.server).size(), size_t(time));
            QPointer<TicketConversation> held(dialog->conversation());
            closeAndWait(dialog);
            QVERIFY(!held);
        }
        frame.reset();
        QTest::qWait(300);
    }
};

QTEST_MAIN(TicketPictureTest)
#include "ticket_picture_test.moc"

// Submitting and deleting tickets through the service and the help centre's
// actions: the picture limit before anything is sent, the accepted status,
// the answer's number, local mode, and the reload that follows.
#include "tickets/help_actions.h"
#include "tickets/ticket_picture.h"
#include "ticket_fixture.h"

using namespace kestrel;
using namespace kestrel::test;

// Each test function builds its own fixture, so scripted replies, recorded requests, the session
// and the ticket lists do not carry over from one case to the next.
class TicketSubmitTest : public QObject {
    Q_OBJECT
private slots:
    void pictureLimit_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("accepted");
        // The limit is inclusive and counted in binary units: 4 × 1024 × 1024 = 4194304 bytes
        // pass, and 4194305 are refused.
        QTest::newRow("exactly 4 MiB") << qint64(4194304) << true;
        QTest::newRow("one byte more") << qint64(4194305) << false;
        QTest::newRow("small") << qint64(900) << true;
    }
    // Sends a file of the given size through the form action. The 201 is scripted for the refused
    // size too, so the empty request log there shows that the check comes before the network and
    // not that the server turned it down.
    void pictureLimit()
    {
        QFETCH(qint64, size);
        QFETCH(bool, accepted);
        TicketFixture f;
        f.server.json("POST", "/tickets", 201, R"({"ticket_id":"TK1"})");
        const QString path = f.picture("shot.png", size);
        const HelpOutcome out = run(submitHelpTicket(f.s().tickets, "下载失败", "第三个分卷校验失败", path));
        if (!accepted) {
            QCOMPARE(out.message, QStringLiteral("提交失败：Bad state: 图片不能超过 4 MB。"));
            QVERIFY(!out.done);
            QVERIFY(f.server.requests().empty());  // nothing was sent
            return;
        }
        QCOMPARE(out.message, QStringLiteral("工单已提交，编号：TK1"));
        const std::vector<Json> sent = f.submissions();
        QCOMPARE(sent.size(), size_t(1));
        // Standard alphabet, padded: it decodes back to the very file.
        const QByteArray image = QByteArray::fromStdString(sent[0]["image_data"].get<std::string>());
        // The picture is built again from the same size and colour instead of being read back from
        // disk, which works because the padding and the fill are fixed.
        QCOMPARE(QByteArray::fromBase64(image), pngOfSize(size));
        // Decoding alone would also accept text without its padding, so the encoded form is
        // compared as well. The 4194304-byte row matters here: it leaves a remainder of 1 when
        // divided by 3, so its text must end in two padding signs, while 900 bytes need none.
        QCOMPARE(image, pngOfSize(size).toBase64());
    }

    // The form's rule, the accepted status and the number in the answer.
    void outcomes_data()
    {
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("posts");
        const QString blank = QStringLiteral("请填写问题标题和问题描述。");
        // Both blank rows script a 201 and still expect 0 posts: white space counts as empty, tabs
        // and line breaks included, and the form stops before the request.
        QTest::newRow("blank subject") << " \t "
                                       << "d" << 201 << "{}" << blank << 0;
        QTest::newRow("blank detail") << "s"
                                      << "\n  " << 201 << "{}" << blank << 0;
        QTest::newRow("number in the answer") << "s"
                                              << "d" << 201 << R"({"ticket_id":"TK42"})"
                                              << "工单已提交，编号：TK42" << 1;
        // The number may come as a JSON number as well as a string; 42 is shown just as the text
        // would be.
        QTest::newRow("numeric number") << "s"
                                        << "d" << 201 << R"({"ticket_id":42})"
                                        << "工单已提交，编号：42" << 1;
        // With no number to show, a fixed word takes its place in the message and the submission
        // still counts as done.
        QTest::newRow("no ticket_id") << "s"
                                      << "d" << 201 << R"({"ok":true})"
                                      << "工单已提交，编号：已提交" << 1;
        // Created all the same: telling the user it failed would make them send it again.
        QTest::newRow("201 with an unreadable body") << "s"
                                                     << "d" << 201 << "<html>"
                                                     << "工单已提交，编号：已提交" << 1;
        // Only 201 means created. Any other status, even a 2xx one, becomes a failure whose
        // message carries the raw body of the answer.
        QTest::newRow("200 is not 201") << "s"
                                        << "d" << 200 << R"({"ticket_id":"TK1"})"
                                        << R"(提交失败：HttpException: 提交工单失败：{"ticket_id":"TK1"})" << 1;
        QTest::newRow("413 from the gateway")
            << "s"
            << "d" << 413 << R"({"error":"图片不能超过 4 MB。"})"
            << R"(提交失败：HttpException: 提交工单失败：{"error":"图片不能超过 4 MB。"})" << 1;
    }
    // Runs one row without a picture and compares the text shown, the done flag, the number of
    // posts and whether the list was loaded again.
    void outcomes()
    {
        QFETCH(QString, subject);
        QFETCH(QString, detail);
        QFETCH(int, status);
        QFETCH(QString, body);
        QFETCH(QString, message);
        QFETCH(int, posts);
        TicketFixture f;
        f.server.json("POST", "/tickets", status, body.toStdString());
        const HelpOutcome out = run(submitHelpTicket(f.s().tickets, subject, detail, std::nullopt));
        QCOMPARE(out.message, message);
        // The flag is derived from the expected text: the success rows are the ones whose message
        // starts with this prefix, so a new row needs no column for it.
        QCOMPARE(out.done, message.startsWith(QStringLiteral("工单已提交")));
        QCOMPARE(f.server.count("POST", "/tickets"), posts);
        // Reloaded after a success only.
        QCOMPARE(f.server.count("GET", "/tickets/mine"), out.done ? 1 : 0);
    }

    void requestIsTheUsersAndTrimmed()
    {
        TicketFixture f;
        f.server.json("POST", "/tickets", 201, R"({"ticket_id":"TK7"})");
        const Json listed = Json::array({{{"id", "TK7"}, {"subject", "s"}, {"detail", "d"}, {"state", "待处理"}}});
        // Replaces the fixture's empty list, so that finding TK7 afterwards proves the reload was
        // made and its answer taken over.
        f.server.json("GET", "/tickets/mine", 200, ticketsJson(listed));
        QSignalSpy changed(&f.s().tickets, &Tickets::changed);
        QCOMPARE(run(submitHelpTicket(f.s().tickets, "  s  ", "\n d \n", std::nullopt)).message,
                 QStringLiteral("工单已提交，编号：TK7"));
        // The post is the first request on the wire, since the reload follows only once it has
        // succeeded.
        const RecordedRequest post = f.server.requests().front();
        QCOMPARE(post.path, std::string("/tickets"));
        QCOMPARE(post.header("authorization"), std::string("Bearer tok-1"));
        // Searched for and not compared whole, so that a parameter after the media type does not
        // matter.
        QVERIFY(post.header("content-type").find("application/json") != std::string::npos);
        // No picture: no image_data at all.
        QCOMPARE(Json::parse(post.body), (Json{{"subject", "s"}, {"detail", "d"}}));
        QCOMPARE(f.s().tickets.remoteTickets().size(), size_t(1));
        QCOMPARE(f.s().tickets.remoteTickets()[0].state, QStringLiteral("待处理"));
        QVERIFY(!changed.isEmpty());
    }

    // The ticket exists once the 201 is in, so a reload answered with 500 must not turn the
    // outcome into a failure.
    void reloadFailureKeepsTheSuccess()
    {
        TicketFixture f;
        f.server.json("POST", "/tickets", 201, R"({"ticket_id":"TK8"})");
        f.server.json("GET", "/tickets/mine", 500, "down");
        QCOMPARE(run(submitHelpTicket(f.s().tickets, "s", "d", std::nullopt)).message,
                 QStringLiteral("工单已提交，编号：TK8"));
    }

    // A load that started before the ticket existed does not stand for the reload.
    void reloadAfterARunningLoad()
    {
        TicketFixture f;
        std::atomic<int> listings{0};
        f.server.on("GET", "/tickets/mine", [&](const RecordedRequest&) {
            const int n = ++listings;
            // The first listing is empty and held back for 300 ms; later ones carry TK9 at once. A
            // submit that settled for the load already running would end with the empty list.
            FakeReply reply{200,
                            ticketsJson(n == 1 ? Json::array() : Json::array({{{"id", "TK9"}, {"state", "待处理"}}}))};
            reply.delayMs = n == 1 ? 300 : 0;
            return reply;
        });
        f.server.json("POST", "/tickets", 201, R"({"ticket_id":"TK9"})");
        QString number;
        // The coroutine takes what it needs as arguments: its frame keeps parameters, while
        // captures would stay behind in the closure object.
        run([](Tickets& tickets, QString& out) -> QCoro::Task<void> {
            auto early = tickets.loadTickets();  // answered with the list before the ticket
            out = co_await tickets.submitTicketRemote("s", "d");
            // Awaited before the checks, so the slow empty answer has had its chance to overwrite
            // the newer list.
            co_await std::move(early);
        }(f.s().tickets, number));
        QCOMPARE(number, QStringLiteral("TK9"));
        QCOMPARE(f.s().tickets.remoteTickets().size(), size_t(1));
        QCOMPARE(f.s().tickets.remoteTickets()[0].id, QStringLiteral("TK9"));
    }

    void signedOutAndUnreadablePicture()
    {
        TicketFixture signedOut(false);
        QCOMPARE(run(submitHelpTicket(signedOut.s().tickets, "s", "d", std::nullopt)).message,
                 QStringLiteral("提交失败：Bad state: 请先登录后提交工单。"));
        QVERIFY(signedOut.server.requests().empty());

        TicketFixture f;
        const HelpOutcome out = run(submitHelpTicket(f.s().tickets, "s", "d", f.env.root() + "/missing.png"));
        // The prefix is 5 characters long, so a longer message means that a reason follows it. The
        // wording of that reason is left open.
        QVERIFY2(out.message.startsWith(QStringLiteral("提交失败：")) && out.message.size() > 5,
                 qPrintable(out.message));
        QVERIFY(f.server.requests().empty());
    }

    void localModeRecordsLocally()
    {
        TicketFixture f;
        // Written after the context was built, so the mode has to take effect without a new
        // context.
        f.env.writeConfig(0, Json{{"api_mode", "local"}});
        const RemoteTicket shown{"TK1", "s", "d", "待处理", {}, {}};
        f.s().tickets.replace({shown});
        // Holds the clock still, because the local number is made from it. For 1714558830123 the
        // remainder by 36 is 3, the last digit; the quotient 47626634170 leaves 10, which is the A
        // before it.
        f.s().clock.set([] { return QDateTime::fromMSecsSinceEpoch(1714558830123, QTimeZone::utc()); });
        const QString path = f.picture("shot.png", 2000);
        const HelpOutcome out = run(submitHelpTicket(f.s().tickets, "s", "d", path));
        // Milliseconds since 1970 in upper-case base 36.
        QCOMPARE(out.message, QStringLiteral("工单已提交，编号：DX-LVNO24A3"));
        QCOMPARE(f.s().tickets.localTickets().size(), size_t(1));
        QCOMPARE(f.s().tickets.localTickets()[0]->state, QStringLiteral("待处理"));
        // Local tickets are kept in a list of their own: the remote one is neither added to nor
        // reloaded.
        QCOMPARE(f.s().tickets.remoteTickets(), std::vector<RemoteTicket>{shown});
        QVERIFY(f.server.requests().empty());
        // The limit holds in local mode too.
        const QString large = f.picture("large.png", kMaxTicketPictureBytes + 1);
        QCOMPARE(run(submitHelpTicket(f.s().tickets, "s", "d", large)).message,
                 QStringLiteral("提交失败：Bad state: 图片不能超过 4 MB。"));
        // Still the one ticket from before: the refused picture left no entry behind.
        QCOMPARE(f.s().tickets.localTickets().size(), size_t(1));
        // Newest first.
        QVERIFY(run(submitHelpTicket(f.s().tickets, "s2", "d2", std::nullopt)).done);
        // The clock has not moved since the first ticket, so two submitted at the same millisecond
        // must still be kept as two.
        QCOMPARE(f.s().tickets.localTickets().size(), size_t(2));
    }

    void deleting()
    {
        TicketFixture f;
        f.s().tickets.replace({RemoteTicket{"TK1", "s", "d", "待处理", {}, {}}});
        f.server.json("POST", "/tickets/delete", 200, ticketsJson(Json::array()));
        // An empty optional means success; a failure comes back as the text to show.
        QCOMPARE(run(deleteHelpTicket(f.s().tickets, "TK1")), std::optional<QString>());
        // The list was put in place locally, so the delete is the first request the server sees.
        const RecordedRequest del = f.server.requests().front();
        QCOMPARE(del.path, std::string("/tickets/delete"));
        QCOMPARE(del.header("authorization"), std::string("Bearer tok-1"));
        QCOMPARE(Json::parse(del.body), (Json{{"ticket_id", "TK1"}}));
        QCOMPARE(f.server.count("GET", "/tickets/mine"), 1);
        QVERIFY(f.s().tickets.remoteTickets().empty());

        f.server.json("POST", "/tickets/delete", 404, R"({"error":"工单不存在。"})");
        QCOMPARE(run(deleteHelpTicket(f.s().tickets, "TK2")),
                 std::optional<QString>(
                     QStringLiteral("删除失败：HttpException: 工单服务返回 HTTP 404：{\"error\":\"工单不存在。\"}")));
        TicketFixture signedOut(false);
        // Without a session the reason is the same sentence that submitting gives; only the prefix
        // tells the two actions apart.
        QCOMPARE(run(deleteHelpTicket(signedOut.s().tickets, "TK1")),
                 std::optional<QString>(QStringLiteral("删除失败：Bad state: 请先登录后提交工单。")));
    }

    void refreshFailureKeepsTheList()
    {
        TicketFixture f;
        const RemoteTicket shown{"TK1", "s", "d", "待处理", {}, {}};
        f.s().tickets.replace({shown});
        f.server.json("GET", "/tickets/mine", 503, "busy");
        QCOMPARE(run(refreshHelpTickets(f.s().tickets)),
                 std::optional<QString>(QStringLiteral("刷新失败：HttpException: 工单服务返回 HTTP 503：busy")));
        // A refresh that fails reports its error and leaves the tickets shown before it as they
        // were.
        QCOMPARE(f.s().tickets.remoteTickets(), std::vector<RemoteTicket>{shown});
    }

    // The read runs on a pool thread: a waiter that gave up before it ended
    // leaves nothing behind that a later read trips over.
    void pictureReadOutlivesItsWaiter()
    {
        TicketFixture f;
        const QString path = f.picture("shot.png", kMaxTicketPictureBytes);
        {
            // The task starts on the call and is dropped at the end of this block without being
            // awaited, while the read may still be running.
            auto task = readTicketPicture(path);
            Q_UNUSED(task);
        }
        // Gives the abandoned read time to end before the next one starts.
        QTest::qWait(300);
        // Base64 turns each 3 bytes, or what is left of them, into 4 characters; adding 2 before
        // the division rounds up. For 4194304 bytes that is 1398102 groups, or 5592408 characters.
        QCOMPARE(run(readTicketPicture(path)).size(), qsizetype((kMaxTicketPictureBytes + 2) / 3 * 4));
    }
};

QTEST_MAIN(TicketSubmitTest)
#include "ticket_submit_test.moc"

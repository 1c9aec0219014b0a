// The help centre against the scripted gateway: what it shows, choosing and
// removing the picture, submitting, the ticket rows, the conversation dialog,
// deleting, and pages and dialogs that go while a request is out.
#include "help_fixture.h"
#include "ticket_fixture.h"
#include "model/errors.h"
#include "tickets/pages/delete_ticket_dialog.h"

using namespace kestrel;
using namespace kestrel::test;

namespace {

// Builds one message as the gateway lists it. With an empty image the key is left out altogether,
// which is how a bubble without a picture view comes about.
Json message(const char* author, const std::string& body, const std::string& image, const char* at)
{
    Json m = {{"author_type", author}, {"body", body}, {"created_at", at}};
    if (!image.empty())
        m["image_data"] = image;
    return m;
}

// Base64 text, the form in which image_data travels.
const std::string kPicture = pngOfSize(600).toBase64().toStdString();

// Three cases in a fixed order that the tests index by row: TK2 waits and has a picture, TK1 is
// answered and its second message has image data that is no picture, and TK0 has no messages key
// at all. Reordering them breaks the row numbers used below.
Json twoTickets()
{
    return Json::array(
        {{{"id", "TK2"},
          {"subject", "无法登录"},
          {"detail", "提示密码错误"},
          {"state", "待处理"},
          {"messages", Json::array({message("user", "提示密码错误", kPicture, "2024-05-01T10:20:30.123Z")})}},
         {{"id", "TK1"},
          {"subject", "解压失败"},
          {"detail", "第二个分卷"},
          {"state", "已处理"},
          {"messages",
           Json::array({message("user", "第二个分卷", "", "2024-04-30T08:00:00Z"),
                        message("admin", "已重新上传", "bm90IGEgcGljdHVyZQ==", "2024-04-30T09:00:00.5Z")})}},
         {{"id", "TK0"}, {"subject", "无消息"}, {"detail", "x"}, {"state", "待处理"}}});
}

// Adds a running frame to the services and scripted server of TicketFixture. Tests that need exact
// request counts use TicketFixture alone, because the frame sends requests of its own.
struct Fixture : TicketFixture {
    explicit Fixture(bool signedIn = true) : TicketFixture(signedIn) {}

    // Initialised after the base class, so the context it refers to already exists.
    std::unique_ptr<HelpFrame> frame = std::make_unique<HelpFrame>(*context);

    // The frame's background loads must have landed before the services go.
    ~Fixture()
    {
        // The frame goes first, then its requests are waited for. The base class, with its server
        // and services, is destroyed only after this body ends.
        frame.reset();
        settle();
    }

    // Waits until the start-up loads have stopped sending (on a busy
    // machine one step of their chain can take a while).
    void settle()
    {
        // No real count equals this value, so the first pass never counts as quiet. With a steady
        // count of 4, quiet goes 0, 1, 2, 3 and the loop ends after four waits, 800 ms. If
        // requests keep coming it gives up after 60 waits, 12 seconds.
        size_t seen = size_t(-1);
        int quiet = 0;
        for (int i = 0; i < 60 && quiet < 3; ++i) {
            quiet = seen == server.requests().size() ? quiet + 1 : 0;
            seen = server.requests().size();
            QTest::qWait(200);
        }
    }
};

// What the sign-in dialog does: the session, then the user's records and tickets.
// Gives the text of the failure, or an empty text.
QString signInAndLoad(Services s, const QString& name)
{
    try {
        // The services and the name are passed as parameters, which a coroutine copies into its
        // own frame; captures would stay in the lambda object. A failed login throws, so neither
        // list is then asked for.
        run([](Services s, QString name) -> QCoro::Task<void> {
            co_await s.session.login(name, QStringLiteral("secret1"), false);
            co_await s.accountHistory.loadAccountHistory();
            co_await s.tickets.loadTickets();
        }(s, name));
    } catch (const std::exception& e) {
        return errorText(e);
    }
    return {};
}

}  // namespace

// Each test builds its own fixture, so scripted replies, recorded requests and messages do not
// carry over from one test to the next.
class HelpPageTest : public QObject {
    Q_OBJECT
private slots:
    void showsTipsFormAndLoadsOnFirstShow()
    {
        Fixture f;
        // Replaced before the page is first shown. Finding "联系我们" among the labels then proves
        // that the title comes from the text store and not from a fixed string.
        f.s().texts.replace({{QStringLiteral("help.ticket_title"), QStringLiteral("联系我们")}});
        HelpPage* page = f.frame->show();
        QVERIFY(page);
        const QStringList texts = labelTexts(page);
        // All of these are compared as whole label texts, so a changed punctuation mark fails. The
        // failing text is given as the message.
        for (const char* text :
             {"SELF SERVICE / SUPPORT", "自助帮助", "联系我们", "下载失败", "检查网络和磁盘空间后，在下载队列重试。",
              "订单恢复", "登录原手机号后，权益会自动恢复。", "令牌过期", "重新点击下载即可签发短时令牌。",
              "提交后管理员会在后台处理；可附上一张截图，方便快速定位问题。", "问题标题", "问题描述"})
            QVERIFY2(texts.contains(QString::fromUtf8(text)), text);
        QCOMPARE(page->subjectInput()->accessibleName(), QStringLiteral("问题标题"));
        QCOMPARE(page->detailInput()->accessibleName(), QStringLiteral("问题描述"));
        // No picture is chosen yet, so there is nothing to remove.
        QVERIFY(!page->removePictureButton()->isVisible());
        // Nothing listed: no "我的工单".
        QTRY_VERIFY(f.server.count("GET", "/tickets/mine") >= 1);
        QVERIFY(!page->ticketSection()->isVisible());
    }

    void loadsWhenFirstShown()
    {
        // No frame here: its start-up loads would disturb the exact counts of 0 and 1.
        TicketFixture f;
        QWidget view;
        // Declared after view, its parent, so it is destroyed first and view does not try to
        // delete an object on the stack.
        FrameState state(f.s(), &view);
        auto* page = new HelpPage(state, &view);
        // Gives a load begun by the constructor time to reach the server, so that the count of 0
        // means something.
        QTest::qWait(100);
        QCOMPARE(f.server.count("GET", "/tickets/mine"), 0);
        view.show();
        QTRY_COMPARE(f.server.count("GET", "/tickets/mine"), 1);
        // Hiding and showing gives the page a second show event; the count must stay at 1.
        page->hide();
        page->show();
        QTest::qWait(100);
        QCOMPARE(f.server.count("GET", "/tickets/mine"), 1);
    }

    void rowsShowEachTicket()
    {
        Fixture f;
        // Scripted before the page is shown, so that its first load already gets these tickets.
        f.server.json("GET", "/tickets/mine", 200, ticketsJson(twoTickets()));
        HelpPage* page = f.frame->show();
        QTRY_COMPARE(page->rows().size(), 3);
        QVERIFY(page->ticketSection()->isVisible());
        QVERIFY(labelTexts(page->ticketSection()).contains(QStringLiteral("我的工单")));
        const QList<TicketRow*> rows = page->rows();
        QCOMPARE(elided(rows[0], "heading"), QStringLiteral("无法登录"));
        QCOMPARE(elided(rows[0], "line"), QStringLiteral("TK2 · 提示密码错误"));
        QVERIFY(rows[0]->findChild<QLabel*>("unopenedMail"));
        QVERIFY(labelTexts(rows[0]).contains(QStringLiteral("待处理")));
        QVERIFY(rows[1]->findChild<QLabel*>("openedMail"));
        QVERIFY(labelTexts(rows[1]).contains(QStringLiteral("已处理")));
        QCOMPARE(rows[1]->deleteButton()->accessibleName(), QStringLiteral("删除工单"));
        QCOMPARE(rows[1]->deleteButton()->toolTip(), QStringLiteral("删除工单"));

        // The refresh button reloads; a failure says so and keeps the rows.
        f.settle();
        // Set only after the start-up loads have settled; otherwise one of them could meet the 500
        // meant for the click.
        f.server.json("GET", "/tickets/mine", 500, "down");
        click(page->refreshButton());
        // value(0) gives an empty string while there is no message yet, so the check can be
        // repeated where an index would fail.
        QTRY_COMPARE(f.frame->messages.value(0),
                     QStringLiteral("刷新失败：HttpException: 工单服务返回 HTTP 500：down"));
        // Compares the row pointers: the same widgets must still be there, not new ones with the
        // same contents.
        QCOMPARE(page->rows(), rows);

        // Signed out, the last user's tickets are not shown.
        f.s().session.logout();
        // No new list is loaded here; the sign-out alone has to hide the section.
        QTRY_VERIFY(!page->ticketSection()->isVisible());
    }

    void pictureChoice()
    {
        Fixture f;
        HelpPage* page = f.frame->show();
        const QString first = f.picture("a.png", 500);
        const QString second = f.picture("b.png", 500);
        // One entry for each time the picker opens, used in order: the first click gets a.png, the
        // second nothing, as when the user cancels, and the third b.png.
        f.env.platform().imagePicks = {{first}, {}, {second}};
        click(page->pictureButton());
        QTRY_COMPARE(page->pictureButton()->text(), QStringLiteral("已选择图片"));
        QCOMPARE(page->screenshot(), std::optional<QString>(first));
        QVERIFY(page->removePictureButton()->isVisible());
        QCOMPARE(page->removePictureButton()->accessibleName(), QStringLiteral("移除图片"));
        // Choosing nothing keeps the earlier choice.
        click(page->pictureButton());
        // A cancelled choice changes nothing that could be waited for, so a short pause has to do.
        QTest::qWait(50);
        QCOMPARE(page->screenshot(), std::optional<QString>(first));
        click(page->pictureButton());
        QTRY_COMPARE(page->screenshot(), std::optional<QString>(second));
        click(page->removePictureButton());
        // Removing takes effect within the click, so these checks do not wait.
        QCOMPARE(page->screenshot(), std::nullopt);
        QCOMPARE(page->pictureButton()->text(), QStringLiteral("上传问题截图"));
        QVERIFY(!page->removePictureButton()->isVisible());
    }

    void submitting()
    {
        Fixture f;
        HelpPage* page = f.frame->show();
        // Blanks are not a subject.
        page->subjectInput()->setText(QStringLiteral("   "));
        page->detailInput()->setPlainText(QStringLiteral("第三个分卷校验失败"));
        click(page->submitButton());
        QTRY_COMPARE(f.frame->messages.value(0), QStringLiteral("请填写问题标题和问题描述。"));
        // The page refuses the blank subject by itself, before any request is sent.
        QCOMPARE(f.server.count("POST", "/tickets"), 0);

        // A failure keeps everything for another try.
        const QString path = f.picture("shot.png", 700);
        f.env.platform().imagePicks = {{path}};
        click(page->pictureButton());
        QTRY_VERIFY(page->screenshot());
        page->subjectInput()->setText(QStringLiteral(" 下载失败 "));
        // A ticket number in the body is not enough: with status 200 instead of 201 the submission
        // counts as failed, and the body is shown as the reason.
        f.server.json("POST", "/tickets", 200, R"({"ticket_id":"TK5"})");
        click(page->submitButton());
        QTRY_COMPARE(f.frame->messages.value(1),
                     QStringLiteral("提交失败：HttpException: 提交工单失败：{\"ticket_id\":\"TK5\"}"));
        // The blanks around the subject are still there: trimming applies to what is sent, not to
        // what the user typed.
        QCOMPARE(page->subjectInput()->text(), QStringLiteral(" 下载失败 "));
        QVERIFY(page->screenshot());

        // While it is out the button says so and a second click sends nothing.
        FakeReply slow{201, R"({"ticket_id":"TK6"})"};
        // Keeps the request out long enough for the busy state of the button to be seen.
        slow.delayMs = 300;
        f.server.on("POST", "/tickets", slow);
        click(page->submitButton());
        QTRY_COMPARE(page->submitButton()->text(), QStringLiteral("提交中…"));
        QVERIFY(!page->submitButton()->isEnabled());
        // Called directly because a disabled button ignores clicks; this checks that submit itself
        // refuses a second run.
        page->submit();
        QTRY_COMPARE(f.frame->messages.value(2), QStringLiteral("工单已提交，编号：TK6"));
        // The failed attempt and this one. The blank subject and the repeated submit sent nothing.
        QCOMPARE(f.server.count("POST", "/tickets"), 2);
        QCOMPARE(page->submitButton()->text(), QStringLiteral("提交工单"));
        // Only a success clears the form; after the failure above, the subject and the picture
        // were kept.
        QVERIFY(page->subjectInput()->text().isEmpty());
        QVERIFY(page->detailInput()->toPlainText().isEmpty());
        QCOMPARE(page->screenshot(), std::nullopt);
        const std::vector<Json> sent = f.submissions();
        // " 下载失败 " was typed, and it arrives without the blanks.
        QCOMPARE(sent.back()["subject"], Json("下载失败"));
        // The file must arrive byte for byte. This relies on pngOfSize giving the same bytes each
        // time for the same size.
        QCOMPARE(QByteArray::fromStdString(sent.back()["image_data"]), pngOfSize(700).toBase64());
    }

    void conversationDialog()
    {
        Fixture f;
        f.server.json("GET", "/tickets/mine", 200, ticketsJson(twoTickets()));
        HelpPage* page = f.frame->show();
        QTRY_COMPARE(page->rows().size(), 3);

        click(page->rows()[1]);
        TicketDialog* dialog = nullptr;
        // The assignment runs again on each try, so dialog holds the open dialog once the check
        // passes.
        QTRY_VERIFY((dialog = f.frame->openDialog<TicketDialog>("ticketDialog")));
        QCOMPARE(dialog->windowTitle(), QStringLiteral("解压失败 · 已处理"));
        QCOMPARE(labelText(dialog, "ticketNumber"), QStringLiteral("工单编号：TK1"));
        const QList<MessageBubble*> bubbles = dialog->bubbles();
        QCOMPARE(bubbles.size(), 2);
        QCOMPARE(labelText(bubbles[0], "bubbleHeading"), QStringLiteral("我的提交内容"));
        QCOMPARE(labelText(bubbles[0], "bubbleBody"), QStringLiteral("第二个分卷"));
        // "2024-04-30T08:00:00Z" only has its "T" replaced by a blank, so the zone letter stays.
        // With a fraction, as in "09:00:00.5Z" below, everything from the dot on is cut, the "Z"
        // included.
        QCOMPARE(labelText(bubbles[0], "bubbleTime"), QStringLiteral("2024-04-30 08:00:00Z"));
        QVERIFY(!bubbles[0]->picture());
        QCOMPARE(labelText(bubbles[1], "bubbleHeading"), QStringLiteral("管理员处理结果"));
        QCOMPARE(labelText(bubbles[1], "bubbleTime"), QStringLiteral("2024-04-30 09:00:00"));
        // Base64 that holds no picture.
        QTRY_COMPARE(bubbles[1]->picture()->state(), TicketPictureView::State::Unreadable);
        QCOMPARE(bubbles[1]->picture()->text(), QStringLiteral("图片无法读取"));
        click(buttonNamed(dialog, QStringLiteral("关闭")));
        // The closed dialog has to be gone before the next one opens, or the next search by the
        // same name could find the old one.
        QTRY_VERIFY(!f.frame->openDialog<TicketDialog>("ticketDialog"));

        // The picture decodes and fits; no body, no body line.
        click(page->rows()[0]);
        QTRY_VERIFY((dialog = f.frame->openDialog<TicketDialog>("ticketDialog")));
        MessageBubble* bubble = dialog->bubbles().value(0);
        QVERIFY(bubble);
        QTRY_COMPARE(bubble->picture()->state(), TicketPictureView::State::Shown);
        QVERIFY(!bubble->picture()->pixmap().isNull());
        // A picture wider than the bubble would be cut off or stretch the dialog.
        QVERIFY(bubble->picture()->width() <= bubble->width());
        QCOMPARE(labelText(bubble, "bubbleTime"), QStringLiteral("2024-05-01 10:20:30"));
        closeAndWait(dialog);

        // Without messages only the number shows; the keyboard opens it too.
        page->rows()[2]->setFocus();
        QTest::keyClick(page->rows()[2], Qt::Key_Return);
        QTRY_VERIFY((dialog = f.frame->openDialog<TicketDialog>("ticketDialog")));
        // TK0 has no messages key, which must read as an empty conversation and not as an error.
        QCOMPARE(dialog->bubbles().size(), 0);
        QCOMPARE(labelText(dialog, "ticketNumber"), QStringLiteral("工单编号：TK0"));
        closeAndWait(dialog);
    }

    void deleting()
    {
        Fixture f;
        f.server.json("GET", "/tickets/mine", 200, ticketsJson(twoTickets()));
        HelpPage* page = f.frame->show();
        QTRY_COMPARE(page->rows().size(), 3);
        // This reply carries an empty list on purpose: it differs from what the next GET gives, so
        // the rows show which of the two the page follows.
        f.server.json("POST", "/tickets/delete", 200, ticketsJson(Json::array()));

        click(page->rows()[0]->deleteButton());
        QDialog* confirm = nullptr;
        QTRY_VERIFY((confirm = f.frame->openDialog("confirmTicketDelete")));
        QCOMPARE(labelText(confirm, "dialogTitle"), QStringLiteral("删除工单？"));
        QCOMPARE(labelText(confirm, "dialogText"), QStringLiteral("删除后将无法查看处理记录，且无法恢复。"));
        click(buttonNamed(confirm, QStringLiteral("取消")));
        QTRY_VERIFY(!f.frame->openDialog("confirmTicketDelete"));
        // Cancelling closes the dialog without a request.
        QCOMPARE(f.server.count("POST", "/tickets/delete"), 0);

        // The list the gateway gives after the deletion replaces the rows.
        Json rest = twoTickets();
        // Drops TK2, the ticket of the row about to be deleted, and leaves TK1 and TK0.
        rest.erase(0);
        f.server.json("GET", "/tickets/mine", 200, ticketsJson(rest));
        click(page->rows()[0]->deleteButton());
        QTRY_VERIFY((confirm = f.frame->openDialog("confirmTicketDelete")));
        click(buttonNamed(confirm, QStringLiteral("确认删除")));
        // Two rows match the reloaded list, not the empty one in the deletion's reply.
        QTRY_COMPARE(page->rows().size(), 2);
        // The cancelled attempt sent nothing, so the request found here is the confirmed one, and
        // it must name TK2 and nothing else.
        for (const RecordedRequest& r : f.server.requests())
            if (r.path == "/tickets/delete")
                QCOMPARE(Json::parse(r.body), (Json{{"ticket_id", "TK2"}}));
        QVERIFY(f.frame->messages.isEmpty());

        f.server.json("POST", "/tickets/delete", 404, R"({"error":"工单不存在。"})");
        click(page->rows()[0]->deleteButton());
        QTRY_VERIFY((confirm = f.frame->openDialog("confirmTicketDelete")));
        click(buttonNamed(confirm, QStringLiteral("确认删除")));
        QTRY_COMPARE(f.frame->messages.value(0),
                     QStringLiteral("删除失败：HttpException: 工单服务返回 HTTP 404：{\"error\":\"工单不存在。\"}"));
        // After a refusal the rows stay, including the one whose deletion failed.
        QCOMPARE(page->rows().size(), 2);
    }

    // The page goes while its submission is out: the answer reaches only the service.
    void pageGoesMidSubmit()
    {
        TicketFixture f;
        FakeReply slow{201, R"({"ticket_id":"TK1"})"};
        slow.delayMs = 300;
        f.server.on("POST", "/tickets", slow);
        QWidget view;
        FrameState state(f.s(), &view);
        QStringList messages;
        QObject::connect(&state, &FrameState::messageRequested, [&](const QString& m) { messages << m; });
        // A QPointer, since the page is deleted by hand while its parent view lives on; it turns
        // null then.
        QPointer<HelpPage> page = new HelpPage(state, &view);
        page->subjectInput()->setText("s");
        page->detailInput()->setPlainText("d");
        // Large on purpose: reading 4 MiB takes long enough for the page to be deleted before the
        // request leaves.
        f.env.platform().imagePicks = {{f.picture("shot.png", 4 * 1024 * 1024)}};
        page->choosePicture();
        QTRY_VERIFY(page->screenshot());
        page->submit();
        QTRY_COMPARE(f.server.count("POST", "/tickets"), 0);  // the picture is still being read
        delete page.data();
        // The view is never shown, so the page has made no load of its own. This one GET is the
        // service reloading after the ticket was accepted. The longer limit allows for the large
        // upload and the delayed reply.
        QTRY_COMPARE_WITH_TIMEOUT(f.server.count("GET", "/tickets/mine"), 1, 5000);
        // The state is still there: the outcome is still told.
        QTRY_COMPARE(messages, QStringList{QStringLiteral("工单已提交，编号：TK1")});
    }

    // One user's tickets and records never reach the next, even when the
    // next one's lists cannot be read.
    void nothingOfOneUserReachesTheNext_data()
    {
        // Both ways of changing user are run, since signing in over someone skips whatever a
        // sign-out clears.
        QTest::addColumn<bool>("signOutBetween");
        QTest::newRow("A signs out, then B signs in") << true;
        QTest::newRow("B signs in over A") << false;
    }
    void nothingOfOneUserReachesTheNext()
    {
        QFETCH(bool, signOutBetween);
        // Starts signed out, because the test makes both sign-ins itself, through the scripted
        // login below.
        Fixture f(false);
        const Services s = f.s();
        // Each name gets its own token; only A's token reads lists.
        f.server.on("POST", "/auth/login", [](const RecordedRequest& r) {
            // The token is made from the name: "user_a" gets "tok-user_a", which lets the list
            // handlers tell the two users apart.
            const std::string name = Json::parse(r.body).value("username", "");
            return FakeReply{200, Json{{"access_token", "tok-" + name}}.dump()};
        });
        const auto byToken = [](std::string listed) {
            // The list is captured by copy, because the handler runs long after byToken has
            // returned.
            return [listed](const RecordedRequest& r) {
                if (r.header("authorization") == "Bearer tok-user_a")
                    return FakeReply{200, listed};
                return FakeReply{500, R"({"error":"boom"})"};
            };
        };
        f.server.on("GET", "/tickets/mine", byToken(ticketsJson(twoTickets())));
        f.server.on("GET", "/account/history",
                    byToken(R"({"items":[{"id":"KS1","type":"order","status":"paid"},{"id":7,"type":"grant"}]})"));
        HelpPage* page = f.frame->show();
        QVERIFY(page);
        // Lets the start-up requests finish, so that they do not mix with those of the first
        // sign-in.
        f.settle();

        QCOMPARE(signInAndLoad(s, QStringLiteral("user_a")), QString());
        // A's lists have to be filled first, or their being empty later would prove nothing.
        QCOMPARE(s.tickets.remoteTickets().size(), size_t(3));
        // One record has a text id and the other a number; both must be kept.
        QCOMPARE(s.accountHistory.records().size(), size_t(2));
        QTRY_COMPARE(page->rows().size(), 3);
        QVERIFY(page->ticketSection()->isVisible());

        if (signOutBetween) {
            s.session.logout();
            QVERIFY(s.tickets.remoteTickets().empty());
            QVERIFY(s.accountHistory.records().empty());
        }
        // B's tickets fail and B's records are refused: neither may leave A's in place.
        QCOMPARE(signInAndLoad(s, QStringLiteral("user_b")),
                 QStringLiteral(R"(HttpException: 工单服务返回 HTTP 500：{"error":"boom"})"));
        // B is signed in although the lists failed. The error above is the ticket service's, so
        // the refused records did not stop the chain before the tickets were asked for.
        QCOMPARE(*s.session.username(), QStringLiteral("user_b"));
        QVERIFY(s.tickets.remoteTickets().empty());
        QVERIFY(s.accountHistory.records().empty());
        // The page follows the services with a delay, so the section and its rows are waited for.
        QTRY_VERIFY(!page->ticketSection()->isVisible());
        QTRY_VERIFY(page->rows().isEmpty());

        // The page's own reload (its button hides with the list) fails for B too
        // and still shows nothing of A's.
        run(page->reload());
        QTRY_COMPARE(f.frame->messages.value(0),
                     QStringLiteral(R"(刷新失败：HttpException: 工单服务返回 HTTP 500：{"error":"boom"})"));
        QVERIFY(!page->ticketSection()->isVisible());
        QVERIFY(page->rows().isEmpty());
        QVERIFY(s.tickets.remoteTickets().empty());
        // Every list B asked for carried B's token.
        bool signedInAsB = false;
        // The requests are walked in order of arrival. Those before B's login belong to A or to
        // the start and are passed over.
        for (const RecordedRequest& r : f.server.requests()) {
            // Once set the flag stays set, so each later list request is checked, the page's own
            // reload included.
            signedInAsB |= r.path == "/auth/login" && Json::parse(r.body).value("username", "") == "user_b";
            if (signedInAsB && (r.path == "/tickets/mine" || r.path == "/account/history"))
                QCOMPARE(r.header("authorization"), std::string("Bearer tok-user_b"));
        }
    }

    // The whole frame goes while the first load and a submission are out.
    void frameGoesMidLoadAndSubmit()
    {
        Fixture f;
        FakeReply slowList{200, ticketsJson(twoTickets())};
        // Both replies are held back for 300 ms, so that load and submission are still unanswered
        // when the frame is destroyed.
        slowList.delayMs = 300;
        f.server.on("GET", "/tickets/mine", slowList);
        FakeReply slowPost{201, R"({"ticket_id":"TK1"})"};
        slowPost.delayMs = 300;
        f.server.on("POST", "/tickets", slowPost);
        HelpPage* page = f.frame->show();
        page->subjectInput()->setText("s");
        page->detailInput()->setPlainText("d");
        page->submit();
        // The submission must have reached the server before the frame goes, or the test would
        // cover only one that had not been sent yet.
        QTRY_COMPARE(f.server.count("POST", "/tickets"), 1);
        f.frame.reset();
        // The three tickets still land in the service with no page left to show them. The
        // fixture's destructor resets the frame again, which does nothing to an empty pointer.
        QTRY_COMPARE_WITH_TIMEOUT(f.s().tickets.remoteTickets().size(), size_t(3), 5000);
    }

    // A dialog closed while its pictures decode, and one destroyed outright.
    void dialogGoesMidDecode()
    {
        Json messages = Json::array();
        // Six large pictures keep the decoding going while the dialog is deleted; small ones could
        // be done before that.
        const std::string big = pngOfSize(3 * 1024 * 1024).toBase64().toStdString();
        for (int i = 0; i < 6; ++i)
            messages.push_back(message("user", "x", big, "2024-05-01T10:20:30Z"));
        // Parsed once and used for all the dialogs, so the rounds spend their time on decoding.
        const RemoteTicket ticket = RemoteTicket::fromJson({{"id", "T"}, {"messages", messages}});
        QWidget window;
        window.resize(900, 700);
        window.show();
        // Where the deletion falls within the decoding depends on timing, so it is tried three
        // times.
        for (int round = 0; round < 3; ++round) {
            auto* dialog = new TicketDialog(ticket, &window);
            dialog->show();
            // The bubbles exist at once, without waiting for their pictures.
            QCOMPARE(dialog->bubbles().size(), 6);
            delete dialog;
        }
        // Lets decodes that were still running finish and deliver their results after their
        // dialogs are gone. A result that touched a deleted view would fail here.
        QTest::qWait(500);
        // Checks that decoding still works after the broken-off rounds. This dialog is not shown,
        // so its pictures must decode without that.
        auto* kept = new TicketDialog(ticket, &window);
        for (MessageBubble* b : kept->bubbles())
            QTRY_COMPARE(b->picture()->state(), TicketPictureView::State::Shown);
        delete kept;
    }
};

QTEST_MAIN(HelpPageTest)
#include "help_page_test.moc"

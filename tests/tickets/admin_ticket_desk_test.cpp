// The ticket desk on the console's home: the list and its states, the
// reply dialog with its picture, deleting, and everything going with the
// administrator's session or while a request is out.
#include "admin/admin_frame_fixture.h"
#include "admin/console/console_desk.h"
#include "admin/resources/resources_page.h"
#include "ticket_fixture.h"
#include "tickets/admin_tickets.h"
#include "tickets/pages/admin_ticket_dialog.h"
#include "tickets/pages/admin_ticket_panel.h"
#include "tickets/pages/message_bubble.h"
#include "tickets/pages/ticket_picture_view.h"

#include <QPlainTextEdit>
#include <QtTest>

using namespace kestrel;
using namespace kestrel::test;

namespace {

// A list answer with tickets T-1 and T-2. Only T-2's state varies, so two answers that differ in
// secondState differ in exactly one row; without withPhone, T-1 has no phone key at all.
// open_count stays 1 whatever the state.
std::string deskJson(const char* secondState, bool withPhone = true)
{
    Json first = {{"id", "T-1"},
                  {"subject", "无法下载"},
                  {"detail", "一直失败"},
                  {"state", "待处理"},
                  {"messages", Json::array({{{"author_type", "user"},
                                             {"body", "看图"},
                                             {"has_image", true},
                                             {"created_at", "2024-05-01T10:20:30.123Z"}}})}};
    if (withPhone)
        first["phone"] = "13800000000";
    Json second = {{"id", "T-2"},          {"subject", "发票"}, {"detail", "抬头"},
                   {"state", secondState}, {"phone", "139"},    {"messages", Json::array()}};
    return Json{{"tickets", Json::array({first, second})}, {"open_count", 1}, {"next_before", nullptr}}.dump();
}

// Registers a list answer and lets the start-up requests finish before the test body runs, so the
// messages and request counts a test checks come from its own steps. A test that needs another
// answer registers it over this one.
struct DeskFixture : AdminFrameFixture {
    DeskFixture() : AdminFrameFixture(true)
    {
        server.json("GET", "/admin/tickets", 200, deskJson("已处理", false));
        settle();
    }
    // Waits until the frame's own start-up requests are over.
    void settle()
    {
        // No real count equals size_t(-1), so the loop waits at least once. It ends after 150 ms
        // in which no request arrived: with 3 requests at first and 5 after the first wait, it
        // waits once more, still sees 5 and stops.
        size_t seen = size_t(-1);
        while (seen != server.requests().size()) {
            seen = server.requests().size();
            QTest::qWait(150);
        }
    }
    // Goes from the admin page through its content to the panel, and gives null when the page did
    // not show or its content is not the resources page. It settles again because showing the page
    // can start requests of its own.
    AdminTicketPanel* showDesk()
    {
        AdminPage* admin = showAdmin();
        settle();
        auto* page = admin ? dynamic_cast<ResourcesPage*>(admin->content()) : nullptr;
        return page ? page->findChild<AdminTicketPanel*>() : nullptr;
    }
    AdminTickets& desk() const { return adminTickets(s()); }
    // row is the model's row, so 1 is T-2 in the fixture's list. Gives null when no dialog became
    // visible in time.
    AdminTicketDialog* openTicket(AdminTicketPanel* panel, int row)
    {
        panel->openTicket(row);
        AdminTicketDialog* dialog = nullptr;
        // QTRY_VERIFY leaves the enclosing function with a plain return, which does not compile in
        // one that returns a pointer. The lambda takes that return, and after a timeout the code
        // below it still runs.
        [&] { QTRY_VERIFY((dialog = frame.openDialog<AdminTicketDialog>()) != nullptr); }();
        return dialog;
    }
};

}  // namespace

// Each test builds its own DeskFixture, so no session, list or queued answer passes from one test
// to the next.
class AdminTicketDeskTest : public QObject {
    Q_OBJECT
private slots:
    void listStates();
    void failedRefreshKeepsTheList();
    void rowsUpdateInPlace();
    void deleteAsksFirst();
    void keyboardOpensAndDeletes();

    void dialogShowsTheConversation();
    void replyRules_data();
    void replyRules();
    void replyMarksTheTicketAnswered();
    void pictureAboveTheLimitIsNotSent();
    void dialogGoesMidReply();
    void signOutClosesTheDialogAndEmptiesTheList();
};

// Takes one panel through its three states: not read yet, read but empty, and read with rows. The
// first two have different texts, so an administrator can tell "not asked" from "nothing there".
void AdminTicketDeskTest::listStates()
{
    DeskFixture f;
    // Registered before the desk is shown, so both the frame's own reads and the first click below
    // get an empty list instead of the fixture's two tickets.
    f.server.json("GET", "/admin/tickets", 200, R"({"tickets":[],"open_count":0})");
    AdminTicketPanel* panel = f.showDesk();
    QVERIFY(panel);
    // Before any read (the frame's start-up read it; a new session has not).
    f.desk().clear();
    QVERIFY(panel->statusLine()->isVisible());
    QCOMPARE(panel->statusLine()->text(), QStringLiteral("点击“刷新工单”加载用户工单。"));
    QVERIFY(!panel->list()->isVisible());
    QTest::mouseClick(panel->refreshButton(), Qt::LeftButton);
    QTRY_COMPARE(panel->statusLine()->text(), QStringLiteral("暂无用户工单。"));

    f.server.json("GET", "/admin/tickets", 200, deskJson("已处理", false));
    QTest::mouseClick(panel->refreshButton(), Qt::LeftButton);
    QTRY_VERIFY(panel->list()->isVisible());
    QVERIFY(!panel->statusLine()->isVisible());
    AdminTicketModel* model = panel->model();
    QCOMPARE(model->rowCount(), 2);
    // A row joins subject and phone, then id and detail. T-1 came without a phone, so "未知用户" takes
    // its place; T-2 shows its own "139".
    QCOMPARE(model->data(model->index(0), Qt::DisplayRole).toString(),
             QStringLiteral("无法下载 · 未知用户，T-1 · 一直失败"));
    QCOMPARE(model->data(model->index(1), Qt::DisplayRole).toString(), QStringLiteral("发票 · 139，T-2 · 抬头"));
    // The list is exactly as tall as its rows, here two times kRowHeight, so it has no need to
    // scroll by itself.
    QCOMPARE(panel->list()->height(), 2 * AdminTicketDelegate::kRowHeight);
    shoot(f.frame.app.get(), QStringLiteral("admin_ticket_desk"));
}

// The rows from a good read must outlast a failed one: the 503 shows up as a single message, and
// both tickets stay in the model.
void AdminTicketDeskTest::failedRefreshKeepsTheList()
{
    DeskFixture f;
    AdminTicketPanel* panel = f.showDesk();
    run(f.desk().loadAdminTickets());
    QTRY_COMPARE(panel->model()->rowCount(), 2);
    f.server.json("GET", "/admin/tickets", 503, "busy");
    QTest::mouseClick(panel->refreshButton(), Qt::LeftButton);
    QTRY_COMPARE(f.frame.messages.size(), 1);
    // The desk's own prefix, then the exception with the status, then the server's body "busy" as
    // it was sent.
    QCOMPARE(f.frame.messages[0], QStringLiteral("读取用户工单失败：HttpException: 工单服务返回 HTTP 503：busy"));
    QCOMPARE(panel->model()->rowCount(), 2);
}

// Between the two answers only T-2's state changes, so the model has to report one changed row and
// no reset. A reset would make the view drop its current row and selection.
void AdminTicketDeskTest::rowsUpdateInPlace()
{
    DeskFixture f;
    AdminTicketPanel* panel = f.showDesk();
    f.server.json("GET", "/admin/tickets", 200, deskJson("待处理"));
    run(f.desk().loadAdminTickets());
    // Both spies are made after the first load, so the signals of that load are not counted.
    QSignalSpy resets(panel->model(), &QAbstractItemModel::modelReset);
    QSignalSpy changes(panel->model(), &QAbstractItemModel::dataChanged);
    f.server.json("GET", "/admin/tickets", 200, deskJson("已处理"));
    run(f.desk().reloadAfterChange());
    QCOMPARE(resets.size(), 0);
    QCOMPARE(changes.size(), 1);
    // The first argument of dataChanged is the top left index; row 1 is T-2.
    QCOMPARE(changes[0][0].value<QModelIndex>().row(), 1);
    QVERIFY(panel->model()->ticket(1).answered());
}

// Cancelling must send nothing, and confirming must send one deletion that names the row's ticket.
// The server refuses that deletion, which also shows how the failure is reported.
void AdminTicketDeskTest::deleteAsksFirst()
{
    DeskFixture f;
    f.server.json("POST", "/admin/tickets/delete", 500, "locked");
    AdminTicketPanel* panel = f.showDesk();
    run(f.desk().loadAdminTickets());
    QTRY_COMPARE(panel->model()->rowCount(), 2);
    // Searches afresh on each call, so the waits below can follow the dialog both coming and
    // going. Hidden dialogs are passed over because a closed one can remain a child of the frame
    // for a while.
    auto confirmation = [&]() -> QDialog* {
        for (QDialog* d : f.frame.app->findChildren<QDialog*>())
            if (d->isVisible() && d->windowTitle() == QStringLiteral("删除工单"))
                return d;
        return nullptr;
    };
    panel->deleteTicket(1);
    QTRY_VERIFY(confirmation());
    QCOMPARE(labelText(confirmation(), QStringLiteral("dialogText")),
             QStringLiteral("删除后用户端也不会再显示这张工单，且无法恢复。"));
    QTest::mouseClick(buttonNamed(confirmation(), QStringLiteral("取消")), Qt::LeftButton);
    QTRY_VERIFY(!confirmation());
    QCOMPARE(f.server.count("POST", "/admin/tickets/delete"), 0);

    panel->deleteTicket(1);
    QTRY_VERIFY(confirmation());
    QTest::mouseClick(buttonNamed(confirmation(), QStringLiteral("确认")), Qt::LeftButton);
    // Waiting for the message first means the request has been answered, so at(0) below has an
    // entry to read.
    QTRY_COMPARE(f.frame.messages.size(), 1);
    QCOMPARE(f.frame.messages[0], QStringLiteral("删除工单失败：HttpException: 工单服务返回 HTTP 500：locked"));
    QCOMPARE(f.requestsTo("/admin/tickets/delete").at(0).body, R"({"ticket_id":"T-2"})");
}

// Without a mouse: Down reaches the second ticket, Enter opens it, Delete asks
// to delete it.
void AdminTicketDeskTest::keyboardOpensAndDeletes()
{
    DeskFixture f;
    // The list and the single ticket share one path and differ only in the ticket_id parameter, so
    // the handler has to look at the whole target to choose its answer.
    f.server.on("GET", "/admin/tickets", [](const RecordedRequest& r) {
        if (r.target.find("ticket_id=") == std::string::npos)
            return FakeReply(200, deskJson("已处理", false));
        return FakeReply(200, R"({"ticket":{"id":"T-2","subject":"发票","messages":[]}})");
    });
    AdminTicketPanel* panel = f.showDesk();
    run(f.desk().loadAdminTickets());
    QTRY_COMPARE(panel->model()->rowCount(), 2);
    panel->list()->setFocus();
    // Gives Down a known start: from row 0 it goes to row 1. The title "处理工单 · T-2" then proves
    // that Enter opened the current row and not the first one.
    panel->list()->setCurrentIndex(panel->model()->index(0, 0));
    QTest::keyClick(panel->list(), Qt::Key_Down);
    QCOMPARE(panel->list()->currentIndex().row(), 1);
    QTest::keyClick(panel->list(), Qt::Key_Return);
    AdminTicketDialog* dialog = nullptr;
    QTRY_VERIFY((dialog = f.frame.openDialog<AdminTicketDialog>()) != nullptr);
    QCOMPARE(labelText(dialog, QStringLiteral("dialogTitle")), QStringLiteral("处理工单 · T-2"));
    dialog->reject();
    // The dialog has to be gone before Delete is pressed, so that the key is tried on the list
    // with nothing open above it.
    QTRY_VERIFY(!f.frame.openDialog<AdminTicketDialog>());

    QTest::keyClick(panel->list(), Qt::Key_Delete);
    QDialog* confirmation = nullptr;
    // The lambda is called inside the macro's expression, so each poll searches again; a search
    // made before the macro would give the same result every time.
    QTRY_VERIFY((confirmation = [&]() -> QDialog* {
        for (QDialog* d : f.frame.app->findChildren<QDialog*>())
            if (d->isVisible() && d->windowTitle() == QStringLiteral("删除工单"))
                return d;
        return nullptr;
    }()) != nullptr);
    QTest::mouseClick(buttonNamed(confirmation, QStringLiteral("取消")), Qt::LeftButton);
    QCOMPARE(f.server.count("POST", "/admin/tickets/delete"), 0);
}

// The dialog joins two answers. The list says that T-1's message has a picture but does not carry
// it, and the answer for the one ticket brings the image data without text, time or phone.
void AdminTicketDeskTest::dialogShowsTheConversation()
{
    DeskFixture f;
    const QByteArray png = pngOfSize(400).toBase64();
    AdminTicketPanel* panel = f.showDesk();
    run(f.desk().loadAdminTickets());
    // The one ticket's answer carries the pictures.
    f.server.on("GET", "/admin/tickets", [png](const RecordedRequest& r) {
        if (r.target.find("ticket_id=") == std::string::npos)
            return FakeReply(200, deskJson("已处理", false));
        return FakeReply(
            200,
            Json{{"ticket",
                  {{"id", "T-1"},
                   {"messages",
                    Json::array({{{"author_type", "user"}, {"has_image", true}, {"image_data", png.toStdString()}}})}}}}
                .dump());
    });
    AdminTicketDialog* dialog = f.openTicket(panel, 0);
    QVERIFY(dialog);
    QCOMPARE(labelText(dialog, QStringLiteral("dialogTitle")), QStringLiteral("处理工单 · T-1"));
    // T-1 has no phone in this list. The dialog leaves the place after the label empty, while the
    // row in the list says "未知用户".
    QCOMPARE(labelText(dialog, QStringLiteral("ticketUser")), QStringLiteral("用户："));
    // What a screen reader calls the reply box.
    QCOMPARE(dialog->findChild<QPlainTextEdit*>(QStringLiteral("replyInput"))->accessibleName(),
             QStringLiteral("回复内容"));
    QCOMPARE(dialog->bubbles().size(), 1);
    MessageBubble* bubble = dialog->bubbles().front();
    QCOMPARE(bubble->bubble().heading, QStringLiteral("用户描述"));
    // The single ticket's answer has no created_at, so this time comes from the list's message:
    // "2024-05-01T10:20:30.123Z" loses its T, the milliseconds and the Z.
    QCOMPARE(bubble->bubble().time, QStringLiteral("2024-05-01 10:20:30"));
    // Polled, because the picture comes with a request of its own and can arrive after the dialog
    // is already open.
    QTRY_COMPARE(bubble->picture()->state(), TicketPictureView::State::Shown);
    QCOMPARE(dialog->replyInput()->placeholderText(), QStringLiteral("说明处理结果、操作方法或补充信息"));
    QVERIFY(!dialog->removePictureButton()->isVisible());
    dialog->reject();
}

// text is what is typed, picture says whether one is chosen, and sent whether a request must
// follow. Blanks alone count as no text, but a picture is enough by itself. The last row has
// blanks around its text to show the trimming.
void AdminTicketDeskTest::replyRules_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("picture");
    QTest::addColumn<bool>("sent");
    QTest::newRow("blanks, no picture") << "  \n " << false << false;
    QTest::newRow("picture, no text") << "" << true << true;
    QTest::newRow("text") << " 已修复 " << false << true;
}

// A refused reply leaves the dialog open with a hint and sends nothing; an accepted one closes the
// dialog, posts the trimmed text and shows a confirmation.
void AdminTicketDeskTest::replyRules()
{
    QFETCH(QString, text);
    QFETCH(bool, picture);
    QFETCH(bool, sent);
    DeskFixture f;
    f.server.json("POST", "/admin/tickets/reply", 200, R"({"ok":true})");
    AdminTicketPanel* panel = f.showDesk();
    run(f.desk().loadAdminTickets());
    AdminTicketDialog* dialog = f.openTicket(panel, 1);
    dialog->replyInput()->setPlainText(text);
    if (picture) {
        const QString path = writeBytes(f.env.root() + "/reply.png", pngOfSize(500));
        // Queued before the click, which takes this path as the user's choice, so no real file
        // chooser opens.
        f.env.platform().imagePicks.push_back({path});
        QTest::mouseClick(dialog->pictureButton(), Qt::LeftButton);
        // The button's text changes once the picture is taken. Pressing send earlier could post
        // the reply without it.
        QTRY_COMPARE(dialog->pictureButton()->text(), QStringLiteral("已选择图片"));
        QVERIFY(dialog->removePictureButton()->isVisible());
    }
    QTest::mouseClick(dialog->sendButton(), Qt::LeftButton);
    if (!sent) {
        QTRY_COMPARE(f.frame.messages, QStringList{"请填写回复内容或添加图片。"});
        QVERIFY(dialog->isVisible());
        QCOMPARE(f.server.count("POST", "/admin/tickets/reply"), 0);
        return;
    }
    QTRY_VERIFY(!f.frame.openDialog<AdminTicketDialog>());
    const Json body = Json::parse(f.requestsTo("/admin/tickets/reply").at(0).body);
    QCOMPARE(body["ticket_id"], "T-2");
    // " 已修复 " goes out as "已修复". With only a picture the body key is still there, as an empty
    // string.
    QCOMPARE(QString::fromStdString(body["body"]), text.trimmed());
    // Without a picture the key is left out altogether, not sent empty.
    QCOMPARE(body.contains("image_data"), picture);
    QCOMPARE(f.frame.messages, QStringList{"已回复，用户端工单已更新为“已处理”。"});
}

// The answered state must come from a reload after the reply, not from the click: the server's
// list changes only once the dialog is open, and the row says unanswered until then.
void AdminTicketDeskTest::replyMarksTheTicketAnswered()
{
    DeskFixture f;
    f.server.json("GET", "/admin/tickets", 200, deskJson("待处理"));
    f.server.json("POST", "/admin/tickets/reply", 200, R"({"ok":true})");
    AdminTicketPanel* panel = f.showDesk();
    run(f.desk().loadAdminTickets());
    QTRY_COMPARE(panel->model()->rowCount(), 2);
    QVERIFY(!panel->model()->ticket(1).answered());
    AdminTicketDialog* dialog = f.openTicket(panel, 1);
    dialog->replyInput()->setPlainText(QStringLiteral("好了"));
    f.server.json("GET", "/admin/tickets", 200, deskJson("已处理"));
    QTest::mouseClick(dialog->sendButton(), Qt::LeftButton);
    QTRY_VERIFY(!f.frame.openDialog<AdminTicketDialog>());
    // The reloaded list says "已处理": the row's button reads "查看回复" now.
    QVERIFY(panel->model()->ticket(1).answered());
}

// The size is checked on sending, not on choosing. A file of 4194305 bytes, one above 4 MiB, is
// accepted as the choice, then refused before any request, and the dialog stays open so the
// picture can be removed.
void AdminTicketDeskTest::pictureAboveTheLimitIsNotSent()
{
    DeskFixture f;
    f.server.json("POST", "/admin/tickets/reply", 200, R"({"ok":true})");
    AdminTicketPanel* panel = f.showDesk();
    run(f.desk().loadAdminTickets());
    AdminTicketDialog* dialog = f.openTicket(panel, 1);
    const QString path = writeBytes(f.env.root() + "/big.png", pngOfSize(4 * 1024 * 1024 + 1));
    f.env.platform().imagePicks.push_back({path});
    QTest::mouseClick(dialog->pictureButton(), Qt::LeftButton);
    QTRY_VERIFY(dialog->picture().has_value());
    QTest::mouseClick(dialog->sendButton(), Qt::LeftButton);
    QTRY_COMPARE(f.frame.messages, QStringList{"回复失败：Bad state: 图片不能超过 4 MB。"});
    QVERIFY(dialog->isVisible());
    QCOMPARE(f.server.count("POST", "/admin/tickets/reply"), 0);
    // Removed, the reply goes without it.
    QTest::mouseClick(dialog->removePictureButton(), Qt::LeftButton);
    QVERIFY(!dialog->picture());
    QCOMPARE(dialog->pictureButton()->text(), QStringLiteral("添加回复图片"));
}

// Destroys the dialog, and then the whole frame, while a reply is on its way. The 300 ms delay
// keeps each request unanswered long enough for that.
void AdminTicketDeskTest::dialogGoesMidReply()
{
    DeskFixture f;
    FakeReply slow(500, "late");
    slow.delayMs = 300;
    f.server.on("POST", "/admin/tickets/reply", slow);
    AdminTicketPanel* panel = f.showDesk();
    run(f.desk().loadAdminTickets());
    AdminTicketDialog* dialog = f.openTicket(panel, 1);
    dialog->replyInput()->setPlainText(QStringLiteral("好"));
    QTest::mouseClick(dialog->sendButton(), Qt::LeftButton);
    // Checked straight after the click, with no wait: the dialog must be marked as sending at
    // once, or a quick second press would get through.
    QVERIFY(dialog->sending());
    // A second press while it is out sends nothing more.
    QTest::mouseClick(dialog->sendButton(), Qt::LeftButton);
    QTRY_COMPARE(f.server.count("POST", "/admin/tickets/reply"), 1);
    // Deleted only after the server has recorded the request, so the answer is certain to come
    // back to a dialog that is gone. The failure must still reach the frame's messages.
    delete dialog;
    QTRY_COMPARE(f.frame.messages.size(), 1);
    QVERIFY(f.frame.messages[0].startsWith(QStringLiteral("回复失败：")));
    // And the whole frame going mid-request.
    FakeReply slowOk(200, R"({"ok":true})");
    slowOk.delayMs = 300;
    f.server.on("POST", "/admin/tickets/reply", slowOk);
    dialog = f.openTicket(panel, 1);
    dialog->replyInput()->setPlainText(QStringLiteral("好"));
    QTest::mouseClick(dialog->sendButton(), Qt::LeftButton);
    // The server counts both replies, the first one and this one.
    QTRY_COMPARE(f.server.count("POST", "/admin/tickets/reply"), 2);
    f.frame.app.reset();
    // 450 ms outlasts the 300 ms delay, so the late answer arrives while the test is still running
    // and the frame is gone. Nothing is compared here; getting through without a crash is the
    // check.
    QTest::qWait(450);
}

void AdminTicketDeskTest::signOutClosesTheDialogAndEmptiesTheList()
{
    DeskFixture f;
    AdminTicketPanel* panel = f.showDesk();
    run(f.desk().loadAdminTickets());
    QTRY_COMPARE(panel->model()->rowCount(), 2);
    // Signing out may hide the dialog or delete it. QPointer turns null on deletion, so the wait
    // below can accept either without touching a freed object.
    QPointer<AdminTicketDialog> dialog = f.openTicket(panel, 1);
    f.admin().setToken(std::nullopt);
    QTRY_VERIFY(!dialog || !dialog->isVisible());
    QVERIFY(!f.desk().loaded());
    QVERIFY(f.desk().tickets().empty());
    // The next administrator starts with an empty desk. The frame's start-up
    // refresh may still reload the section shown: that load gets nothing, so
    // any row seen could only be the last administrator's.
    f.server.json("GET", "/admin/tickets", 500, "down");
    f.admin().setToken(QStringLiteral("adm-2"));
    f.frame.app->redrawNow();
    // Looked up again instead of using panel, since the page may have been built anew for the new
    // session.
    AdminTicketPanel* again = f.showDesk();
    QVERIFY(again);
    QCOMPARE(again->model()->rowCount(), 0);
    // The text for a desk not read yet, not "暂无用户工单。", which would claim that the new
    // administrator has no tickets.
    QCOMPARE(again->statusLine()->text(), QStringLiteral("点击“刷新工单”加载用户工单。"));
}

QTEST_MAIN(AdminTicketDeskTest)
#include "admin_ticket_desk_test.moc"

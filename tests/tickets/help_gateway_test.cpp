// The help centre against the real gateway and its demo station, in-process:
// a member submits a ticket with a picture, finds it listed as "待处理" and
// sees the picture again; the demo owner's answered ticket shows both sides;
// and what the gateway refuses reaches the user as a failure.
#include "../gateway/gateway_fixture.h"
#include "help_fixture.h"
#include "ticket_fixture.h"
#include "tickets/help_actions.h"

using namespace kestrel;
using namespace kestrel::test;

namespace {

// A picture with content, so a wrong decode would show.
QByteArray screenshotPng()
{
    // RGB32 has no alpha channel; the test later converts both the sent and the shown picture to
    // this format before comparing them.
    QImage image(240, 150, QImage::Format_RGB32);
    image.fill(QColor(30, 40, 60));
    // Paints a 200 by 40 block, x 20 to 219 and y 20 to 59, off centre, so a flipped or shifted
    // picture would differ from the original.
    for (int y = 20; y < 60; ++y)
        for (int x = 20; x < 220; ++x)
            image.setPixelColor(x, y, QColor(200, 60, 80));
    QByteArray png;
    // The buffer writes straight into png, so the bytes are complete once save returns. PNG is
    // lossless, which the later pixel comparison depends on.
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

// Takes the first row, in page order, whose state matches exactly. Gives nullptr when there is
// none, so a caller can poll it while the list is still loading.
TicketRow* rowOf(HelpPage* page, const QString& state)
{
    for (TicketRow* row : page->rows())
        if (row->ticket().state == state)
            return row;
    return nullptr;
}

TicketDialog* openTicket(HelpFrame& frame, TicketRow* row)
{
    click(row);
    TicketDialog* dialog = nullptr;
    for (int i = 0; i < 50 && !(dialog = frame.openDialog<TicketDialog>("ticketDialog")); ++i)
        QTest::qWait(50);
    return dialog;
}

// The frame's start-up loads outlive it by design; the services must see them land.
void landBackgroundLoads()
{
    // qWait keeps the event loop running, so replies can be delivered during the pause. The
    // context must still be alive when this is called.
    QTest::qWait(1500);
}

// What the sign-in dialog does: the session, then the user's records and tickets.
void signIn(Services s, const QString& name, const QString& password)
{
    // The login has to come first: both loads ask for the lists of the user it signs in.
    run(s.session.login(name, password, false));
    run(s.accountHistory.loadAccountHistory());
    run(s.tickets.loadTickets());
}

}  // namespace

// Qt Test calls init and cleanup around each test function and each data row, so every row of
// gatewayRefusals gets its own gateway and environment.
class HelpGatewayTest : public QObject {
    Q_OBJECT

    std::unique_ptr<gw::test::GatewayFixture> gateway;
    // Declared after the gateway, so it is destroyed before it, the same order cleanup uses.
    std::unique_ptr<TestEnv> env;

private slots:
    void init()
    {
        gateway = std::make_unique<gw::test::GatewayFixture>();
        QString error;
        // A failure here keeps the test function from running, so no test talks to a gateway that
        // did not start.
        QVERIFY2(gateway->start(&error), qPrintable(error));
        // The tests count on this user starting with no tickets: one expects exactly one row after
        // submitting, the other an empty list after a refusal.
        gateway->removeTicketsOf("demo_member");
        env = std::make_unique<TestEnv>();
        // Written after the gateway has started and before a test builds its AppContext.
        env->writeCloudConfig(QString::fromStdString(gateway->base()));
    }
    void cleanup()
    {
        env.reset();
        gateway.reset();
    }

    void memberSubmitsWithAPictureAndReadsItBack()
    {
        AppContext context;
        const Services s = context.services();
        signIn(s, QStringLiteral("demo_member"), QStringLiteral("member123"));
        const QByteArray png = screenshotPng();
        const QString path = writeBytes(env->root() + "/screenshot.png", png);
        {
            // The inner block destroys the frame while the context and its services live on; the
            // deletions further down need only the services.
            HelpFrame frame(context);
            HelpPage* page = frame.show();
            QVERIFY(page);
            page->subjectInput()->setText(QStringLiteral("下载失败"));
            page->detailInput()->setPlainText(QStringLiteral("第三个分卷校验失败，重试两次仍然失败。"));
            env->platform().imagePicks = {{path}};
            click(page->pictureButton());
            // The choice arrives later than the click. Submitting before it is there would send a
            // ticket without the picture.
            QTRY_VERIFY(page->screenshot());
            click(page->submitButton());
            QTRY_VERIFY(!frame.messages.isEmpty());
            QVERIFY2(frame.messages[0].startsWith(QStringLiteral("工单已提交，编号：TK")),
                     qPrintable(frame.messages[0]));
            // Everything after the first full-width colon: "工单已提交，编号：TK12" gives "TK12".
            const QString number = frame.messages[0].section(u'：', 1);

            QTRY_COMPARE(page->rows().size(), 1);
            TicketRow* row = page->rows()[0];
            QCOMPARE(row->ticket().id, number);
            QCOMPARE(row->ticket().state, QStringLiteral("待处理"));
            QVERIFY(labelTexts(row).contains(QStringLiteral("待处理")));
            QVERIFY(row->findChild<QLabel*>("unopenedMail"));
            QCOMPARE(elided(row, "line"), number + QStringLiteral(" · 第三个分卷校验失败，重试两次仍然失败。"));

            TicketDialog* dialog = openTicket(frame, row);
            QVERIFY(dialog);
            QCOMPARE(dialog->windowTitle(), QStringLiteral("下载失败 · 待处理"));
            QCOMPARE(dialog->bubbles().size(), 1);
            MessageBubble* bubble = dialog->bubbles()[0];
            QCOMPARE(labelText(bubble, "bubbleHeading"), QStringLiteral("我的提交内容"));
            // Decoding finishes after the dialog is up, so the pixmap is read only once the state
            // is Shown.
            QTRY_COMPARE(bubble->picture()->state(), TicketPictureView::State::Shown);
            // The very picture, pixel for pixel.
            QImage shown = bubble->picture()->pixmap().toImage().convertToFormat(QImage::Format_RGB32);
            QImage sent = QImage::fromData(png).convertToFormat(QImage::Format_RGB32);
            // The bubble has to keep this 240 by 150 picture at its full size; a scaled copy would
            // fail here, before the pixels are compared.
            QCOMPARE(shown.size(), sent.size());
            QCOMPARE(shown, sent);
            const QString time = labelText(bubble, "bubbleTime");
            // The gateway sets the time, so only its form can be checked: a date, a blank and a
            // time to the second, with no "T", fraction or zone after it.
            QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"))
                         .match(time)
                         .hasMatch(),
                     qPrintable(time));
            closeAndWait(dialog);
        }
        landBackgroundLoads();

        // Another user's ticket cannot be deleted, and says no more than an unknown one.
        const std::string owner = gateway->signIn("demo_owner", "owner123");
        // Asked of the gateway directly with the owner's token, because the services are signed in
        // as demo_member and hold only that user's list.
        const QString theirs = QString::fromStdString(gateway->get("/tickets/mine", owner).json["tickets"][0]["id"]);
        const QString refused = QStringLiteral("删除失败：HttpException: 工单服务返回 HTTP 404：");
        // A deletion that works gives no text; value_or turns that into an empty string, which
        // fails the prefix check.
        QVERIFY(run(deleteHelpTicket(s.tickets, theirs)).value_or(QString()).startsWith(refused));
        QVERIFY(
            run(deleteHelpTicket(s.tickets, QStringLiteral("TK0000000000"))).value_or(QString()).startsWith(refused));
        // The count is read as the owner, which shows that the refused deletion left the ticket in
        // place.
        QCOMPARE(gateway->get("/tickets/mine", owner).json["tickets"].size(), size_t(1));

        // Its own goes.
        QCOMPARE(run(deleteHelpTicket(s.tickets, s.tickets.remoteTickets().at(0).id)), std::optional<QString>());
        QVERIFY(s.tickets.remoteTickets().empty());
    }

    void gatewayRefusals_data()
    {
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QByteArray>("picture");
        QTest::addColumn<QString>("reason");
        QTest::newRow("not a picture") << "s" << QByteArray(3000, 'x') << "截图不是可以读取的图片。";
        // 80 bytes still hold the PNG signature and the header with the size, so a look at the
        // first bytes alone would accept it.
        QTest::newRow("a picture cut short") << "s" << screenshotPng().left(80) << "截图不是可以读取的图片。";
        // U+3000 is the full-width blank, so trimming ASCII spaces alone would leave a subject
        // here.
        QTest::newRow("blank subject") << " \u3000 " << QByteArray() << "请填写问题标题。";
        // One character over the limit of 100. The limit counts characters: in UTF-8 these 101
        // take 303 bytes.
        QTest::newRow("subject too long") << QString(101, u'题') << QByteArray() << "问题标题过长（最多 100 字）。";
    }
    void gatewayRefusals()
    {
        QFETCH(QString, subject);
        QFETCH(QByteArray, picture);
        QFETCH(QString, reason);
        AppContext context;
        const Services s = context.services();
        signIn(s, QStringLiteral("demo_member"), QStringLiteral("member123"));
        // Stays empty for the rows without picture bytes, so those submissions carry no picture at
        // all.
        std::optional<QString> path;
        if (!picture.isEmpty())
            path = writeBytes(env->root() + "/broken.png", picture);
        // Straight to the service: the page's own check would stop a blank subject first.
        QString failure;
        // If nothing is thrown, failure stays empty and the prefix check below fails, so an
        // accepted submission cannot pass unnoticed.
        try {
            run(s.tickets.submitTicketRemote(subject, QStringLiteral("d"), path));
        } catch (const std::exception& e) {
            failure = QString::fromUtf8(e.what());
        }
        QVERIFY2(failure.startsWith(QStringLiteral("HttpException: 提交工单失败：")), qPrintable(failure));
        // The colon after HttpException is an ASCII one, so the split falls at the full-width
        // colon before the body. What follows it is the gateway's JSON, whole even if it holds
        // more such colons.
        QCOMPARE(QString::fromStdString(Json::parse(failure.section(u'：', 1).toStdString())["error"]), reason);
        // Loads the list afresh, so an empty result shows that the gateway stored nothing, not
        // merely that the service added nothing.
        run(s.tickets.loadTickets());
        QVERIFY(s.tickets.remoteTickets().empty());
    }

    void ownerSeesTheAnsweredTicket()
    {
        AppContext context;
        signIn(context.services(), QStringLiteral("demo_owner"), QStringLiteral("owner123"));
        // Held by pointer so that the frame can be destroyed before the final wait, while the
        // context is still alive.
        auto frameOwner = std::make_unique<HelpFrame>(context);
        HelpFrame& frame = *frameOwner;
        HelpPage* page = frame.show();
        QVERIFY(page);
        // The rows appear once the list has loaded; until then rowOf gives nullptr and the check
        // is tried again.
        QTRY_VERIFY(rowOf(page, QStringLiteral("已处理")));
        TicketRow* row = rowOf(page, QStringLiteral("已处理"));
        QVERIFY(row->findChild<QLabel*>("openedMail"));
        TicketDialog* dialog = openTicket(frame, row);
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("解压时提示密码错误 · 已处理"));
        const QList<MessageBubble*> bubbles = dialog->bubbles();
        QCOMPARE(bubbles.size(), 2);
        QCOMPARE(labelText(bubbles[0], "bubbleHeading"), QStringLiteral("我的提交内容"));
        QCOMPARE(labelText(bubbles[0], "bubbleBody"), QStringLiteral("第二个分卷解压失败，提示密码错误。"));
        QCOMPARE(labelText(bubbles[1], "bubbleHeading"), QStringLiteral("管理员处理结果"));
        QCOMPARE(labelText(bubbles[1], "bubbleBody"), QStringLiteral("已重新上传第二个分卷，请在下载队列重试。"));
        // This ticket has no pictures, so neither bubble may have a picture view. The times are
        // unknown here, so they are only checked to be present and free of the ISO "T".
        for (MessageBubble* b : bubbles) {
            QVERIFY(!b->picture());
            QVERIFY(!labelText(b, "bubbleTime").contains(u'T'));
            QVERIFY(!labelText(b, "bubbleTime").isEmpty());
        }
        closeAndWait(dialog);
        frameOwner.reset();
        landBackgroundLoads();
    }
};

// Starts a QApplication, which the widgets need, and runs the private slots as tests.
QTEST_MAIN(HelpGatewayTest)
#include "help_gateway_test.moc"

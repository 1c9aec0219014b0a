// Dialogs and pages that go while their request is still out: the order
// arrives after its dialog or the whole frame is gone, the QR picture after
// its dialog, a record's hiding after the page.
#include "account_fixture.h"
#include "account/pages/account_page.h"
#include "account/pages/history_row.h"
#include "model/pack.h"

using namespace kestrel;
using namespace kestrel::test;

namespace {
// Milliseconds a reply is held back: the time a test has to close its dialog or frame while the
// request is out.
constexpr int kLate = 500;

// The price of 49.9 agrees with the 4990 cents answered in orderDialogClosedWhileOrdering().
std::shared_ptr<Pack> pack()
{
    auto p = std::make_shared<Pack>();
    p->id = QStringLiteral("pk-neon-story");
    p->game = QStringLiteral("霓虹往事");
    p->title = QStringLiteral("剧情全收录");
    p->price = 49.9;
    return p;
}

void lateOrder(AccountFixture& f, const std::string& body)
{
    FakeReply late{201, body};
    late.delayMs = kLate;
    f.gateway.on("POST", "/orders/create", late);
    // Makes the fixture's destructor wait 800 ms after the frame is gone, so the reply lands while
    // the services still exist.
    f.settleMs = kLate + 300;
}
}  // namespace

class LifetimeTest : public QObject {
    Q_OBJECT
private slots:
    void orderDialogClosedWhileOrdering()
    {
        AccountFixture f;
        f.signIn();
        lateOrder(f, R"({"id":"KS1","amount_cents":4990})");
        QVERIFY(f.show<AccountPage>(PageId::Account));
        f.state().actions().purchase(pack());
        // QPointer turns null when the dialog is destroyed, so the later check proves deletion,
        // not mere hiding.
        QPointer<OrderDialog> dialog = f.openDialog<OrderDialog>();
        click(dialog->payButton());
        // The request must have reached the gateway before the dialog is closed; otherwise the
        // test could close it with nothing under way.
        QTRY_COMPARE(f.gateway.count("POST", "/orders/create"), 1);
        dialog->reject();
        QTRY_VERIFY(!dialog);
        // The order exists: its payment still opens.
        QTRY_VERIFY(f.openDialog<PaymentDialog>());
        QCOMPARE(f.openDialog<PaymentDialog>()->orderLine()->text(), QStringLiteral("订单 KS1 · ¥49.90"));
    }

    void frameGoneWhileOrdering_data()
    {
        QTest::addColumn<bool>("membership");
        QTest::newRow("pack") << false;
        QTest::newRow("membership") << true;
    }

    void frameGoneWhileOrdering()
    {
        QFETCH(bool, membership);
        AccountFixture f;
        f.signIn();
        // One cent matches neither the plan's 1990 cents nor the pack's price, so the answer also
        // differs from the price shown.
        lateOrder(f, R"({"id":"KS1","amount_cents":1})");
        QVERIFY(f.show<AccountPage>(PageId::Account));
        // Lets the start-up loads finish, so that the history count taken next is a firm base for
        // "one more".
        f.settle();
        const int lists = f.gateway.count("GET", "/account/history");
        if (membership)
            f.state().actions().memberCheckout(
                MembershipPlan::fromJson(Json{{"id", "plan-month"}, {"price_cents", 1990}}));
        else
            f.state().actions().purchase(pack());
        click(f.openDialog<OrderDialog>()->payButton());
        QTRY_COMPARE(f.gateway.count("POST", "/orders/create"), 1);
        // The messages belong to the fixture, not the frame, and can still be compared after the
        // reset.
        const QStringList before = f.messages;
        f.app.reset();
        // The answer lands on the services alone: the list is reloaded, nothing else happens.
        QTRY_COMPARE(f.gateway.count("GET", "/account/history"), lists + 1);
        QTest::qWait(100);
        QCOMPARE(f.messages, before);
    }

    void priceQuestionOutlivesTheFrame()
    {
        AccountFixture f;
        f.signIn();
        // 2990 cents against the plan's 1990 brings up the question about the changed price.
        f.gateway.json("POST", "/orders/create", 201, R"({"id":"KS1","amount_cents":2990})");
        QVERIFY(f.show<AccountPage>(PageId::Account));
        f.state().actions().memberCheckout(MembershipPlan::fromJson(Json{{"id", "plan-month"}, {"price_cents", 1990}}));
        click(f.openDialog<OrderDialog>()->payButton());
        QTRY_VERIFY(f.dialogTitled(QStringLiteral("会员价格已变化")));
        f.app.reset();
        // Keeps the event loop running after the frame went with its question open; the test
        // passes if nothing breaks in that time.
        QTest::qWait(100);
    }

    void qrPictureArrivesAfterItsDialog_data()
    {
        QTest::addColumn<bool>("wholeFrame");
        QTest::newRow("dialog closed") << false;
        QTest::newRow("frame gone") << true;
    }

    void qrPictureArrivesAfterItsDialog()
    {
        QFETCH(bool, wholeFrame);
        AccountFixture f;
        // toStdString() copies by length, so the zero bytes within the PNG survive.
        FakeReply late{200, qrPng().toStdString()};
        late.contentType = "image/png";
        late.delayMs = kLate;
        f.gateway.on("GET", "/late-qr.png", late);
        f.settleMs = kLate + 300;
        QVERIFY(f.show<AccountPage>(PageId::Account));
        Json order = {{"id", "KS1"}, {"amount_cents", 100}};
        // The picture's address points at the scripted gateway, which lets the test delay it and
        // count its requests.
        order["payment"] = {{"qrcode_url", (f.gateway.baseUrl() + QStringLiteral("/late-qr.png")).toStdString()}};
        f.state().actions().showPayment(Order{order});
        QPointer<PaymentDialog> dialog = f.openDialog<PaymentDialog>();
        QVERIFY(dialog && dialog->qrView()->loading());
        // Closing starts only once the picture has been asked for, so its reply is certain to come
        // afterwards.
        QTRY_COMPARE(f.gateway.count("GET", "/late-qr.png"), 1);
        if (wholeFrame) {
            f.app.reset();
        } else {
            click(dialog->laterButton());
            QTRY_VERIFY(!dialog);
        }
        // 700 ms exceeds the 500 ms delay, so the picture arrives within the test body with its
        // view already gone.
        QTest::qWait(kLate + 200);
    }

    void pageGoneWhileHiding()
    {
        AccountFixture f;
        f.signIn();
        f.gateway.json("GET", "/account/history", 200, R"({"items":[{"id":"KS1","type":"order","status":"paid"}]})");
        run(f.s().accountHistory.loadAccountHistory());
        FakeReply late{200, "{}"};
        late.delayMs = kLate;
        f.gateway.on("POST", "/account/history/delete", late);
        f.settleMs = kLate + 300;
        auto* page = f.show<AccountPage>(PageId::Account);
        QVERIFY(page);
        QTRY_COMPARE(page->rows().size(), 1);
        // Quiet is needed before counting, as the page's own loads would otherwise raise the
        // number.
        f.settle();
        const int lists = f.gateway.count("GET", "/account/history");
        click(page->rows()[0]->deleteButton());
        QTRY_VERIFY(f.dialogTitled(QStringLiteral("删除这条记录？")));
        click(buttonNamed(f.dialogTitled(QStringLiteral("删除这条记录？")), QStringLiteral("确认")));
        QTRY_COMPARE(f.gateway.count("POST", "/account/history/delete"), 1);
        // The frame goes while the delete is still unanswered, taking the page and its rows with
        // it.
        f.app.reset();
        // The list is still fetched once more after the late answer, so the reload doesn't depend
        // on the page.
        QTRY_COMPARE(f.gateway.count("GET", "/account/history"), lists + 1);
    }
};

QTEST_MAIN(LifetimeTest)
#include "lifetime_test.moc"

// The membership page and the way to a payment: plan cards, the checkout and
// the pack purchase, the price check, and what the payment dialog shows.
#include "account_fixture.h"
#include "account/pages/membership_page.h"
#include "account/pages/plan_card.h"
#include "account/signin/login_dialog.h"
#include "model/pack.h"

#include <QScrollArea>

using namespace kestrel;
using namespace kestrel::test;

namespace {
// Exercises buying from plan card to payment dialog in the real window against a scripted gateway.
// Tests either click a card or call the frame's actions directly, then look at which dialog is
// open, which messages were shown and which requests were recorded. The order's own amount is what
// gets paid: a membership whose amount differs from the price shown asks first, and one without an
// amount is stopped. This plan costs 1990 cents, so 1990 in an answer passes and 2990 raises the
// question.
const Json kMonth = {{"id", "plan-month"},           {"name", "月卡"},
                     {"duration_days", 30},          {"price_cents", 1990},
                     {"original_price_cents", 2990}, {"description", "30 天全站下载"}};

// The price is in yuan here while orders carry cents: pack(49.9) goes with an amount_cents of
// 4990.
std::shared_ptr<Pack> pack(double price)
{
    auto p = std::make_shared<Pack>();
    p->id = QStringLiteral("pk-neon-story");
    p->game = QStringLiteral("霓虹往事");
    p->title = QStringLiteral("剧情全收录");
    p->price = price;
    return p;
}

// Clicks "微信支付" in the open order dialog.
void pay(AccountFixture& f)
{
    // A failed QVERIFY marks the test as failed but returns only from this helper, so the calling
    // test carries on.
    OrderDialog* dialog = f.openDialog<OrderDialog>();
    QVERIFY(dialog);
    click(dialog->payButton());
}
}  // namespace

class PurchaseFlowTest : public QObject {
    Q_OBJECT
private slots:
    void planCards_data()
    {
        QTest::addColumn<QByteArray>("plan");
        QTest::addColumn<QString>("heading");
        QTest::addColumn<QString>("price");
        QTest::addColumn<QString>("listPrice");  // empty: not shown
        QTest::addColumn<bool>("permanent");
        // Whole yuan lose their decimals on a card: 3000 cents read ¥30, while 1990 read ¥19.90.
        // Without an original price there is no list price either.
        QTest::newRow("whole yuan") << QByteArray(R"({"name":"季卡","duration_days":90,"price_cents":3000})")
                                    << "季卡 · 90 天"
                                    << "¥30"
                                    << "" << false;
        // An original price equal to the current one is no discount and is left out; the next row,
        // 2990 against 1990, shows it.
        QTest::newRow("list price equal")
            << QByteArray(R"({"name":"月卡","duration_days":30,"price_cents":1990,"original_price_cents":1990})")
            << "月卡 · 30 天"
            << "¥19.90"
            << "" << false;
        QTest::newRow("list price higher")
            << QByteArray(R"({"name":"月卡","duration_days":30,"price_cents":1990,"original_price_cents":2990})")
            << "月卡 · 30 天"
            << "¥19.90"
            << "原价 ¥29.90" << false;
        // The number 1 counts as permanent and wins over the 30 days in the heading. A plan
        // without a name falls back to "钻石会员".
        QTest::newRow("permanent 1") << QByteArray(R"({"permanent":1,"duration_days":30,"price_cents":29900})")
                                     << "钻石会员 · 永久有效"
                                     << "¥299"
                                     << "" << true;
        // The text "1" is not taken for the number 1, so the plan keeps its 30 days. The missing
        // price reads as 0 and shows ¥0.
        QTest::newRow("permanent \"1\"") << QByteArray(R"({"permanent":"1","duration_days":30})") << "钻石会员 · 30 天"
                                         << "¥0"
                                         << "" << false;
    }

    void planCards()
    {
        QFETCH(QByteArray, plan);
        QFETCH(QString, heading);
        QFETCH(QString, price);
        QFETCH(QString, listPrice);
        QFETCH(bool, permanent);
        AccountFixture f;
        f.setPlans(Json::array({Json::parse(plan.toStdString())}));
        auto* page = f.show<MembershipPage>(PageId::Membership);
        QVERIFY(page);
        // Waits for the cards, since the page may build them a moment after it is shown.
        QTRY_COMPARE(page->cards().size(), 1);
        PlanCard* card = page->cards().front();
        QCOMPARE(card->headingLabel()->text(), heading);
        QCOMPARE(card->priceLabel()->text(), price);
        // A card without a list price may have no such label at all, so a null pointer is read as
        // the empty text the table expects.
        QCOMPARE(card->listPriceLabel() ? card->listPriceLabel()->text() : QString(), listPrice);
        if (card->listPriceLabel())
            QVERIFY(card->listPriceLabel()->font().strikeOut());
        // Read as a property by name, so the name set on the card and the one used here have to
        // stay the same.
        QCOMPARE(card->property("permanent").toBool(), permanent);
        QCOMPARE(card->width(), PlanCard::kWidth);
        QVERIFY(!page->emptyState()->isVisibleTo(page));
    }

    void plansFlowAndFillNarrowWindows()
    {
        AccountFixture f;
        auto* page = f.show<MembershipPage>(PageId::Membership);
        QVERIFY(page);
        // No plans have been set yet, so the page must show its empty state; it has to go once the
        // cards arrive.
        QVERIFY(page->emptyState()->isVisibleTo(page));
        // The same plan three times: ids are not used to merge entries, so three cards are
        // expected.
        f.setPlans(Json::array({kMonth, kMonth, kMonth}));
        QTRY_COMPARE(page->cards().size(), 3);
        QTRY_VERIFY(!page->emptyState()->isVisibleTo(page));
        // Wide: fixed cards side by side, in the gateway's order.
        QCOMPARE(page->cards()[0]->y(), page->cards()[1]->y());
        QVERIFY(page->cards()[0]->x() < page->cards()[1]->x());
        // Narrow: one card per row, as wide as the row.
        f.app->resize(520, 800);
        QTRY_VERIFY(page->cards()[1]->y() > page->cards()[0]->y());
        // On a narrow page kWidth is no longer the card's width: the card grows to fill its row.
        QTRY_VERIFY(page->cards()[0]->width() > PlanCard::kWidth);
        // The card must end inside the viewport, or the page would need to scroll sideways.
        QVERIFY(page->cards()[0]->geometry().right() <= page->scrollArea()->viewport()->width());
        // The same plans again rebuild nothing.
        PlanCard* first = page->cards()[0];
        f.setPlans(Json::array({kMonth, kMonth, kMonth}));
        // There is no event to wait for when nothing should happen, so a short pause gives a
        // rebuild the time to show itself.
        QTest::qWait(50);
        // Compares the objects and not their texts: a rebuild would give equal cards at other
        // addresses.
        QCOMPARE(page->cards()[0], first);
    }

    void buyingSignedOutOpensTheSignIn()
    {
        AccountFixture f;
        f.setPlans(Json::array({kMonth}));
        auto* page = f.show<MembershipPage>(PageId::Membership);
        QVERIFY(page);
        QTRY_COMPARE(page->cards().size(), 1);
        click(page->cards()[0]->checkoutButton());
        QTRY_VERIFY(f.openDialog<LoginDialog>());
        QVERIFY(!f.openDialog<OrderDialog>());
        // Closes the first sign-in, so the one expected below is opened by the pack purchase.
        f.openDialog<LoginDialog>()->reject();
        f.state().actions().purchase(pack(49.9));
        QTRY_VERIFY(f.openDialog<LoginDialog>());
        QVERIFY(!f.openDialog<OrderDialog>());
        // Neither way in may create an order before the user has signed in.
        QCOMPARE(f.gateway.count("POST", "/orders/create"), 0);
    }

    // A plan shown at ¥19.90 against what the gateway answers.
    void membershipCheckout_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("confirm");      // "": no question; else the button pressed
        QTest::addColumn<QString>("paymentLine");  // empty: no payment dialog
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("checkoutStaysOpen");
        // 1990 cents equal the ¥19.90 shown, so the payment opens without a question.
        QTest::newRow("same price") << 201 << R"({"id":"KS1","amount_cents":1990})"
                                    << ""
                                    << "订单 KS1 · ¥19.90"
                                    << "" << false;
        // The gateway's price wins: after agreeing, the payment line shows ¥29.90 and not the
        // ¥19.90 of the card.
        QTest::newRow("price changed, go on") << 201 << R"({"id":"KS2","amount_cents":2990})"
                                              << "确认"
                                              << "订单 KS2 · ¥29.90"
                                              << "" << false;
        // Stopping is not an error. No payment dialog opens, no message appears, and the checkout
        // does not come back.
        QTest::newRow("price changed, stop") << 201 << R"({"id":"KS3","amount_cents":2990})"
                                             << "取消"
                                             << ""
                                             << "" << false;
        // The order was created but has no amount to compare, so nothing is offered for payment.
        // The checkout closes here, in contrast to the refusal below.
        QTest::newRow("missing amount") << 201 << R"({"id":"KS4"})"
                                        << ""
                                        << ""
                                        << "会员订单创建失败：Bad state: 订单金额缺失，请重新下单。" << false;
        // No order exists after a refusal, so the checkout stays open for another try and the
        // message carries the service's full error text.
        QTest::newRow("refused")
            << 404 << R"({"error":"会员规格不存在或已下架。"})"
            << ""
            << ""
            << R"(会员订单创建失败：HttpException: 订单服务返回 HTTP 404：{"error":"会员规格不存在或已下架。"})"
            << true;
    }

    void membershipCheckout()
    {
        QFETCH(int, status);
        QFETCH(QString, answer);
        QFETCH(QString, confirm);
        QFETCH(QString, paymentLine);
        QFETCH(QString, message);
        QFETCH(bool, checkoutStaysOpen);
        AccountFixture f;
        f.signIn();
        f.gateway.on("POST", "/orders/create", FakeReply{status, answer.toStdString()});
        QVERIFY(f.show<MembershipPage>(PageId::Membership));
        // Calls the action directly and not through a card. The price taken from kMonth is the one
        // the answer is compared with.
        f.state().actions().memberCheckout(MembershipPlan::fromJson(kMonth));
        OrderDialog* checkout = f.openDialog<OrderDialog>(QStringLiteral("checkoutDialog"));
        QVERIFY(checkout);
        QCOMPARE(checkout->windowTitle(), QStringLiteral("开通钻石会员"));
        QCOMPARE(checkout->itemLabel()->text(), QStringLiteral("月卡 · 30 天"));
        QCOMPARE(checkout->amountLabel()->text(), QStringLiteral("¥19.90"));
        pay(f);
        QTRY_COMPARE(f.gateway.count("POST", "/orders/create"), 1);
        if (!confirm.isEmpty()) {
            QTRY_VERIFY(f.dialogTitled(QStringLiteral("会员价格已变化")));
            QDialog* question = f.dialogTitled(QStringLiteral("会员价格已变化"));
            // The labels have no known order, so all of them are searched for one with exactly
            // this text, which must name both prices.
            bool worded = false;
            for (QLabel* l : question->findChildren<QLabel*>())
                worded |= l->text() == QStringLiteral("原显示价格为 ¥19.90，当前订单实际价格为 ¥29.90。是否继续支付？");
            QVERIFY(worded);
            click(buttonNamed(question, confirm));
        }
        if (!paymentLine.isEmpty()) {
            QTRY_VERIFY(f.openDialog<PaymentDialog>());
            QCOMPARE(f.openDialog<PaymentDialog>()->orderLine()->text(), paymentLine);
        } else {
            // An absent dialog cannot be waited for; the pause gives one that should not open the
            // time to appear.
            QTest::qWait(200);
            QVERIFY(!f.openDialog<PaymentDialog>());
        }
        // value(0) gives an empty string while the list is still empty, so the check can be
        // repeated until the message arrives.
        if (!message.isEmpty())
            QTRY_COMPARE(f.messages.value(0), message);
        else
            QVERIFY(f.messages.isEmpty());
        QTRY_COMPARE(bool(f.openDialog<OrderDialog>()), checkoutStaysOpen);
        if (checkoutStaysOpen) {
            // The button was disabled and renamed while the order was being created. After a
            // failure both must be undone, or the user could not try again.
            QVERIFY(f.openDialog<OrderDialog>()->payButton()->isEnabled());
            QCOMPARE(f.openDialog<OrderDialog>()->payButton()->text(), QStringLiteral("微信支付"));
        }
    }

    void theOrderButtonWaitsForTheGateway()
    {
        AccountFixture f;
        f.signIn();
        FakeReply slow{201, R"({"id":"KS1","amount_cents":4990})"};
        // Holds the answer back for 600 ms, long enough to see the busy button and to click it a
        // second time.
        slow.delayMs = 600;
        f.settleMs = 800;
        f.gateway.on("POST", "/orders/create", slow);
        QVERIFY(f.show<MembershipPage>(PageId::Membership));
        f.state().actions().purchase(pack(49.9));
        OrderDialog* dialog = f.openDialog<OrderDialog>(QStringLiteral("purchaseDialog"));
        QVERIFY(dialog);
        QCOMPARE(dialog->itemLabel()->text(), QStringLiteral("霓虹往事 · 剧情全收录"));
        QCOMPARE(dialog->amountLabel()->text(), QStringLiteral("应付金额：¥49.90"));
        click(dialog->payButton());
        QTRY_VERIFY(!dialog->payButton()->isEnabled());
        // The text changes along with the enabled state, so the user can tell that the order is on
        // its way.
        QCOMPARE(dialog->payButton()->text(), QStringLiteral("正在创建订单…"));
        // A second click while busy sends nothing more.
        QTest::mouseClick(dialog->payButton(), Qt::LeftButton);
        QTRY_VERIFY(f.openDialog<PaymentDialog>());
        // Checked only once the payment dialog is open, when a second order from the extra click
        // would have been sent too.
        QCOMPARE(f.gateway.count("POST", "/orders/create"), 1);
        QCOMPARE(f.openDialog<PaymentDialog>()->orderLine()->text(), QStringLiteral("订单 KS1 · ¥49.90"));
        // The history reload is the last request, so the order is already listed when the payment
        // dialog appears.
        QCOMPARE(f.gateway.requests().back().path, std::string("/account/history"));
    }

    void packOrderRefusedKeepsTheDialog()
    {
        AccountFixture f;
        f.signIn();
        f.gateway.json("POST", "/orders/create", 409, R"({"error":"已拥有此资源的下载权益，无需购买。"})");
        QVERIFY(f.show<MembershipPage>(PageId::Membership));
        f.state().actions().purchase(pack(49.9));
        pay(f);
        // Pack orders use their own prefix, "订单创建失败", where memberships say "会员订单创建失败"; the
        // service's error text follows unchanged.
        QTRY_COMPARE(
            f.messages.value(0),
            QStringLiteral(
                R"(订单创建失败：HttpException: 订单服务返回 HTTP 409：{"error":"已拥有此资源的下载权益，无需购买。"})"));
        QVERIFY(f.openDialog<OrderDialog>());
        QVERIFY(!f.openDialog<PaymentDialog>());
    }

    void localModeOrders()
    {
        AccountFixture f(false);
        f.s().session.begin(QStringLiteral("kestrel_user"), QStringLiteral("DESK-OFFLINE1"), std::nullopt, {});
        QVERIFY(f.show<MembershipPage>(PageId::Membership));
        f.state().actions().purchase(pack(49.9));
        pay(f);
        QTRY_VERIFY(f.openDialog<PaymentDialog>());
        PaymentDialog* payment = f.openDialog<PaymentDialog>();
        // A local order has no amount. The pack purchase goes on regardless and shows ¥0.00, with
        // an id made of LOCAL- and a 13-digit time in milliseconds.
        QVERIFY(payment->orderLine()->text().contains(
            QRegularExpression(QStringLiteral("^订单 LOCAL-\\d{13} · ¥0\\.00$"))));
        // Local orders bring no payment data either, so the dialog opens with a notice in place of
        // the code.
        QCOMPARE(payment->qrView()->notice(), QStringLiteral("易支付未返回二维码图片。"));
        QCOMPARE(payment->windowTitle(), QStringLiteral("微信扫码支付"));
        // Has to be closed first, or the check at the end would find this dialog instead of one
        // opened by the membership.
        payment->reject();
        QTRY_VERIFY(!f.openDialog<PaymentDialog>());

        f.state().actions().memberCheckout(MembershipPlan::fromJson(kMonth));
        pay(f);
        // The same kind of order stops a membership, whose price check needs an amount. It is also
        // the first message, so the pack purchase showed none.
        QTRY_COMPARE(f.messages.value(0), QStringLiteral("会员订单创建失败：Bad state: 订单金额缺失，请重新下单。"));
        QVERIFY(!f.openDialog<PaymentDialog>());
        QVERIFY(f.gateway.requests().empty());
    }

    void paymentQr_data()
    {
        QTest::addColumn<QString>("payment");  // JSON; "$PNG", "$WIDE" and "$BASE" are filled in
        QTest::addColumn<bool>("image");
        QTest::addColumn<QString>("notice");
        QTest::addColumn<QString>("link");
        const QString noQr = QStringLiteral("易支付未返回二维码图片。");
        const QString loadFailed = QStringLiteral("二维码加载失败，请关闭后重新创建订单。");
        const QString invalid = QStringLiteral("二维码无法显示，请关闭后重新创建订单。");
        // The picture comes before the plain qrcode value: when it can be shown, no link text
        // appears.
        QTest::newRow("inline PNG") << R"({"qrcode_png":"$PNG","qrcode":"x"})" << true << ""
                                    << "";
        // An empty address counts as not given, so the inline picture is used.
        QTest::newRow("empty address, inline PNG") << R"({"qrcode_url":"","qrcode_png":"$PNG"})" << true << ""
                                                   << "";
        // A given address is preferred and the inline data is not looked at, so its being
        // unreadable does no harm.
        QTest::newRow("address") << R"({"qrcode_url":"$BASE/qr.png","qrcode_png":"not base64"})" << true << ""
                                 << "";
        // There is no way back from a failed address: the error is shown even though a good inline
        // picture came with it.
        QTest::newRow("address fails") << R"({"qrcode_url":"$BASE/missing.png","qrcode_png":"$PNG"})" << false
                                       << loadFailed << "";
        // The request itself succeeds with status 200. It is the content that cannot be shown, and
        // the notice is the same as for a failed load.
        QTest::newRow("address not an image") << R"({"qrcode_url":"$BASE/text"})" << false << loadFailed << "";
        // An address that is not http ends in the same notice as a failed load.
        QTest::newRow("address not http") << "{\"qrcode_url\":\"file:"
                                             "///etc/passwd\"}"
                                          << false << loadFailed << "";
        QTest::newRow("PNG not Base64") << R"({"qrcode_png":"%%%"})" << false << invalid << "";
        QTest::newRow("Base64 not a picture") << R"({"qrcode_png":"aGVsbG8gd29ybGQ="})" << false << invalid << "";
        QTest::newRow("picture far too large") << R"({"qrcode_png":"$WIDE"})" << false << invalid << "";
        // With only a link there is neither a picture nor a notice; the link's text is shown and
        // the field counts as enough.
        QTest::newRow("link only") << "{\"qrcode\":\"https:"
                                      "//pay.test/P1\"}"
                                   << false << ""
                                   << "https:"
                                      "//pay.test/P1";
        QTest::newRow("nothing") << R"({})" << false << noQr << "";
    }

    void paymentQr()
    {
        QFETCH(QString, payment);
        QFETCH(bool, image);
        QFETCH(QString, notice);
        QFETCH(QString, link);
        AccountFixture f;
        FakeReply png{200, qrPng().toStdString()};
        png.contentType = "image/png";
        f.gateway.on("GET", "/qr.png", png);
        f.gateway.json("GET", "/text", 200, "hello");
        // Placeholders are filled in before the text is parsed as JSON. Base64 needs no escaping
        // there, so plain replacement is enough.
        payment.replace(QStringLiteral("$PNG"), QString::fromLatin1(qrPng().toBase64()));
        payment.replace(QStringLiteral("$BASE"), f.gateway.baseUrl());
        if (payment.contains(QStringLiteral("$WIDE"))) {
            // A few hundred bytes that would unpack to a 6000 × 6000 picture.
            QImage wide(6000, 6000, QImage::Format_Mono);
            // A new QImage holds undefined pixels; one even colour makes the PNG shrink to very
            // little.
            wide.fill(0);
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            wide.save(&buffer, "PNG");
            // Guards what the row is about: the data is small, so the picture must be refused for
            // its dimensions and not for its length.
            QVERIFY(bytes.size() < 200000);
            payment.replace(QStringLiteral("$WIDE"), QString::fromLatin1(bytes.toBase64()));
        }
        QVERIFY(f.show<MembershipPage>(PageId::Membership));
        Json order = {{"id", "KS1"}, {"amount_cents", 3000}};
        order["payment"] = Json::parse(payment.toStdString());
        // Opens the dialog from a ready-made order, without creating one at the gateway.
        f.state().actions().showPayment(Order{order});
        PaymentDialog* dialog = f.openDialog<PaymentDialog>();
        QVERIFY(dialog);
        // The payment line keeps two decimals, so 3000 cents read ¥30.00 here, where a plan card
        // would show ¥30.
        QCOMPARE(dialog->orderLine()->text(), QStringLiteral("订单 KS1 · ¥30.00"));
        QrView* qr = dialog->qrView();
        // The size is the same for a picture, a notice or a link, so the dialog does not jump when
        // loading ends.
        QCOMPARE(qr->size(), QSize(230, 230));
        // Pictures from an address arrive later. Before loading ends, neither the image nor the
        // notice is final.
        QTRY_VERIFY(!qr->loading());
        QCOMPARE(qr->hasImage(), image);
        // Picture, notice and link are all compared for each row, so a case that shows one of them
        // must leave the others empty.
        QCOMPARE(qr->notice(), notice);
        QCOMPARE(qr->linkText(), link);
    }

    void payingLaterOrNowOnlyCloses()
    {
        AccountFixture f;
        QVERIFY(f.show<MembershipPage>(PageId::Membership));
        const Json order = {{"id", "KS1"}, {"amount_cents", 990}};
        f.state().actions().showPayment(Order{order});
        click(f.openDialog<PaymentDialog>()->laterButton());
        QTRY_VERIFY(!f.openDialog<PaymentDialog>());
        // The order can be shown again after the first dialog was closed; closing it did not use
        // it up.
        f.state().actions().showPayment(Order{order});
        PaymentDialog* dialog = f.openDialog<PaymentDialog>();
        QCOMPARE(labelText(dialog, QStringLiteral("paymentDescription")),
                 QStringLiteral("付款成功后会自动发放权益；无需手动确认。"));
        QVERIFY(
            labelText(dialog, QStringLiteral("paymentWarning")).startsWith(QStringLiteral("请务必按照商品售价付款")));
        click(dialog->paidButton());
        QTRY_VERIFY(!f.openDialog<PaymentDialog>());
        // Comparing the whole list shows that paying later said nothing and that the paid button
        // gave exactly one message.
        QCOMPARE(f.messages, QStringList{QStringLiteral("支付状态会自动同步到账户与资源权限。")});
        // Both buttons only close the dialog: neither creates another order.
        QCOMPARE(f.gateway.count("POST", "/orders/create"), 0);
    }
};

// Real windows are shown, so this needs the full widget application and not just an event loop.
QTEST_MAIN(PurchaseFlowTest)
#include "purchase_flow_test.moc"

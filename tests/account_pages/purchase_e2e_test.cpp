// Buying for real: the frame against the real gateway and its payment service
// stand-in, in-process. A new user buys a pack from its card and a membership
// from its plan card, pays through the stand-in as the outside service would,
// and one silent refresh later the pack downloads and the membership shows.
#include "../gateway/gateway_fixture.h"
#include "account_fixture.h"
#include "account/entitlement.h"
#include "account/pages/account_page.h"
#include "account/pages/account_panel.h"
#include "account/pages/history_row.h"
#include "account/pages/membership_page.h"
#include "account/pages/plan_card.h"
#include "catalog/explore/explore_content.h"
#include "catalog/explore/explore_page.h"
#include "catalog/explore/pack_card.h"
#include "catalog/explore/pack_grid.h"
#include "core/time_text.h"
#include "shell/app_controller.h"
#include "shell/frame/top_bar.h"
#include "widgets/shared_views.h"

using namespace kestrel;
using namespace kestrel::test;

namespace {

// Walks one buyer through two purchases in the real window while the test plays the payment side
// by posting confirmations to the gateway. Order ids are read from the payment dialog's text and
// used in those confirmations. After each one the client still holds its old state until it
// refreshes, and only then are permission, buttons, history and membership checked. The sequence
// matters: sign in before loading, read the id before the dialog closes, confirm before
// refreshing.
PackCard* cardOf(ExplorePage* page, const QString& packId)
{
    for (PackCard* card : page->content()->grid()->shownCards())
        if (card->pack() && card->pack()->id == packId)
            return card;
    return nullptr;
}

// "订单 {id} · ¥…" → id
std::string orderIdOf(PaymentDialog* dialog)
{
    const QString line = dialog->orderLine()->text();
    // Field 1 between spaces: "订单 KS1 · ¥49.90" splits into "订单", "KS1", "·" and "¥49.90", giving
    // "KS1". This works as long as the id holds no space.
    return line.section(u' ', 1, 1).toStdString();
}

QStringList labelsOf(QWidget* widget)
{
    QStringList texts;
    // findChildren also returns hidden labels; isVisibleTo leaves those out, so a text counts only
    // if it would show whenever the widget itself does.
    for (QLabel* l : widget->findChildren<QLabel*>())
        if (l->isVisibleTo(widget))
            texts << l->text();
    return texts;
}

}  // namespace

class PurchaseEndToEndTest : public QObject {
    Q_OBJECT
private slots:
    void buyPayAndUse()
    {
        // Declared before the services and the window, so the gateway is still there while they
        // shut down.
        gw::test::GatewayFixture gateway;
        QString error;
        QVERIFY2(gateway.start(&error), qPrintable(error));
        TestEnv env;
        env.writeCloudConfig(QString::fromStdString(gateway.base()), Json{{"enabled", true}});
        // As in the application, the services outlive every load the frame started.
        static auto owned = std::make_unique<AppContext>();
        const Services s = owned->services();
        QStringList messages;
        {
            // The window lives in an inner scope and is gone before the last check. The message
            // list is declared outside, because the slot connected below writes to it by
            // reference.
            VaultApp app(s);
            QObject::connect(&app.state(), &FrameState::messageRequested, [&](const QString& m) { messages << m; });
            FrameState& state = app.state();
            // Signing in comes first so the loads that follow run with the session in place. Each
            // is run to its end, so the window starts from complete data.
            run(s.session.login(QStringLiteral("e2e_buyer"), QStringLiteral("secret12"), true));
            run(s.accountHistory.loadAccountHistory());
            run(s.tickets.loadTickets());
            run(s.catalog.loadCloudCatalog());
            run(s.plans.loadMembershipPlans());
            // The starting point for the later check: without it, an account that was already a
            // member would pass as well.
            QVERIFY(!s.session.memberActive());

            // The pack, bought from its card.
            app.resize(1400, 1800);
            app.show();
            QVERIFY(QTest::qWaitForWindowExposed(&app));
            state.pageIndex = PageId::Explore;
            // Applies the page change at once, so currentPage() below returns the new page and not
            // the one shown before.
            app.redrawNow();
            auto* explore = dynamic_cast<ExplorePage*>(app.currentPage());
            QVERIFY(explore);
            QTRY_VERIFY(cardOf(explore, QStringLiteral("pk-neon-story")));
            // The same pointer is used again after the payment, so the grid must update this card
            // in place when the refresh arrives.
            PackCard* card = cardOf(explore, QStringLiteral("pk-neon-story"));
            // The object name tells which action the card offers: buyButton now, downloadButton
            // once the pack is owned.
            QCOMPARE(card->actionButton()->objectName(), QStringLiteral("buyButton"));
            click(qobject_cast<QAbstractButton*>(card->actionButton()));
            QTRY_VERIFY(app.findChild<OrderDialog*>(QStringLiteral("purchaseDialog")));
            click(app.findChild<OrderDialog*>(QStringLiteral("purchaseDialog"))->payButton());
            QTRY_VERIFY(app.findChild<PaymentDialog*>());
            PaymentDialog* payment = app.findChild<PaymentDialog*>();
            QVERIFY(payment->orderLine()->text().endsWith(QStringLiteral(" · ¥49.90")));
            QVERIFY(payment->qrView()->hasImage());
            // Taken while the dialog is open; the confirmation below needs the id after it has
            // closed.
            const std::string packOrder = orderIdOf(payment);
            // Listed as pending before anything is paid.
            QCOMPARE(s.accountHistory.records().front().id.toStdString(), packOrder);
            QVERIFY(s.accountHistory.records().front().isPending());
            click(payment->paidButton());

            // Marks the order as paid at the gateway only. Pressing the paid button above merely
            // closed the dialog, and the client has not heard of the payment yet.
            QCOMPARE(gateway.post("/pay/orders/" + packOrder + "/confirm", std::string("{}")).status, 200);
            const auto& packs = s.catalog.packs();
            const auto pack = *std::find_if(packs.begin(), packs.end(),
                                            [](const auto& p) { return p->id == QLatin1String("pk-neon-story"); });
            // Still refused although the gateway has the money, which shows that the permission
            // comes from the refresh and not from the click.
            QVERIFY(!permitted(s.session, s.catalog, *pack));
            // One refresh must bring both the permission and the order's new status, since nothing
            // else is loaded before the checks below.
            run(app.controller().silentRefresh());
            QVERIFY(permitted(s.session, s.catalog, *pack));
            QTRY_COMPARE(card->actionButton()->objectName(), QStringLiteral("downloadButton"));
            QVERIFY(!s.accountHistory.records().front().isPending());

            // The membership, bought from its plan card.
            state.pageIndex = PageId::Membership;
            app.redrawNow();
            auto* membership = dynamic_cast<MembershipPage*>(app.currentPage());
            QVERIFY(membership);
            PlanCard* month = nullptr;
            for (PlanCard* c : membership->cards())
                if (c->plan().id == QLatin1String("plan-month"))
                    month = c;
            // Stays null if the gateway offers no such plan, and the test then stops here before
            // using it.
            QVERIFY(month);
            click(month->checkoutButton());
            QTRY_VERIFY(app.findChild<OrderDialog*>(QStringLiteral("checkoutDialog")));
            click(app.findChild<OrderDialog*>(QStringLiteral("checkoutDialog"))->payButton());
            // The pack's payment dialog may still exist while it is being closed, and findChild
            // could return it. Asking for visibility waits for the new one.
            QTRY_VERIFY(app.findChild<PaymentDialog*>() && app.findChild<PaymentDialog*>()->isVisible());
            payment = app.findChild<PaymentDialog*>();
            // Everything after the first separator is the price. It is compared with the price on
            // the card's own plan, so the test does not depend on what the gateway charges.
            QCOMPARE(payment->orderLine()->text().section(QStringLiteral(" · "), 1),
                     QStringLiteral("¥") + twoDecimals(month->plan().priceCents));
            const std::string planOrder = orderIdOf(payment);
            click(payment->laterButton());
            // Choosing to pay later leaves the order open: it can still be confirmed after the
            // dialog is gone.
            QCOMPARE(gateway.post("/pay/orders/" + planOrder + "/confirm", std::string("{}")).status, 200);

            // Refreshing the account alone is enough for a membership; the catalog is not loaded
            // again.
            run(s.session.refreshAccount());
            QVERIFY(s.session.memberActive());
            // Exactly the end the gateway granted.
            const Json me = gateway.get("/account/me", s.session.token()->toStdString()).json;
            QCOMPARE(s.session.memberUntil(), parseGatewayTime(QString::fromStdString(me.value("member_until", ""))));
            // Reckoned from the local clock a little after the grant, hence the tolerance of two
            // minutes instead of an exact match.
            const QDateTime expected = QDateTime::currentDateTime().addDays(month->plan().durationDays);
            QVERIFY2(qAbs(s.session.memberUntil()->secsTo(expected)) < 120,
                     qPrintable(s.session.memberUntil()->toString(Qt::ISODate)));
            const QString endText = s.session.memberUntil()->toString(QStringLiteral("yyyy-MM-dd"));
            // The top bar and the account page show the new end.
            QTRY_VERIFY(labelsOf(app.topBar()).contains(QStringLiteral("会员至 ") + endText));
            state.pageIndex = PageId::Account;
            app.redrawNow();
            auto* account = dynamic_cast<AccountPage*>(app.currentPage());
            QVERIFY(account);
            QCOMPARE(account->panel()->memberValue()->text(), endText + QStringLiteral(" 到期"));
            // Counts the pack only; the membership does not add to the owned resources.
            QCOMPARE(account->panel()->ownedValue()->text(), QStringLiteral("1"));
            run(s.accountHistory.loadAccountHistory());
            // Two purchases make three rows. The patterns below pick out one paid at ¥49.90 and
            // one redeemed for a month, and the third matches neither.
            QTRY_COMPARE(account->rows().size(), 3);
            QStringList subtitles;
            for (HistoryRow* row : account->rows())
                subtitles << row->subtitleLabel()->text();
            // Anchored at the start and open at the end, because the rest of the subtitle differs
            // from run to run. On a failure the joined subtitles are printed.
            QVERIFY2(subtitles.filter(QRegularExpression(QStringLiteral("^已支付 · ¥49\\.90 · "))).size() == 1,
                     qPrintable(subtitles.join(u'|')));
            QVERIFY2(subtitles.filter(QRegularExpression(QStringLiteral("^1个月 · 已兑换 · "))).size() == 1,
                     qPrintable(subtitles.join(u'|')));
        }
        // Sent when the paid button was pressed for the pack. Only its presence is checked, as
        // other messages may have arrived during the run.
        QVERIFY(messages.contains(QStringLiteral("支付状态会自动同步到账户与资源权限。")));
    }
};

QTEST_MAIN(PurchaseEndToEndTest)
#include "purchase_e2e_test.moc"

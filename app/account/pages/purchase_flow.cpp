// Buying a pack or a membership, paying the order, and hiding a record.
#include "account/pages/purchase_flow.h"
#include "account/account_history.h"
#include "account/pages/order_dialog.h"
#include "account/session.h"
#include "account/pages/payment_dialog.h"
#include "account/purchase_rules.h"
#include "model/errors.h"
#include "shell/frame/dialogs.h"
#include "shell/frame/frame_state.h"
#include "widgets/shared_views.h"

#include <QPointer>

namespace kestrel {

namespace {

const QString kMemberFailure = QStringLiteral("会员订单创建失败：");
const QString kPackFailure = QStringLiteral("订单创建失败：");

// Shows the text if the frame still exists and is shown, and drops it otherwise, so the coroutines
// below can call it after a wait without a check of their own.
void tell(const QPointer<FrameState>& state, const QString& text)
{
    if (state && state->shown())
        state->showMessage(text);
}

// Creates the order; on failure the dialog stays open and the message shows.
QCoro::Task<std::optional<Order>> placeOrder(QPointer<FrameState> state, QPointer<OrderDialog> dialog,
                                             QString failurePrefix, QString kind, std::optional<QString> packId,
                                             std::optional<QString> planId)
{
    // The busy test and setBusy(true) run with no co_await between them, so a second request from
    // the same dialog ends here and creates no second order.
    if (!state || !dialog || dialog->busy())
        co_return std::nullopt;
    dialog->setBusy(true);
    AccountHistory& history = state->services.accountHistory;
    std::optional<Order> order;
    QString failure;
    try {
        order = co_await history.createOrder(kind, packId, planId);
    } catch (const std::exception& error) {
        failure = errorText(error);
    }
    if (!order) {
        if (dialog)
            dialog->setBusy(false);
        tell(state, failurePrefix + failure);
        co_return std::nullopt;
    }
    // The order is returned even when the dialog is gone by now, so the caller can still open the
    // payment for it.
    if (dialog)
        dialog->accept();
    co_return order;
}

// Creates a membership order, then checks its amount against the price the user saw before opening
// the payment. The parameters are copies kept in the coroutine, since it runs on after the click
// handler that started it has returned. After each co_await the frame is tested again, as it can
// go away in the meantime.
QCoro::Task<void> payMembership(QPointer<FrameState> state, QPointer<OrderDialog> dialog, MembershipPlan plan)
{
    const std::optional<Order> order = co_await placeOrder(state, dialog, kMemberFailure, QStringLiteral("membership"),
                                                           std::nullopt, planOrderId(plan));
    if (!order || !state || !state->shown())
        co_return;
    const std::optional<qint64> amount = orderAmountCents(order->raw);
    if (!amount) {
        tell(state, kMemberFailure + errorText(StateError(QStringLiteral("订单金额缺失，请重新下单。"))));
        co_return;
    }
    // Both sides are compared as whole cents, because a price held as a double is not exact. A
    // plan price of 19.9 gives 1990: an order of 1990 goes straight to payment, one of 2190 asks
    // first.
    const qint64 shown = displayedCents(plan.price());
    if (*amount != shown) {
        const QString text = QStringLiteral("原显示价格为 ¥%1，当前订单实际价格为 ¥%2。是否继续支付？")
                                 .arg(moneyText(plan.price()), moneyText(*amount / 100.0));
        const bool go = co_await confirmDialog(state->view()->window(), QStringLiteral("会员价格已变化"), text);
        // Not going on leaves the order pending on the gateway.
        if (!go || !state || !state->shown())
            co_return;
    }
    state->actions().showPayment(*order);
}

// Unlike a membership, a pack order is not compared with the price shown before; the payment
// dialog displays the amount the order holds.
QCoro::Task<void> payPack(QPointer<FrameState> state, QPointer<OrderDialog> dialog, QString packId)
{
    const std::optional<Order> order =
        co_await placeOrder(state, dialog, kPackFailure, QStringLiteral("pack"), packId, std::nullopt);
    if (order && state && state->shown())
        state->actions().showPayment(*order);
}

QCoro::Task<void> deleteRecord(QPointer<FrameState> state, HistoryRecord record)
{
    const bool confirmed = co_await confirmDialog(
        state->view()->window(), QStringLiteral("删除这条记录？"),
        QStringLiteral("此操作只会从你的“订单与权益”列表隐藏记录，不会撤销已获得的下载权限或会员权益。"));
    // Tests only that the frame exists, not that it is shown: a confirmed deletion goes ahead in a
    // hidden frame, and tell() then drops the result message.
    if (!confirmed || !state)
        co_return;
    AccountHistory& history = state->services.accountHistory;
    try {
        co_await history.deleteAccountHistory(record.type, record.id);
    } catch (const std::exception& error) {
        tell(state, QStringLiteral("删除记录失败：") + errorText(error));
        co_return;
    }
    tell(state, QStringLiteral("记录已从当前账户历史中删除。"));
}

}  // namespace

// Opens the confirmation for a pack. When nobody is signed in it starts the login instead and
// opens no purchase dialog.
void purchaseAction(FrameState& state, std::shared_ptr<Pack> pack)
{
    if (!pack || !state.shown())
        return;
    if (!state.services.session.signedIn()) {
        state.actions().login();
        return;
    }
    auto* dialog = new OrderDialog(
        QStringLiteral("确认购买资源包"), QStringLiteral("%1 · %2").arg(pack->game, pack->title),
        QStringLiteral("应付金额：¥") + moneyText(pack->price),
        QStringLiteral("订单会创建并等待支付网关的异步回调；收到有效付款通知后自动发放权益。"), state.view());
    dialog->setObjectName(QStringLiteral("purchaseDialog"));
    QPointer<FrameState> self(&state);
    QPointer<OrderDialog> guard(dialog);
    const QString packId = pack->id;
    // The task is not awaited: a QCoro task starts at once and runs on after its handle is
    // dropped. With the frame state as context object, the connection ends when the state is
    // destroyed.
    QObject::connect(dialog, &OrderDialog::payRequested, &state,
                     [self, guard, packId] { payPack(self, guard, packId); });
    showDialog(dialog);
}

void memberCheckoutAction(FrameState& state, MembershipPlan plan)
{
    if (!state.shown())
        return;
    if (!state.services.session.signedIn()) {
        state.actions().login();
        return;
    }
    auto* dialog = new OrderDialog(
        QStringLiteral("开通钻石会员"), planHeading(plan), QStringLiteral("¥") + moneyText(plan.price()),
        QStringLiteral(
            "开通后全站资源无需逐个购买，后续新增与更新的资源也可直接下载。支付完成必须经支付网关回调确认。"),
        state.view());
    dialog->setObjectName(QStringLiteral("checkoutDialog"));
    QPointer<FrameState> self(&state);
    QPointer<OrderDialog> guard(dialog);
    // The captured plan is the one displayed, so a reload of the plans while the dialog is open
    // does not alter the price that payMembership() compares with.
    QObject::connect(dialog, &OrderDialog::payRequested, &state,
                     [self, guard, plan] { payMembership(self, guard, plan); });
    showDialog(dialog);
}

void showPaymentAction(FrameState& state, Order order)
{
    if (!state.shown())
        return;
    auto* dialog = new PaymentDialog(order.raw, state.t(QStringLiteral("payment.title")),
                                     state.t(QStringLiteral("payment.description")), state.view());
    QPointer<FrameState> self(&state);
    // Only accepted is connected, so closing with 稍后支付 shows no message and leaves the order as it
    // is.
    QObject::connect(dialog, &QDialog::accepted, &state, [self] {
        // Only a message: the payment reaches the account with the next refresh.
        tell(self, QStringLiteral("支付状态会自动同步到账户与资源权限。"));
    });
    showDialog(dialog);
}

void deleteAccountHistoryAction(FrameState& state, HistoryRecord record)
{
    if (!state.shown())
        return;
    // The reference becomes a QPointer because the coroutine outlasts this call and must notice if
    // the frame goes away.
    deleteRecord(QPointer<FrameState>(&state), std::move(record));
}

}  // namespace kestrel

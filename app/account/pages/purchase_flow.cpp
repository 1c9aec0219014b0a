// Buying a pack or a membership, paying the order, and hiding a record.
#include "account/pages/order_dialog.h"
#include "account/pages/payment_dialog.h"
#include "account/purchase_rules.h"
#include "core/errors.h"
#include "shell/dialogs.h"
#include "shell/vault_app_state.h"
#include "widgets/shared_views.h"

#include <QPointer>

namespace kestrel {

namespace {

const QString kMemberFailure = QStringLiteral("会员订单创建失败：");
const QString kPackFailure = QStringLiteral("订单创建失败：");

void tell(const QPointer<VaultAppState>& state, const QString& text)
{
    if (state && state->mounted())
        state->showMessage(text);
}

// Creates the order; on failure the dialog stays open and the message shows.
QCoro::Task<std::optional<Json>> placeOrder(QPointer<VaultAppState> state, QPointer<OrderDialog> dialog,
                                            QString failurePrefix, QString kind, std::optional<QString> packId,
                                            std::optional<QString> planId)
{
    if (!state || !dialog || dialog->busy())
        co_return std::nullopt;
    dialog->setBusy(true);
    Store* store = state->store;
    std::optional<Json> order;
    QString failure;
    try {
        order = co_await store->createOrder(kind, packId, planId);
    } catch (const std::exception& error) {
        failure = errorText(error);
    }
    if (!order) {
        if (dialog)
            dialog->setBusy(false);
        tell(state, failurePrefix + failure);
        co_return std::nullopt;
    }
    if (dialog)
        dialog->accept();
    co_return order;
}

QCoro::Task<void> payMembership(QPointer<VaultAppState> state, QPointer<OrderDialog> dialog, MembershipPlan plan)
{
    const std::optional<Json> order = co_await placeOrder(state, dialog, kMemberFailure, QStringLiteral("membership"),
                                                          std::nullopt, planOrderId(plan));
    if (!order || !state || !state->mounted())
        co_return;
    const std::optional<qint64> amount = orderAmountCents(*order);
    if (!amount) {
        tell(state, kMemberFailure + errorText(StateError(QStringLiteral("订单金额缺失，请重新下单。"))));
        co_return;
    }
    const qint64 shown = displayedCents(plan.price());
    if (*amount != shown) {
        const QString text = QStringLiteral("原显示价格为 ¥%1，当前订单实际价格为 ¥%2。是否继续支付？")
                                 .arg(_money(plan.price()), _money(*amount / 100.0));
        const bool go = co_await _confirm(state->view()->window(), QStringLiteral("会员价格已变化"), text);
        // Not going on leaves the order pending on the gateway.
        if (!go || !state || !state->mounted())
            co_return;
    }
    state->_showPayment(*order);
}

QCoro::Task<void> payPack(QPointer<VaultAppState> state, QPointer<OrderDialog> dialog, QString packId)
{
    const std::optional<Json> order =
        co_await placeOrder(state, dialog, kPackFailure, QStringLiteral("pack"), packId, std::nullopt);
    if (order && state && state->mounted())
        state->_showPayment(*order);
}

QCoro::Task<void> deleteRecord(QPointer<VaultAppState> state, HistoryRecord record)
{
    const bool confirmed = co_await _confirm(
        state->view()->window(), QStringLiteral("删除这条记录？"),
        QStringLiteral("此操作只会从你的“订单与权益”列表隐藏记录，不会撤销已获得的下载权限或会员权益。"));
    if (!confirmed || !state)
        co_return;
    Store* store = state->store;
    try {
        co_await store->deleteAccountHistory(record.type, record.id);
    } catch (const std::exception& error) {
        tell(state, QStringLiteral("删除记录失败：") + errorText(error));
        co_return;
    }
    tell(state, QStringLiteral("记录已从当前账户历史中删除。"));
}

}  // namespace

void VaultAppState::_purchase(std::shared_ptr<Pack> pack)
{
    if (!pack || !mounted())
        return;
    if (!store->signedIn()) {
        _login();
        return;
    }
    auto* dialog =
        new OrderDialog(QStringLiteral("确认购买资源包"), QStringLiteral("%1 · %2").arg(pack->game, pack->title),
                        QStringLiteral("应付金额：¥") + _money(pack->price),
                        QStringLiteral("订单会创建并等待支付网关的异步回调；收到有效付款通知后自动发放权益。"), view());
    dialog->setObjectName(QStringLiteral("purchaseDialog"));
    QPointer<VaultAppState> self(this);
    QPointer<OrderDialog> guard(dialog);
    const QString packId = pack->id;
    connect(dialog, &OrderDialog::payRequested, this, [self, guard, packId] { payPack(self, guard, packId); });
    showDialog(dialog);
}

void VaultAppState::_memberCheckout(MembershipPlan plan)
{
    if (!mounted())
        return;
    if (!store->signedIn()) {
        _login();
        return;
    }
    auto* dialog = new OrderDialog(
        QStringLiteral("开通钻石会员"), planHeading(plan), QStringLiteral("¥") + _money(plan.price()),
        QStringLiteral(
            "开通后全站资源无需逐个购买，后续新增与更新的资源也可直接下载。支付完成必须经支付网关回调确认。"),
        view());
    dialog->setObjectName(QStringLiteral("checkoutDialog"));
    QPointer<VaultAppState> self(this);
    QPointer<OrderDialog> guard(dialog);
    connect(dialog, &OrderDialog::payRequested, this, [self, guard, plan] { payMembership(self, guard, plan); });
    showDialog(dialog);
}

void VaultAppState::_showPayment(Json order)
{
    if (!mounted())
        return;
    auto* dialog =
        new PaymentDialog(order, t(QStringLiteral("payment.title")), t(QStringLiteral("payment.description")), view());
    QPointer<VaultAppState> self(this);
    connect(dialog, &QDialog::accepted, this, [self] {
        // Only a message: the payment reaches the account with the next refresh.
        tell(self, QStringLiteral("支付状态会自动同步到账户与资源权限。"));
    });
    showDialog(dialog);
}

void VaultAppState::_deleteAccountHistory(HistoryRecord record)
{
    if (!mounted())
        return;
    deleteRecord(QPointer<VaultAppState>(this), std::move(record));
}

}  // namespace kestrel

/*
 * Presents an order that already exists so that it can be paid. The order's JSON is read by
 * paymentOrderLine() for the text and by choosePaymentQr() for the code, which QrView then loads
 * or draws; the rest is fixed or passed in. Both buttons only close the dialog, and the caller
 * learns which one from accepted or rejected.
 */
#include "account/pages/payment_dialog.h"
#include "account/pages/account_views.h"
#include "account/pages/qr_view.h"
#include "account/purchase_rules.h"
#include "widgets/shared_views.h"
#include "widgets/theme.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace kestrel {

namespace {
QLabel* centred(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    return label;
}
}  // namespace

PaymentDialog::PaymentDialog(const Json& order, const QString& title, const QString& description, QWidget* parent)
    : QDialog(parent)
{
    QVBoxLayout* col = dialogColumn(this, QStringLiteral("paymentDialog"), title);
    // An order with amount_cents 1990 shows ¥19.90 here. A missing id shows as null and an
    // unusable amount as ¥0.00, so the dialog opens in either case.
    m_orderLine = itemLine(paymentOrderLine(order), QStringLiteral("paymentOrderLine"), this);
    m_orderLine->setTextInteractionFlags(Qt::TextSelectableByMouse);
    col->addWidget(m_orderLine);

    m_qr = new QrView(choosePaymentQr(order), this);
    col->addWidget(m_qr, 0, Qt::AlignHCenter);

    auto* about = centred(description, this);
    about->setObjectName(QStringLiteral("paymentDescription"));
    theme::setTone(about, "muted");
    col->addWidget(about);

    auto* warning =
        centred(QStringLiteral("请务必按照商品售价付款，如多付、少付，云端校验均不通过，错误付款将无法获得下载权限，"
                               "造成经济损失需自行承担。"),
                this);
    warning->setObjectName(QStringLiteral("paymentWarning"));
    QPalette palette = warning->palette();
    palette.setColor(QPalette::WindowText, theme::membership);
    warning->setPalette(palette);
    col->addWidget(warning);
    col->addSpacing(4);

    auto* row = new QHBoxLayout;
    row->addStretch(1);
    m_later = new QPushButton(QStringLiteral("稍后支付"), this);
    m_later->setProperty("flat", true);
    m_paid = new QPushButton(QStringLiteral("我已支付"), this);
    m_paid->setObjectName(QStringLiteral("paidButton"));
    m_paid->setProperty("primary", true);
    for (QPushButton* button : {m_later, m_paid}) {
        button->setCursor(Qt::PointingHandCursor);
        button->setAutoDefault(false);
        row->addWidget(button);
    }
    col->addLayout(row);
    connect(m_later, &QPushButton::clicked, this, &QDialog::reject);
    // Accepting means only that the user says the order is paid; nothing is checked at this point.
    connect(m_paid, &QPushButton::clicked, this, &QDialog::accept);
}

}  // namespace kestrel

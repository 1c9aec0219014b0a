/*
 * Asks the user to confirm a purchase and reports a press of the pay button through
 * payRequested(); it creates no order and does not close itself on paying. Whoever handles the
 * signal calls setBusy(true) while the order is under way, then accept() on success or
 * setBusy(false) to let the user try again. Cancel rejects the dialog.
 */
#include "account/pages/order_dialog.h"
#include "account/pages/account_views.h"
#include "widgets/icons.h"
#include "widgets/shared_views.h"
#include "widgets/theme.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace kestrel {

OrderDialog::OrderDialog(const QString& title, const QString& item, const QString& amount, const QString& note,
                         QWidget* parent)
    : QDialog(parent)
{
    QVBoxLayout* col = dialogColumn(this, QStringLiteral("orderDialog"), title);
    m_item = itemLine(item, QStringLiteral("orderItem"), this);
    col->addWidget(m_item);

    m_amount = boldLabel(amount, 1.5, this);
    m_amount->setObjectName(QStringLiteral("orderAmount"));
    QPalette palette = m_amount->palette();
    palette.setColor(QPalette::WindowText, theme::membership);
    m_amount->setPalette(palette);
    col->addWidget(m_amount);

    auto* text = new QLabel(note, this);
    text->setObjectName(QStringLiteral("orderNote"));
    text->setWordWrap(true);
    theme::setTone(text, "muted");
    col->addWidget(text);
    col->addSpacing(6);

    auto* row = new QHBoxLayout;
    row->addStretch(1);
    m_cancel = new QPushButton(QStringLiteral("取消"), this);
    m_cancel->setProperty("flat", true);
    m_pay = new QPushButton(icons::icon(QStringLiteral("shopping_cart"), theme::background, 18), QString(), this);
    m_pay->setObjectName(QStringLiteral("payButton"));
    m_pay->setProperty("primary", true);
    for (QPushButton* button : {m_cancel, m_pay}) {
        button->setCursor(Qt::PointingHandCursor);
        // Buttons in a QDialog are auto-default unless told otherwise, and Enter would press one
        // of them. Turned off, so that Enter alone starts no order.
        button->setAutoDefault(false);
        row->addWidget(button);
    }
    col->addLayout(row);
    // Gives the pay button its text, which it was created without, so this must follow the
    // creation of m_pay.
    setBusy(false);

    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_pay, &QPushButton::clicked, this, [this] {
        if (!m_busy)
            emit payRequested();
    });
}

void OrderDialog::setBusy(bool busy)
{
    m_busy = busy;
    m_pay->setEnabled(!busy);
    m_pay->setText(busy ? QStringLiteral("正在创建订单…") : QStringLiteral("微信支付"));
}

}  // namespace kestrel

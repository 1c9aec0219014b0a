/*
 * Shows one plan as a card and starts its checkout on a click. The card keeps its own copy of the
 * plan, fills the labels from it once in the constructor and hands the same copy to
 * memberCheckout(), so the checkout gets the plan the card displayed. It does not follow later
 * changes; a changed plan needs a new card.
 */
#include "account/pages/plan_card.h"
#include "account/purchase_rules.h"
#include "shell/frame/frame_state.h"
#include "widgets/shared_views.h"
#include "widgets/theme.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

namespace kestrel {

PlanCard::PlanCard(FrameState& state, MembershipPlan plan, QWidget* parent) : QFrame(parent), m_plan(std::move(plan))
{
    setObjectName(QStringLiteral("planCard"));
    setProperty("permanent", m_plan.permanent);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(20, 18, 20, 18);
    col->setSpacing(10);

    m_heading = boldLabel(planHeading(m_plan), 1.15, this);
    m_heading->setObjectName(QStringLiteral("planHeading"));
    // The plan name is data from outside the code, and a QLabel left on automatic detection would
    // render markup found in it.
    m_heading->setTextFormat(Qt::PlainText);
    col->addWidget(m_heading);

    m_price = boldLabel(QStringLiteral("¥") + moneyText(m_plan.price()), 2.0, this);
    m_price->setObjectName(QStringLiteral("planPrice"));
    QPalette palette = m_price->palette();
    palette.setColor(QPalette::WindowText, theme::membership);
    m_price->setPalette(palette);
    col->addWidget(m_price);

    // A price of 1990 cents with an original price of 2990 adds the struck-through label; an equal
    // or lower original price adds none, and m_listPrice stays null.
    if (const auto list = planListPriceCents(m_plan)) {
        m_listPrice = new QLabel(QStringLiteral("原价 ¥") + moneyText(*list / 100.0), this);
        m_listPrice->setObjectName(QStringLiteral("planListPrice"));
        QFont f = m_listPrice->font();
        f.setStrikeOut(true);
        m_listPrice->setFont(f);
        theme::setTone(m_listPrice, "small");
        col->addWidget(m_listPrice);
    }

    auto* description = new QLabel(m_plan.description, this);
    description->setObjectName(QStringLiteral("planDescription"));
    description->setTextFormat(Qt::PlainText);
    description->setWordWrap(true);
    theme::setTone(description, "muted");
    col->addWidget(description);
    col->addStretch(1);

    m_checkout = new QPushButton(QStringLiteral("开通钻石会员"), this);
    m_checkout->setObjectName(QStringLiteral("checkoutButton"));
    m_checkout->setProperty("primary", true);
    m_checkout->setCursor(Qt::PointingHandCursor);
    m_checkout->setMinimumHeight(40);
    // Every card has the same button text: the plan tells them apart.
    m_checkout->setAccessibleDescription(planHeading(m_plan));
    col->addWidget(m_checkout);

    // The frame state may be destroyed before the card; the pointer is then null and the click
    // does nothing.
    QPointer<FrameState> self(&state);
    connect(m_checkout, &QPushButton::clicked, this, [self, this] {
        if (self)
            self->actions().memberCheckout(m_plan);
    });
}

}  // namespace kestrel

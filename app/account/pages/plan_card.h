#pragma once
// One membership plan on the membership page: heading with the term, the
// price, the struck-through list price when higher, the description and
// "开通钻石会员". Permanent plans have an accent border.
#include "model/membership_plan.h"

#include <QFrame>

class QLabel;
class QPushButton;

namespace kestrel {

class FrameState;

class PlanCard : public QFrame {
public:
    static constexpr int kWidth = 255;

    PlanCard(FrameState& state, MembershipPlan plan, QWidget* parent = nullptr);

    const MembershipPlan& plan() const { return m_plan; }
    QLabel* headingLabel() const { return m_heading; }
    QLabel* priceLabel() const { return m_price; }
    // Null when the list price is not shown.
    QLabel* listPriceLabel() const { return m_listPrice; }
    QPushButton* checkoutButton() const { return m_checkout; }

private:
    MembershipPlan m_plan;
    QLabel* m_heading;
    QLabel* m_price;
    QLabel* m_listPrice = nullptr;
    QPushButton* m_checkout;
};

}  // namespace kestrel

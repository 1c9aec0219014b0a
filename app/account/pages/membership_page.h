#pragma once
// Page 3: what membership gives and one card per plan, in the gateway's order.
#include "model/membership_plan.h"
#include "shell/frame/scrolling_page.h"

#include <vector>

class QGridLayout;
class QLabel;

namespace kestrel {

class PlanCard;

class MembershipPage : public ScrollingPage {
public:
    MembershipPage(FrameState& state, QWidget* parent = nullptr);
    void refresh() override;
    Changes shows() const override { return Change::Texts | Change::Plans; }

    QWidget* emptyState() const { return m_empty; }
    QList<PlanCard*> cards() const { return m_cards; }
    // Cards are 255 wide, or take the whole row when it is 600 or narrower.
    static int cardWidthFor(int available);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Places the cards in rows for the width the page column has now.
    void fitCards();

    QLabel* m_title;
    QLabel* m_description;
    QWidget* m_empty;
    QWidget* m_cardArea;
    QGridLayout* m_cardGrid;
    QList<PlanCard*> m_cards;
    int m_placedColumns = 0;
    int m_placedWidth = 0;
    std::vector<MembershipPlan> m_shown;
    bool m_cardsBuilt = false;
};

}  // namespace kestrel

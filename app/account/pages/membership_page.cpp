/*
 * Shows the benefits of a membership and the purchasable plans as a grid of cards that adapts to
 * the window width. refresh() updates the texts, switches between the empty note and the cards,
 * and recreates the cards when the plans differ from those last shown. fitCards() then places
 * them, and it runs again through the event filter whenever the viewport is resized. It remembers
 * the last column count and card width, so a resize that alters neither costs nothing.
 */
#include "account/pages/membership_page.h"
#include "account/plans.h"
#include "account/pages/account_views.h"
#include "account/pages/plan_card.h"
#include "shell/frame/frame_state.h"
#include "widgets/shared_views.h"
#include "widgets/theme.h"
#include "widgets/visibility.h"

#include <QBoxLayout>
#include <QLabel>
#include <QEvent>
#include <QScrollArea>
#include <QScrollBar>

namespace kestrel {

namespace {
constexpr int kGap = 16;

QWidget* benefitsPanel(QWidget* parent)
{
    auto* panel = new QFrame(parent);
    panel->setObjectName(QStringLiteral("benefitsPanel"));
    theme::setCard(panel);
    auto* grid = new QGridLayout(panel);
    grid->setContentsMargins(20, 16, 20, 16);
    grid->setHorizontalSpacing(24);
    grid->setVerticalSpacing(10);
    const std::pair<const char*, QString> items[] = {
        {"download", QStringLiteral("全站资源享会员下载权益")},
        {"system_update", QStringLiteral("更新内容持续解锁")},
        {"workspace_premium", QStringLiteral("稀缺授权资源优先收录")},
        {"inventory_2", QStringLiteral("下载记录可恢复")},
    };
    int index = 0;
    for (const auto& [icon, text] : items) {
        // Fills two columns row by row: index 2 lands in row 1, column 0, and index 3 in row 1,
        // column 1.
        grid->addWidget(new Benefit(QString::fromLatin1(icon), text, panel), index / 2, index % 2);
        ++index;
    }
    return panel;
}
}  // namespace

MembershipPage::MembershipPage(FrameState& state, QWidget* parent) : ScrollingPage(state, parent)
{
    setObjectName(QStringLiteral("membershipPage"));
    QWidget* inner = columnWidget();
    const PageHeading heading =
        addPageHeading(column(), inner, QStringLiteral("DIAMOND MEMBERSHIP / ALL ACCESS"), true);
    m_title = heading.title;
    m_description = heading.description;
    column()->addWidget(benefitsPanel(inner));
    m_empty = new Empty(QStringLiteral("diamond"), QStringLiteral("暂未开放会员规格"),
                        QStringLiteral("请稍后刷新或联系管理员。"), inner);
    m_empty->setObjectName(QStringLiteral("plansEmptyState"));
    column()->addWidget(m_empty);
    m_cardArea = new QWidget(inner);
    m_cardArea->setObjectName(QStringLiteral("planCards"));
    m_cardGrid = new QGridLayout(m_cardArea);
    m_cardGrid->setContentsMargins(0, 0, 0, 0);
    m_cardGrid->setSpacing(kGap);
    column()->addWidget(m_cardArea);
    column()->addStretch(1);
    // The viewport's width decides the layout, so its resizes are watched. The card grid must
    // exist by now, because fitCards() works on it.
    scrollArea()->viewport()->installEventFilter(this);
    refresh();
}

int MembershipPage::cardWidthFor(int available)
{
    // Up to 600 a card takes the whole width, so 480 gives 480; above that it has its fixed width.
    // The lower bound of 1 covers a viewport narrower than its margins.
    return available <= 600 ? std::max(available, 1) : PlanCard::kWidth;
}

void MembershipPage::refresh()
{
    setTextIfChanged(m_title, m_state.t(QStringLiteral("membership.title")));
    setTextIfChanged(m_description, m_state.t(QStringLiteral("membership.description")));
    const std::vector<MembershipPlan>& plans = m_state.services.plans.plans();
    setShown(m_empty, plans.empty());
    setShown(m_cardArea, !plans.empty());
    // The flag forces the first pass, when m_shown is still empty and would equal an empty plan
    // list.
    if (m_cardsBuilt && plans == m_shown)
        return;
    for (PlanCard* card : m_cards) {
        // Its own button may be what led here.
        m_cardGrid->removeWidget(card);
        // Deletion waits for the event loop, so hiding makes the old card disappear at once.
        card->hide();
        card->deleteLater();
    }
    m_cards.clear();
    for (const MembershipPlan& plan : plans)
        m_cards << new PlanCard(m_state, plan, m_cardArea);
    m_shown = plans;
    m_cardsBuilt = true;
    // fitCards() never computes 0 columns, so this stops it from returning early and leaving the
    // new cards unplaced.
    m_placedColumns = 0;
    fitCards();
}

void MembershipPage::fitCards()
{
    // The viewport, not the column: wide cards must not hold the column wider than the window.
    const QMargins margins = column()->contentsMargins();
    const int available = scrollArea()->viewport()->width() - margins.left() - margins.right();
    const int width = cardWidthFor(available);
    const bool fullWidth = available <= 600;
    // A row of n cards has only n - 1 gaps, so one gap is added before dividing: two cards fit
    // exactly at 2 * kWidth + 16.
    const int columns = fullWidth ? 1 : std::max(1, (available + kGap) / (PlanCard::kWidth + kGap));
    // The width is compared as well, because one column can occur in both modes and the cards'
    // size limits differ between them.
    if (columns == m_placedColumns && width == m_placedWidth)
        return;
    for (PlanCard* card : m_cards)
        m_cardGrid->removeWidget(card);
    // A stretch outlives the cards that were removed. After two columns, column 2 still has the
    // filler stretch and would be too wide once it holds cards.
    for (int c = 0; c < m_cardGrid->columnCount(); ++c)
        m_cardGrid->setColumnStretch(c, 0);
    for (int i = 0; i < m_cards.size(); ++i) {
        PlanCard* card = m_cards[i];
        if (fullWidth) {
            // Undoes an earlier setFixedWidth(), which sets both the minimum and the maximum, so
            // the card can follow the window again.
            card->setMinimumWidth(0);
            card->setMaximumWidth(QWIDGETSIZE_MAX);
        } else {
            card->setFixedWidth(PlanCard::kWidth);
        }
        // Cards of a row share its height; their buttons line up at the bottom.
        m_cardGrid->addWidget(card, i / columns, i % columns);
        card->show();
    }
    // Rows start at the left; what is left over stays empty at the right.
    m_cardGrid->setColumnStretch(columns, fullWidth ? 0 : 1);
    m_placedColumns = columns;
    m_placedWidth = width;
}

bool MembershipPage::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == scrollArea()->viewport() && event->type() == QEvent::Resize)
        fitCards();
    // The resize is only observed; whether it goes on to the viewport is left to the base class.
    return ScrollingPage::eventFilter(watched, event);
}

}  // namespace kestrel

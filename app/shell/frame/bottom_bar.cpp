/*
 * Shows five navigation buttons and highlights the one for the current page, with pages named by
 * PageId. A click goes through the frame state's actions to navigateTo(), and the highlight
 * changes only when refresh() next compares pageIndex with what each button shows.
 */
#include "shell/frame/bottom_bar.h"
#include "widgets/icons.h"
#include "widgets/theme.h"
#include "shell/frame/frame_state.h"

#include <QBoxLayout>
#include <QStyle>
#include <QToolButton>

namespace kestrel {

BottomBar::BottomBar(FrameState& state, QWidget* parent) : QWidget(parent), m_state(state)
{
    setObjectName(QStringLiteral("bottomBar"));
    setAttribute(Qt::WA_StyledBackground);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(6, 4, 6, 4);
    const struct {
        const char* label;
        const char* icon;
        PageId page;
    } items[] = {{"首页", "grid_view", PageId::Home},
                 {"探索", "explore", PageId::Explore},
                 {"会员", "diamond", PageId::Membership},
                 {"下载", "downloading", PageId::Downloads},
                 {"我的", "person", PageId::Account}};
    for (const auto& item : items) {
        auto* b = new QToolButton(this);
        b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        b->setAutoRaise(true);
        b->setIconSize(QSize(22, 22));
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        b->setCursor(Qt::PointingHandCursor);
        // Buttons can be reached with the Tab key, but a mouse click does not move the focus to
        // them.
        b->setFocusPolicy(Qt::TabFocus);
        // Copied by value into the handler, because the items array is gone once the constructor
        // returns.
        const PageId page = item.page;
        connect(b, &QToolButton::clicked, this, [this, page] { m_state.actions().navigateTo(page); });
        row->addWidget(b);
        m_destinations.push_back({QString::fromUtf8(item.label), QString::fromUtf8(item.icon), page, b});
    }
    refresh();
}

// The results are positions in the items list of the constructor, so the two must change together.
// Downloaded has no button of its own and lights 下载; a page without a case lights 我的.
int BottomBar::destinationFor(PageId page)
{
    switch (page) {
    case PageId::Home: return 0;
    case PageId::Explore: return 1;
    case PageId::Membership: return 2;
    case PageId::Downloads:
    case PageId::Downloaded: return 3;
    default: return 4;
    }
}

QString BottomBar::highlightedLabel() const
{
    // Needs no range check while the list has five entries, as destinationFor() returns 0 to 4.
    return m_destinations[destinationFor(m_state.pageIndex)].label;
}

void BottomBar::refresh()
{
    const int selected = destinationFor(m_state.pageIndex);
    for (int i = 0; i < int(m_destinations.size()); ++i) {
        const Destination& d = m_destinations[i];
        const bool on = i == selected;
        // Skips buttons already in the right state: going from Home to Downloads updates positions
        // 0 and 3 only. A missing property marks a button not yet filled in.
        if (d.button->property("navSelected").isValid() && d.button->property("navSelected").toBool() == on)
            continue;
        d.button->setText(d.label);
        d.button->setIcon(icons::icon(d.icon, on ? theme::accent : theme::muted, 22));
        d.button->setProperty("navSelected", on);
        d.button->style()->unpolish(d.button);
        d.button->style()->polish(d.button);
    }
}

}  // namespace kestrel

/*
 * Builds a row of five navigation buttons and marks the one that belongs to the current page. A
 * click only asks the state to navigate; the highlight follows when refresh() is called and reads
 * pageIndex. Entries are kept in display order, and destinationFor() turns a page into a position
 * in that order.
 */
#include "shell/bottom_bar.h"
#include "widgets/icons.h"
#include "widgets/theme.h"
#include "shell/vault_app_state.h"

#include <QBoxLayout>
#include <QStyle>
#include <QToolButton>

namespace kestrel {

BottomBar::BottomBar(VaultAppState& state, QWidget* parent) : QWidget(parent), m_state(state)
{
    setObjectName(QStringLiteral("bottomBar"));
    // A QWidget subclass does not paint a style sheet's background without this attribute.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#bottomBar { background: %1; border-top: 1px solid %2; }"
                                 "#bottomBar QToolButton { color: %3; font-size: 11px; border: none; padding: 4px; }"
                                 "#bottomBar QToolButton[navSelected=\"true\"] { color: %4; font-weight: bold; }")
                      .arg(theme::css(QColor::fromRgba(0xFF0C0F1C)), theme::css(theme::line), theme::css(theme::muted),
                           theme::css(theme::accent)));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(6, 4, 6, 4);
    // Display order differs from page numbers: 会员 stands at position 2 with page 3, 下载 at position
    // 3 with page 2.
    const struct { const char* label; const char* icon; int page; } items[] = {
        {"首页", "grid_view", 0}, {"探索", "explore", 1}, {"会员", "diamond", 3}, {"下载", "downloading", 2}, {"我的", "person", 4}};
    for (const auto& item : items) {
        auto* b = new QToolButton(this);
        b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        b->setAutoRaise(true);
        b->setIconSize(QSize(22, 22));
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        b->setCursor(Qt::PointingHandCursor);
        const int page = item.page;
        connect(b, &QToolButton::clicked, this, [this, page] { m_state._navigateTo(page); });
        row->addWidget(b);
        m_destinations.push_back({QString::fromUtf8(item.label), QString::fromUtf8(item.icon), page, b});
    }
    refresh();
}

// Gives a position, not a page. Page 7 shares position 3 with page 2; a page not listed falls to
// the last button.
int BottomBar::destinationFor(int pageIndex)
{
    switch (pageIndex) {
    case 0: return 0;
    case 1: return 1;
    case 3: return 2;
    case 2:
    case 7: return 3;
    default: return 4;
    }
}

QString BottomBar::highlightedLabel() const
{
    return m_destinations[destinationFor(m_state.pageIndex)].label;
}

void BottomBar::refresh()
{
    const int selected = destinationFor(m_state.pageIndex);
    for (int i = 0; i < int(m_destinations.size()); ++i) {
        const Destination& d = m_destinations[i];
        const bool on = i == selected;
        // A new button has no property, and an unset one reads as false; without isValid() the
        // unselected buttons would never get their text and icon.
        if (d.button->property("navSelected").isValid() && d.button->property("navSelected").toBool() == on)
            continue;
        d.button->setText(d.label);
        d.button->setIcon(icons::icon(d.icon, on ? theme::accent : theme::muted, 22));
        d.button->setProperty("navSelected", on);
        // Qt does not re-evaluate style sheet selectors when a property changes, so the
        // navSelected colours need this.
        d.button->style()->unpolish(d.button);
        d.button->style()->polish(d.button);
    }
}

}  // namespace kestrel

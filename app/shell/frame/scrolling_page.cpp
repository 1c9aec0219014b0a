/*
 * Builds a page around one scroll area that holds a single column, which subclasses fill through
 * column(). Side margins depend on the width of the whole window and are set at construction and
 * again whenever the page is resized.
 */
#include "shell/frame/scrolling_page.h"
#include "widgets/scroll_area.h"

#include <QBoxLayout>

namespace kestrel {

ScrollingPage::ScrollingPage(FrameState& state, QWidget* parent) : Page(state, parent)
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_scroll = new ScrollArea(this);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // Not a Tab stop of its own: Tab reaches the page's controls and scrolls to them.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_inner = new QWidget(m_scroll);
    m_inner->setObjectName(QStringLiteral("pageColumn"));
    m_inner->setAttribute(Qt::WA_StyledBackground, false);
    m_column = new QVBoxLayout(m_inner);
    m_column->setSpacing(22);
    m_scroll->setWidget(m_inner);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_inner->setAutoFillBackground(false);
    outer->addWidget(m_scroll);
    updateMargins();
}

bool ScrollingPage::wideWindow() const
{
    // Measures the window, not the page. Before the page is placed in one, window() is the page
    // itself, so the constructor's result is provisional.
    return window()->width() > 600;
}

void ScrollingPage::updateMargins()
{
    // A 600 wide window gets 16, a 601 wide one 28.
    const int side = wideWindow() ? 28 : 16;
    const QMargins wanted(side, 20, side, 28);
    if (m_column->contentsMargins() != wanted)
        m_column->setContentsMargins(wanted);
}

void ScrollingPage::resizeEvent(QResizeEvent* event)
{
    updateMargins();
    Page::resizeEvent(event);
}

}  // namespace kestrel

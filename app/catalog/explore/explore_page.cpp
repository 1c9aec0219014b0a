/*
 * Fills the page's scrolling column with one ExploreContent and a stretch below it; refresh()
 * passes straight through to the content, so the constructor calls it after creating m_content.
 */
#include "catalog/explore/explore_page.h"
#include "catalog/explore/explore_content.h"

#include <QBoxLayout>

namespace kestrel {

ExplorePage::ExplorePage(FrameState& state, QWidget* parent) : ScrollingPage(state, parent)
{
    setObjectName(QStringLiteral("explorePage"));
    m_content = new ExploreContent(state, &m_index, columnWidget());
    column()->addWidget(m_content);
    column()->addStretch(1);
    refresh();
}

void ExplorePage::refresh()
{
    m_content->refresh();
}

Page* createExplorePage(FrameState& state, QWidget* parent)
{
    return new ExplorePage(state, parent);
}

}  // namespace kestrel

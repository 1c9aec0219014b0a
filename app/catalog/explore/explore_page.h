#pragma once
// The explore page: the catalogue browser in its own scrolling column.
#include "shell/frame/scrolling_page.h"
#include "catalog/visible_packs.h"

namespace kestrel {

class ExploreContent;

class ExplorePage : public ScrollingPage {
public:
    ExplorePage(FrameState& state, QWidget* parent = nullptr);
    void refresh() override;
    Changes shows() const override
    {
        return Change::Catalog | Change::Session | Change::Texts | Change::DownloadHistory;
    }
    ExploreContent* content() const { return m_content; }

private:
    CatalogIndex m_index;
    ExploreContent* m_content;
};

// The explore page (page 1).
Page* createExplorePage(FrameState& state, QWidget* parent);

}  // namespace kestrel

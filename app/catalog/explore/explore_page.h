#pragma once
// The explore page: the catalogue browser in its own scrolling column.
#include "widgets/scrolling_page.h"
#include "catalog/visible_packs.h"

namespace kestrel {

class ExploreContent;

class ExplorePage : public ScrollingPage {
public:
    ExplorePage(VaultAppState& state, QWidget* parent = nullptr);
    void refresh() override;
    StoreAspects aspects() const override
    {
        return StoreAspect::Catalog | StoreAspect::Session | StoreAspect::Texts | StoreAspect::DownloadHistory;
    }
    ExploreContent* content() const { return m_content; }

private:
    CatalogIndex m_index;
    ExploreContent* m_content;
};

// The explore page (page 1).
Page* _explore(VaultAppState& state, QWidget* parent);

}  // namespace kestrel

/*
 * Declares the page with, beside its widgets, the values they were last built from, so that a
 * refresh can tell which parts are out of date.
 */
#pragma once
// The home page: banners, the pinned packs, the whole catalogue browser and
// the source tiles, in one scrolling column.
#include "shell/frame/scrolling_page.h"
#include "catalog/visible_packs.h"
#include "catalog/banners/banners.h"

#include <QStringList>
#include <vector>

namespace kestrel {

class ExploreContent;
class FlowLayout;
class PackGrid;

class HomePage : public ScrollingPage {
public:
    HomePage(FrameState& state, QWidget* parent = nullptr);
    void refresh() override;
    Changes shows() const override
    {
        return Change::Catalog | Change::Session | Change::Texts | Change::DownloadHistory;
    }

    ExploreContent* content() const { return m_content; }
    PackGrid* pinnedGrid() const { return m_pinned; }
    QWidget* bannerBox() const { return m_bannerBox; }
    QWidget* sourceTiles() const { return m_tiles; }
    int tileWidth() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refreshBanners();
    void refreshSources();
    void sizeTiles();

    // Shared by pointer with m_pinned and m_content; refresh() syncs it before filling them.
    CatalogIndex m_index;
    QWidget* m_bannerBox;
    std::vector<HomeBannerContent> m_bannerContents;
    // These three with m_bannerContents form the key of the current banner views; refreshBanners()
    // updates them together after a rebuild.
    int m_bannerGeneration = -1;
    bool m_bannerWide = false;
    PackGrid* m_pinned;
    ExploreContent* m_content;
    QWidget* m_sourcesHeaderSlot;
    // -1 is no possible count, so the first refresh builds the header.
    int m_sourcesShown = -1;
    QWidget* m_tiles;
    FlowLayout* m_tileRow;
    QStringList m_tileSignature;
    // Tells "built with no sources" from "not built yet", which m_tileSignature cannot.
    bool m_tilesBuilt = false;
};

// The home page (page 0).
Page* createHomePage(FrameState& state, QWidget* parent);

}  // namespace kestrel

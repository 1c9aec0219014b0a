#pragma once
// Bottom navigation of narrow windows: five destinations.
#include "shell/frame/page.h"
#include "shell/frame/page_id.h"

#include <QWidget>
#include <vector>

class QToolButton;

namespace kestrel {

class FrameState;

class BottomBar : public QWidget {
    Q_OBJECT
public:
    explicit BottomBar(FrameState& state, QWidget* parent = nullptr);
    static constexpr Changes kShows = Change::Texts | Change::CatalogLoading;
    void refresh();
    // Index of the highlighted destination for a page: 首页, 探索, 会员, 下载, 我的.
    static int destinationFor(PageId page);
    QString highlightedLabel() const;

private:
    struct Destination {
        QString label;
        QString icon;
        PageId page;
        QToolButton* button;
    };
    FrameState& m_state;
    std::vector<Destination> m_destinations;
};

}  // namespace kestrel

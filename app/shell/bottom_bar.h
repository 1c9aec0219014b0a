#pragma once
// Bottom navigation of narrow windows: five destinations.
#include "core/store.h"
#include "shell/page_id.h"

#include <QWidget>
#include <vector>

class QToolButton;

namespace kestrel {

class VaultAppState;

class BottomBar : public QWidget {
    Q_OBJECT
public:
    explicit BottomBar(VaultAppState& state, QWidget* parent = nullptr);
    static constexpr StoreAspects kAspects = StoreAspect::Texts | StoreAspect::CatalogLoading;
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
    VaultAppState& m_state;
    std::vector<Destination> m_destinations;
};

}  // namespace kestrel

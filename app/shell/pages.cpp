#include "shell/pages.h"
#include "account/pages/account_pages.h"
#include "catalog/explore/explore_page.h"
#include "catalog/home/home_page.h"
#include "downloads/pages/download_pages.h"
#include "shell/page.h"
#include "tickets/pages/help_page.h"

namespace kestrel {

// One line per page; each page lives in its feature's folder.
Page* createPage(PageId page, VaultAppState& state, QWidget* parent)
{
    switch (page) {
    case PageId::Home: return _home(state, parent);
    case PageId::Explore: return _explore(state, parent);
    case PageId::Downloads: return _downloads(state, parent);
    case PageId::Membership: return _membership(state, parent);
    case PageId::Account: return _account(state, parent);
    case PageId::Help: return _help(state, parent);
    case PageId::Admin: return new PlaceholderPage(state, QStringLiteral("nav.admin"), QString(), parent);
    case PageId::Downloaded: return _downloaded(state, parent);
    }
    return _home(state, parent);
}

}  // namespace kestrel

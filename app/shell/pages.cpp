/*
 * Maps a page identifier to the factory function of the feature that builds the page, passing the
 * shared state and the parent through to it.
 */
#include "shell/pages.h"
#include "account/pages/account_pages.h"
#include "admin/console/admin_page.h"
#include "catalog/explore/explore_page.h"
#include "catalog/home/home_page.h"
#include "downloads/pages/download_pages.h"
#include "shell/frame/page.h"
#include "tickets/pages/help_page.h"

namespace kestrel {

// One line per page; each page lives in its feature's folder.
Page* createPage(PageId page, FrameState& state, QWidget* parent)
{
    // Without a default label, compilers can warn when a new PageId has no case here.
    switch (page) {
    case PageId::Home: return createHomePage(state, parent);
    case PageId::Explore: return createExplorePage(state, parent);
    case PageId::Downloads: return createDownloadsPage(state, parent);
    case PageId::Membership: return createMembershipPage(state, parent);
    case PageId::Account: return createAccountPage(state, parent);
    case PageId::Help: return createHelpPage(state, parent);
    case PageId::Admin: return createAdminPage(state, parent);
    case PageId::Downloaded: return createDownloadedPage(state, parent);
    }
    // Reached when the value matches no enumerator, for instance after a cast from an integer; the
    // caller still gets a page.
    return createHomePage(state, parent);
}

}  // namespace kestrel

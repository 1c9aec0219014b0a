#include "shell/pages.h"
#include "catalog/explore/explore_page.h"
#include "catalog/home/home_page.h"
#include "shell/page.h"

namespace kestrel {

Page* createPage(int index, VaultAppState& state, QWidget* parent)
{
    switch (index) {
    case 1: return _explore(state, parent);
    case 2: return new PlaceholderPage(state, QStringLiteral("download.title"), QString(), parent);
    case 3: return new PlaceholderPage(state, QStringLiteral("membership.title"), QString(), parent);
    case 4: return new PlaceholderPage(state, QStringLiteral("account.title"), QString(), parent);
    case 5: return new PlaceholderPage(state, QStringLiteral("help.title"), QString(), parent);
    case 6: return new PlaceholderPage(state, QStringLiteral("nav.admin"), QString(), parent);
    case 7: return new PlaceholderPage(state, QStringLiteral("downloaded.title"), QString(), parent);
    default: return _home(state, parent);
    }
}

}  // namespace kestrel

#include "account/pages/account_pages.h"
#include "shell/page.h"

namespace kestrel {

Page* _account(VaultAppState& state, QWidget* parent)
{
    return new PlaceholderPage(state, QStringLiteral("account.title"), QString(), parent);
}

Page* _membership(VaultAppState& state, QWidget* parent)
{
    return new PlaceholderPage(state, QStringLiteral("membership.title"), QString(), parent);
}

}  // namespace kestrel

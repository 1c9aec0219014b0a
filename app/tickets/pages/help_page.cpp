#include "tickets/pages/help_page.h"
#include "shell/page.h"

namespace kestrel {

Page* _help(VaultAppState& state, QWidget* parent)
{
    return new PlaceholderPage(state, QStringLiteral("help.title"), QString(), parent);
}

}  // namespace kestrel

#include "downloads/pages/download_pages.h"
#include "shell/page.h"

namespace kestrel {

Page* _downloads(VaultAppState& state, QWidget* parent)
{
    return new PlaceholderPage(state, QStringLiteral("download.title"), QString(), parent);
}

Page* _downloaded(VaultAppState& state, QWidget* parent)
{
    return new PlaceholderPage(state, QStringLiteral("downloaded.title"), QString(), parent);
}

}  // namespace kestrel

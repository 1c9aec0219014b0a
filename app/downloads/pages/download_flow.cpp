#include "downloads/pages/download_flow.h"
#include "shell/vault_app_state.h"

namespace kestrel {

QCoro::Task<void> _download(VaultAppState&, std::shared_ptr<Pack>)
{
    co_return;
}

}  // namespace kestrel

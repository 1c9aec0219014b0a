// Sign-in dialog (being written).
#include "core/vault_app_state.h"

namespace kestrel {

QCoro::Task<void> VaultAppState::_login()
{
    co_return;
}

}  // namespace kestrel

// The update dialog: notes, download progress and the hand-off to the installer.
#include "shell/vault_app_state.h"

namespace kestrel {

void VaultAppState::_openUpdate(bool) {}

}  // namespace kestrel

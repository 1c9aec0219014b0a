// Detail view and platform list of a pack (being written).
#include "core/vault_app_state.h"

namespace kestrel {

void VaultAppState::_showPackDetail(std::shared_ptr<Pack>) {}
void VaultAppState::_showResourcePlatforms(std::shared_ptr<Pack>) {}

}  // namespace kestrel

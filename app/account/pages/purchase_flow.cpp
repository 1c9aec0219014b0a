// Buying a pack or a membership, and paying the order.
#include "shell/vault_app_state.h"

namespace kestrel {

void VaultAppState::_purchase(std::shared_ptr<Pack>) {}
void VaultAppState::_memberCheckout(MembershipPlan) {}
void VaultAppState::_showPayment(Json) {}
void VaultAppState::_deleteAccountHistory(HistoryRecord) {}

}  // namespace kestrel

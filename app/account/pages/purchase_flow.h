#pragma once
// Buying a pack or a membership, paying the order, and hiding a record.
#include "model/history_record.h"
#include "model/membership_plan.h"
#include "model/pack.h"

#include <memory>

namespace kestrel {

class FrameState;
struct Order;

void purchaseAction(FrameState& state, std::shared_ptr<Pack> pack);
void memberCheckoutAction(FrameState& state, MembershipPlan plan);
void showPaymentAction(FrameState& state, Order order);
// Asks first; the record is only hidden from the user's list.
void deleteAccountHistoryAction(FrameState& state, HistoryRecord record);

}  // namespace kestrel

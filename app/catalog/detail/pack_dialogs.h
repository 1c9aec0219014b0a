#pragma once
// The detail view of a pack and the list of its resource's platform entries.
#include "model/pack.h"

#include <memory>

namespace kestrel {

class FrameState;

void showPackDetail(FrameState& state, std::shared_ptr<Pack> pack);
void showResourcePlatforms(FrameState& state, std::shared_ptr<Pack> pack);

}  // namespace kestrel

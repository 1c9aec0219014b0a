#pragma once
// What the download button of a card or the detail view does.
#include "catalog/pack.h"

#include <QCoro/QCoroTask>
#include <memory>

namespace kestrel {

class VaultAppState;

QCoro::Task<void> _download(VaultAppState& state, std::shared_ptr<Pack> pack);

}  // namespace kestrel

#pragma once
// The system pickers as Qt file dialogs, opened window-modal without a nested
// event loop.
#include "platform/platform.h"

namespace kestrel {

std::unique_ptr<Pickers> createFileDialogPickers();

}  // namespace kestrel

#pragma once
// Ending the client process on purpose (the update hand-off, a declined
// mandatory update). Tests install a handler that records the code instead.
#include "platform/platform_export.h"

#include <functional>

namespace kestrel {

// Stops the event loop so the runner returns `code` from its main(), which
// lets the process end in the ordinary way (files closed, windows gone).
KESTREL_PLATFORM_API void exitClient(int code);

// Replaces what exitClient does; an empty handler restores the native one.
KESTREL_PLATFORM_API void setExitHandler(std::function<void(int)> handler);

}  // namespace kestrel

#include "core/log.h"

namespace kestrel {

// Info and above by default: the dropped failures (debug) stay silent.
Q_LOGGING_CATEGORY(lcBackground, "kestrel.background", QtInfoMsg)

}  // namespace kestrel

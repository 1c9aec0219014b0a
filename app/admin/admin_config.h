#pragma once
// admin_config.json: the operator's one-time set-up credential for the first
// administrator. Read afresh for every set-up, never cached.
#include "model/json.h"

#include <QStringList>
#include <optional>

namespace kestrel {

// The configuration as the platform's candidate files give it now.
std::optional<Json> currentAdminConfig();

// First candidate that exists and holds a JSON object; other JSON values are
// skipped, text that is not JSON fails with the decoder's error.
std::optional<Json> readAdminConfig(const QStringList& candidates);

// admin_token in text form; empty when there is no configuration, no key or null.
QString adminSetupCredential(const std::optional<Json>& config);

}  // namespace kestrel

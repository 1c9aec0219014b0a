#pragma once
// The client configuration file: which gateway, cloud or local mode, admin
// build, downloads on or off. Read afresh by every operation.
#include "model/json.h"

#include <QStringList>
#include <optional>

namespace kestrel {

// The configuration as the platform's candidate files give it now.
std::optional<Json> currentClientConfig();

// First candidate that exists and holds a JSON object. A candidate that holds
// valid JSON of another kind is skipped; one that is not valid JSON (or not
// UTF-8) fails the call with the parser's error and no later file is tried.
std::optional<Json> readClientConfig(const QStringList& candidates);

// The gateway is used only when api_mode is exactly "cloud".
bool isCloudMode(const std::optional<Json>& config);

// Exactly the JSON value true (1 or "true" do not count).
bool configFlag(const std::optional<Json>& config, const char* key);

}  // namespace kestrel

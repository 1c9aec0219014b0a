/*
 * Reads the administrator configuration from the platform's candidate paths with the client
 * configuration's reader, and extracts the setup credential as text, empty when the configuration
 * or its entry is absent.
 */
#include "admin/admin_config.h"
#include "core/client_config.h"
#include "platform/platform.h"

namespace kestrel {

std::optional<Json> currentAdminConfig()
{
    return readAdminConfig(Platform::current().adminConfigCandidates());
}

std::optional<Json> readAdminConfig(const QStringList& candidates)
{
    // The same rule as the client configuration's candidates.
    return readClientConfig(candidates);
}

QString adminSetupCredential(const std::optional<Json>& config)
{
    if (!config)
        return {};
    const Json* value = member(*config, "admin_token");
    return value ? textForm(*value) : QString();
}

}  // namespace kestrel

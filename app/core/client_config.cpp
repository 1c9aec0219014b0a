/*
 * Finds and parses the client configuration and answers yes-or-no questions about it. The
 * questions take the optional result as it came, so a missing configuration reads as false.
 * Nothing is cached, so each read opens the candidate files again.
 */
#include "core/client_config.h"
#include "model/errors.h"

#include "platform/platform.h"

#include <QFile>

namespace kestrel {

std::optional<Json> currentClientConfig()
{
    return readClientConfig(Platform::current().clientConfigCandidates());
}

std::optional<Json> readClientConfig(const QStringList& candidates)
{
    for (const QString& path : candidates) {
        QFile file(path);
        // A missing file passes the search on to the next candidate, but one that exists and
        // cannot be opened ends it with an error.
        if (!file.exists())
            continue;
        if (!file.open(QIODevice::ReadOnly))
            throw FormatError(QStringLiteral("Cannot open file, path = '%1' (%2)").arg(path, file.errorString()));
        const QByteArray bytes = file.readAll();
        // nlohmann rejects malformed UTF-8 inside the text as a parse error.
        Json value = parseJson(bytes);
        if (value.is_object())
            return value;
    }
    return std::nullopt;
}

bool isCloudMode(const std::optional<Json>& config)
{
    if (!config)
        return false;
    const Json* mode = member(*config, "api_mode");
    return mode && mode->is_string() && mode->get_ref<const std::string&>() == "cloud";
}

bool configFlag(const std::optional<Json>& config, const char* key)
{
    if (!config)
        return false;
    const Json* value = member(*config, key);
    return value && value->is_boolean() && value->get<bool>();
}

}  // namespace kestrel

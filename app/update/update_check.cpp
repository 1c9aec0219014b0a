// Finding out whether a newer client release is published.
#include "core/client_config.h"
#include "core/errors.h"
#include "core/gateway_request.h"
#include "core/log.h"
#include "core/store.h"
#include "update/version.h"

#include "build_settings.h"

namespace kestrel {

// Asks the gateway for the latest release and copies the answer into the store. Without a cloud
// configuration, or with a status other than 200, it returns early, leaving the fields untouched
// and sending no notification.
QCoro::Task<void> Store::checkForUpdate()
{
    return m_flights->run(QStringLiteral("update"), [this]() -> QCoro::Task<void> {
        // Every failure is swallowed: the release fields keep what they had.
        try {
            const std::optional<Json> config = _clientConfig();
            if (!isCloudMode(config))
                co_return;
            GatewayRequest client(*config);
            const GatewayReply reply = co_await client.get(QStringLiteral("/updates/latest"));
            if (!reply.is(200))
                co_return;
            const Json body = reply.object();
            // A member missing from the answer yields nullopt, so a value from an earlier release
            // is cleared and not mixed with the new one.
            auto text = [&](const char* key) -> std::optional<QString> {
                const Json* value = member(body, key);
                return value ? std::optional<QString>(textForm(*value)) : std::nullopt;
            };
            latestVersion = text("version");
            releaseUrl = text("release_url");
            releaseNotes = text("notes");
            releaseSha256 = text("sha256");
            if (releaseSha256)
                releaseSha256 = releaseSha256->toLower();
            const Json* mandatory = member(body, "mandatory");
            updateMandatory = mandatory && isTrueOr1(*mandatory);
            // Sent after the fields are filled, so listeners do not see half of an answer.
            notify(StoreAspect::Update);
        } catch (const std::exception& error) {
            qCDebug(lcBackground) << "update check failed:" << errorText(error);
        }
    });
}

// False until a check has stored a version; after that the stored version is compared with the one
// built in.
bool Store::updateAvailable() const
{
    return latestVersion && isNewerVersion(*latestVersion, QString::fromUtf8(build::clientVersion));
}

}  // namespace kestrel

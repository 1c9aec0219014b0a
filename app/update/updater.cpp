#include "update/updater.h"
#include "core/client_config.h"
#include "core/gateway_client.h"
#include "core/log.h"
#include "model/errors.h"
#include "update/version.h"

#include "build_settings.h"

namespace kestrel {

Updater::Updater(QObject* parent) : QObject(parent), m_flights(new SingleFlight)
{
    m_flights->setParent(this);
}

QCoro::Task<void> Updater::checkForUpdate()
{
    return m_flights->run(QStringLiteral("update"), [this]() -> QCoro::Task<void> {
        try {
            const std::optional<Json> config = currentClientConfig();
            if (!isCloudMode(config))
                co_return;
            GatewayClient client(*config);
            const GatewayReply reply = co_await client.get(QStringLiteral("/updates/latest"));
            if (!reply.is(200))
                co_return;
            const Json body = reply.object();
            auto text = [&](const char* key) -> std::optional<QString> {
                const Json* value = member(body, key);
                return value ? std::optional<QString>(textForm(*value)) : std::nullopt;
            };
            m_latestVersion = text("version");
            m_releaseUrl = text("release_url");
            m_releaseNotes = text("notes");
            m_releaseSha256 = text("sha256");
            if (m_releaseSha256)
                m_releaseSha256 = m_releaseSha256->toLower();
            const Json* mandatory = member(body, "mandatory");
            m_mandatory = mandatory && isTrueOr1(*mandatory);
            emit changed();
        } catch (const std::exception& error) {
            qCDebug(lcBackground) << "update check failed:" << errorText(error);
        }
    });
}

bool Updater::updateAvailable() const
{
    return m_latestVersion && isNewerVersion(*m_latestVersion, QString::fromUtf8(build::clientVersion));
}

}  // namespace kestrel

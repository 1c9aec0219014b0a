/*
 * Asks the gateway for the latest release, stores the answer and compares its version with the
 * running build. A check goes through the flight object under the key "update", reads the JSON
 * body into a Release and hands it to apply(), which stores it and emits changed().
 * updateAvailable() and the getters then read that stored release.
 */
#include "update/updater.h"
#include "core/client_config.h"
#include "core/gateway_client.h"
#include "core/log.h"
#include "model/errors.h"
#include "update/version.h"

#include "build_settings.h"

#include <QPointer>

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
            QPointer<Updater> self(this);
            const GatewayReply reply = co_await client.get(QStringLiteral("/updates/latest"));
            // The updater may have been destroyed during the await, so self is tested before
            // apply() is reached. A status other than 200 leaves the earlier release in place and
            // emits nothing.
            if (!self || !reply.is(200))
                co_return;
            const Json body = reply.object();
            auto text = [&](const char* key) -> std::optional<QString> {
                const Json* value = member(body, key);
                return value ? std::optional<QString>(textForm(*value)) : std::nullopt;
            };
            Release release;
            release.version = text("version");
            release.url = text("release_url");
            release.notes = text("notes");
            release.sha256 = text("sha256");
            // isReleaseDigest() accepts lower-case digits only, so an upper-case digest is folded
            // here.
            if (release.sha256)
                release.sha256 = release.sha256->toLower();
            release.signature = text("signature");
            const Json* mandatory = member(body, "mandatory");
            release.mandatory = mandatory && isTrueOr1(*mandatory);
            apply(std::move(release));
        } catch (const std::exception& error) {
            // Only logged: nothing of the updater is touched here.
            qCDebug(lcBackground) << "update check failed:" << errorText(error);
        }
    });
}

void Updater::apply(Release release)
{
    // The release is replaced whole: a field absent from the new answer becomes empty instead of
    // keeping its earlier value.
    m_release = std::move(release);
    emit changed();
}

bool Updater::updateAvailable() const
{
    return m_release.version && isNewerVersion(*m_release.version, QString::fromUtf8(build::clientVersion));
}

}  // namespace kestrel

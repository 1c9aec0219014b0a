// Signing in and keeping the session's membership and owned packs current.
#include "core/client_config.h"
#include "core/errors.h"
#include "core/gateway_request.h"
#include "core/store.h"
#include "core/time_text.h"

namespace kestrel {

namespace {
QSet<QString> ownedFrom(const Json& body)
{
    QSet<QString> owned;
    if (const Json* list = member(body, "owned")) {
        if (!list->is_array())
            throw FormatError(QStringLiteral("owned is not a list"));
        for (const Json& id : *list)
            owned.insert(qs(id.get<std::string>()));
    }
    return owned;
}
}  // namespace

QCoro::Task<void> Store::login(QString name, QString password, bool registering)
{
    name = name.trimmed();
    const std::optional<Json> config = _clientConfig();
    const bool cloud = isCloudMode(config);
    if (cloud) {
        GatewayRequest client(*config);
        const Json payload = {{"username", ss(name)}, {"password", ss(password)}, {"device_id", ss(deviceId)}};
        const QString path = registering ? QStringLiteral("/auth/register") : QStringLiteral("/auth/login");
        const GatewayReply reply = co_await client.post(path, payload);
        if (!reply.isSuccess())
            throw gatewayError(QStringLiteral("登录服务"), reply.status, reply.text);
        // The whole answer is read before anything is applied: a malformed
        // answer leaves no token and no half-replaced membership behind.
        QString token;
        std::optional<QDateTime> until;
        QSet<QString> owned;
        try {
            const Json body = reply.object();
            const Json* tokenValue = member(body, "access_token");
            if (!tokenValue)
                throw StateError(QStringLiteral("登录服务未返回会话令牌。"));
            token = qs(tokenValue->get<std::string>());
            if (const Json* untilValue = member(body, "member_until"))
                until = parseGatewayTime(qs(untilValue->get<std::string>()));
            owned = ownedFrom(body);
        } catch (...) {
            if (sessionToken) {
                sessionToken.reset();
                notify(StoreAspect::Session);
            }
            throw;
        }
        sessionToken = token;
        memberUntil = until;
        ownedPackIds = std::move(owned);
    }
    username = name;
    sessionExpired = false;
    if (!cloud)
        sessionToken = QStringLiteral("DESK-OFFLINE1");
    notify(StoreAspect::Session);
    co_await loadAccountHistory();
    co_await loadTickets();
}

QCoro::Task<void> Store::refreshAccount()
{
    return m_flights->run(QStringLiteral("account"), [this]() -> QCoro::Task<void> {
        const std::optional<Json> config = _clientConfig();
        if (!signedIn() || !isCloudMode(config))
            co_return;
        const std::optional<QString> tokenUsed = sessionToken;
        GatewayRequest client(*config);
        const GatewayReply reply = co_await client.get(QStringLiteral("/account/me"), tokenUsed);
        if (handleAuthenticationStatus(reply.status, tokenUsed))
            co_return;
        // A sign-out or a new sign-in happened meanwhile: this answer is stale.
        if (sessionToken != tokenUsed || !reply.is(200))
            co_return;
        const Json body = reply.object();
        const Json* until = member(body, "member_until");
        std::optional<QDateTime> parsed = until ? parseGatewayTime(textForm(*until)) : std::nullopt;
        QSet<QString> owned = ownedFrom(body);
        // The tick asks every 20 s: only a real change reaches the views.
        if (memberUntil == parsed && ownedPackIds == owned)
            co_return;
        memberUntil = parsed;
        ownedPackIds = std::move(owned);
        notify(StoreAspect::Session);
    });
}

}  // namespace kestrel

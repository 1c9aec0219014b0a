/*
 * Turns the sign-in form's input into an administrator token: it checks the mode and the
 * connection, posts name and password to the gateway, stores the token from the answer and then
 * reloads the catalogue. A failed check throws before the next step, so the session's token
 * changes only after a successful reply that holds one. Sign-in and set-up differ only in the
 * endpoint and an extra header.
 */
#include "admin/admin_login.h"
#include "admin/admin_config.h"
#include "admin/admin_session.h"
#include "catalog/catalog.h"
#include "core/client_config.h"
#include "core/gateway_client.h"
#include "model/errors.h"

#include <QPointer>

namespace kestrel {

// Without `setup` the confirmation is ignored. Eight spaces pass as a password but not as a name.
bool adminSignInAcceptable(const QString& name, const QString& password, const QString& confirmation, bool setup)
{
    // Characters, not UTF-16 units: a password of emoji counts what was typed.
    return !name.trimmed().isEmpty() && password.toUcs4().size() >= 8 && (!setup || password == confirmation);
}

QCoro::Task<void> adminLogin(AdminSession& admin, Catalog& catalog, QString name, QString password, bool setup)
{
    // Either object may be destroyed while the request is awaited, so afterwards they are reached
    // through these guards, not through the references.
    QPointer<AdminSession> session(&admin);
    QPointer<Catalog> catalogGuard(&catalog);
    const std::optional<Json> config = currentClientConfig();
    if (!isCloudMode(config))
        throw StateError(QStringLiteral("管理员登录仅在云端模式可用。"));
    GatewayClient client(*config);
    // Has to precede the post, which carries the password and, for a set-up, the credential.
    requireSecretsProtected(client.base());

    HeaderList headers;
    if (setup) {
        const QString credential = adminSetupCredential(currentAdminConfig());
        if (credential.isEmpty())
            throw StateError(QStringLiteral("管理员初始化凭证缺失。"));
        headers.append({QByteArray("X-Quill-Admin-Token"), credential.toUtf8()});
    }
    const QString path = setup ? QStringLiteral("/admin/bootstrap") : QStringLiteral("/admin/login");
    const Json body = {{"username", ss(name.trimmed())}, {"password", ss(password)}};
    const GatewayReply reply = co_await client.post(path, body, std::nullopt, headers);
    if (!reply.isSuccess())
        throw gatewayError(QStringLiteral("管理员登录"), reply.status, reply.text);
    const Json answer = reply.object();
    const Json* token = member(answer, "access_token");
    if (!token)
        throw StateError(QStringLiteral("管理员服务未返回会话。"));
    if (!session)
        co_return;
    session->setToken(textForm(*token));
    // The console works on the administrator's catalogue (every pack, every source).
    if (catalogGuard)
        co_await catalogGuard->loadCloudCatalog();
}

}  // namespace kestrel

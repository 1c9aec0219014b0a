// The gateway requests of a download: control requests (manifest, start) and
// the short-lived address of one file.
#include "core/client_config.h"
#include "core/errors.h"
#include "core/store.h"
#include "downloads/download_client.h"
#include "downloads/job.h"

#include <QPointer>
#include <build_settings.h>

namespace kestrel {

namespace {
// 401 on a download request: the sign-in ended, or another account signed in meanwhile.
[[noreturn]] void throwUnauthorised(const QPointer<Store>& store, const std::optional<QString>& tokenUsed)
{
    if (!store)
        throw DownloadCancelled();
    const bool ended = store->handleAuthenticationStatus(401, tokenUsed);
    if (ended || !store->sessionToken)
        throw StateError(QStringLiteral("登录会话已失效，请重新登录后重试。"));
    throw StateError(QStringLiteral("账户已切换，请重新尝试下载。"));
}
}  // namespace

QCoro::Task<Json> Store::_downloadControl(DownloadClient& client, QString path, Json body)
{
    QPointer<Store> self(this);
    const std::optional<QString> token = sessionToken;
    HeaderList headers;
    if (token)
        headers.append(std::make_pair(QByteArray("authorization"), "Bearer " + token->toUtf8()));
    const GatewayReply reply = co_await client.postJson(path, std::move(body), headers);
    if (!self)
        throw DownloadCancelled();
    if (reply.is(401))
        throwUnauthorised(self, token);
    const Json answer = reply.object();
    if (reply.is(200))
        co_return answer;
    const Json* error = member(answer, "error");
    throw StateError(error ? textForm(*error) : QStringLiteral("无法开始下载"));
}

QCoro::Task<Json> Store::_resourceDownloadInfo(DownloadClient& client, QString packId, int fileIndex,
                                               std::optional<Json> config, QString requestId)
{
    QPointer<Store> self(this);
    const bool cloud = isCloudMode(config);
    const std::optional<QString> token = sessionToken;
    HeaderList headers;
    if (cloud) {
        if (!token)
            throw StateError(QStringLiteral("登录会话已失效，请重新登录。"));
        headers.append(std::make_pair(QByteArray("authorization"), "Bearer " + token->toUtf8()));
        headers.append(std::make_pair(QByteArray("X-Kestrel-Platform"), QByteArray("windows")));
        headers.append(std::make_pair(QByteArray("X-Kestrel-Version"), QByteArray(build::clientVersion)));
    }
    const Json payload = {{"pack_id", ss(packId)}, {"file_index", fileIndex}, {"request_id", ss(requestId)}};
    const GatewayReply reply = co_await client.postJson(QStringLiteral("/download-url"), payload, headers);
    if (!self)
        throw DownloadCancelled();
    if (cloud && reply.is(401))
        throwUnauthorised(self, token);
    if (!reply.is(200))
        throw gatewayError(QStringLiteral("网关"), reply.status, reply.text);
    co_return reply.object();
}

}  // namespace kestrel

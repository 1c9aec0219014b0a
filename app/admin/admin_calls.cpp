// The console's three request operations. Each makes its own client, which
// force-closes its connection when the operation ends on any path.
#include "admin/admin_session.h"
#include "core/client_config.h"
#include "core/gateway_client.h"
#include "model/errors.h"

#include <QCoro/QCoroFuture>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QPointer>
#include <QPromise>
#include <QThreadPool>
#include <memory>

namespace kestrel {

void AdminSession::setToken(std::optional<QString> token)
{
    // Setting the same token again is silent, so changed always means a real difference.
    if (m_token == token)
        return;
    m_token = std::move(token);
    emit changed();
}

void AdminSession::tokenRefused(const QString& tokenUsed)
{
    // A refusal can arrive after another sign-in; only the token it was sent with is dropped, and
    // a newer one stays.
    if (m_token == tokenUsed)
        setToken(std::nullopt);
}

// Callers run this on the client's base address before the first request, so the administrator's
// token is not sent when the check fails.
void requireSecretsProtected(const QUrl& base)
{
    if (!protectsSecrets(base))
        throw StateError(QStringLiteral("管理员操作需要 HTTPS 连接。"));
}

namespace {

// Ends the session of `admin` (if it is still there) when the gateway refused the token sent.
void noteRefusal(const QPointer<AdminSession>& admin, const GatewayReply& reply, const QString& tokenUsed)
{
    // Only 401 ends the administrator's session; other error statuses leave the token in place for
    // another try.
    if (admin && reply.is(401))
        admin->tokenRefused(tokenUsed);
}

// The outcome says which member counts: base64 for Read, error for Failed, neither for TooLarge.
struct ImageRead {
    enum class Outcome { Read, TooLarge, Failed } outcome = Outcome::Failed;
    QByteArray base64;
    QString error;
};

// Runs on a pool thread: the size is known before a byte is read, and no more
// than one byte past the limit is ever read (a file that grew meanwhile).
ImageRead readImage(const QString& path)
{
    ImageRead result;
    const QFileInfo info(path);
    // A missing path passes this test and fails at open() below, which supplies the error text.
    if (info.exists() && info.isFile() && info.size() > kMaxConsoleImageBytes) {
        result.outcome = ImageRead::Outcome::TooLarge;
        return result;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        result.error = file.errorString();
        return result;
    }
    // The extra byte tells a full file from an oversized one: exactly the limit passes, while
    // limit + 1 bytes are reported as too large.
    const QByteArray bytes = file.read(kMaxConsoleImageBytes + 1);
    // A failed read can return no bytes, just like an empty file; without this check it would be
    // uploaded as an empty image.
    if (file.error() != QFileDevice::NoError) {
        result.error = file.errorString();
        return result;
    }
    if (bytes.size() > kMaxConsoleImageBytes) {
        result.outcome = ImageRead::Outcome::TooLarge;
        return result;
    }
    result.base64 = bytes.toBase64();
    result.outcome = ImageRead::Outcome::Read;
    return result;
}

// Moves reading and Base64 encoding off the calling thread, then turns the outcome into bytes or
// an exception in the awaiting coroutine.
QCoro::Task<QByteArray> readImageBase64(QString path)
{
    // QPromise can only be moved, while the pool's function object must be copyable, hence the
    // shared pointer. It also keeps the promise alive for the worker if the coroutine goes away
    // first.
    auto promise = std::make_shared<QPromise<ImageRead>>();
    QFuture<ImageRead> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, path] {
        promise->addResult(readImage(path));
        promise->finish();
    });
    const ImageRead read = co_await future;
    switch (read.outcome) {
    case ImageRead::Outcome::Read: co_return read.base64;
    case ImageRead::Outcome::TooLarge: throw StateError(QStringLiteral("封面或图标不能超过 5 MB。"));
    case ImageRead::Outcome::Failed: break;
    }
    throw FormatError(read.error);
}

QString lastPathSegment(const QString& path)
{
    // Takes the later of the two separators: in "C:\img/a.png" they are at 2 and 6, so the name
    // starts at 7. With neither, -1 + 1 keeps the whole text.
    const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return path.mid(cut + 1);
}

}  // namespace

// All preconditions throw before anything is sent. A payload is used for POST only, and a POST
// without one sends an empty object.
QCoro::Task<Json> AdminSession::call(QString path, bool get, std::optional<Json> payload)
{
    QPointer<AdminSession> self(this);
    const std::optional<Json> config = currentClientConfig();
    if (!isCloudMode(config))
        throw StateError(QStringLiteral("卡密管理仅在云端模式可用。"));
    if (!m_token)
        throw StateError(QStringLiteral("请先登录管理员账号。"));
    // The request and the refusal check must use the same token, even if m_token is replaced
    // during the await.
    const QString token = *m_token;
    GatewayClient client(*config);
    requireSecretsProtected(client.base());
    GatewayReply reply;
    if (get)
        reply = co_await client.get(path, token);
    else
        reply = co_await client.post(path, payload.value_or(Json::object()), token);
    // Has to come before the status check, whose exception would skip it. It goes through the
    // guarded pointer because the session may be gone.
    noteRefusal(self, reply, token);
    if (!reply.isSuccess())
        throw gatewayError(QStringLiteral("卡密服务"), reply.status, reply.text);
    co_return reply.object();
}

// Success is judged by the status alone; the answer's body is not read.
QCoro::Task<void> AdminSession::cloudPost(QString path, Json body)
{
    QPointer<AdminSession> self(this);
    const std::optional<Json> config = currentClientConfig();
    if (!config || !m_token)
        throw StateError(QStringLiteral("请先登录管理员账号后修改云端目录。"));
    if (!isCloudMode(config))
        throw StateError(QStringLiteral("管理员云端授权未配置。"));
    const QString token = *m_token;
    GatewayClient client(*config);
    requireSecretsProtected(client.base());
    const GatewayReply reply = co_await client.post(path, std::move(body), token);
    noteRefusal(self, reply, token);
    if (!reply.isSuccess())
        throw gatewayError(QStringLiteral("云端目录同步"), reply.status, reply.text);
}

QCoro::Task<QString> AdminSession::uploadImage(QString ownerId, QString kind, QString localPath)
{
    QPointer<AdminSession> self(this);
    const std::optional<Json> config = currentClientConfig();
    if (!config || !m_token)
        throw StateError(QStringLiteral("请先登录管理员账号后上传展示图片。"));
    const QString token = *m_token;
    GatewayClient client(*config);
    // Checked before the file is read, so an unprotected address fails without the disk work.
    requireSecretsProtected(client.base());
    const QByteArray data = co_await readImageBase64(localPath);
    // Only the file's name goes along, not the local folders leading to it.
    const Json body = {{"pack_id", ss(ownerId)},
                       {"kind", ss(kind)},
                       {"file_name", ss(lastPathSegment(localPath))},
                       {"data_base64", data.toStdString()}};
    const GatewayReply reply = co_await client.post(QStringLiteral("/admin/image"), body, token);
    noteRefusal(self, reply, token);
    if (!reply.isSuccess())
        throw gatewayError(QStringLiteral("展示图片同步"), reply.status, reply.text);
    const Json answer = reply.object();
    // Anything but a string fails with the JSON library's own text.
    co_return qs(answer.at("url").get<std::string>());
}

}  // namespace kestrel

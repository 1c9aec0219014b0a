/*
 * Carries requests to a gateway over HTTP and turns each answer into a status, decoded text and
 * ETag. get and post only prepare their arguments; both go through send, which applies the
 * timeout, headers and size limit. HTTP refusals come back as ordinary replies, while transport
 * failures, oversized bodies and invalid UTF-8 are thrown as FormatError. The base address is
 * checked when it comes from a configuration, not when a QUrl is passed in.
 */
#include "core/gateway_client.h"
#include "model/errors.h"

#include <QCoroNetworkReply>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QStringDecoder>
#include <QTimer>

namespace kestrel {

namespace {
int g_inactivityLimitMs = 60000;
}

int gatewayInactivityLimitMs()
{
    return g_inactivityLimitMs;
}
void setGatewayInactivityLimitMs(int ms)
{
    g_inactivityLimitMs = ms;
}

Json GatewayReply::object() const
{
    return parseObject(text.toUtf8());
}

QUrl resolveGatewayUrl(const QUrl& base, const QString& path)
{
    // The base's own path is dropped, not joined: a base ending in /api with /content/texts gives
    // /content/texts.
    return base.resolved(QUrl(path));
}

bool protectsSecrets(const QUrl& base)
{
    const QString scheme = base.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    if (scheme != QLatin1String("http"))
        return false;
    const QString host = base.host();
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    // QHostAddress parses only IP literals, so localhost needs its own test above; any other host
    // name gives a null address and is refused.
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

void ListValidator::remember(const QUrl& url, const GatewayReply& reply)
{
    // Other statuses keep the stored pair, so after a 304 the same ETag is sent again. A 200
    // without an ETag stores an empty one, which makes the next request unconditional.
    if (reply.is(200)) {
        m_url = url;
        m_etag = reply.etag;
    }
}

namespace {
// What the user is told about a configuration the client cannot use; the
// value itself is shown only when it carries no user name or password.
FormatError badGatewayUrl(const QString& why)
{
    return FormatError(QStringLiteral("客户端网关配置无效：%1").arg(why));
}
}  // namespace

QUrl gatewayBase(const Json& config, MissingGateway missing)
{
    const Json* url = member(config, "gateway_url");
    if (!url) {
        if (missing == MissingGateway::LocalGateway)
            return QUrl(QStringLiteral("http://127.0.0.1:8787"));
        throw badGatewayUrl(QStringLiteral("缺少 gateway_url。"));
    }
    if (!url->is_string())
        throw badGatewayUrl(QStringLiteral("gateway_url 必须是文本形式的网址。"));
    const QString text = textForm(*url);
    // Strict mode rejects a malformed address instead of letting QUrl repair it.
    const QUrl base(text, QUrl::StrictMode);
    if (!base.isValid() || base.isRelative() || base.host().isEmpty()) {
        if (text.contains(u'@') || text.size() > 300)
            throw badGatewayUrl(QStringLiteral("gateway_url 不是完整的网址。"));
        throw badGatewayUrl(QStringLiteral("gateway_url 不是完整的网址：%1").arg(text));
    }
    return base;
}

GatewayClient::GatewayClient(const Json& config, MissingGateway missing) : GatewayClient(gatewayBase(config, missing))
{}

GatewayClient::GatewayClient(QUrl base) : m_base(std::move(base)), m_client(std::make_unique<QNetworkAccessManager>())
{}

GatewayClient::~GatewayClient()
{
    // This must come first: abortAll uses m_client, which release() below empties.
    abortAll();
    // We may be inside one of the client's replies' signals right now: the
    // client and its connections go with the next event-loop turn. A zero
    // timer (unlike deleteLater) also fires inside nested loops.
    QTimer::singleShot(0, [client = m_client.release()] { delete client; });
}

void GatewayClient::abortAll()
{
    // The list is a snapshot, and send frees its replies with deleteLater, so aborting one does
    // not delete it during the loop.
    for (QNetworkReply* reply : m_client->findChildren<QNetworkReply*>())
        if (reply->isRunning())
            reply->abort();
}

QCoro::Task<GatewayReply> GatewayClient::get(QString path, std::optional<QString> bearer, HeaderList headers,
                                             const ListValidator* validator)
{
    const QUrl address = url(path);
    if (validator) {
        // The ETag is looked up by resolved address, so a list now read from another gateway or
        // path is fetched unconditionally.
        const QByteArray etag = validator->etagFor(address);
        if (!etag.isEmpty())
            headers.append({QByteArray("if-none-match"), etag});
    }
    return send("GET", address, std::move(bearer), std::move(headers), {});
}

QCoro::Task<GatewayReply> GatewayClient::post(QString path, Json payload, std::optional<QString> bearer,
                                              HeaderList headers)
{
    return send("POST", url(path), std::move(bearer), std::move(headers), QByteArray::fromStdString(payload.dump()));
}

QCoro::Task<GatewayReply> GatewayClient::send(QByteArray verb, QUrl url, std::optional<QString> bearer,
                                              HeaderList headers, QByteArray body)
{
    QNetworkRequest request(url);
    // A server that accepts and never answers must not hold the call for ever.
    request.setTransferTimeout(g_inactivityLimitMs);
    if (bearer)
        request.setRawHeader("authorization", "Bearer " + bearer->toUtf8());
    // Caller headers can replace the bearer set above; on a POST, content-type and content-length
    // are set later and win.
    for (const auto& [name, value] : headers)
        request.setRawHeader(name, value);

    QNetworkReply* raw = nullptr;
    if (verb == "POST") {
        request.setRawHeader("content-type", "application/json; charset=utf-8");
        request.setRawHeader("content-length", QByteArray::number(body.size()));
        raw = m_client->post(request, body);
    } else {
        raw = m_client->get(request);
    }
    // The coroutine may resume inside one of the reply's own signals, so every exit, exceptions
    // included, must defer the deletion.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(raw, [](QNetworkReply* r) { r->deleteLater(); });
    // A gateway answer is a bounded JSON object; a flood is cut off, not buffered.
    const qint64 limit = m_maxAnswerBytes;
    bool tooLarge = false;
    // Counts bytes as they arrive, so no announced length is needed. With the default 64 << 20,
    // 67108864 bytes pass and one more aborts. The flag is set before abort(), which emits signals
    // itself.
    QObject::connect(raw, &QNetworkReply::downloadProgress, raw, [raw, limit, &tooLarge](qint64 received, qint64) {
        if (received > limit && !tooLarge) {
            tooLarge = true;
            raw->abort();
        }
    });
    co_await reply.get();
    // Tested first, because the abort also leaves a cancellation error that would hide the real
    // cause.
    if (tooLarge)
        throw FormatError(QStringLiteral("网关响应超过 %1 字节，已中止。").arg(limit));

    // Without this attribute no HTTP status arrived, and the library's error text is all there is
    // to report.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        throw FormatError(reply->errorString());
    // A body cut short (connection lost, decompression refused) is no answer,
    // whatever the status line said; refusals (4xx, 5xx) stay readable.
    if (reply->error() != QNetworkReply::NoError && status.toInt() < 400)
        throw FormatError(reply->errorString());

    // The whole body is decoded in one call; Stateless makes a character cut off at the end an
    // error instead of keeping it for a next chunk.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    GatewayReply result;
    result.status = status.toInt();
    result.text = decoder(reply->readAll());
    result.etag = reply->rawHeader("etag");
    if (decoder.hasError())
        throw FormatError(QStringLiteral("网关响应不是有效的 UTF-8 文本。"));
    co_return result;
}

void trustCertificatesFromEnvironment()
{
    const QString file = qEnvironmentVariable("SSL_CERT_FILE");
    if (file.isEmpty())
        return;
    const QList<QSslCertificate> extra = QSslCertificate::fromPath(file, QSsl::Pem);
    if (extra.isEmpty())
        return;
    // The default applies to connections opened later, so this has to run before the first
    // request.
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.addCaCertificates(extra);
    QSslConfiguration::setDefaultConfiguration(config);
}

}  // namespace kestrel

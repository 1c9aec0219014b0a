/*
 * Performs one operation's GET or POST against the configured gateway and returns the status with
 * the body as text. The constructor takes the address from the configuration and throws before
 * creating a network client if it is unusable. get and post both end in send, which sets the
 * headers, awaits the reply and decodes it. HTTP error statuses are returned for the caller to
 * judge, while a missing status or invalid UTF-8 throws.
 */
#include "core/gateway_request.h"
#include "core/errors.h"

#include <QCoroNetworkReply>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QStringDecoder>
#include <QTimer>

namespace kestrel {

namespace {
// In milliseconds; each request copies it when sent, so a change does not affect calls already
// running.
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
    // A path prefix in the base is lost here, since a path starting with a slash replaces it
    // whole.
    return base.resolved(QUrl(path));
}

GatewayRequest::GatewayRequest(const Json& config)
{
    const Json* url = member(config, "gateway_url");
    if (!url || !url->is_string())
        throw FormatError(QStringLiteral("client_config.json: gateway_url is missing or not a string"));
    m_base = QUrl(qs(url->get<std::string>()), QUrl::StrictMode);
    if (!m_base.isValid() || m_base.isRelative() || m_base.host().isEmpty())
        throw FormatError(QStringLiteral("client_config.json: gateway_url is not an absolute address: %1")
                              .arg(qs(url->get<std::string>())));
    m_client = std::make_unique<QNetworkAccessManager>();
}

GatewayRequest::~GatewayRequest()
{
    // Forced close: abort whatever still runs; the client and its connections
    // go with the next event-loop turn, since we may be inside one of its
    // replies' signals right now. A zero timer (unlike deleteLater) also fires
    // inside nested loops, so connections never linger.
    for (QNetworkReply* reply : m_client->findChildren<QNetworkReply*>())
        if (reply->isRunning())
            reply->abort();
    // release() leaves the member empty, so the lambda alone owns the client and its deletion
    // waits for the timer.
    QTimer::singleShot(0, [client = m_client.release()] { delete client; });
}

QCoro::Task<GatewayReply> GatewayRequest::get(QString path, std::optional<QString> bearer, HeaderList headers)
{
    return send("GET", std::move(path), std::move(bearer), std::move(headers), {});
}

QCoro::Task<GatewayReply> GatewayRequest::post(QString path, Json payload, std::optional<QString> bearer,
                                               HeaderList headers)
{
    return send("POST", std::move(path), std::move(bearer), std::move(headers),
                QByteArray::fromStdString(payload.dump()));
}

QCoro::Task<GatewayReply> GatewayRequest::send(QByteArray verb, QString path, std::optional<QString> bearer,
                                               HeaderList headers, QByteArray body)
{
    QNetworkRequest request(url(path));
    // A server that accepts and never answers must not hold the call for ever.
    request.setTransferTimeout(g_inactivityLimitMs);
    if (bearer)
        request.setRawHeader("authorization", "Bearer " + bearer->toUtf8());
    // Set after the bearer, so a caller's authorization header would replace it.
    for (const auto& [name, value] : headers)
        request.setRawHeader(name, value);

    QNetworkReply* raw = nullptr;
    // Any verb other than POST is sent as a GET, and its body is ignored.
    if (verb == "POST") {
        request.setRawHeader("content-type", "application/json; charset=utf-8");
        request.setRawHeader("content-length", QByteArray::number(body.size()));
        raw = m_client->post(request, body);
    } else {
        raw = m_client->get(request);
    }
    // Deletion is deferred because the coroutine may be resumed from a signal of this very reply.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(raw, [](QNetworkReply* r) { r->deleteLater(); });
    co_await reply.get();

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // No status means that no HTTP answer came, for example after a refused connection or a
    // timeout before the headers.
    if (!status.isValid())
        throw FormatError(reply->errorString());

    const QByteArray bytes = reply->readAll();
    // Stateless reports an incomplete sequence at the end of the body as an error, which
    // hasError() shows once the text is decoded.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    GatewayReply result;
    result.status = status.toInt();
    result.text = decoder(bytes);
    if (decoder.hasError())
        throw FormatError(QStringLiteral("FormatException: the response is not valid UTF-8"));
    co_return result;
}

void trustCertificatesFromEnvironment()
{
    const QString file = qEnvironmentVariable("SSL_CERT_FILE");
    if (file.isEmpty())
        return;
    const QList<QSslCertificate> extra = QSslCertificate::fromPath(file, QSsl::Pem);
    // A file that yields no certificates leaves the default configuration as it was.
    if (extra.isEmpty())
        return;
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.addCaCertificates(extra);
    QSslConfiguration::setDefaultConfiguration(config);
}

}  // namespace kestrel

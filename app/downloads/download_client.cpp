#include "downloads/download_client.h"
#include "core/errors.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QStringDecoder>
#include <QTimer>

namespace kestrel {

namespace {
constexpr qint64 kMaxAnswerBytes = 16 << 20;
}

QUrl downloadGatewayBase(const Json& config)
{
    const Json* url = member(config, "gateway_url");
    if (!url)
        return QUrl(QStringLiteral("http://127.0.0.1:8787"));
    const QString text = textForm(*url);
    const QUrl base(text, QUrl::StrictMode);
    if (!url->is_string() || !base.isValid() || base.isRelative() || base.host().isEmpty())
        throw FormatError(QStringLiteral("client_config.json: gateway_url is not an absolute address: %1").arg(text));
    return base;
}

DownloadClient::DownloadClient(QUrl base) : m_base(std::move(base)), m_client(std::make_unique<QNetworkAccessManager>())
{}

DownloadClient::~DownloadClient()
{
    abortAll();
    // We may be inside one of the client's own signals: delete on the next turn.
    QTimer::singleShot(0, [client = m_client.release()] { delete client; });
}

void DownloadClient::abortAll()
{
    for (QNetworkReply* reply : m_client->findChildren<QNetworkReply*>())
        if (reply->isRunning())
            reply->abort();
}

QCoro::Task<GatewayReply> DownloadClient::postJson(QString path, Json payload, HeaderList headers)
{
    const QByteArray body = QByteArray::fromStdString(payload.dump());
    QNetworkRequest request(resolveGatewayUrl(m_base, path));
    request.setRawHeader("content-type", "application/json; charset=utf-8");
    request.setRawHeader("content-length", QByteArray::number(body.size()));
    for (const auto& [name, value] : headers)
        request.setRawHeader(name, value);
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(m_client->post(request, body),
                                                                   [](QNetworkReply* r) { r->deleteLater(); });
    // A gateway answer is a small JSON object; a flood is cut off, not buffered.
    bool tooLarge = false;
    QObject::connect(reply.get(), &QNetworkReply::downloadProgress, reply.get(),
                     [raw = reply.get(), &tooLarge](qint64 received, qint64) {
                         if (received > kMaxAnswerBytes && !tooLarge) {
                             tooLarge = true;
                             raw->abort();
                         }
                     });
    co_await reply.get();
    if (tooLarge)
        throw FormatError(QStringLiteral("网关响应超过 %1 字节，已中止。").arg(kMaxAnswerBytes));

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        throw FormatError(reply->errorString());
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    GatewayReply result;
    result.status = status.toInt();
    result.text = decoder(reply->readAll());
    if (decoder.hasError())
        throw FormatError(QStringLiteral("FormatException: the response is not valid UTF-8"));
    co_return result;
}

}  // namespace kestrel

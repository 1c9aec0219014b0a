#pragma once
// The one HTTP client of the app. Each operation makes its own (the
// configuration is read afresh every time) and the destructor force-closes
// it, so no connection outlives the operation on any path. A download run
// keeps one for its whole road and aborts it when its job is deleted.
#include "model/json.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QUrl>
#include <memory>
#include <optional>
#include <utility>

class QNetworkAccessManager;

namespace kestrel {

struct GatewayReply {
    int status = 0;
    QString text;     // the whole body decoded as UTF-8
    QByteArray etag;  // the ETag header, when sent

    bool is(int code) const { return status == code; }
    bool isSuccess() const { return status >= 200 && status <= 299; }
    bool notModified() const { return status == 304; }
    Json object() const;  // the body as a JSON object (format failure otherwise)
};

using HeaderList = QList<std::pair<QByteArray, QByteArray>>;

// RFC 3986 resolution: the path (which starts with "/") replaces the base's path;
// a query inside the path is kept.
QUrl resolveGatewayUrl(const QUrl& base, const QString& path);

// Whether secrets (passwords, the admin token) may travel to `base`: HTTPS,
// or plain HTTP to this machine only.
bool protectsSecrets(const QUrl& base);

// What a configuration without gateway_url means.
enum class MissingGateway {
    Fails,         // a format failure
    LocalGateway,  // the local gateway, http://127.0.0.1:8787
};

// The validator of one polled list: the ETag of the answer last applied.
// Sent as If-None-Match; a 304 means nothing changed. Remembered only once
// the answer has been applied, so a failed apply is fetched whole next time.
class ListValidator {
public:
    void remember(const QUrl& url, const GatewayReply& reply);
    void forget() { m_etag.clear(); }
    QByteArray etagFor(const QUrl& url) const { return url == m_url ? m_etag : QByteArray(); }

private:
    QUrl m_url;
    QByteArray m_etag;
};

class GatewayClient {
public:
    // Throws a format failure when the configuration has no usable gateway_url.
    explicit GatewayClient(const Json& config, MissingGateway missing = MissingGateway::Fails);
    explicit GatewayClient(QUrl base);
    ~GatewayClient();
    GatewayClient(const GatewayClient&) = delete;
    GatewayClient& operator=(const GatewayClient&) = delete;

    const QUrl& base() const { return m_base; }
    QUrl url(const QString& path) const { return resolveGatewayUrl(m_base, path); }
    // For streamed transfers, which read their replies themselves.
    QNetworkAccessManager& manager() { return *m_client; }
    // Aborts every open request now; the calls fail and the client stays usable.
    void abortAll();

    QCoro::Task<GatewayReply> get(QString path, std::optional<QString> bearer = std::nullopt, HeaderList headers = {},
                                  const ListValidator* validator = nullptr);
    // Sends `payload` as UTF-8 JSON; an operation without a payload sends {}.
    QCoro::Task<GatewayReply> post(QString path, Json payload = Json::object(),
                                   std::optional<QString> bearer = std::nullopt, HeaderList headers = {});

    // Answers longer than this are cut off and fail instead of being buffered.
    void setMaxAnswerBytes(qint64 bytes) { m_maxAnswerBytes = bytes; }

private:
    QCoro::Task<GatewayReply> send(QByteArray verb, QUrl url, std::optional<QString> bearer, HeaderList headers,
                                   QByteArray body);

    QUrl m_base;
    qint64 m_maxAnswerBytes = 64 << 20;
    std::unique_ptr<QNetworkAccessManager> m_client;
};

// The base address of a configuration (see MissingGateway).
QUrl gatewayBase(const Json& config, MissingGateway missing);

// A gateway call that receives no byte for this long fails as a transport
// failure with the network library's own text. Tests shorten it.
int gatewayInactivityLimitMs();
void setGatewayInactivityLimitMs(int ms);

// Trusts the CA certificates in $SSL_CERT_FILE in addition to the system's.
void trustCertificatesFromEnvironment();

}  // namespace kestrel

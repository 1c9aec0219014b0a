#pragma once
// One gateway operation's HTTP client: address resolution, headers, JSON
// bodies. Each operation makes its own and the destructor force-closes it, so
// no connection outlives the operation on any path.
#include "core/json.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QUrl>
#include <memory>
#include <optional>
#include <utility>

class QNetworkAccessManager;
class QNetworkRequest;

namespace kestrel {

struct GatewayReply {
    int status = 0;
    QString text;  // the whole body decoded as UTF-8

    bool is(int code) const { return status == code; }
    bool isSuccess() const { return status >= 200 && status <= 299; }
    Json object() const;  // the body as a JSON object (format failure otherwise)
};

using HeaderList = QList<std::pair<QByteArray, QByteArray>>;

// RFC 3986 resolution: the path (which starts with "/") replaces the base's path;
// a query inside the path is kept.
QUrl resolveGatewayUrl(const QUrl& base, const QString& path);

class GatewayRequest {
public:
    // Throws when the configuration has no absolute gateway_url.
    explicit GatewayRequest(const Json& config);
    ~GatewayRequest();
    GatewayRequest(const GatewayRequest&) = delete;
    GatewayRequest& operator=(const GatewayRequest&) = delete;

    QUrl url(const QString& path) const { return resolveGatewayUrl(m_base, path); }

    QCoro::Task<GatewayReply> get(QString path, std::optional<QString> bearer = std::nullopt, HeaderList headers = {});
    // Sends `payload` as UTF-8 JSON; an operation without a payload sends {}.
    QCoro::Task<GatewayReply> post(QString path, Json payload = Json::object(),
                                   std::optional<QString> bearer = std::nullopt, HeaderList headers = {});

private:
    QCoro::Task<GatewayReply> send(QByteArray verb, QString path, std::optional<QString> bearer, HeaderList headers,
                                   QByteArray body);

    QUrl m_base;
    std::unique_ptr<QNetworkAccessManager> m_client;
};

// A gateway call that receives no byte for this long fails as a transport
// failure with the network library's own text. Tests shorten it.
int gatewayInactivityLimitMs();
void setGatewayInactivityLimitMs(int ms);

// Trusts the CA certificates in $SSL_CERT_FILE in addition to the system's.
void trustCertificatesFromEnvironment();

}  // namespace kestrel

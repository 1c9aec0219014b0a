#pragma once
// The one HTTP client of a download job: control requests to the gateway and
// the file transfers. Destroying it force-closes every open connection.
#include "core/gateway_request.h"
#include "core/json.h"

#include <QCoro/QCoroTask>
#include <QUrl>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace kestrel {

// gateway_url of the configuration, or the local gateway when it is missing.
QUrl downloadGatewayBase(const Json& config);

class DownloadClient {
public:
    explicit DownloadClient(QUrl base);
    ~DownloadClient();
    DownloadClient(const DownloadClient&) = delete;
    DownloadClient& operator=(const DownloadClient&) = delete;

    const QUrl& base() const { return m_base; }
    QNetworkAccessManager& manager() { return *m_client; }
    // Aborts every open request now (the client stays usable).
    void abortAll();

    // POST of `payload` as UTF-8 JSON; the whole answer decoded as UTF-8.
    QCoro::Task<GatewayReply> postJson(QString path, Json payload, HeaderList headers);

private:
    QUrl m_base;
    std::unique_ptr<QNetworkAccessManager> m_client;
};

}  // namespace kestrel

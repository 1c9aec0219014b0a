#pragma once

#include "auth/password_hasher.h"
#include "content/content_cache.h"
#include "netdisk/url_signer.h"
#include "payments/payment_stand_in.h"
#include "options.h"
#include "routes/route_context.h"
#include "server/hardened_server.h"

#include <memory>
#include <thread>

namespace kestrel::gw {

// The HTTP listener (and the optional TLS listener) over one storage.
// start() binds and serves on background threads; stop() ends both.
class GatewayServer {
public:
    GatewayServer(Storage& storage, const GatewayOptions& options, const ServerLimits& limits = {},
                  const PasswordHasher::Limits& hashing = {});

    // How often the version rows of the in-memory copies are read: changes
    // by other processes on the database show within this time.
    static constexpr std::chrono::milliseconds kContentPoll{100};
    ~GatewayServer();

    // Port 0 binds any free port. Returns false (with a reason) when a
    // listener cannot be set up.
    bool start(QString* error);
    void stop();
    void wait();  // until every listener has ended

    int port() const { return port_; }
    int tlsPort() const { return tlsPort_; }
    int filesPort() const { return filesPort_; }  // the netdisk file host
    const UrlSigner& signer() const { return *signer_; }

    // Tests move time forward instead of waiting out a back-off.
    void setClock(Clock clock) { context_.nowMs = std::move(clock); }
    PasswordHasher& hasher() { return hasher_; }
    HardenedServer* httpServer() { return http_.get(); }

private:
    void configure(httplib::Server& server, bool viaTls);

    GatewayOptions options_;
    ServerLimits limits_;
    PasswordHasher hasher_;
    ContentCache content_;
    RouteContext context_;
    std::unique_ptr<UrlSigner> signer_;
    QByteArray notifyKey_;
    std::unique_ptr<PaymentStandIn> payments_;
    std::unique_ptr<HardenedServer> http_;
    std::unique_ptr<HardenedServer> https_;
    std::unique_ptr<HardenedServer> files_;
    std::thread httpThread_;
    std::thread httpsThread_;
    std::thread filesThread_;
    int port_ = 0;
    int tlsPort_ = 0;
    int filesPort_ = 0;
};

}  // namespace kestrel::gw

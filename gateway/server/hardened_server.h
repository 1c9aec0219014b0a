#pragma once

#include "connection_reactor.h"
#include "httplib_adapter.h"
#include "server_limits.h"
#include "tls_listener.h"

#include <memory>

namespace kestrel::gw {

// cpp-httplib's server with its connection handling replaced: accepted
// sockets go to a ConnectionReactor, and a worker runs the library's own
// request processing only on a request that has fully arrived. Routes,
// handlers and answers stay the library's. With a TLS context the same
// holds for HTTPS: the reactor runs the handshakes and decrypts.
class HardenedServer : public LibraryServer {
public:
    explicit HardenedServer(const ServerLimits& limits, TlsContext tls = {});
    ~HardenedServer() override;

    // Starts the reactor and the workers; call after binding, before listening.
    bool startWorkers();
    // Stops listening, closes every connection and ends the workers.
    void shutdown();

    const ServerLimits& limits() const { return limits_; }
    int openConnections() const { return reactor_ ? reactor_->openConnections() : 0; }

private:
    void adoptSocket(int fd) override;
    void serve(ConnectionReactor::Ready ready);

    ServerLimits limits_;
    TlsContext tls_;
    std::unique_ptr<httplib::ThreadPool> workers_;
    std::unique_ptr<ConnectionReactor> reactor_;
};

}  // namespace kestrel::gw

#pragma once

#include "connection_reactor.h"
#include "server_limits.h"

#include <httplib.h>

#include <memory>

namespace kestrel::gw {

// cpp-httplib's server with its connection handling replaced: accepted
// sockets go to a ConnectionReactor, and a worker runs the library's own
// request processing only on a request that has fully arrived. Routes,
// handlers and answers stay the library's.
class HardenedServer : public httplib::Server {
public:
    explicit HardenedServer(const ServerLimits& limits);
    ~HardenedServer() override;

    // Starts the reactor and the workers; call after binding, before listening.
    bool startWorkers();
    // Stops listening, closes every connection and ends the workers.
    void shutdown();

    const ServerLimits& limits() const { return limits_; }
    int openConnections() const { return reactor_ ? reactor_->openConnections() : 0; }

private:
    bool process_and_close_socket(socket_t sock) override;
    void serve(ConnectionReactor::Ready ready);

    ServerLimits limits_;
    std::unique_ptr<httplib::ThreadPool> workers_;
    std::unique_ptr<ConnectionReactor> reactor_;
};

}  // namespace kestrel::gw

#include "hardened_server.h"

#include "socket_stream.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace kestrel::gw {

namespace {

// Accepted sockets are handed to the reactor right on the accepting thread.
class InlineQueue : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> fn) override { fn(); }
    void shutdown() override {}
};

}  // namespace

HardenedServer::HardenedServer(const ServerLimits& limits) : limits_(limits)
{
    new_task_queue = [] { return new InlineQueue; };
    set_payload_max_length(limits_.maxBodyBytes);
    set_keep_alive_timeout(std::max<time_t>(1, time_t(limits_.idleTimeout.count() / 1000)));
    set_keep_alive_max_count(size_t(limits_.maxRequestsPerConnection));
}

HardenedServer::~HardenedServer()
{
    shutdown();
}

bool HardenedServer::startWorkers()
{
    // The library listens with a backlog of 5: a burst of new connections
    // would wait for SYN retries. Listening again only raises it.
    if (svr_sock_ != INVALID_SOCKET)
        ::listen(svr_sock_, SOMAXCONN);
    workers_ = std::make_unique<httplib::ThreadPool>(size_t(std::max(1, limits_.workers)));
    reactor_ = std::make_unique<ConnectionReactor>(limits_, [this](ConnectionReactor::Ready ready) {
        auto shared = std::make_shared<ConnectionReactor::Ready>(std::move(ready));
        workers_->enqueue([this, shared] { serve(std::move(*shared)); });
    });
    return reactor_->start();
}

void HardenedServer::shutdown()
{
    stop();
    if (reactor_)
        reactor_->stop();
    if (workers_) {
        workers_->shutdown();
        workers_.reset();
    }
    reactor_.reset();
}

bool HardenedServer::process_and_close_socket(socket_t sock)
{
    if (!reactor_) {
        ::close(sock);
        return false;
    }
    const int flags = ::fcntl(sock, F_GETFL, 0);
    ::fcntl(sock, F_SETFL, flags | O_NONBLOCK);
    const int one = 1;
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    reactor_->adopt(sock);
    return true;
}

void HardenedServer::serve(ConnectionReactor::Ready ready)
{
    if (reactor_->stopping()) {
        reactor_->finished(ready, false, {});
        return;
    }
    SocketStream stream(ready.fd, std::move(ready.received), limits_.writeTimeout);
    const bool lastRequest = ready.requests >= limits_.maxRequestsPerConnection;
    bool closedByClient = false;
    bool ok = false;
    try {
        ok = process_request(stream, lastRequest, closedByClient, nullptr);
    } catch (...) {
        ok = false;
    }
    ok = stream.flush() && ok;
    const bool keep = ok && !closedByClient && !lastRequest && !stream.failed();
    reactor_->finished(ready, keep, stream.takeUnread());
}

}  // namespace kestrel::gw

/*
 * Ties the library's accept loop, the reactor and the worker pool together. An accepted socket
 * goes through adoptSocket() to the reactor, whose dispatch callback queues serve() on the pool
 * once a request is complete; serve() runs the library's processing and gives the connection back
 * through finished(). startWorkers() has to run before sockets arrive, because adoptSocket()
 * closes them while there is no reactor.
 */
#include "hardened_server.h"

#include "socket_stream.h"

#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kestrel::gw {

HardenedServer::HardenedServer(const ServerLimits& limits, TlsContext tls) : limits_(limits), tls_(std::move(tls))
{
    // OpenSSL writes to the socket without MSG_NOSIGNAL: a client gone
    // mid-answer must fail the write, not end the process.
    if (tls_)
        std::signal(SIGPIPE, SIG_IGN);
    set_payload_max_length(limits_.maxBodyBytes);
    // The library counts whole seconds: 15000 ms gives 15, and anything under a second is raised
    // to 1.
    set_keep_alive_timeout(std::max<time_t>(1, time_t(limits_.idleTimeout.count() / 1000)));
    set_keep_alive_max_count(size_t(limits_.maxRequestsPerConnection));
}

HardenedServer::~HardenedServer()
{
    shutdown();
}

bool HardenedServer::startWorkers()
{
    raiseListenBacklog();
    workers_ = std::make_unique<httplib::ThreadPool>(size_t(std::max(1, limits_.workers)));
    reactor_ = std::make_unique<ConnectionReactor>(
        limits_,
        [this](ConnectionReactor::Ready ready) {
            // A queued task must be copyable; sharing the request avoids copying its received
            // bytes, which may include a whole body.
            auto shared = std::make_shared<ConnectionReactor::Ready>(std::move(ready));
            workers_->enqueue([this, shared] { serve(std::move(*shared)); });
        },
        tls_.get());
    return reactor_->start();
}

void HardenedServer::shutdown()
{
    stop();
    if (reactor_)
        reactor_->stop();
    // Workers call into the reactor until their last task ends, so the pool is shut down before
    // the reactor is destroyed.
    if (workers_) {
        workers_->shutdown();
        workers_.reset();
    }
    reactor_.reset();
}

void HardenedServer::adoptSocket(int fd)
{
    if (!reactor_) {
        ::close(fd);
        return;
    }
    const int flags = ::fcntl(fd, F_GETFL, 0);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    reactor_->adopt(fd);
}

void HardenedServer::serve(ConnectionReactor::Ready ready)
{
    if (reactor_->stopping()) {
        reactor_->finished(ready, false, {});
        return;
    }
    SocketStream stream(ready.link, std::move(ready.received), limits_.writeTimeout);
    const bool lastRequest = ready.requests >= limits_.maxRequestsPerConnection;
    bool closedByClient = false;
    bool ok = false;
    const SSL* ssl = ready.link.ssl;
    try {
        ok = processRequest(stream, lastRequest, closedByClient, [ssl](httplib::Request& req) { req.ssl = ssl; });
    } catch (...) {
        ok = false;
    }
    // Part of the answer may still sit in the stream's buffer. Flushing comes first in the
    // expression so that it also happens when processing reported failure.
    ok = stream.flush() && ok;
    const bool keep = ok && !closedByClient && !lastRequest && !stream.failed();
    reactor_->finished(ready, keep, stream.takeUnread());
}

}  // namespace kestrel::gw

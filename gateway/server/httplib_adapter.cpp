#include "httplib_adapter.h"

#include <sys/socket.h>

namespace kestrel::gw {

namespace {

// The accept loop passes every socket through its task queue: run the
// hand-over right there instead of queueing it for a library worker.
class InlineQueue : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> fn) override { fn(); }
    void shutdown() override {}
};

}  // namespace

LibraryServer::LibraryServer()
{
    new_task_queue = [] { return new InlineQueue; };
}

bool LibraryServer::processRequest(httplib::Stream& stream, bool lastRequest, bool& closedByClient,
                                   const std::function<void(httplib::Request&)>& setup)
{
    return process_request(stream, lastRequest, closedByClient, setup);
}

void LibraryServer::raiseListenBacklog()
{
    if (svr_sock_ != INVALID_SOCKET)
        ::listen(svr_sock_, SOMAXCONN);
}

bool LibraryServer::process_and_close_socket(socket_t sock)
{
    adoptSocket(sock);
    return true;
}

}  // namespace kestrel::gw

#pragma once

#include <httplib.h>

#include <functional>
#include <string_view>

// The gateway relies on how cpp-httplib 0.11.4 accepts and serves a
// connection (a private virtual, a protected member and the task queue of
// its accept loop). Everything that depends on those internals is in this
// adapter; another version of the library stops the build here, so an
// upgrade is checked against this one file.
static_assert(std::string_view(CPPHTTPLIB_VERSION) == "0.11.4",
              "cpp-httplib changed: check httplib_adapter.cpp against the new version's Server internals");

namespace kestrel::gw {

// httplib::Server whose accepted sockets leave the library at once: the
// accept loop hands each one to adoptSocket() on its own thread, and the
// library's request processing is reached through processRequest() on a
// request that has already arrived. Routes and handlers stay the library's.
class LibraryServer : public httplib::Server {
public:
    LibraryServer();

protected:
    // A freshly accepted socket; from here on it belongs to the subclass.
    virtual void adoptSocket(int fd) = 0;

    // Reads one request from `stream`, routes it and writes the answer.
    // `lastRequest` asks for "Connection: close"; `closedByClient` tells
    // whether the client asked for it.
    bool processRequest(httplib::Stream& stream, bool lastRequest, bool& closedByClient,
                        const std::function<void(httplib::Request&)>& setup);

    // The library listens with a backlog of 5: a burst of new connections
    // would wait for SYN retries. Call after binding.
    void raiseListenBacklog();

private:
    bool process_and_close_socket(socket_t sock) final;
};

}  // namespace kestrel::gw

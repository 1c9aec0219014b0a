#pragma once

#include <chrono>
#include <cstddef>

namespace kestrel::gw {

// What one connection may cost the gateway. A request is read completely
// (head and body) before a worker sees it, so slow or idle clients hold no
// worker; these bounds cut off the ones that take too long or send too much.
struct ServerLimits {
    int workers = 32;                               // request handlers (each may hold a database connection)
    int maxConnections = 4000;                      // open connections; more are closed at once
    std::chrono::milliseconds idleTimeout{15000};   // keep-alive wait for the next request
    std::chrono::milliseconds headDeadline{10000};  // request line and headers, from their first byte
    std::chrono::milliseconds bodyDeadline{60000};  // the whole body, from the end of the head
    std::chrono::milliseconds writeTimeout{30000};  // a send that makes no progress
    std::size_t maxHeadBytes = 32 * 1024;
    int maxHeaderLines = 100;
    std::size_t maxBodyBytes = 8 * 1024 * 1024;         // ticket pictures are at most 4 MiB before Base64
    std::size_t maxBufferedBodies = 256 * 1024 * 1024;  // bodies being received, over all connections
    int maxRequestsPerConnection = 1000;
};

}  // namespace kestrel::gw

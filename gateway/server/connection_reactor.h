#pragma once

#include "request_head.h"
#include "server_limits.h"
#include "transport.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <queue>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace kestrel::gw {

// One thread that owns every connection while it is idle or still sending
// its request. It reads without blocking, enforces the head and body limits
// and deadlines, refuses bad requests itself, and hands a connection to the
// request workers only once its whole request has arrived. Slow, idle and
// hostile clients therefore never occupy a worker. Given a TLS context it
// also runs each connection's handshake without blocking, within the head
// deadline, so a client that connects and never speaks holds no worker
// either.
class ConnectionReactor {
public:
    struct Ready {
        Transport link;            // owned by the worker until finished()
        std::string received;      // a complete request (and maybe the start of the next)
        int requests = 0;          // requests on this connection so far, this one included
        std::size_t reserved = 0;  // body bytes counted against maxBufferedBodies
    };
    using Dispatch = std::function<void(Ready)>;

    // `tls` (may be null) must outlive the reactor.
    ConnectionReactor(const ServerLimits& limits, Dispatch dispatch, SSL_CTX* tls = nullptr);
    ~ConnectionReactor();
    ConnectionReactor(const ConnectionReactor&) = delete;
    ConnectionReactor& operator=(const ConnectionReactor&) = delete;

    bool start();
    // Closes every connection it holds and cuts those being answered.
    void stop();
    bool stopping() const { return stopping_.load(); }

    // A freshly accepted connection (from the accepting thread).
    void adopt(int fd);
    // A worker is done with a request: keep the connection for the next one
    // (with the bytes already received), or close it.
    void finished(const Ready& ready, bool keepAlive, std::string unread);

    int openConnections() const { return open_.load(); }

private:
    enum class Phase { Handshake, Idle, Head, Body, Draining, Busy };
    struct Conn {
        int fd = -1;
        SSL* ssl = nullptr;
        bool writeArmed = false;   // waiting for the socket to take bytes (a TLS read or handshake needs to write)
        unsigned long serial = 0;  // tells a reused descriptor from the old connection
        std::string buf;
        Phase phase = Phase::Idle;
        std::chrono::steady_clock::time_point deadline;
        bool timerQueued = false;
        std::chrono::steady_clock::time_point timerAt;  // of the queued timer
        std::size_t need = 0;                           // head plus body length, once the head is known
        std::size_t reserved = 0;                       // body bytes counted against maxBufferedBodies
        int requests = 0;
        std::size_t drained = 0;
        HeadScanner scan;  // of the head being received
    };
    struct Timer {
        std::chrono::steady_clock::time_point when;
        int fd;
        unsigned long serial;
        bool operator>(const Timer& o) const { return when > o.when; }
    };
    struct Incoming {
        int fd;
        bool fresh;      // newly accepted
        bool keepAlive;  // after a request: wait for the next one, or close
        std::string unread;
    };

    void loop();
    void shutDownAll();
    void takeIncoming();
    Transport link(const Conn& c) const { return {c.fd, c.ssl}; }
    void onReadable(Conn& c);
    void drain(Conn& c);
    // Whether the connection also waits for its socket to be writable.
    bool armWrite(Conn& c, bool on);
    bool sendNow(Conn& c, const std::string& data);
    // Returns false when the connection left the reactor (handed over or closed).
    bool advance(Conn& c);
    void setPhase(Conn& c, Phase phase, std::chrono::milliseconds within);
    // A new connection owes its first request as a slow head would: one
    // that never speaks is cut at the head deadline, not kept as idle.
    std::chrono::milliseconds firstRequestWithin() const { return std::min(limits_.idleTimeout, limits_.headDeadline); }
    void refuse(Conn& c, int status, const std::string& message);
    void dispatch(Conn& c);
    void close(Conn& c);
    void expireTimers();
    void releaseBody(std::size_t bytes);

    ServerLimits limits_;
    Dispatch dispatch_;
    SSL_CTX* tls_ = nullptr;
    int epoll_ = -1;
    int wake_ = -1;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> open_{0};
    std::atomic<std::size_t> bufferedBodies_{0};

    std::mutex incomingMutex_;
    std::vector<Incoming> incoming_;
    bool exited_ = false;  // under incomingMutex_: workers close their connections themselves

    // Reactor thread only.
    unsigned long nextSerial_ = 1;
    std::unordered_map<int, Conn> conns_;
    std::priority_queue<Timer, std::vector<Timer>, std::greater<Timer>> timers_;
};

}  // namespace kestrel::gw

#include "connection_reactor.h"

#include "request_head.h"

#include <algorithm>
#include <cerrno>
#include <set>
#include <cstring>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kestrel::gw {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadChunk = 16 * 1024;
constexpr std::size_t kMaxDrain = 1024 * 1024;
constexpr std::chrono::milliseconds kDrainTime{2000};

}  // namespace

ConnectionReactor::ConnectionReactor(const ServerLimits& limits, Dispatch dispatch, SSL_CTX* tls)
    : limits_(limits), dispatch_(std::move(dispatch)), tls_(tls)
{}

ConnectionReactor::~ConnectionReactor()
{
    stop();
    if (epoll_ >= 0)
        ::close(epoll_);
    if (wake_ >= 0)
        ::close(wake_);
}

bool ConnectionReactor::start()
{
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (epoll_ < 0 || wake_ < 0)
        return false;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = wake_;
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &ev) != 0)
        return false;
    thread_ = std::thread([this] { loop(); });
    return true;
}

void ConnectionReactor::stop()
{
    if (stopping_.exchange(true))
        return;
    if (wake_ >= 0) {
        const uint64_t one = 1;
        (void)::write(wake_, &one, sizeof one);
    }
    if (thread_.joinable())
        thread_.join();
}

void ConnectionReactor::adopt(int fd)
{
    if (stopping_.load() || open_.load() >= limits_.maxConnections) {
        ::close(fd);
        return;
    }
    ++open_;
    {
        std::lock_guard lock(incomingMutex_);
        if (exited_) {
            ::close(fd);
            --open_;
            return;
        }
        incoming_.push_back({fd, true, true, {}});
    }
    const uint64_t one = 1;
    (void)::write(wake_, &one, sizeof one);
}

void ConnectionReactor::finished(const Ready& ready, bool keepAlive, std::string unread)
{
    releaseBody(ready.reserved);
    {
        std::lock_guard lock(incomingMutex_);
        if (exited_) {
            SSL_free(ready.link.ssl);
            ::close(ready.link.fd);
            --open_;
            return;
        }
        incoming_.push_back({ready.link.fd, false, keepAlive && !stopping_.load(), std::move(unread)});
    }
    const uint64_t one = 1;
    (void)::write(wake_, &one, sizeof one);
}

void ConnectionReactor::releaseBody(std::size_t bytes)
{
    if (bytes > 0)
        bufferedBodies_.fetch_sub(bytes);
}

void ConnectionReactor::loop()
{
    std::vector<epoll_event> events(256);
    while (!stopping_.load()) {
        int timeoutMs = 1000;
        if (!timers_.empty()) {
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(timers_.top().when - Clock::now());
            timeoutMs = int(std::clamp<long long>(wait.count(), 0, 1000));
        }
        const int n = ::epoll_wait(epoll_, events.data(), int(events.size()), timeoutMs);
        for (int i = 0; i < n; ++i) {
            const int fd = events[size_t(i)].data.fd;
            if (fd == wake_) {
                uint64_t count = 0;
                (void)::read(wake_, &count, sizeof count);
                takeIncoming();
                continue;
            }
            const auto it = conns_.find(fd);
            if (it != conns_.end() && it->second.phase != Phase::Busy)
                onReadable(it->second);
        }
        expireTimers();
    }
    shutDownAll();
}

void ConnectionReactor::shutDownAll()
{
    std::lock_guard lock(incomingMutex_);
    std::set<int> returned;
    for (const Incoming& in : incoming_) {
        ::close(in.fd);
        --open_;
        returned.insert(in.fd);
    }
    incoming_.clear();
    for (auto& [fd, c] : conns_) {
        if (returned.count(fd)) {
            SSL_free(c.ssl);  // its socket was closed above
            continue;
        }
        if (c.phase == Phase::Busy) {
            // Its worker fails at the next send and hands it to finished(),
            // which closes it.
            ::shutdown(fd, SHUT_RDWR);
            continue;
        }
        SSL_free(c.ssl);
        ::close(fd);
        releaseBody(c.reserved);
        --open_;
    }
    conns_.clear();
    exited_ = true;
}

void ConnectionReactor::takeIncoming()
{
    std::vector<Incoming> batch;
    {
        std::lock_guard lock(incomingMutex_);
        batch.swap(incoming_);
    }
    for (Incoming& in : batch) {
        if (in.fresh) {
            Conn& c = conns_[in.fd];
            c = Conn{};
            c.fd = in.fd;
            c.serial = nextSerial_++;
            if (tls_) {
                c.ssl = SSL_new(tls_);
                if (!c.ssl || SSL_set_fd(c.ssl, in.fd) != 1) {
                    close(c);
                    continue;
                }
                SSL_set_accept_state(c.ssl);
            }
        }
        const auto it = conns_.find(in.fd);
        if (it == conns_.end()) {  // cannot happen: a busy connection stays listed
            ::close(in.fd);
            --open_;
            continue;
        }
        Conn& c = it->second;
        if (!in.keepAlive) {
            close(c);
            continue;
        }
        c.buf = std::move(in.unread);
        c.writeArmed = false;
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLRDHUP;
        ev.data.fd = in.fd;
        if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, in.fd, &ev) != 0) {
            close(c);
            continue;
        }
        if (in.fresh && c.ssl) {
            // The handshake is bounded like a head: a client that never
            // sends its hello is cut off at the head deadline.
            setPhase(c, Phase::Handshake, limits_.headDeadline);
            continue;
        }
        setPhase(c, Phase::Idle, in.fresh ? firstRequestWithin() : limits_.idleTimeout);
        // A pipelined request may be complete already.
        if (!c.buf.empty() && !advance(c))
            continue;
        // TLS may hold decrypted bytes the socket will not signal again.
        if (c.ssl && SSL_has_pending(c.ssl))
            onReadable(c);
    }
}

void ConnectionReactor::setPhase(Conn& c, Phase phase, std::chrono::milliseconds within)
{
    c.phase = phase;
    c.deadline = Clock::now() + within;
    // A timer is queued only when none would fire by the new deadline; one
    // that fires early is set again for the deadline then in force.
    if (!c.timerQueued || c.deadline < c.timerAt) {
        timers_.push({c.deadline, c.fd, c.serial});
        c.timerQueued = true;
        c.timerAt = c.deadline;
    }
}

bool ConnectionReactor::armWrite(Conn& c, bool on)
{
    if (c.writeArmed == on)
        return true;
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP | (on ? EPOLLOUT : 0u);
    ev.data.fd = c.fd;
    if (::epoll_ctl(epoll_, EPOLL_CTL_MOD, c.fd, &ev) != 0)
        return false;
    c.writeArmed = on;
    return true;
}

void ConnectionReactor::onReadable(Conn& c)
{
    if (c.phase == Phase::Draining) {
        drain(c);
        return;
    }
    Transport::Wait wait = Transport::Wait::None;
    if (c.phase == Phase::Handshake) {
        const int done = link(c).handshake(wait);
        if (done < 0 || !armWrite(c, wait == Transport::Wait::Write)) {
            close(c);
            return;
        }
        if (done == 0)
            return;
        setPhase(c, Phase::Idle, firstRequestWithin());
        // The first request may have come with the end of the handshake.
    }
    char chunk[kReadChunk];
    for (;;) {
        const ssize_t n = link(c).receive(chunk, sizeof chunk, wait);
        if (n == 0 || (n < 0 && wait == Transport::Wait::None)) {
            close(c);
            return;
        }
        if (n < 0) {
            if (!armWrite(c, wait == Transport::Wait::Write))
                close(c);
            return;
        }
        c.buf.append(chunk, size_t(n));
        if (!advance(c))
            return;
    }
}

void ConnectionReactor::drain(Conn& c)
{
    // After a refusal the session is over: what still arrives is read from
    // the socket (encrypted or not) and dropped, up to a bound.
    char chunk[kReadChunk];
    for (;;) {
        const ssize_t n = ::recv(c.fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        c.drained += n > 0 ? size_t(n) : 0;
        if (n <= 0 || c.drained > kMaxDrain) {
            close(c);
            return;
        }
    }
}

bool ConnectionReactor::sendNow(Conn& c, const std::string& data)
{
    // Small answers of the reactor's own: what the socket does not take at
    // once is not waited for.
    size_t sent = 0;
    while (sent < data.size()) {
        Transport::Wait wait = Transport::Wait::None;
        const ssize_t n = link(c).send(data.data() + sent, data.size() - sent, wait);
        if (n <= 0)
            return false;
        sent += size_t(n);
    }
    return true;
}

bool ConnectionReactor::advance(Conn& c)
{
    if (c.phase == Phase::Idle) {
        if (c.buf.empty())
            return true;
        c.scan = HeadScanner{};
        setPhase(c, Phase::Head, limits_.headDeadline);
    }
    if (c.phase == Phase::Head) {
        const HeadScan scan = scanHead(c.buf, limits_.maxHeadBytes, limits_.maxHeaderLines, &c.scan);
        if (scan.state == HeadScan::State::TooLarge) {
            refuse(c, 431, "请求头过大。");
            return false;
        }
        if (scan.state == HeadScan::State::Incomplete)
            return true;
        const HeadCheck check = checkHead(std::string_view(c.buf).substr(0, scan.headEnd), limits_.maxBodyBytes);
        if (check.status != 0) {
            refuse(c, check.status, check.message);
            return false;
        }
        if (check.contentLength > 0) {
            if (bufferedBodies_.fetch_add(check.contentLength) + check.contentLength > limits_.maxBufferedBodies) {
                bufferedBodies_.fetch_sub(check.contentLength);
                refuse(c, 503, "服务器繁忙，请稍后再试。");
                return false;
            }
            c.reserved = check.contentLength;
            if (check.expectContinueAt != std::string_view::npos) {
                // Answered here, so the request parser must not see it again.
                std::memcpy(c.buf.data() + check.expectContinueAt, "X-Xpct", 6);
                if (!sendNow(c, "HTTP/1.1 100 Continue\r\n\r\n")) {
                    close(c);  // half an interim answer would garble the final one
                    return false;
                }
            }
        }
        if (check.rangeAt != std::string_view::npos)
            std::memcpy(c.buf.data() + check.rangeAt, kRangeHeader, 5);  // see kRangeHeader
        c.need = scan.headEnd + check.contentLength;
        setPhase(c, Phase::Body, limits_.bodyDeadline);
    }
    if (c.phase == Phase::Body && c.buf.size() >= c.need) {
        dispatch(c);
        return false;
    }
    // A pipelining client may not run ahead of its request by more than a head.
    if (c.phase == Phase::Body && c.buf.size() > c.need + limits_.maxHeadBytes) {
        refuse(c, 400, "请求无法处理。");
        return false;
    }
    return true;
}

void ConnectionReactor::refuse(Conn& c, int status, const std::string& message)
{
    // Draining only reads: a writable socket must not wake the loop again and again.
    (void)armWrite(c, false);
    // close_notify only on a session that is still sound.
    if (sendNow(c, plainErrorResponse(status, message)))
        link(c).sayGoodbye();
    // Reading on for a moment lets the client see the answer instead of a reset.
    ::shutdown(c.fd, SHUT_WR);
    releaseBody(c.reserved);
    c.reserved = 0;
    c.buf.clear();
    c.buf.shrink_to_fit();
    c.drained = 0;
    setPhase(c, Phase::Draining, kDrainTime);
}

void ConnectionReactor::dispatch(Conn& c)
{
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, c.fd, nullptr);
    c.requests += 1;
    Ready ready{link(c), std::move(c.buf), c.requests, c.reserved};
    c.buf.clear();
    c.reserved = 0;  // the worker's until it is finished
    c.phase = Phase::Busy;
    dispatch_(std::move(ready));
}

void ConnectionReactor::close(Conn& c)
{
    const int fd = c.fd;
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
    SSL_free(c.ssl);
    ::close(fd);
    releaseBody(c.reserved);
    --open_;
    conns_.erase(fd);
}

void ConnectionReactor::expireTimers()
{
    const auto now = Clock::now();
    while (!timers_.empty() && timers_.top().when <= now) {
        const Timer t = timers_.top();
        timers_.pop();
        const auto it = conns_.find(t.fd);
        if (it == conns_.end() || it->second.serial != t.serial)
            continue;
        Conn& c = it->second;
        if (t.when != c.timerAt)
            continue;  // superseded by an earlier one
        c.timerQueued = false;
        if (c.phase == Phase::Busy)
            continue;  // set again when the connection comes back
        if (c.deadline > now) {
            timers_.push({c.deadline, c.fd, c.serial});
            c.timerQueued = true;
            c.timerAt = c.deadline;
            continue;
        }
        switch (c.phase) {
        case Phase::Idle:
            link(c).sayGoodbye();
            close(c);
            break;
        case Phase::Handshake:
        case Phase::Draining: close(c); break;
        case Phase::Head:
        case Phase::Body: refuse(c, 408, "请求超时。"); break;
        case Phase::Busy: break;
        }
    }
}

}  // namespace kestrel::gw

/*
 * Serves reads from a string and collects writes in a buffer, with sendAll() as the one place that
 * sends. A failed send sets failed_, which is not reset, so later writes fail at once. The owner
 * must call flush() after the last write, because destroying the stream sends nothing, and
 * takeUnread() once the request has been read.
 */
#include "socket_stream.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

namespace kestrel::gw {

namespace {

constexpr size_t kGather = 64 * 1024;

// For any other address family the text stays empty and the port keeps the caller's value.
void addressOf(const sockaddr_storage& addr, std::string& ip, int& port)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (addr.ss_family == AF_INET) {
        const auto* a = reinterpret_cast<const sockaddr_in*>(&addr);
        inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
        port = ntohs(a->sin_port);
    } else if (addr.ss_family == AF_INET6) {
        const auto* a = reinterpret_cast<const sockaddr_in6*>(&addr);
        inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
        port = ntohs(a->sin6_port);
    }
    ip = text;
}

}  // namespace

SocketStream::SocketStream(Transport link, std::string received, std::chrono::milliseconds writeTimeout)
    : link_(link), in_(std::move(received)), writeTimeout_(writeTimeout)
{}

bool SocketStream::is_writable() const
{
    pollfd p{link_.fd, POLLOUT, 0};
    return !failed_ && ::poll(&p, 1, int(writeTimeout_.count())) > 0 && (p.revents & POLLOUT);
}

ssize_t SocketStream::read(char* ptr, size_t size)
{
    // Everything the request may read was received before it was handed
    // over; asking for more means the head lied about its body.
    if (offset_ >= in_.size())
        return -1;
    const size_t n = std::min(size, in_.size() - offset_);
    std::memcpy(ptr, in_.data() + offset_, n);
    offset_ += n;
    return ssize_t(n);
}

ssize_t SocketStream::write(const char* ptr, size_t size)
{
    if (failed_)
        return -1;
    // Success here means buffered, not sent; a failure shows in a later write or flush. With 60
    // KiB waiting, a 10 KiB write exceeds 64 KiB, so the buffer goes out first to keep the order
    // and the new bytes follow without being copied.
    if (out_.size() + size <= kGather) {
        out_.append(ptr, size);
        return ssize_t(size);
    }
    if (!flush() || !sendAll(ptr, size))
        return -1;
    return ssize_t(size);
}

bool SocketStream::flush()
{
    if (out_.empty())
        return !failed_;
    const bool ok = sendAll(out_.data(), out_.size());
    // Cleared on failure as well, since nothing can be sent on this stream after that.
    out_.clear();
    return ok;
}

bool SocketStream::sendAll(const char* data, size_t size)
{
    using Clock = std::chrono::steady_clock;
    // The timeout measures the time since the last progress, not the whole send: with 30 seconds
    // allowed, a client that takes some bytes every 20 seconds is not cut off.
    auto progressed = Clock::now();
    while (size > 0 && !failed_) {
        Transport::Wait wait = Transport::Wait::None;
        // After a wait, the loop calls again with the same pointer and size, which OpenSSL by
        // default expects when a write is retried.
        const ssize_t n = link_.send(data, size, wait);
        if (n > 0) {
            data += n;
            size -= size_t(n);
            progressed = Clock::now();
            continue;
        }
        const auto left =
            writeTimeout_ - std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - progressed);
        if (n < 0 && wait != Transport::Wait::None && left.count() > 0) {
            // TLS may ask to read before it writes again.
            const short want = wait == Transport::Wait::Write ? POLLOUT : POLLIN;
            pollfd p{link_.fd, want, 0};
            if (::poll(&p, 1, int(left.count())) > 0)
                continue;
        }
        failed_ = true;
    }
    return !failed_;
}

void SocketStream::get_remote_ip_and_port(std::string& ip, int& port) const
{
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getpeername(link_.fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        addressOf(addr, ip, port);
}

void SocketStream::get_local_ip_and_port(std::string& ip, int& port) const
{
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(link_.fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        addressOf(addr, ip, port);
}

// offset_ does not pass the end of in_, so substr() cannot throw: of 500 bytes with 420 read, the
// last 80 are returned. Afterwards the stream has nothing left to read.
std::string SocketStream::takeUnread()
{
    std::string rest = in_.substr(offset_);
    in_.clear();
    offset_ = 0;
    return rest;
}

}  // namespace kestrel::gw

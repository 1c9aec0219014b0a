#pragma once

#include "transport.h"

#include <httplib.h>

#include <chrono>
#include <string>

namespace kestrel::gw {

// The library's view of one request on a connection: reads come from the
// bytes the reactor has already received (head and body, complete), writes
// go to the non-blocking socket or its TLS session, gathered so a small
// answer leaves in one segment. A send that makes no progress for
// writeTimeout fails.
class SocketStream final : public httplib::Stream {
public:
    SocketStream(Transport link, std::string received, std::chrono::milliseconds writeTimeout);

    bool is_readable() const override { return offset_ < in_.size(); }
    bool is_writable() const override;
    ssize_t read(char* ptr, size_t size) override;
    ssize_t write(const char* ptr, size_t size) override;
    void get_remote_ip_and_port(std::string& ip, int& port) const override;
    void get_local_ip_and_port(std::string& ip, int& port) const override;
    socket_t socket() const override { return link_.fd; }

    bool flush();
    bool failed() const { return failed_; }
    // Bytes received beyond what the request used (a pipelined next request).
    std::string takeUnread();

private:
    bool sendAll(const char* data, size_t size);

    Transport link_;
    std::string in_;
    size_t offset_ = 0;
    std::string out_;
    std::chrono::milliseconds writeTimeout_;
    bool failed_ = false;
};

}  // namespace kestrel::gw

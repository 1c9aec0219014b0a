#pragma once

#include <cstddef>
#include <openssl/ssl.h>
#include <sys/types.h>

namespace kestrel::gw {

// One connection's bytes: the non-blocking socket itself, or a TLS session
// over it. A call that cannot go on now says what to wait for on the socket.
struct Transport {
    enum class Wait { None, Read, Write };

    int fd = -1;
    SSL* ssl = nullptr;

    // > 0: bytes read; 0: the peer closed; -1: `wait` says when to try
    // again, or is None when the connection failed.
    ssize_t receive(char* data, size_t size, Wait& wait) const;
    // > 0: bytes written (maybe fewer); -1 as receive. After a wait the same
    // bytes must be offered again.
    ssize_t send(const char* data, size_t size, Wait& wait) const;
    // The server side of the TLS handshake: 1 done, 0 wait, -1 failed.
    int handshake(Wait& wait) const;
    // Tells the TLS peer the connection ends (close_notify), without waiting.
    void sayGoodbye() const;
};

}  // namespace kestrel::gw

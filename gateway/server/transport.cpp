/*
 * Moves one connection's bytes over a plain socket or, when `ssl` is set, a TLS session, and
 * reports both in the same terms. Receive, send and handshake first reset `wait`, then set it when
 * the socket would block. The TLS paths clear the thread's error queue before each call and leave
 * the reading of failures to tlsWait.
 */
#include "transport.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <openssl/err.h>
#include <sys/socket.h>

namespace kestrel::gw {

namespace {

// What a failed TLS call asks for. OpenSSL keeps its errors per thread:
// each call starts with a cleared queue, and a failure leaves none behind
// for the next connection served on this thread.
Transport::Wait tlsWait(SSL* ssl, int result)
{
    const int why = SSL_get_error(ssl, result);
    ERR_clear_error();
    if (why == SSL_ERROR_WANT_READ)
        return Transport::Wait::Read;
    // The direction comes from TLS, not from the caller's call: a receive may have to wait until
    // the socket can be written.
    if (why == SSL_ERROR_WANT_WRITE)
        return Transport::Wait::Write;
    return Transport::Wait::None;
}

// SSL_read and SSL_write take an int length. A larger size is cut to INT_MAX, and the caller sees
// a short count.
int tlsSize(size_t size)
{
    return int(std::min<size_t>(size, INT_MAX));
}

}  // namespace

ssize_t Transport::receive(char* data, size_t size, Wait& wait) const
{
    wait = Wait::None;
    if (!ssl) {
        for (;;) {
            const ssize_t n = ::recv(fd, data, size, 0);
            if (n >= 0)
                return n;
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                wait = Wait::Read;
            return -1;
        }
    }
    ERR_clear_error();
    const int n = SSL_read(ssl, data, tlsSize(size));
    if (n > 0)
        return n;
    // The peer's close_notify is an orderly end, reported as 0 like recv at end of stream.
    if (SSL_get_error(ssl, n) == SSL_ERROR_ZERO_RETURN) {
        ERR_clear_error();
        return 0;
    }
    wait = tlsWait(ssl, n);
    return -1;
}

ssize_t Transport::send(const char* data, size_t size, Wait& wait) const
{
    wait = Wait::None;
    if (!ssl) {
        for (;;) {
            // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE
            // that could end the process.
            const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
            if (n >= 0)
                return n;
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                wait = Wait::Write;
            return -1;
        }
    }
    if (size == 0)
        return 0;
    ERR_clear_error();
    const int n = SSL_write(ssl, data, tlsSize(size));
    if (n > 0)
        return n;
    wait = tlsWait(ssl, n);
    return -1;
}

int Transport::handshake(Wait& wait) const
{
    wait = Wait::None;
    ERR_clear_error();
    const int r = SSL_do_handshake(ssl);
    if (r == 1)
        return 1;
    wait = tlsWait(ssl, r);
    return wait == Wait::None ? -1 : 0;
}

void Transport::sayGoodbye() const
{
    if (!ssl || !SSL_is_init_finished(ssl))
        return;
    ERR_clear_error();
    (void)SSL_shutdown(ssl);
    ERR_clear_error();
}

}  // namespace kestrel::gw

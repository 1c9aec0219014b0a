#pragma once
// A running gateway with a database of its own: a copy of a demo station
// seeded once per test program, a listener on a free port, and a small client.
#include "gateway_server.h"
#include "storage/storage.h"

#include <QTemporaryDir>
#include <atomic>
#include <openssl/ssl.h>
#include <memory>
#include <string>
#include <vector>

namespace kestrel::gw::test {

struct Reply {
    int status = 0;  // 0 when the request failed
    std::string contentType;
    std::string body;
    httplib::Headers headers;
    Json json;  // parsed body, or discarded when not JSON

    bool isJsonError() const { return json.is_object() && json.contains("error") && json["error"].is_string(); }
    std::string header(const std::string& name) const
    {
        const auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

// Which of the gateway's API listeners a fixture talks to.
enum class Listener { Plain, Tls };

// Where a raw connection goes: a port, and the client's TLS context when
// the listener speaks TLS (trusting only the fixture's own certificate).
struct Endpoint {
    int port = 0;
    SSL_CTX* tls = nullptr;
};

class GatewayFixture {
public:
    GatewayFixture();
    ~GatewayFixture();

    // Copies the demo station into a fresh folder and starts listening. With
    // Listener::Tls the gateway also listens for HTTPS (a certificate made for
    // 127.0.0.1 once per test program), and get(), post(), port() and
    // endpoint() use that listener.
    // Raw Ed25519 keys the gateway checks releases against (before start()).
    std::vector<std::string> releasePublicKeys;

    bool start(QString* error, const ServerLimits& limits = {}, const PasswordHasher::Limits& hashing = {},
               Listener listener = Listener::Plain);
    Storage& storage() { return *storage_; }
    GatewayServer& server() { return *server_; }
    QString dataDir() const { return dir_.path() + QStringLiteral("/data"); }
    QString mediaDir() const { return dataDir() + QStringLiteral("/media"); }
    QString dbFile() const { return dataDir() + QStringLiteral("/gateway.sqlite"); }
    int port() const { return listener_ == Listener::Tls ? server_->tlsPort() : server_->port(); }
    Endpoint endpoint() const;
    std::string base() const
    {
        return (listener_ == Listener::Tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port());
    }

    // The gateway's clock stands at the start time until moved forward here.
    void advanceClock(qint64 ms) { clockOffset_ += ms; }
    qint64 nowMs() const { return startedAt_ + clockOffset_.load(); }

    Reply get(const std::string& path, const std::string& token = {}, const httplib::Headers& extra = {});
    Reply post(const std::string& path, const std::string& body, const std::string& token = {},
               const httplib::Headers& extra = {});
    Reply post(const std::string& path, const Json& body, const std::string& token = {})
    {
        return post(path, body.dump(), token);
    }
    std::string signIn(const std::string& name, const std::string& password);
    // Erases a user's tickets (the demo seeds some), so a test starts from none.
    void removeTicketsOf(const std::string& username);

private:
    Listener listener_ = Listener::Plain;
    QTemporaryDir dir_;
    std::unique_ptr<Storage> storage_;
    std::unique_ptr<GatewayServer> server_;
    std::atomic<qint64> clockOffset_{0};
    qint64 startedAt_ = 0;
};

Json credentials(const std::string& name, const std::string& password);
Reply toReply(const httplib::Result& result);

// A raw connection for requests the client library will not send. Over TLS
// it completes the handshake first unless told not to (a client that opens
// a connection and never speaks).
class RawConnection {
public:
    explicit RawConnection(int port);
    explicit RawConnection(const Endpoint& at, bool handshake = true);
    ~RawConnection();
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;
    bool connected() const { return fd_ >= 0; }
    bool send(const std::string& bytes);
    // Reads until the peer closes or `within` passes; returns what arrived.
    std::string readAll(std::chrono::milliseconds within);
    // Reads until what arrived holds `marker` `count` times (or as readAll).
    std::string readUntil(const std::string& marker, int count, std::chrono::milliseconds within);
    // True when the peer has closed the connection (read returns 0 or fails).
    bool closedWithin(std::chrono::milliseconds within);

private:
    // One read of at most `size` bytes within `within`: >0 bytes, 0 closed,
    // -1 nothing arrived in time.
    ssize_t readSome(char* buffer, size_t size, std::chrono::milliseconds within);
    bool waitFor(short events, std::chrono::milliseconds within) const;

    int fd_ = -1;
    SSL* ssl_ = nullptr;
};

}  // namespace kestrel::gw::test

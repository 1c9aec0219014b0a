#pragma once
// A running gateway for one test class: temporary data folder, SQLite file
// with the demo station, listener on a free port, and a small client.
#include "gateway_server.h"
#include "storage/storage.h"

#include <QTemporaryDir>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kestrel::gw::test {

struct Reply {
    int status = 0;            // 0 when the request failed
    std::string contentType;
    std::string body;
    Json json;                 // parsed body, or discarded when not JSON

    bool isJsonError() const { return json.is_object() && json.contains("error") && json["error"].is_string(); }
};

class GatewayFixture {
public:
    GatewayFixture();
    ~GatewayFixture();

    bool start(QString *error); // seeds the demo data and starts listening
    Storage &storage() { return *storage_; }
    GatewayServer &server() { return *server_; }
    QString dataDir() const { return dir_.path() + QStringLiteral("/data"); }
    QString mediaDir() const { return dataDir() + QStringLiteral("/media"); }
    int port() const { return server_->port(); }

    Reply get(const std::string &path, const std::string &token = {}, const httplib::Headers &extra = {});
    Reply post(const std::string &path, const std::string &body, const std::string &token = {});
    Reply post(const std::string &path, const Json &body) { return post(path, body.dump()); }

    // Back-off delays the gateway asked for since the last take.
    std::vector<std::chrono::milliseconds> takeSleeps();

private:
    QTemporaryDir dir_;
    std::unique_ptr<Storage> storage_;
    std::unique_ptr<GatewayServer> server_;
    std::mutex sleepMutex_;
    std::vector<std::chrono::milliseconds> sleeps_;
};

Json credentials(const std::string &name, const std::string &password);

} // namespace kestrel::gw::test

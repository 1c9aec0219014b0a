#include "gateway_fixture.h"

#include "demo/demo_seed.h"

#include <QDir>

namespace kestrel::gw::test {

namespace {

Reply toReply(const httplib::Result &result)
{
    Reply r;
    if (!result)
        return r;
    r.status = result->status;
    r.contentType = result->get_header_value("Content-Type");
    r.body = result->body;
    r.json = Json::parse(r.body, nullptr, false);
    return r;
}

} // namespace

GatewayFixture::GatewayFixture() = default;

GatewayFixture::~GatewayFixture()
{
    server_.reset();
    storage_.reset();
}

bool GatewayFixture::start(QString *error)
{
    if (!dir_.isValid() || !QDir().mkpath(mediaDir())) {
        *error = QStringLiteral("no temporary folder");
        return false;
    }
    storage_ = std::make_unique<Storage>(DatabaseConfig::sqlite(dataDir() + QStringLiteral("/gateway.sqlite")));
    storage_->open();
    demo::seedDemo(*storage_, mediaDir());

    GatewayOptions options;
    options.port = 0;
    options.dataDir = dataDir();
    server_ = std::make_unique<GatewayServer>(*storage_, options);
    server_->setSleeper([this](std::chrono::milliseconds d) {
        std::lock_guard lock(sleepMutex_);
        sleeps_.push_back(d);
    });
    return server_->start(error);
}

Reply GatewayFixture::get(const std::string &path, const std::string &token, const httplib::Headers &extra)
{
    httplib::Client client("127.0.0.1", port());
    httplib::Headers headers = extra;
    if (!token.empty())
        headers.emplace("Authorization", "Bearer " + token);
    return toReply(client.Get(path.c_str(), headers));
}

Reply GatewayFixture::post(const std::string &path, const std::string &body, const std::string &token)
{
    httplib::Client client("127.0.0.1", port());
    httplib::Headers headers;
    if (!token.empty())
        headers.emplace("Authorization", "Bearer " + token);
    return toReply(client.Post(path.c_str(), headers, body, "application/json; charset=utf-8"));
}

std::vector<std::chrono::milliseconds> GatewayFixture::takeSleeps()
{
    std::lock_guard lock(sleepMutex_);
    return std::exchange(sleeps_, {});
}

Json credentials(const std::string &name, const std::string &password)
{
    return Json{{"username", name}, {"password", password}, {"device_id", "QGE-NWZOM-668"}};
}

} // namespace kestrel::gw::test

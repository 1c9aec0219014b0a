#include "gateway_fixture.h"

#include "demo/demo_seed.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <mutex>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kestrel::gw::test {

namespace {

// The demo station is seeded (hashes, pictures) once per test program; each
// fixture starts from a copy of it.
const QString& templateDataDir()
{
    static QTemporaryDir dir;
    static std::once_flag once;
    std::call_once(once, [] {
        const QString data = dir.path() + QStringLiteral("/data");
        QDir().mkpath(data + QStringLiteral("/media"));
        Storage storage(DatabaseConfig::sqlite(data + QStringLiteral("/gateway.sqlite")));
        storage.open();
        demo::seedDemo(storage, data + QStringLiteral("/media"));
        storage.database().exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    });
    static const QString path = dir.path() + QStringLiteral("/data");
    return path;
}

bool copyTree(const QString& from, const QString& to)
{
    QDirIterator it(from, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        if (source.endsWith(QLatin1String("-wal")) || source.endsWith(QLatin1String("-shm")))
            continue;
        const QString target = to + source.mid(from.size());
        QDir().mkpath(QFileInfo(target).path());
        // Pictures are only read: a hard link is enough. The database is copied.
        const bool picture = !source.endsWith(QLatin1String(".sqlite"));
        if (picture && ::link(QFile::encodeName(source).constData(), QFile::encodeName(target).constData()) == 0)
            continue;
        if (!QFile::copy(source, target))
            return false;
    }
    return true;
}

}  // namespace

Reply toReply(const httplib::Result& result)
{
    Reply r;
    if (!result)
        return r;
    r.status = result->status;
    r.contentType = result->get_header_value("Content-Type");
    r.body = result->body;
    r.headers = result->headers;
    r.json = Json::parse(r.body, nullptr, false);
    return r;
}

GatewayFixture::GatewayFixture() = default;

GatewayFixture::~GatewayFixture()
{
    server_.reset();
    storage_.reset();
}

bool GatewayFixture::start(QString* error, const ServerLimits& limits, const PasswordHasher::Limits& hashing)
{
    if (!dir_.isValid() || !copyTree(templateDataDir(), dataDir()) || !QDir().mkpath(mediaDir())) {
        *error = QStringLiteral("cannot copy the demo station");
        return false;
    }
    storage_ = std::make_unique<Storage>(DatabaseConfig::sqlite(dbFile()));
    storage_->open();

    GatewayOptions options;
    options.port = 0;
    options.dataDir = dataDir();
    options.paymentStandIn = true;
    server_ = std::make_unique<GatewayServer>(*storage_, options, limits, hashing);
    // The gateway's clock stands still unless a test moves it.
    startedAt_ = QDateTime::currentMSecsSinceEpoch();
    server_->setClock([this] { return nowMs(); });
    return server_->start(error);
}

Reply GatewayFixture::get(const std::string& path, const std::string& token, const httplib::Headers& extra)
{
    httplib::Client client("127.0.0.1", port());
    client.set_read_timeout(30, 0);  // queued sign-ins may wait for a hashing slot
    httplib::Headers headers = extra;
    if (!token.empty())
        headers.emplace("Authorization", "Bearer " + token);
    return toReply(client.Get(path.c_str(), headers));
}

Reply GatewayFixture::post(const std::string& path, const std::string& body, const std::string& token,
                           const httplib::Headers& extra)
{
    httplib::Client client("127.0.0.1", port());
    client.set_read_timeout(30, 0);
    httplib::Headers headers = extra;
    if (!token.empty())
        headers.emplace("Authorization", "Bearer " + token);
    return toReply(client.Post(path.c_str(), headers, body, "application/json; charset=utf-8"));
}

std::string GatewayFixture::signIn(const std::string& name, const std::string& password)
{
    const Reply r = post("/auth/login", credentials(name, password));
    return r.status == 200 ? r.json.value("access_token", std::string()) : std::string();
}

Json credentials(const std::string& name, const std::string& password)
{
    return Json{{"username", name}, {"password", password}, {"device_id", "QGE-NWZOM-668"}};
}

RawConnection::RawConnection(int port)
{
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(quint16(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

RawConnection::~RawConnection()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool RawConnection::send(const std::string& bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += size_t(n);
    }
    return true;
}

std::string RawConnection::readAll(std::chrono::milliseconds within)
{
    return readUntil({}, 0, within);
}

std::string RawConnection::readUntil(const std::string& marker, int count, std::chrono::milliseconds within)
{
    auto enough = [&](const std::string& s) {
        if (marker.empty())
            return false;
        int found = 0;
        for (size_t at = s.find(marker); at != std::string::npos; at = s.find(marker, at + 1))
            ++found;
        return found >= count;
    };
    std::string out;
    const auto until = std::chrono::steady_clock::now() + within;
    char buffer[16384];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, int(left.count())) <= 0)
            break;
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        out.append(buffer, size_t(n));
        if (enough(out))
            break;
    }
    return out;
}

bool RawConnection::closedWithin(std::chrono::milliseconds within)
{
    const auto until = std::chrono::steady_clock::now() + within;
    char buffer[4096];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, int(left.count())) <= 0)
            return false;
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0)
            return true;
    }
}

}  // namespace kestrel::gw::test

/*
 * Starts a gateway on its own copy of a seeded demo station and gives tests two ways to reach it:
 * an HTTP client per request, and raw sockets for byte-level traffic. start() copies the station,
 * opens the storage and then brings up the server, so requests belong after it has returned true.
 * The seeded station and the TLS certificate are made once per program and shared between
 * fixtures. endpoint() hands the port and the TLS client context to a RawConnection, whose reads
 * and sends use a non-blocking socket and time limits.
 */
#include "gateway_fixture.h"

#include "demo/demo_seed.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <mutex>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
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
    // Static, so the directory outlives each fixture that copies from it and is removed when the
    // program ends.
    static QTemporaryDir dir;
    static std::once_flag once;
    std::call_once(once, [] {
        const QString data = dir.path() + QStringLiteral("/data");
        QDir().mkpath(data + QStringLiteral("/media"));
        Storage storage(DatabaseConfig::sqlite(data + QStringLiteral("/gateway.sqlite")));
        storage.open();
        demo::seedDemo(storage, data + QStringLiteral("/media"));
        // Moves what is still in the write-ahead log into the main database file. copyTree()
        // leaves the log behind, so without this step a copy could lack seeded rows.
        storage.database().exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    });
    static const QString path = dir.path() + QStringLiteral("/data");
    return path;
}

// Recreates the files below one directory under another and stops at the first that cannot be
// copied. Only files are listed, so an empty directory is not recreated; start() makes the media
// directory itself for that reason.
bool copyTree(const QString& from, const QString& to)
{
    QDirIterator it(from, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        if (source.endsWith(QLatin1String("-wal")) || source.endsWith(QLatin1String("-shm")))
            continue;
        // Keeps the part after the root: with from "/t/data", the file "/t/data/media/a.png" gives
        // "/media/a.png", which is appended to the target root. Both roots therefore come without
        // a trailing slash.
        const QString target = to + source.mid(from.size());
        QDir().mkpath(QFileInfo(target).path());
        // Pictures are only read: a hard link is enough. The database is copied.
        const bool picture = !source.endsWith(QLatin1String(".sqlite"));
        // A link shares its contents with the template, so changing a picture in place would
        // change it for other fixtures too. Where linking fails, for instance across file systems,
        // the file is copied below.
        if (picture && ::link(QFile::encodeName(source).constData(), QFile::encodeName(target).constData()) == 0)
            continue;
        // QFile::copy() does not overwrite, so a target that already exists makes the whole copy
        // fail.
        if (!QFile::copy(source, target))
            return false;
    }
    return true;
}

// A key and a self-signed certificate for 127.0.0.1, made once per test
// program; the test clients trust exactly this certificate.
struct TestCertificate {
    QTemporaryDir dir;
    QString certFile;
    QString keyFile;
    SSL_CTX* client = nullptr;
};

// Succeeds only if the file opens and the writer returns 1, OpenSSL's success value. BIO_free()
// accepts the null left by a failed open.
bool writePem(const QString& path, const std::function<int(BIO*)>& write)
{
    BIO* bio = BIO_new_file(QFile::encodeName(path).constData(), "w");
    const bool ok = bio && write(bio) == 1;
    BIO_free(bio);
    return ok;
}

const TestCertificate& testCertificate()
{
    static TestCertificate made;
    static std::once_flag once;
    std::call_once(once, [] {
        made.certFile = made.dir.filePath(QStringLiteral("cert.pem"));
        made.keyFile = made.dir.filePath(QStringLiteral("key.pem"));
        EVP_PKEY* key = EVP_EC_gen("P-256");
        X509* cert = X509_new();
        // X.509 versions count from zero: 2 means version 3, which extensions require.
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        // Valid from a minute ago, so a small clock difference does not make the certificate "not
        // yet valid"; it ends after one day.
        X509_gmtime_adj(X509_getm_notBefore(cert), -60);
        X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1,
                                   -1, 0);
        // Issuer and subject are the same name, as a self-signed certificate needs.
        X509_set_issuer_name(cert, name);
        X509_set_pubkey(cert, key);
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        // The certificate is passed as both issuer and subject, so the extensions are built
        // against itself.
        X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
        for (const auto& [nid, value] :
             {std::pair{NID_subject_alt_name, "IP:127.0.0.1"}, std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
            // The address must stand in the subject alternative name, because the IP check set on
            // the client context below looks there and not at the common name.
            X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
            // Adds a copy of the extension, so this one is still ours to free.
            X509_add_ext(cert, ext, -1);
            X509_EXTENSION_free(ext);
        }
        // The signature covers the fields and extensions set above, so signing has to come last.
        X509_sign(cert, key, EVP_sha256());
        writePem(made.certFile, [cert](BIO* bio) { return PEM_write_bio_X509(bio, cert); });
        writePem(made.keyFile,
                 [key](BIO* bio) { return PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr); });

        made.client = SSL_CTX_new(TLS_client_method());
        // The store takes its own reference, which is why the certificate can be freed at the end
        // of this block.
        X509_STORE_add_cert(SSL_CTX_get_cert_store(made.client), cert);
        SSL_CTX_set_verify(made.client, SSL_VERIFY_PEER, nullptr);
        X509_VERIFY_PARAM_set1_ip_asc(SSL_CTX_get0_param(made.client), "127.0.0.1");
        X509_free(cert);
        EVP_PKEY_free(key);
    });
    return made;
}

// Binds to port 0 so that the kernel picks a free port, then reads the number back. Closing the
// socket gives the port up again, so it is a suggestion and not a reservation; start() retries for
// that case. Returns 0 if binding or the lookup fails.
int freeTcpPort()
{
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = 0;
    if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    ::close(s);
    return port;
}

}  // namespace

// A request that got no response gives a default Reply. A body that is not JSON does not throw:
// json then holds a discarded value, while body keeps the raw text.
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
    // The server was built on a reference to the storage, so it has to go first.
    server_.reset();
    storage_.reset();
}

bool GatewayFixture::start(QString* error, const ServerLimits& limits, const PasswordHasher::Limits& hashing,
                           Listener listener)
{
    listener_ = listener;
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
    options.releasePublicKeys = releasePublicKeys;
    if (listener == Listener::Tls) {
        options.tlsCert = testCertificate().certFile;
        options.tlsKey = testCertificate().keyFile;
    }
    // The gateway's clock stands still unless a test moves it.
    startedAt_ = QDateTime::currentMSecsSinceEpoch();
    // A free TLS port may be taken by someone else before it is bound: try another.
    for (int attempt = 0;; ++attempt) {
        if (listener == Listener::Tls)
            options.tlsPort = freeTcpPort();
        server_ = std::make_unique<GatewayServer>(*storage_, options, limits, hashing);
        // The callback holds this fixture's address, so the fixture must stay where it is for as
        // long as the server runs.
        server_->setClock([this] { return nowMs(); });
        if (server_->start(error))
            return true;
        // A plain listener gets one try. With TLS, attempts 0 to 4 each build a new server on a
        // newly picked port, and the error of the fifth is the one reported.
        if (listener != Listener::Tls || attempt == 4)
            return false;
    }
}

Endpoint GatewayFixture::endpoint() const
{
    // The context is only lent: it belongs to the shared certificate. A null context tells
    // RawConnection to speak plain TCP.
    return {port(), listener_ == Listener::Tls ? testCertificate().client : nullptr};
}

namespace {

// The library's client for the listener under test; over TLS it checks the
// certificate against the fixture's own.
std::unique_ptr<httplib::Client> clientFor(const std::string& base)
{
    auto client = std::make_unique<httplib::Client>(base);
    if (base.rfind("https:", 0) == 0) {
        client->set_ca_cert_path(QFile::encodeName(testCertificate().certFile).toStdString());
        client->enable_server_certificate_verification(true);
    }
    client->set_read_timeout(150, 0);  // queued sign-ins may wait for a hashing slot
    return client;
}

}  // namespace

// Each call uses a new client, so no connection state carries over between requests. An empty
// token sends no Authorization header, and since the headers are a multimap, one given in extra is
// kept beside the token's.
Reply GatewayFixture::get(const std::string& path, const std::string& token, const httplib::Headers& extra)
{
    auto client = clientFor(base());
    httplib::Headers headers = extra;
    if (!token.empty())
        headers.emplace("Authorization", "Bearer " + token);
    return toReply(client->Get(path.c_str(), headers));
}

// The body goes out unchanged and labelled as JSON, so a test can also post malformed text.
Reply GatewayFixture::post(const std::string& path, const std::string& body, const std::string& token,
                           const httplib::Headers& extra)
{
    auto client = clientFor(base());
    httplib::Headers headers = extra;
    if (!token.empty())
        headers.emplace("Authorization", "Bearer " + token);
    return toReply(client->Post(path.c_str(), headers, body, "application/json; charset=utf-8"));
}

// Gives an empty string unless the answer is 200 with an access_token; passed on to get() or
// post(), that makes an unauthenticated request.
std::string GatewayFixture::signIn(const std::string& name, const std::string& password)
{
    const Reply r = post("/auth/login", credentials(name, password));
    return r.status == 200 ? r.json.value("access_token", std::string()) : std::string();
}

void GatewayFixture::removeTicketsOf(const std::string& username)
{
    // The name is lowercased to match username_key. For an unknown user the subquery is NULL,
    // which equals nothing, so no row is deleted.
    storage_->database().exec(
        QStringLiteral("DELETE FROM tickets WHERE user_id = (SELECT id FROM users WHERE username_key = ?)"),
        {QString::fromStdString(username).toLower()});
}

Json credentials(const std::string& name, const std::string& password)
{
    return Json{{"username", name}, {"password", password}, {"device_id", "QGE-NWZOM-668"}};
}

RawConnection::RawConnection(int port) : RawConnection(Endpoint{port, nullptr}) {}

// Connects in blocking mode and switches to non-blocking afterwards, so the connect itself needs
// no polling. With handshake false, a TLS port gets a bare TCP connection on which send() writes
// unencrypted bytes. On failure fd_ stays -1 and ssl_ null.
RawConnection::RawConnection(const Endpoint& at, bool handshake)
{
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(quint16(at.port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (fd_ < 0)
        return;
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL, 0) | O_NONBLOCK);
    if (!at.tls || !handshake)
        return;
    ssl_ = SSL_new(at.tls);
    SSL_set_fd(ssl_, fd_);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        // SSL_get_error() also looks at the thread's error queue, so a leftover entry from an
        // earlier call could be mistaken for a failure of this one.
        ERR_clear_error();
        const int r = SSL_connect(ssl_);
        if (r == 1)
            return;
        const int why = SSL_get_error(ssl_, r);
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        // OpenSSL names the direction it is waiting for; the same call is then repeated until the
        // 30 seconds for the whole handshake are used up.
        if ((why == SSL_ERROR_WANT_READ && waitFor(POLLIN, left)) ||
            (why == SSL_ERROR_WANT_WRITE && waitFor(POLLOUT, left)))
            continue;
        SSL_free(ssl_);
        ssl_ = nullptr;
        ::close(fd_);
        fd_ = -1;
        return;
    }
}

RawConnection::~RawConnection()
{
    // SSL_free() sends no close_notify and leaves a descriptor set by SSL_set_fd() open, so the
    // peer sees the TCP connection end without a TLS goodbye.
    if (ssl_)
        SSL_free(ssl_);
    if (fd_ >= 0)
        ::close(fd_);
}

bool RawConnection::waitFor(short events, std::chrono::milliseconds within) const
{
    // A negative timeout would make poll() wait forever, so a deadline already passed has to end
    // here.
    if (within.count() <= 0)
        return false;
    pollfd p{fd_, events, 0};
    // Errors and hang-ups count as ready too; the read or write that follows finds out which it
    // was.
    return ::poll(&p, 1, int(within.count())) > 0;
}

// The stall limit applies to each wait, not to the whole send, so a slow peer that keeps reading
// is served to the end. After false, part of the bytes may already have been sent.
bool RawConnection::send(const std::string& bytes)
{
    // A peer that stops reading ends the send after a while, as it would a real client's.
    constexpr std::chrono::milliseconds kStall{5000};
    size_t sent = 0;
    while (sent < bytes.size()) {
        if (ssl_) {
            ERR_clear_error();
            // SSL_write() takes an int length, hence pieces of at most 1 MiB: 2.5 MiB goes out as
            // 1, 1 and 0.5. After a wait, sent is unchanged, so the retry repeats the same pointer
            // and length, as OpenSSL demands.
            const int n = SSL_write(ssl_, bytes.data() + sent, int(std::min<size_t>(bytes.size() - sent, 1 << 20)));
            if (n > 0) {
                sent += size_t(n);
                continue;
            }
            const int why = SSL_get_error(ssl_, n);
            if ((why == SSL_ERROR_WANT_WRITE && waitFor(POLLOUT, kStall)) ||
                (why == SSL_ERROR_WANT_READ && waitFor(POLLIN, kStall)))
                continue;
            return false;
        }
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise
        // SIGPIPE could end the test program.
        const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += size_t(n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waitFor(POLLOUT, kStall))
            continue;
        return false;
    }
    return true;
}

// Returns the number of bytes read, 0 when the connection is over, or -1 when the time ran out.
// The callers rely on telling the last two apart.
ssize_t RawConnection::readSome(char* buffer, size_t size, std::chrono::milliseconds within)
{
    const auto until = std::chrono::steady_clock::now() + within;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (ssl_) {
            ERR_clear_error();
            // Reads before polling, because decrypted bytes may already wait inside the SSL
            // object, where poll() on the socket cannot see them.
            const int n = SSL_read(ssl_, buffer, int(size));
            if (n > 0)
                return n;
            const int why = SSL_get_error(ssl_, n);
            if (why == SSL_ERROR_WANT_READ || why == SSL_ERROR_WANT_WRITE) {
                if (!waitFor(why == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, left))
                    return -1;
                continue;
            }
            return 0;  // close_notify, a reset or a broken record: the connection is over
        }
        const ssize_t n = ::recv(fd_, buffer, size, 0);
        if (n >= 0)
            return n;
        // Errors other than "nothing there yet" count as the end, including the one recv() gives
        // for the descriptor -1 of a failed connect.
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return 0;
        if (!waitFor(POLLIN, left))
            return -1;
    }
}

std::string RawConnection::readAll(std::chrono::milliseconds within)
{
    // An empty marker is never found, so reading goes on until the connection ends or the time is
    // up.
    return readUntil({}, 0, within);
}

// Returns what has arrived once the marker was seen count times, the peer closed or the time ran
// out; the caller has to look at the text to tell which. Bytes after the last marker may be
// included and will not be read again.
std::string RawConnection::readUntil(const std::string& marker, int count, std::chrono::milliseconds within)
{
    auto enough = [&](const std::string& s) {
        if (marker.empty())
            return false;
        int found = 0;
        // Searches from one past each hit, so overlapping matches count: "aa" is found twice in
        // "aaa". The whole text is searched each time, which also finds a marker split between two
        // reads.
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
        const ssize_t n = readSome(buffer, sizeof buffer, left);
        if (n <= 0)
            break;
        out.append(buffer, size_t(n));
        if (enough(out))
            break;
    }
    return out;
}

// Discards what still arrives and waits for the end of the connection. One deadline covers all
// reads, so a peer that keeps sending does not extend it and the answer is then false.
bool RawConnection::closedWithin(std::chrono::milliseconds within)
{
    const auto until = std::chrono::steady_clock::now() + within;
    char buffer[4096];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        const ssize_t n = readSome(buffer, sizeof buffer, left);
        if (n == 0)
            return true;
        if (n < 0)
            return false;
    }
}

}  // namespace kestrel::gw::test

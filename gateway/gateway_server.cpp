/*
 * Runs the gateway over one storage behind an HTTP listener, an optional TLS listener with the
 * same routes, and a separate file host. start() loads the keys and fills context_, the state
 * handed to the route groups, before routes are registered; then it binds each listener and starts
 * its workers, and starts the listener threads last. Port numbers go into context_ once binding
 * has settled them. stop() only asks the listeners to end; wait() joins their threads, then shuts
 * down the servers and the content cache.
 */
#include "gateway_server.h"

#include "auth/credentials.h"
#include "auth/key_file.h"
#include "server/request_guards.h"
#include "server/tls_listener.h"

#include <QDateTime>
#include <QDir>

namespace kestrel::gw {

namespace {

// A wildcard or empty bind address is not one a client can connect to, so loopback takes its
// place. An IPv6 address gets brackets to keep its colons apart from the port: ::1 with 8080 gives
// [::1]:8080.
std::string hostForUrls(const QString& host, int port)
{
    QString h = host;
    if (h == QLatin1String("0.0.0.0") || h == QLatin1String("::") || h.isEmpty())
        h = QStringLiteral("127.0.0.1");
    else if (h.contains(QLatin1Char(':')))
        h = QLatin1Char('[') + h + QLatin1Char(']');
    return toStd(h) + ":" + std::to_string(port);
}

// Brings httplib's two bind calls to one result: the bound port, or a negative number on failure.
// Port 0 lets the system choose, so callers must use the returned value rather than the option.
int bindServer(httplib::Server& server, const QString& host, int port)
{
    if (port == 0)
        return server.bind_to_any_port(toStd(host));
    return server.bind_to_port(toStd(host), port) ? port : -1;
}

}  // namespace

// The values for context_ are positional and must follow the order RouteContext expects. hasher_
// and content_ are declared before context_ in the class, so both are already built when they are
// passed in.
GatewayServer::GatewayServer(Storage& storage, const GatewayOptions& options, const ServerLimits& limits,
                             const PasswordHasher::Limits& hashing)
    : options_(options),
      limits_(limits),
      hasher_(hashing),
      content_(storage, kContentPoll),
      context_{storage,
               hasher_,
               content_,
               QDir(options.effectiveDataDir()).filePath(QStringLiteral("media")),
               {},
               0,
               [] { return QDateTime::currentMSecsSinceEpoch(); },
               toStd(options.publicUrl),
               nullptr,
               QDir(options.effectiveDataDir()).filePath(QStringLiteral("netdisk")),
               0,
               toStd(options.filesPublicUrl)}
{
    // Zero keeps the worker count from the limits passed in.
    if (options_.workers > 0)
        limits_.workers = options_.workers;
    // Seconds to milliseconds, the unit of the nowMs clock: 3600 becomes 3600000.
    context_.adminTokenTtlMs = options_.adminTokenTtlSeconds * 1000;
    context_.tlsEnabled = options_.tlsEnabled();
    context_.releasePublicKeys = options_.releasePublicKeys;
    context_.shareHost = options_.shareHost;
}

// The threads must be joined before their members are destroyed, since destroying a joinable
// std::thread ends the process.
GatewayServer::~GatewayServer()
{
    stop();
    wait();
}

void GatewayServer::configure(httplib::Server& server, bool viaTls)
{
    installRequestGuards(server, limits_.maxBodyBytes);
    installJsonErrorHandlers(server);
    registerCatalogRoutes(server, context_, viaTls);
    registerContentRoutes(server, context_, viaTls);
    registerAuthRoutes(server, context_);
    registerAccountRoutes(server, context_);
    registerMediaRoutes(server, context_);
    registerTicketRoutes(server, context_);
    registerOrderRoutes(server, context_, viaTls);
    if (context_.payments)
        registerPaymentStandInRoutes(server, context_);
    registerDownloadRoutes(server, context_, viaTls);
    registerAdminAccessRoutes(server, context_, viaTls);
    registerAdminCatalogRoutes(server, context_);
    registerAdminTicketRoutes(server, context_);
    registerAdminResourceRoutes(server, context_, viaTls);
}

namespace {

// The file host streams large files to clients that may read slowly or
// pause: its own workers, so downloads never hold the API's.
ServerLimits fileHostLimits(const ServerLimits& api)
{
    // Works on a copy, so the API listeners keep their own worker count, body limit and write
    // timeout.
    ServerLimits l = api;
    l.workers = 16;
    l.maxBodyBytes = 64 * 1024;
    l.writeTimeout = std::chrono::milliseconds(60000);
    return l;
}

}  // namespace

// Fails at the first step that cannot be done, with the reason in error when the caller gave one.
// Keys come before listeners, so a key problem opens no port.
bool GatewayServer::start(QString* error)
{
    QString keyError;
    const QByteArray key = UrlSigner::loadOrCreateKey(options_.effectiveSigningKeyFile(), &keyError);
    if (key.isEmpty()) {
        if (error)
            *error = keyError;
        return false;
    }
    signer_ = std::make_unique<UrlSigner>(key);
    context_.signer = signer_.get();
    notifyKey_ = loadOrCreateKeyFile(options_.effectivePaymentKeyFile(), &keyError);
    if (notifyKey_.isEmpty()) {
        if (error)
            *error = keyError;
        return false;
    }
    context_.notifyKey = &notifyKey_;
    if (options_.paymentStandIn) {
        payments_ = std::make_unique<PaymentStandIn>(context_.storage, notifyKey_, context_.nowMs);
        context_.payments = payments_.get();
    }
    QDir().mkpath(context_.netdiskRoot);
    decoyPasswordHash();  // made once now rather than during the first sign-in
    // A failure further down returns with the cache still started; wait(), which the destructor
    // also calls, stops it.
    content_.start();

    http_ = std::make_unique<HardenedServer>(limits_);
    configure(*http_, false);
    port_ = bindServer(*http_, options_.host, options_.port);
    if (port_ <= 0 || !http_->startWorkers()) {
        if (error)
            *error = QStringLiteral("cannot listen on %1:%2").arg(options_.host).arg(options_.port);
        http_.reset();
        return false;
    }
    // Uses the port that was bound, as options_.port may be 0.
    context_.fallbackHost = hostForUrls(options_.host, port_);

    if (options_.tlsEnabled()) {
        QString tlsError;
        TlsContext tls = makeTlsContext(options_.tlsCert, options_.tlsKey, &tlsError);
        if (!tls) {
            if (error)
                *error = tlsError;
            http_.reset();
            return false;
        }
        https_ = std::make_unique<HardenedServer>(limits_, std::move(tls));
        configure(*https_, true);
        tlsPort_ = bindServer(*https_, options_.host, options_.tlsPort);
        if (tlsPort_ <= 0 || !https_->startWorkers()) {
            if (error)
                *error = QStringLiteral("cannot listen on %1:%2 (TLS)").arg(options_.host).arg(options_.tlsPort);
            http_.reset();
            https_.reset();
            return false;
        }
        context_.tlsPort = tlsPort_;
    }

    files_ = std::make_unique<HardenedServer>(fileHostLimits(limits_));
    // Takes the limit from the file host's own settings, 64 KiB, not the API's.
    installRequestGuards(*files_, files_->limits().maxBodyBytes);
    installJsonErrorHandlers(*files_);
    registerFileHostRoutes(*files_, context_);
    filesPort_ = bindServer(*files_, options_.host, options_.effectiveFilesPort());
    if (filesPort_ <= 0 || !files_->startWorkers()) {
        if (error)
            *error = QStringLiteral("cannot listen on %1:%2 (file host)")
                         .arg(options_.host)
                         .arg(options_.effectiveFilesPort());
        files_.reset();
        http_.reset();
        https_.reset();
        return false;
    }
    context_.filesPort = filesPort_;

    // The thread holds a plain pointer, so http_ must stay alive until wait() has joined it. The
    // same holds for the other two listeners.
    httpThread_ = std::thread([server = http_.get()] { server->listen_after_bind(); });
    if (https_)
        httpsThread_ = std::thread([server = https_.get()] { server->listen_after_bind(); });
    filesThread_ = std::thread([server = files_.get()] { server->listen_after_bind(); });
    // stop() only reaches a listener that runs, so wait until all do.
    for (int i = 0; i < 500; ++i) {
        // Polls every 10 ms for at most 500 rounds, about 5 seconds. https_ counts only when TLS
        // is set up.
        if (http_->is_running() && files_->is_running() && (!https_ || https_->is_running()))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Joins nothing, so another thread can call it while the main one blocks in wait(), as the signal
// thread in main.cpp does. Servers that were never created are skipped.
void GatewayServer::stop()
{
    if (http_)
        http_->stop();
    if (https_)
        https_->stop();
    if (files_)
        files_->stop();
}

// Blocks until the listeners end, through stop() or by themselves. joinable() skips threads that
// were never started or are already joined.
void GatewayServer::wait()
{
    if (httpThread_.joinable())
        httpThread_.join();
    if (httpsThread_.joinable())
        httpsThread_.join();
    if (filesThread_.joinable())
        filesThread_.join();
    // The listeners have ended: now close every connection and end the workers.
    if (http_)
        http_->shutdown();
    if (https_)
        https_->shutdown();
    if (files_)
        files_->shutdown();
    // Comes last because the route handlers are given this cache through context_, and the
    // servers' workers have been shut down by now.
    content_.stop();
}

}  // namespace kestrel::gw

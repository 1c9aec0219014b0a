#pragma once

#include "../http_util.h"
#include "../storage/storage.h"

#include <QByteArray>
#include <QString>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace kestrel::gw {

class ContentCache;
struct CachedAnswer;
class PasswordHasher;
class PaymentStandIn;
class UrlSigner;

// Milliseconds since the epoch; tests move it forward instead of waiting.
using Clock = std::function<qint64()>;

// What the route handlers share. One per gateway; the listeners differ only
// in their scheme.
struct RouteContext {
    Storage& storage;
    PasswordHasher& hasher;
    ContentCache& content;
    QString mediaRoot;         // <data dir>/media
    std::string fallbackHost;  // host:port used when a request's Host is unusable
    int tlsPort = 0;           // > 0 when the TLS listener runs
    Clock nowMs;
    std::string publicUrl;  // set behind a front: addresses are built on it, not on Host
    // The netdisk stand-in.
    const UrlSigner* signer = nullptr;
    QString netdiskRoot;         // <data dir>/netdisk
    int filesPort = 0;           // its file host's listener
    std::string filesPublicUrl;  // set: file addresses are built on it
    QString shareHost = QStringLiteral("share.feijipan.local");  // the netdisk's share links name this host
    // Payments: the key confirmations are signed with, and the stand-in for
    // the outside payment service (demo and tests only, else null).
    const QByteArray* notifyKey = nullptr;
    PaymentStandIn* payments = nullptr;
    // Administrators' tokens live this long.
    qint64 adminTokenTtlMs = 12LL * 3600 * 1000;
    bool tlsEnabled = false;  // the TLS listener runs (admin picture addresses are then HTTPS)
    std::vector<std::string> releasePublicKeys;  // raw Ed25519 keys releases are checked against
};

// Base address of this gateway as the caller reached it, e.g.
// "http://127.0.0.1:8787". `secure` asks for the TLS listener's address.
std::string publicBase(const RouteContext& ctx, const httplib::Request& req, bool viaTls, bool secure = false);
// Media paths ("/media/...") become absolute; other texts stay as they are.
std::string absoluteMediaUrl(const std::string& base, const QString& url);

// Answers from the in-memory copy: ETag, and 304 when If-None-Match names it.
void sendCached(const httplib::Request& req, httplib::Response& res, const CachedAnswer& answer);

// The signed-in user of a request (Bearer token), or a 401 HttpFailure.
QString requireUser(RouteContext& ctx, const httplib::Request& req);

void registerCatalogRoutes(httplib::Server& server, RouteContext& ctx, bool viaTls);
void registerContentRoutes(httplib::Server& server, RouteContext& ctx, bool viaTls);
void registerAuthRoutes(httplib::Server& server, RouteContext& ctx);
void registerAccountRoutes(httplib::Server& server, RouteContext& ctx);
void registerMediaRoutes(httplib::Server& server, RouteContext& ctx);
void registerTicketRoutes(httplib::Server& server, RouteContext& ctx);
void registerOrderRoutes(httplib::Server& server, RouteContext& ctx, bool viaTls);
void registerPaymentStandInRoutes(httplib::Server& server, RouteContext& ctx);
void registerDownloadRoutes(httplib::Server& server, RouteContext& ctx, bool viaTls);
void registerFileHostRoutes(httplib::Server& server, RouteContext& ctx);
// /admin/login and /admin/bootstrap (no guard: they hand out admin tokens),
// then every guarded /admin/* route.
void registerAdminAccessRoutes(httplib::Server& server, RouteContext& ctx, bool viaTls);

void registerAdminCatalogRoutes(httplib::Server& server, RouteContext& ctx);
void registerAdminTicketRoutes(httplib::Server& server, RouteContext& ctx);
// The resource editor: read and save a resource, inspect a share link.
void registerAdminResourceRoutes(httplib::Server& server, RouteContext& ctx, bool viaTls);

// Pack objects as the catalogue lists them, written as JSON text: the
// catalogue answers are the largest, built after every change.
void appendPackJson(std::string& out, const PackRecord& pack, const std::string& base);
std::string packListJson(const QList<PackRecord>& packs, const std::string& base);
// Ticket object as the lists carry it.
Json ticketJson(const TicketRecord& ticket);

// An answer with its ETag, and 304 when If-None-Match names it; marked
// private (per caller), so no shared cache hands it to someone else.
void sendValidated(const httplib::Request& req, httplib::Response& res, std::string body);

}  // namespace kestrel::gw

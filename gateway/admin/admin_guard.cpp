/*
 * Puts administrator authentication in front of route handlers and keeps a process-wide list of
 * the guarded routes. Registering through get or post records method and path, then gives the
 * server a wrapper. On a request the wrapper turns the bearer token into an identity through
 * requireAdmin and hands it to the handler. The list is shared by all AdminRoutes objects under
 * one lock.
 */
#include "admin_guard.h"

#include "../auth/credentials.h"

#include <algorithm>
#include <mutex>

namespace kestrel::gw {

namespace {

std::mutex recordLock;
// Hold recordLock for as long as the returned reference is in use: a push_back may move the
// elements.
std::vector<RecordedAdminRoute>& records()
{
    static std::vector<RecordedAdminRoute> all;
    return all;
}

void record(const std::string& method, const std::string& path)
{
    std::lock_guard lock(recordLock);
    auto& all = records();
    const bool known = std::any_of(all.begin(), all.end(), [&](const RecordedAdminRoute& r) {
        return r.method == method && r.path == path;
    });
    if (!known)
        all.push_back({method, path});
}

}  // namespace

std::string callerAddress(const RouteContext& ctx, const httplib::Request& req)
{
    if (!ctx.publicUrl.empty() && req.has_header("X-Real-IP"))
        return req.get_header_value("X-Real-IP").substr(0, 64);
    return req.remote_addr;
}

AuditEntry auditBy(const AdminIdentity& who, qint64 nowMs, const QString& action, const QString& target)
{
    AuditEntry e;
    e.adminId = who.id;
    e.adminName = who.username;
    e.action = action;
    e.target = target;
    e.address = fromStd(who.address);
    e.atMs = nowMs;
    return e;
}

AdminIdentity requireAdmin(RouteContext& ctx, const httplib::Request& req)
{
    const QString token = bearerToken(req.get_header_value("Authorization"));
    // Tokens are URL-safe Base64 of 32 bytes; anything far from that is no token.
    if (token.isEmpty() || token.size() > 128)
        throw HttpFailure(401, kAdminSessionGone);
    const QString hash = tokenHash(token);
    if (const auto admin = ctx.storage.admins().adminForToken(hash, ctx.nowMs()))
        return AdminIdentity{admin->id, admin->username, callerAddress(ctx, req)};
    // Reached only when no administrator matches: a hash found among user sessions gives 403, one
    // found in neither place 401.
    if (ctx.storage.sessions().userIdForTokenHash(hash))
        throw HttpFailure(403, kAdminOnly);
    throw HttpFailure(401, kAdminSessionGone);
}

httplib::Server::Handler AdminRoutes::guard(AdminHandler handler)
{
    // Holds ctx by reference, so the RouteContext must outlive the registered handlers; the
    // AdminRoutes object need not. requireAdmin throws on refusal, which keeps the handler from
    // running.
    return guarded([&ctx = ctx_, handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
        const AdminIdentity admin = requireAdmin(ctx, req);
        handler(req, res, admin);
    });
}

void AdminRoutes::get(const std::string& path, AdminHandler handler)
{
    record("GET", path);
    server_.Get(path, guard(std::move(handler)));
}

void AdminRoutes::post(const std::string& path, AdminHandler handler)
{
    record("POST", path);
    server_.Post(path, guard(std::move(handler)));
}

std::vector<RecordedAdminRoute> AdminRoutes::recorded()
{
    std::lock_guard lock(recordLock);
    return records();
}

}  // namespace kestrel::gw

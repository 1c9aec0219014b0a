#pragma once

#include "../routes/route_context.h"

#include <QString>
#include <functional>
#include <string>
#include <vector>

namespace kestrel::gw {

// Who a guarded admin request comes from. Handlers learn it only here.
struct AdminIdentity {
    QString id;
    QString username;
    std::string address;  // the caller's address, for the audit log
};

using AdminHandler = std::function<void(const httplib::Request&, httplib::Response&, const AdminIdentity&)>;

// What the guard answers.
inline const std::string kAdminSessionGone = "管理员登录已失效，请重新登录。";
inline const std::string kAdminOnly = "需要管理员权限。";

struct RecordedAdminRoute {
    std::string method;  // "GET" or "POST"
    std::string path;
};

// The one way an /admin/* route is registered: every handler runs behind
// the guard (admin bearer token: missing, malformed, unknown, expired or
// revoked → 401; a user's token → 403), and every route is recorded so the
// tests can walk all of them.
class AdminRoutes {
public:
    AdminRoutes(httplib::Server& server, RouteContext& ctx) : server_(server), ctx_(ctx) {}

    void get(const std::string& path, AdminHandler handler);
    void post(const std::string& path, AdminHandler handler);

    // Every route registered so far in this process, once each.
    static std::vector<RecordedAdminRoute> recorded();

private:
    httplib::Server::Handler guard(AdminHandler handler);

    httplib::Server& server_;
    RouteContext& ctx_;
};

// The administrator of a request, or HttpFailure 401/403.
AdminIdentity requireAdmin(RouteContext& ctx, const httplib::Request& req);

// An audit row of a change by this administrator, stamped now.
AuditEntry auditBy(const AdminIdentity& who, qint64 nowMs, const QString& action, const QString& target);

// Address of the caller for the audit log: the front's X-Real-IP when the
// gateway runs behind one (--public-url), else the peer.
std::string callerAddress(const RouteContext& ctx, const httplib::Request& req);

}  // namespace kestrel::gw

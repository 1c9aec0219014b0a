#include "route_context.h"

#include "../auth/credentials.h"
#include "../time_util.h"

namespace kestrel::gw {

QString requireUser(RouteContext &ctx, const httplib::Request &req)
{
    const QString token = bearerToken(req.get_header_value("Authorization"));
    if (token.isEmpty())
        throw HttpFailure(401, "请先登录。");
    const auto userId = ctx.storage.accounts().userIdForTokenHash(tokenHash(token));
    if (!userId)
        throw HttpFailure(401, "登录已失效，请重新登录。");
    return *userId;
}

void registerAccountRoutes(httplib::Server &server, RouteContext &ctx)
{
    server.Get("/account/me", guarded([&ctx](const httplib::Request &req, httplib::Response &res) {
        const QString userId = requireUser(ctx, req);
        AccountStore &accounts = ctx.storage.accounts();
        const auto user = accounts.userById(userId);
        if (!user)
            throw HttpFailure(401, "登录已失效，请重新登录。");
        Json owned = Json::array();
        for (const QString &id : accounts.ownedPackIds(userId))
            owned.push_back(toStd(id));
        sendJson(res, 200, Json{
            {"username", toStd(user->username)},
            {"member_until", user->memberUntil ? Json(toStd(isoUtc(*user->memberUntil))) : Json(nullptr)},
            {"owned", std::move(owned)},
        });
    }));

    server.Get("/account/history", guarded([&ctx](const httplib::Request &req, httplib::Response &res) {
        const QString userId = requireUser(ctx, req);
        sendJson(res, 200, Json{{"items", ctx.storage.accounts().accountHistory(userId)}});
    }));

    server.Get("/tickets/mine", guarded([&ctx](const httplib::Request &req, httplib::Response &res) {
        const QString userId = requireUser(ctx, req);
        sendJson(res, 200, Json{{"tickets", ctx.storage.accounts().ticketsOf(userId)}});
    }));
}

} // namespace kestrel::gw

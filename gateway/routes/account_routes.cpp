#include "route_context.h"

#include "../auth/credentials.h"
#include "../time_util.h"

namespace kestrel::gw {

namespace {

Json historyItemJson(const AccountRecord &r)
{
    Json item = {{"id", toStd(r.id)},
                 {"type", toStd(r.type)},
                 {"status", toStd(r.status)},
                 {"title", toStd(r.title)},
                 {"time", toStd(r.createdAt)}};
    if (r.amountCents)
        item["amount_cents"] = *r.amountCents;
    item["permanent"] = r.permanent;
    if (r.months)
        item["months"] = *r.months;
    return item;
}

} // namespace

QString requireUser(RouteContext &ctx, const httplib::Request &req)
{
    const QString token = bearerToken(req.get_header_value("Authorization"));
    if (token.isEmpty())
        throw HttpFailure(401, "请先登录。");
    const auto userId = ctx.storage.sessions().userIdForTokenHash(tokenHash(token));
    if (!userId)
        throw HttpFailure(401, "登录已失效，请重新登录。");
    return *userId;
}

void registerAccountRoutes(httplib::Server &server, RouteContext &ctx)
{
    server.Get("/account/me", guarded([&ctx](const httplib::Request &req, httplib::Response &res) {
        const QString userId = requireUser(ctx, req);
        UserStore &users = ctx.storage.users();
        const auto user = users.userById(userId);
        if (!user)
            throw HttpFailure(401, "登录已失效，请重新登录。");
        Json owned = Json::array();
        for (const QString &id : users.ownedPackIds(userId))
            owned.push_back(toStd(id));
        sendJson(res, 200, Json{
            {"username", toStd(user->username)},
            {"member_until", user->memberUntil ? Json(toStd(isoUtc(*user->memberUntil))) : Json(nullptr)},
            {"owned", std::move(owned)},
        });
    }));

    server.Get("/account/history", guarded([&ctx](const httplib::Request &req, httplib::Response &res) {
        const QString userId = requireUser(ctx, req);
        Json items = Json::array();
        for (const AccountRecord &r : ctx.storage.history().accountHistory(userId))
            items.push_back(historyItemJson(r));
        sendJson(res, 200, Json{{"items", std::move(items)}});
    }));
}

} // namespace kestrel::gw

/*
 * Serves a signed-in user's profile, the combined history of orders and entitlement records, and
 * the hiding of single history lines. Each handler first calls requireUser(), which turns the
 * bearer token into a user id or throws a 401, and then reads or changes only what belongs to that
 * id. History lines from both stores are brought to one JSON shape, so the client can show them as
 * a single list.
 */
#include "route_context.h"

#include "../auth/credentials.h"
#include "../time_util.h"

#include <algorithm>
#include <vector>

namespace kestrel::gw {

namespace {

// With milliseconds ("…T01:39:13.000Z"): the client shows the time up to the
// fraction, so a bare "Z" would otherwise trail the seconds.
std::string historyTime(const QString& stored)
{
    // Stored text that doesn't parse is passed through unchanged, so one odd timestamp can't fail
    // the whole history.
    const auto time = parseIsoUtc(stored);
    return toStd(time ? time->toString(Qt::ISODateWithMs) : stored);
}

Json historyItemJson(const AccountRecord& r)
{
    Json item = {{"id", toStd(r.id)},
                 {"type", toStd(r.type)},
                 {"status", toStd(r.status)},
                 {"title", toStd(r.title)},
                 {"time", historyTime(r.createdAt)}};
    // The amount and the months are left out when the record has none, so a client must treat both
    // members as optional.
    if (r.amountCents)
        item["amount_cents"] = *r.amountCents;
    item["permanent"] = r.permanent;
    if (r.months)
        item["months"] = *r.months;
    return item;
}

// Orders have a fixed type and are never permanent. The type "order" is also what the delete route
// expects back in order to look in the order store.
Json orderHistoryJson(const OrderRecord& o)
{
    return Json{{"id", toStd(o.id)},
                {"type", "order"},
                {"status", toStd(o.status)},
                {"title", toStd(o.title)},
                {"time", historyTime(o.createdAt)},
                {"amount_cents", o.amountCents},
                {"permanent", false}};
}

}  // namespace

QString requireUser(RouteContext& ctx, const httplib::Request& req)
{
    const QString token = bearerToken(req.get_header_value("Authorization"));
    if (token.isEmpty())
        throw HttpFailure(401, "请先登录。");
    // Sessions are looked up by the token's hash, so the raw token is not used as a key.
    const auto userId = ctx.storage.sessions().userIdForTokenHash(tokenHash(token));
    if (!userId)
        throw HttpFailure(401, "登录已失效，请重新登录。");
    return *userId;
}

void registerAccountRoutes(httplib::Server& server, RouteContext& ctx)
{
    server.Get(
        "/account/me", guarded([&ctx](const httplib::Request& req, httplib::Response& res) {
            const QString userId = requireUser(ctx, req);
            UserStore& users = ctx.storage.users();
            const auto user = users.userById(userId);
            // A session can resolve to a user id whose user row can't be found; that gets the same
            // answer as an expired session.
            if (!user)
                throw HttpFailure(401, "登录已失效，请重新登录。");
            // Starting from an explicit array makes an empty list come out as [] and not null.
            Json owned = Json::array();
            for (const QString& id : users.ownedPackIds(userId))
                owned.push_back(toStd(id));
            Json resources = Json::array();
            for (const QString& key : users.ownedResources(userId))
                resources.push_back(toStd(key));
            sendJson(res, 200,
                     Json{
                         {"username", toStd(user->username)},
                         {"member_until", user->memberUntil ? Json(toStd(isoUtc(*user->memberUntil))) : Json(nullptr)},
                         {"owned", std::move(owned)},
                         {"owned_resources", std::move(resources)},
                     });
        }));

    // Orders and entitlement records together, newest first.
    server.Get("/account/history", guarded([&ctx](const httplib::Request& req, httplib::Response& res) {
                   const QString userId = requireUser(ctx, req);
                   std::vector<std::pair<QString, Json>> lines;
                   for (const AccountRecord& r : ctx.storage.history().accountHistory(userId))
                       lines.emplace_back(r.createdAt, historyItemJson(r));
                   for (const OrderRecord& o : ctx.storage.orders().ordersOf(userId))
                       lines.emplace_back(o.createdAt, orderHistoryJson(o));
                   // Sorting compares the stored time text, which follows time order as long as
                   // both stores write the same ISO UTC format. The sort is stable, so at equal
                   // times entitlement records stay ahead of orders.
                   std::stable_sort(lines.begin(), lines.end(),
                                    [](const auto& a, const auto& b) { return a.first > b.first; });
                   Json items = Json::array();
                   for (auto& line : lines)
                       items.push_back(std::move(line.second));
                   sendJson(res, 200, Json{{"items", std::move(items)}});
               }));

    // Hides a line from the user's own list; entitlements stay.
    server.Post("/account/history/delete", guarded([&ctx](const httplib::Request& req, httplib::Response& res) {
                    const QString userId = requireUser(ctx, req);
                    const Json body = parseJsonObject(req);
                    const QString type = requireString(body, "type");
                    const QString id = requireString(body, "id");
                    // The order store is tried only for type "order". The history store is tried
                    // when that hid nothing or the type is a different one, and 404 follows only
                    // if neither hid a line.
                    const bool hidden = (type == QLatin1String("order") && ctx.storage.orders().hide(userId, id)) ||
                                        ctx.storage.history().hide(userId, id);
                    if (!hidden)
                        throw HttpFailure(404, "记录不存在。");
                    sendJson(res, 200, Json{{"ok", true}});
                }));
}

}  // namespace kestrel::gw

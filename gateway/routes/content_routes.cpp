#include "route_context.h"

#include "../content/content_cache.h"

namespace kestrel::gw {

namespace {

Json planJson(const PlanRecord &p)
{
    return Json{
        {"id", toStd(p.id)},
        {"name", toStd(p.name)},
        {"permanent", p.permanent},
        {"duration_days", p.durationDays},
        {"price_cents", p.priceCents},
        {"original_price_cents", p.originalPriceCents ? Json(*p.originalPriceCents) : Json(nullptr)},
        {"description", toStd(p.description)},
        {"published", p.published},
        {"sort_order", p.sortOrder},
    };
}

bool isImageKey(const QString &key)
{
    return key.endsWith(QLatin1String(".image"));
}

} // namespace

void registerContentRoutes(httplib::Server &server, RouteContext &ctx, bool viaTls)
{
    server.Get("/content/texts", guarded([&ctx, viaTls](const httplib::Request &req, httplib::Response &res) {
        // Banner pictures must be HTTPS for the client, so media paths in
        // image texts point at the TLS listener when there is one.
        const std::string base = publicBase(ctx, req, viaTls, true);
        const auto answer = ctx.content.answer(ContentCache::Scope::Texts, base, [&ctx, &base] {
            Json texts = Json::object();
            const auto all = ctx.storage.catalog().texts();
            for (auto it = all.cbegin(); it != all.cend(); ++it)
                texts[toStd(it.key())] = isImageKey(it.key()) ? absoluteMediaUrl(base, it.value()) : toStd(it.value());
            return jsonText(Json{{"texts", std::move(texts)}});
        });
        sendCached(req, res, *answer);
    }));

    server.Get("/membership/plans", guarded([&ctx](const httplib::Request &req, httplib::Response &res) {
        const auto answer = ctx.content.answer(ContentCache::Scope::Plans, {}, [&ctx] {
            Json plans = Json::array();
            for (const PlanRecord &p : ctx.storage.catalog().plans())
                plans.push_back(planJson(p));
            return jsonText(Json{{"plans", std::move(plans)}});
        });
        sendCached(req, res, *answer);
    }));

    server.Get("/updates/latest", guarded([&ctx](const httplib::Request &req, httplib::Response &res) {
        const std::string platform = req.has_param("platform") ? req.get_param_value("platform") : "windows";
        const auto release = ctx.storage.catalog().latestRelease(fromStd(platform));
        if (!release)
            throw HttpFailure(404, "暂无已发布的版本。");
        sendJson(res, 200, Json{
            {"version", toStd(release->version)},
            {"release_url", toStd(release->releaseUrl)},
            {"notes", toStd(release->notes)},
            {"sha256", toStd(release->sha256)},
            {"mandatory", release->mandatory},
            {"platform", toStd(release->platform)},
            {"published_at", toStd(release->publishedAt)},
        });
    }));
}

} // namespace kestrel::gw

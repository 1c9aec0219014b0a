#include "route_context.h"

#include "../content/content_cache.h"

#include <QRegularExpression>

namespace kestrel::gw {

namespace {

// A Host header is copied into addresses we hand out, so only plain host
// names, IPv4/IPv6 literals and a port are taken from it.
bool usableHost(const std::string& host)
{
    static const QRegularExpression pattern(
        QStringLiteral(R"(^(?:[A-Za-z0-9](?:[A-Za-z0-9.-]{0,252})|\[[0-9A-Fa-f:.]{2,45}\])(?::[0-9]{1,5})?$)"));
    return !host.empty() && host.size() <= 260 && pattern.match(QString::fromStdString(host)).hasMatch();
}

std::string hostWithoutPort(const std::string& host)
{
    if (!host.empty() && host.front() == '[') {
        const auto end = host.find(']');
        return host.substr(0, end + 1);
    }
    return host.substr(0, host.find(':'));
}

Json jsonTextOrNull(const QString& s)
{
    return s.isEmpty() ? Json(nullptr) : Json(s.toStdString());
}

}  // namespace

std::string publicBase(const RouteContext& ctx, const httplib::Request& req, bool viaTls, bool secure)
{
    if (!ctx.publicUrl.empty())
        return ctx.publicUrl;
    std::string host = req.get_header_value("Host");
    if (!usableHost(host))
        host = ctx.fallbackHost;
    if (secure && !viaTls && ctx.tlsPort > 0)
        return "https://" + hostWithoutPort(host) + ":" + std::to_string(ctx.tlsPort);
    return (viaTls ? "https://" : "http://") + host;
}

void sendCached(const httplib::Request& req, httplib::Response& res, const CachedAnswer& answer)
{
    res.set_header("ETag", answer.etag);
    res.set_header("Cache-Control", "no-cache");
    if (req.has_header("If-None-Match") && etagMatches(req.get_header_value("If-None-Match"), answer.etag)) {
        res.status = 304;
        return;
    }
    res.status = 200;
    res.set_content(answer.body, "application/json; charset=utf-8");
}

std::string absoluteMediaUrl(const std::string& base, const QString& url)
{
    if (url.startsWith(QLatin1String("/media/")))
        return base + url.toStdString();
    return url.toStdString();
}

Json packJson(const PackRecord& p, const std::string& base)
{
    Json images = Json::array();
    for (const QString& url : p.imageUrls)
        images.push_back(absoluteMediaUrl(base, url));
    auto media = [&](const QString& url) { return url.isEmpty() ? Json(nullptr) : Json(absoluteMediaUrl(base, url)); };
    return Json{
        {"id", toStd(p.id)},
        {"source", toStd(p.source)},
        {"source_name", toStd(p.sourceName)},
        {"game", toStd(p.game)},
        {"title", toStd(p.title)},
        {"size", toStd(p.size)},
        {"price", p.priceCents},
        {"published", p.published},
        {"pinned", p.pinned},
        {"card_redeem", p.cardRedeem},
        {"member_included", p.memberIncluded},
        {"parent_id", jsonTextOrNull(p.parentId)},
        {"resource_id", jsonTextOrNull(p.resourceId)},
        {"resource_name", jsonTextOrNull(p.resourceName)},
        {"category", toStd(p.category)},
        {"description", toStd(p.description)},
        {"image_urls", images},
        {"video_url", jsonTextOrNull(p.videoUrl)},
        {"icon_url", media(p.iconUrl)},
        {"cover_url", media(p.coverUrl)},
    };
}

void registerCatalogRoutes(httplib::Server& server, RouteContext& ctx, bool viaTls)
{
    server.Get("/catalog", guarded([&ctx, viaTls](const httplib::Request& req, httplib::Response& res) {
                   const std::string base = publicBase(ctx, req, viaTls);
                   const auto answer = ctx.content.answer(ContentCache::Scope::Catalog, base, [&ctx, &base] {
                       Json packs = Json::array();
                       for (const PackRecord& p : ctx.storage.catalog().packs())
                           packs.push_back(packJson(p, base));
                       return jsonText(Json{{"packs", std::move(packs)}});
                   });
                   sendCached(req, res, *answer);
               }));
}

}  // namespace kestrel::gw

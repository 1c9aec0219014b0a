/*
 * Serves the pack list as cached JSON and holds the helpers that other routes share for public
 * addresses and conditional answers. The base address is worked out for each request and goes both
 * to the cache and to the builder, because the picture links inside the body start with it. The
 * cached answer is then sent in full, or as a bare 304 when the client's ETag still matches.
 */
#include "route_context.h"

#include "../content/content_cache.h"
#include "../content/json_writer.h"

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

// An IPv6 literal has colons of its own, so it is cut after the bracket: "[::1]:8080" gives
// "[::1]". Other hosts are cut at the first colon, and a host without one comes back whole.
std::string hostWithoutPort(const std::string& host)
{
    if (!host.empty() && host.front() == '[') {
        const auto end = host.find(']');
        return host.substr(0, end + 1);
    }
    return host.substr(0, host.find(':'));
}

}  // namespace

std::string publicBase(const RouteContext& ctx, const httplib::Request& req, bool viaTls, bool secure)
{
    // A configured public address wins over everything, including the Host header and the secure
    // flag.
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
    // Set before the 304 branch so that both answers carry them. With no-cache a client may keep
    // the body but must ask again before using it.
    res.set_header("ETag", answer.etag);
    res.set_header("Cache-Control", "no-cache");
    if (req.has_header("If-None-Match") && etagMatches(req.get_header_value("If-None-Match"), answer.etag)) {
        res.status = 304;
        return;
    }
    res.status = 200;
    res.set_content(answer.body, "application/json; charset=utf-8");
}

// Only gateway paths get the base in front; an address elsewhere passes unchanged.
std::string absoluteMediaUrl(const std::string& base, const QString& url)
{
    if (url.startsWith(QLatin1String("/media/")))
        return base + url.toStdString();
    return url.toStdString();
}

// Appends one object straight to the output without building a Json tree. Commas are written by
// hand, so a new field needs its own comma, and the last field must have none after it.
void appendPackJson(std::string& out, const PackRecord& p, const std::string& base)
{
    using namespace jsonw;
    // An empty address becomes null, so clients never see an empty string for the icon or cover.
    auto media = [&](const QString& url) {
        if (url.isEmpty())
            out += "null";
        else
            string(out, absoluteMediaUrl(base, url));
    };
    out += '{';
    key(out, "id");
    string(out, p.id);
    out += ',';
    key(out, "source");
    string(out, p.source);
    out += ',';
    key(out, "source_name");
    string(out, p.sourceName);
    out += ',';
    key(out, "game");
    string(out, p.game);
    out += ',';
    key(out, "title");
    string(out, p.title);
    out += ',';
    key(out, "size");
    string(out, p.size);
    out += ',';
    key(out, "price");
    integer(out, p.priceCents);
    out += ',';
    key(out, "published");
    boolean(out, p.published);
    out += ',';
    key(out, "pinned");
    boolean(out, p.pinned);
    out += ',';
    key(out, "card_redeem");
    boolean(out, p.cardRedeem);
    out += ',';
    key(out, "member_included");
    boolean(out, p.memberIncluded);
    out += ',';
    key(out, "parent_id");
    stringOrNull(out, p.parentId);
    out += ',';
    key(out, "resource_id");
    stringOrNull(out, p.resourceId);
    out += ',';
    key(out, "resource_name");
    stringOrNull(out, p.resourceName);
    out += ',';
    key(out, "category");
    string(out, p.category);
    out += ',';
    key(out, "description");
    string(out, p.description);
    out += ',';
    key(out, "image_urls");
    out += '[';
    for (qsizetype i = 0; i < p.imageUrls.size(); ++i) {
        if (i > 0)
            out += ',';
        string(out, absoluteMediaUrl(base, p.imageUrls[i]));
    }
    out += "],";
    key(out, "video_url");
    // Written as stored: unlike pictures, a video path under /media/ does not get the base.
    stringOrNull(out, p.videoUrl);
    out += ',';
    key(out, "icon_url");
    media(p.iconUrl);
    out += ',';
    key(out, "cover_url");
    media(p.coverUrl);
    out += '}';
}

std::string packListJson(const QList<PackRecord>& packs, const std::string& base)
{
    std::string out;
    // A rough size to save reallocations, not a limit: 10 packs reserve 6016 bytes, and the string
    // still grows if they need more.
    out.reserve(size_t(packs.size()) * 600 + 16);
    out += '[';
    for (qsizetype i = 0; i < packs.size(); ++i) {
        if (i > 0)
            out += ',';
        appendPackJson(out, packs[i], base);
    }
    out += ']';
    return out;
}

void registerCatalogRoutes(httplib::Server& server, RouteContext& ctx, bool viaTls)
{
    server.Get("/catalog", guarded([&ctx, viaTls](const httplib::Request& req, httplib::Response& res) {
                   const std::string base = publicBase(ctx, req, viaTls);
                   // The builder holds base by reference, so it must run before this handler
                   // returns.
                   const auto answer = ctx.content.answer(ContentCache::Scope::Catalog, base, [&ctx, &base] {
                       return "{\"packs\":" + packListJson(ctx.storage.catalog().packs(), base) + "}";
                   });
                   sendCached(req, res, *answer);
               }));
}

}  // namespace kestrel::gw

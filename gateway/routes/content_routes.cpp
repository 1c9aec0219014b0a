/*
 * Serves the client's texts, membership plans and newest release, and on the TLS listener also the
 * installer files themselves. Texts and plans go through the content cache and can answer 304,
 * while the release is read from storage on each request. Release addresses and the installer
 * route belong together: a stored "/releases/..." path is turned into an address that the route at
 * the end answers.
 */
#include "route_context.h"

#include "../content/content_cache.h"
#include "../server/file_response.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace kestrel::gw {

namespace {

Json planJson(const PlanRecord& p)
{
    // Both arms of the original price are wrapped in Json because the conditional needs one common
    // type; a plan without an original price gets null.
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

// The key's ending alone decides whether a text is treated as an address and may get the base in
// front.
bool isImageKey(const QString& key)
{
    return key.endsWith(QLatin1String(".image"));
}

// Published installers live in <data dir>/releases, beside the media folder.
QString releasesRoot(const RouteContext& ctx)
{
    // Takes the parent of the media folder: "/srv/data/media" gives "/srv/data/releases". The
    // media path must not end in a slash, or the result would lie inside the media folder.
    return QFileInfo(ctx.mediaRoot).dir().filePath(QStringLiteral("releases"));
}

// One plain file name: no folders, nothing hidden.
bool safeReleaseName(const QString& name)
{
    // The first character can't be a dot, which rules out ".." along with hidden names. The whole
    // name has 1 to 128 characters.
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-][A-Za-z0-9._-]{0,127}$"));
    return pattern.match(name).hasMatch();
}

// A release stored with a path of this gateway ("/releases/...") is answered
// with the TLS listener's address: installers are only ever fetched over HTTPS.
std::string releaseAddress(const RouteContext& ctx, const httplib::Request& req, bool viaTls, const QString& url)
{
    if (!url.startsWith(QLatin1String("/releases/")) || (!viaTls && ctx.tlsPort <= 0 && ctx.publicUrl.empty()))
        return toStd(url);
    return publicBase(ctx, req, viaTls, true) + toStd(url);
}

}  // namespace

void registerContentRoutes(httplib::Server& server, RouteContext& ctx, bool viaTls)
{
    server.Get("/content/texts", guarded([&ctx, viaTls](const httplib::Request& req, httplib::Response& res) {
                   // Banner pictures must be HTTPS for the client, so media paths in
                   // image texts point at the TLS listener when there is one.
                   const std::string base = publicBase(ctx, req, viaTls, true);
                   // The base is handed to the cache because the image texts contain it; clients
                   // that arrive by different addresses need different bodies.
                   const auto answer = ctx.content.answer(ContentCache::Scope::Texts, base, [&ctx, &base] {
                       Json texts = Json::object();
                       const auto all = ctx.storage.catalog().texts();
                       for (auto it = all.cbegin(); it != all.cend(); ++it)
                           texts[toStd(it.key())] =
                               isImageKey(it.key()) ? absoluteMediaUrl(base, it.value()) : toStd(it.value());
                       return jsonText(Json{{"texts", std::move(texts)}});
                   });
                   sendCached(req, res, *answer);
               }));

    server.Get("/membership/plans", guarded([&ctx](const httplib::Request& req, httplib::Response& res) {
                   // Plans hold no addresses, so the base is left empty and one cached body serves
                   // every host.
                   const auto answer = ctx.content.answer(ContentCache::Scope::Plans, {}, [&ctx] {
                       Json plans = Json::array();
                       for (const PlanRecord& p : ctx.storage.catalog().plans())
                           plans.push_back(planJson(p));
                       return jsonText(Json{{"plans", std::move(plans)}});
                   });
                   sendCached(req, res, *answer);
               }));

    server.Get("/updates/latest", guarded([&ctx, viaTls](const httplib::Request& req, httplib::Response& res) {
                   // The default applies only when the parameter is absent; "?platform=" with no
                   // value is looked up as an empty platform.
                   const std::string platform = req.has_param("platform") ? req.get_param_value("platform") : "windows";
                   const auto release = ctx.storage.catalog().latestRelease(fromStd(platform));
                   if (!release)
                       throw HttpFailure(404, "暂无已发布的版本。");
                   Json answer{
                       {"version", toStd(release->version)},
                       {"release_url", releaseAddress(ctx, req, viaTls, release->releaseUrl)},
                       {"notes", toStd(release->notes)},
                       {"sha256", toStd(release->sha256)},
                       {"mandatory", release->mandatory},
                       {"platform", toStd(release->platform)},
                       {"published_at", toStd(release->publishedAt)},
                   };
                   // The key is left out entirely when there is no signature, unlike the other
                   // fields, which are sent even when empty.
                   if (!release->signature.isEmpty())
                       answer["signature"] = toStd(release->signature);
                   sendJson(res, 200, answer);
               }));

    // Installer files, streamed with byte ranges, on the TLS listener only.
    if (viaTls) {
        server.Get(R"(/releases/([^/]+))", guarded([&ctx](const httplib::Request& req, httplib::Response& res) {
                       const QString name = fromStd(req.matches[1].str());
                       if (!safeReleaseName(name))
                           throw HttpFailure(404, "未找到该文件。");
                       // Symbolic links must not lead out of the releases folder either.
                       const QString root = QFileInfo(releasesRoot(ctx)).canonicalFilePath();
                       // canonicalFilePath resolves links and is empty for a path that doesn't
                       // exist, so a missing folder or file ends in the same 404. The slash added
                       // to the root in the test below keeps a neighbour such as "releases-old"
                       // from passing as the folder itself.
                       const QString real = QFileInfo(QDir(releasesRoot(ctx)).filePath(name)).canonicalFilePath();
                       if (root.isEmpty() || real.isEmpty() || !real.startsWith(root + QLatin1Char('/')) ||
                           !QFileInfo(real).isFile())
                           throw HttpFailure(404, "未找到该文件。");
                       res.set_header("Cache-Control", "no-cache");
                       sendFile(req, res, real, "application/octet-stream");
                   }));
    }
}

}  // namespace kestrel::gw

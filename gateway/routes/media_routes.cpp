/*
 * Serves pictures from the media folder. A request passes a check of the path text, then a lookup
 * of the file type by suffix, and only then is the disk touched to resolve links and confirm a
 * regular file inside the folder.
 */
#include "route_context.h"

#include "../server/file_response.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace kestrel::gw {

namespace {

// An empty result means the type is not served, so this list also decides which files can be
// fetched. Case is ignored: "PNG" counts as "png".
std::string contentTypeFor(const QString& suffix)
{
    const QString s = suffix.toLower();
    if (s == QLatin1String("png"))
        return "image/png";
    if (s == QLatin1String("jpg") || s == QLatin1String("jpeg"))
        return "image/jpeg";
    if (s == QLatin1String("webp"))
        return "image/webp";
    if (s == QLatin1String("gif"))
        return "image/gif";
    return {};
}

// Relative path of plain segments only: no "..", no absolute paths, no
// backslashes or other separators, nothing hidden.
bool safeRelativePath(const QString& path)
{
    static const QRegularExpression segment(QStringLiteral("^[A-Za-z0-9_-][A-Za-z0-9._-]{0,127}$"));
    if (path.isEmpty() || path.size() > 512)
        return false;
    // Splitting keeps empty parts, and the pattern needs at least one character, so "/a.png",
    // "a//b.png" and "a/" all fail.
    const QStringList parts = path.split(QLatin1Char('/'));
    for (const QString& part : parts) {
        if (part == QLatin1String(".") || part == QLatin1String("..") || !segment.match(part).hasMatch())
            return false;
    }
    return true;
}

}  // namespace

void registerMediaRoutes(httplib::Server& server, RouteContext& ctx)
{
    server.Get(R"(/media/(.*))", guarded([&ctx](const httplib::Request& req, httplib::Response& res) {
                   const QString relative = fromStd(req.matches[1].str());
                   if (!safeRelativePath(relative))
                       throw HttpFailure(400, "非法的文件路径。");
                   const std::string contentType = contentTypeFor(QFileInfo(relative).suffix());
                   if (contentType.empty())
                       throw HttpFailure(404, "未找到该文件。");

                   // Symbolic links must not lead out of the media folder either.
                   const QString root = QFileInfo(ctx.mediaRoot).canonicalFilePath();
                   const QFileInfo file(QDir(ctx.mediaRoot).filePath(relative));
                   // Empty when the file doesn't exist, which the test below turns into a 404.
                   const QString real = file.canonicalFilePath();
                   if (root.isEmpty() || real.isEmpty() || !real.startsWith(root + QLatin1Char('/')) ||
                       !QFileInfo(real).isFile())
                       throw HttpFailure(404, "未找到该文件。");

                   // Clients may reuse a picture for five minutes without asking, so one replaced
                   // under the same name can show its old content that long.
                   res.set_header("Cache-Control", "public, max-age=300");
                   sendFile(req, res, real, contentType);
               }));
}

}  // namespace kestrel::gw

/*
 * Delivers stored files to holders of a signed address, without asking for a session. The
 * signature is checked first, then the expiry, and only then are the file record and the disk
 * consulted.
 */
#include "route_context.h"

#include "../netdisk/url_signer.h"
#include "../server/file_response.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace kestrel::gw {

namespace {

bool digitsOnly(const std::string& s)
{
    // Twelve digits at most fit a 64-bit number, so std::stoll can't throw on what passes. An
    // absent parameter arrives as an empty string and fails here too.
    return !s.empty() && s.size() <= 12 && s.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

// The netdisk stand-in's file host: files at addresses /download-url signed.
void registerFileHostRoutes(httplib::Server& server, RouteContext& ctx)
{
    server.Get(
        R"(/files/([A-Za-z0-9_-]{1,64})/(.+))", guarded([&ctx](const httplib::Request& req, httplib::Response& res) {
            const std::string expiresText = req.get_param_value("expires");
            const std::string signature = req.get_param_value("sig");
            // The order matters: the digits are checked before the conversion, and the signature
            // covers the expiry, so a changed time is answered as invalid and not as expired.
            if (!digitsOnly(expiresText) || !ctx.signer->verify(req.path, std::stoll(expiresText), signature))
                throw HttpFailure(403, "下载地址无效。");
            if (ctx.nowMs() / 1000 > std::stoll(expiresText))
                throw HttpFailure(403, "下载地址已过期。");

            const auto file = ctx.storage.netdisk().file(fromStd(req.matches[1].str()));
            if (!file)
                throw HttpFailure(404, "未找到该文件。");
            const QString root = QFileInfo(ctx.netdiskRoot).canonicalFilePath();
            // The record's path is resolved through links and must still lie below the root.
            const QString real = QFileInfo(QDir(ctx.netdiskRoot).filePath(file->storagePath)).canonicalFilePath();
            if (root.isEmpty() || real.isEmpty() || !real.startsWith(root + QLatin1Char('/')))
                throw HttpFailure(404, "未找到该文件。");
            res.set_header("Cache-Control", "private, no-store");
            // The percent-encoded UTF-8 form lets names with Chinese characters or spaces survive
            // in the header.
            res.set_header("Content-Disposition",
                           "attachment; filename*=UTF-8''" + QUrl::toPercentEncoding(file->fileName).toStdString());
            sendFile(req, res, real, "application/octet-stream");
        }));
}

}  // namespace kestrel::gw

/*
 * Takes a signed-in user from a pack to signed file addresses in three requests. The manifest
 * lists the files with a fingerprint, the start request compares that fingerprint with the current
 * files and records the start, and the address request signs one file for a limited time. Each
 * request checks the user and the entitlement again, so a right that ends midway stops the next
 * address. The signature made here is the one the file host route verifies.
 */
#include "route_context.h"

#include "../downloads/entitlement.h"
#include "../downloads/pack_manifest.h"
#include "../netdisk/url_signer.h"
#include "../time_util.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTimeZone>
#include <QUrl>

namespace kestrel::gw {

namespace {

constexpr qint64 kUrlLifetimeSeconds = 10 * 60;

// The pack as the user may download it, or the refusal.
PackRecord permittedPack(RouteContext& ctx, const QString& userId, const Json& body)
{
    const QString packId = requireString(body, "pack_id");
    // An id over 128 characters is never looked up and gets the same 404 as an unknown one.
    const auto pack = packId.size() <= 128 ? ctx.storage.catalog().pack(packId) : std::nullopt;
    if (!pack)
        throw HttpFailure(404, "资源不存在。");
    // A deleted resource is archived, not erased: its owners are told so.
    if (!pack->published || pack->archived)
        throw HttpFailure(403, "资源已下架。");
    // Tested after the withdrawn check, so an owner of a withdrawn pack reads that it was taken
    // down and not that the right is missing. The time comes from the context's clock, in UTC.
    if (!permitted(ctx.storage, userId, *pack, QDateTime::fromMSecsSinceEpoch(ctx.nowMs(), QTimeZone::utc())))
        throw HttpFailure(403, "尚未获得此资源的下载权益。");
    return *pack;
}

// Keeps the order that storage gives. Clients send a position in this list as file_index, so
// entries must not be skipped or sorted here alone.
QList<ResolvedFile> resolvedFiles(RouteContext& ctx, const QString& packId)
{
    QList<ResolvedFile> files;
    for (const PackFileEntry& entry : ctx.storage.resources().packFiles(packId))
        files.append(resolvePackFile(ctx.storage, entry));
    return files;
}

// Returns normally when there is nothing to refuse. An old source is tested first, so its
// migration message wins over the general problem text.
void refuseProblem(const ResolvedFile& f)
{
    if (f.oldSource)
        throw HttpFailure(409, "资源文件尚未迁移，请联系管理员更新资源。");
    if (!f.problem.isEmpty())
        throw HttpFailure(409, toStd(f.problem));
}

QString requestIdOf(const Json& body)
{
    // The anchored pattern must cover the whole id, 1 to 128 characters, so a valid piece inside a
    // longer text is not enough.
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9._:-]{1,128}")));
    const QString id = requireString(body, "request_id");
    if (!pattern.match(id).hasMatch())
        throw HttpFailure(400, "下载请求编号无效。");
    return id;
}

// Keeps the brackets of an IPv6 literal: "[::1]:8443" gives "[::1]", and "shop.local:8080" gives
// "shop.local".
std::string hostWithoutPort(const std::string& host)
{
    if (!host.empty() && host.front() == '[')
        return host.substr(0, host.find(']') + 1);
    return host.substr(0, host.find(':'));
}

// Where clients reach the file host: set explicitly, behind the front, or
// the host they used for this request with the file host's port.
std::string filesBase(const RouteContext& ctx, const httplib::Request& req, bool viaTls)
{
    if (!ctx.filesPublicUrl.empty())
        return ctx.filesPublicUrl;
    if (!ctx.publicUrl.empty())
        return ctx.publicUrl;
    const std::string base = publicBase(ctx, req, viaTls);
    const std::string host = base.substr(base.find("://") + 3);
    return "http://" + hostWithoutPort(host) + ":" + std::to_string(ctx.filesPort);
}

}  // namespace

void registerDownloadRoutes(httplib::Server& server, RouteContext& ctx, bool viaTls)
{
    server.Post("/download/manifest", guarded([&ctx](const httplib::Request& req, httplib::Response& res) {
                    const QString userId = requireUser(ctx, req);
                    const Json body = parseJsonObject(req);
                    const PackRecord pack = permittedPack(ctx, userId, body);
                    const QList<ResolvedFile> files = resolvedFiles(ctx, pack.id);
                    Json list = Json::array();
                    for (const ResolvedFile& f : files) {
                        // One file with a problem refuses the whole manifest, so a client never
                        // starts on an incomplete list.
                        if (!f.problem.isEmpty())
                            refuseProblem(f);
                        // Entries of an old source pass as they are: the client refuses them itself.
                        Json entry = {{"file_name", toStd(f.entry.fileName)}};
                        // An unknown size is null, not 0, so that it can't be taken for an empty
                        // file. The hash below is null both when no stored file was resolved and
                        // when it has no hash.
                        entry["bytes"] = f.entry.bytes ? Json(*f.entry.bytes) : Json(nullptr);
                        entry["object_key"] = toStd(f.entry.objectKey);
                        entry["sha256"] =
                            f.file && !f.file->sha256.isEmpty() ? Json(toStd(f.file->sha256)) : Json(nullptr);
                        list.push_back(std::move(entry));
                    }
                    // Read only after permittedPack has passed, since the answer carries the
                    // password in plain text.
                    const auto password = ctx.storage.netdisk().archivePassword(pack.id);
                    sendJson(res, 200,
                             Json{
                                 {"pack_id", toStd(pack.id)},
                                 {"files", std::move(list)},
                                 {"archive_password", password ? Json(toStd(*password)) : Json(nullptr)},
                                 {"fingerprint", toStd(manifestFingerprint(files))},
                             });
                }));

    server.Post("/download/start", guarded([&ctx](const httplib::Request& req, httplib::Response& res) {
                    const QString userId = requireUser(ctx, req);
                    const Json body = parseJsonObject(req);
                    const PackRecord pack = permittedPack(ctx, userId, body);
                    const QString requestId = requestIdOf(body);
                    const QString fingerprint = optionalString(body, "fingerprint");
                    const QList<ResolvedFile> files = resolvedFiles(ctx, pack.id);
                    // Computed by the same function as in the manifest, otherwise the two could
                    // not be compared. A client that sends no fingerprint skips the comparison.
                    const QString current = manifestFingerprint(files);
                    // A manifest read before the files were changed would fetch a mix.
                    if (!fingerprint.isEmpty() && fingerprint != current)
                        throw HttpFailure(409, "分享文件已更换：资源文件已更新，请重新开始下载。");
                    // Within one user's requests an id stays with one pack. Repeating it for the
                    // same pack goes on to recordStart; using it for another pack is refused.
                    const QString earlierPack = ctx.storage.downloads().packOf(userId, requestId);
                    if (!earlierPack.isEmpty() && earlierPack != pack.id)
                        throw HttpFailure(409, "下载请求编号已用于其他资源。");
                    // Stores the fingerprint computed here, because the client's own may be empty.
                    const int starts = ctx.storage.downloads().recordStart(userId, requestId, pack.id, current);
                    sendJson(res, 200, Json{{"request_id", toStd(requestId)}, {"starts", starts}});
                }));

    server.Post(
        "/download-url", guarded([&ctx, viaTls](const httplib::Request& req, httplib::Response& res) {
            const QString userId = requireUser(ctx, req);
            const Json body = parseJsonObject(req);
            const PackRecord pack = permittedPack(ctx, userId, body);
            // The index must be a JSON integer: "1" as a string and 1.0 are both refused with 400.
            const auto index = body.find("file_index");
            if (index == body.end() || !index->is_number_integer())
                throw HttpFailure(400, "字段类型错误：file_index");
            // Called only for its check; the id is not used further. A missing or null request_id
            // is accepted.
            if (body.contains("request_id") && !body["request_id"].is_null())
                requestIdOf(body);
            const QList<PackFileEntry> entries = ctx.storage.resources().packFiles(pack.id);
            const auto i = index->get<long long>();
            // Checked as a 64-bit number before it is narrowed to an index. With three files, 0 to
            // 2 pass, while -1 and 3 get 404.
            if (i < 0 || i >= entries.size())
                throw HttpFailure(404, "资源文件不存在。");
            const ResolvedFile f = resolvePackFile(ctx.storage, entries[qsizetype(i)]);
            // Both refusals must come before the address is built, because the code below
            // dereferences f.file.
            refuseProblem(f);
            if (!f.file)
                throw HttpFailure(409, "资源文件尚未迁移，请联系管理员更新资源。");

            // Whole seconds: an address made at second 1000000 carries 1000600. The file host
            // still accepts it in that second and refuses it from 1000601 on.
            const qint64 expires = ctx.nowMs() / 1000 + kUrlLifetimeSeconds;
            // The plain path is signed but the percent-encoded one is sent, because the file host
            // verifies the path after the server has decoded it. A file "a b.zip" is signed with
            // the space and sent as "a%20b.zip". Signing the encoded form would break every name
            // that needs encoding.
            const std::string path = "/files/" + toStd(f.file->fileId) + "/" + toStd(f.file->fileName);
            const std::string encoded =
                "/files/" + toStd(f.file->fileId) + "/" + QUrl::toPercentEncoding(f.file->fileName).toStdString();
            const std::string url = filesBase(ctx, req, viaTls) + encoded + "?expires=" + std::to_string(expires) +
                                    "&sig=" + ctx.signer->sign(path, expires);
            sendJson(res, 200,
                     Json{
                         {"url", url},
                         {"expires_at", toStd(isoUtc(QDateTime::fromSecsSinceEpoch(expires, QTimeZone::utc())))},
                         {"file_name", toStd(f.file->fileName)},
                         {"bytes", qint64(f.file->bytes)},
                         {"sha256", f.file->sha256.isEmpty() ? Json(nullptr) : Json(toStd(f.file->sha256))},
                     });
        }));
}

}  // namespace kestrel::gw

// The console's home: publishing, pinning and deleting resources, sources,
// and categories for many resources at once. Deleting archives: orders,
// ownership, history and files keep the rows they name.
#include "route_context.h"

#include "../admin/admin_guard.h"

#include <QRegularExpression>

namespace kestrel::gw {

namespace {

// The key limit counts UTF-16 units and the source name limit counts code points. The error texts
// below spell out 40 and 5000 as plain numbers, so they must change together with these constants.
constexpr qsizetype kMaxKeyChars = 128;
constexpr int kMaxSourceNameChars = 40;
constexpr size_t kMaxCategoryKeys = 5000;

const std::string kNoResource = "资源不存在。";

// A member that, when present and not null, must be a boolean.
std::optional<bool> optionalBool(const Json& body, const char* key)
{
    const auto it = body.find(key);
    if (it == body.end() || it->is_null())
        return std::nullopt;
    // A wrong type is refused and not converted, so 1 or "true" gives a 400 and can't switch a
    // state by accident.
    if (!it->is_boolean())
        throw HttpFailure(400, std::string("字段类型错误：") + key);
    return it->get<bool>();
}

// An overlong key gets the same 404 as an unknown one, without a look-up; only an empty key is
// reported as a bad request.
QString resourceKey(const Json& body)
{
    const QString key = requireString(body, "resource_id");
    if (key.isEmpty())
        throw HttpFailure(400, "请指定资源。");
    if (key.size() > kMaxKeyChars)
        throw HttpFailure(404, kNoResource);
    return key;
}

// The live packs a resource key names, or 404.
QStringList packsOf(RouteContext& ctx, const QString& key)
{
    const QStringList ids = ctx.storage.catalog().resourcePacks(key);
    if (ids.isEmpty())
        throw HttpFailure(404, kNoResource);
    return ids;
}

// Describes one switch for the audit summary: flagText("pinned", false) gives " pinned=0", and a
// switch that wasn't sent adds nothing. The leading space lets the parts be joined directly.
QString flagText(const char* name, std::optional<bool> value)
{
    if (!value)
        return {};
    return QStringLiteral(" %1=%2").arg(QLatin1String(name), *value ? QStringLiteral("1") : QStringLiteral("0"));
}

bool validSourceId(const QString& id)
{
    // The pattern is anchored, so the whole id must match and not just a piece of it. Being
    // static, it is compiled once.
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_-]{1,64}")));
    return pattern.match(id).hasMatch();
}

// The full set of accepted categories. The refusal text in handleCategory() repeats the names, so
// both must be changed together.
const QStringList& categories()
{
    static const QStringList all = {QStringLiteral("tech"), QStringLiteral("cg"), QStringLiteral("madou"),
                                    QStringLiteral("uncategorized")};
    return all;
}

// Publishes, hides, pins or unpins the packs of a resource: all of them, or just one when pack_id
// is given. A switch that is absent or null stays an empty optional on its way to the store, which
// keeps "not mentioned" distinct from "false".
void handleResourceState(RouteContext& ctx, const httplib::Request& req, httplib::Response& res,
                         const AdminIdentity& who)
{
    const Json body = parseJsonObject(req);
    const QString key = resourceKey(body);
    const std::optional<bool> published = optionalBool(body, "published");
    const std::optional<bool> pinned = optionalBool(body, "pinned");
    const QString packId = optionalString(body, "pack_id");
    // A request with neither switch is refused, so no audit entry is written for a call that
    // changes nothing.
    if (!published && !pinned)
        throw HttpFailure(400, "请指定 published 或 pinned。");
    QStringList ids = packsOf(ctx, key);
    if (!packId.isEmpty()) {
        // One entry of the resource, never a pack of another one.
        if (!ids.contains(packId))
            throw HttpFailure(400, "该平台入口不属于这份资源。");
        ids = {packId};
    }
    // For two packs being published the summary reads "packs=a,b published=1". It is cut at 1000
    // characters because a resource may have many packs. The entry is passed to the same store
    // call that makes the change.
    AuditEntry audit = auditBy(who, ctx.nowMs(), QStringLiteral("resource.state"), key);
    audit.summary = (QStringLiteral("packs=") + ids.join(u',') + flagText("published", published) +
                     flagText("pinned", pinned))
                        .left(1000);
    ctx.storage.catalog().setPackStates(ids, published, pinned, audit);
    sendJson(res, 200, Json{{"ok", true}});
}

// Archives each live pack of the resource. packsOf() finds only live packs, so deleting the same
// resource a second time answers 404.
void handleResourceDelete(RouteContext& ctx, const httplib::Request& req, httplib::Response& res,
                          const AdminIdentity& who)
{
    const Json body = parseJsonObject(req);
    const QString key = resourceKey(body);
    const QStringList ids = packsOf(ctx, key);
    AuditEntry audit = auditBy(who, ctx.nowMs(), QStringLiteral("resource.delete"), key);
    audit.summary = (QStringLiteral("archived ") + ids.join(u',')).left(1000);
    ctx.storage.catalog().archivePacks(ids, audit);
    sendJson(res, 200, Json{{"ok", true}});
}

void handleSourceSave(RouteContext& ctx, const httplib::Request& req, httplib::Response& res,
                      const AdminIdentity& who)
{
    const Json body = parseJsonObject(req);
    const QString id = requireString(body, "id");
    // Trimming comes before the length check, so a name of blanks counts as empty, and the trimmed
    // form is what is stored and returned.
    const QString name = requireString(body, "name").trimmed();
    if (!validSourceId(id))
        throw HttpFailure(400, "平台编号只能使用 1–64 位英文、数字、下划线或短横线。");
    // Code points are counted so that a character outside the basic plane counts once: 40 emoji
    // are allowed although they take 80 UTF-16 units.
    const qsizetype length = name.toUcs4().size();
    if (length < 1 || length > kMaxSourceNameChars)
        throw HttpFailure(400, "平台名称需填写 1 至 40 个字符。");
    ctx.storage.catalog().saveSource(id, name, auditBy(who, ctx.nowMs(), QStringLiteral("source.save"), id));
    sendJson(res, 200, Json{{"id", toStd(id)}, {"name", toStd(name)}});
}

void handleSourceDelete(RouteContext& ctx, const httplib::Request& req, httplib::Response& res,
                        const AdminIdentity& who)
{
    const Json body = parseJsonObject(req);
    const QString id = requireString(body, "id");
    // An id that could never have been saved is answered like an unknown one, with 404, while
    // saving it would give a 400.
    if (!validSourceId(id))
        throw HttpFailure(404, "平台不存在。");
    const auto archived =
        ctx.storage.catalog().archiveSource(id, auditBy(who, ctx.nowMs(), QStringLiteral("source.delete"), id));
    // An empty result means there is no such source. A source without packs is still a success and
    // answers with archived_packs 0.
    if (!archived)
        throw HttpFailure(404, "平台不存在。");
    sendJson(res, 200, Json{{"ok", true}, {"archived_packs", *archived}});
}

// Puts many resources into one category. The whole list is checked before the store is called, so
// a bad entry at the end can't leave the earlier ones already moved.
void handleCategory(RouteContext& ctx, const httplib::Request& req, httplib::Response& res, const AdminIdentity& who)
{
    const Json body = parseJsonObject(req);
    const QString category = requireString(body, "category");
    if (!categories().contains(category))
        throw HttpFailure(400, "分区无效：只能是 tech、cg、madou 或 uncategorized。");
    const auto list = body.find("resource_ids");
    if (list == body.end())
        throw HttpFailure(400, "缺少字段：resource_ids");
    // The type must be settled before the size checks, because size() also answers 1 for a plain
    // string or number.
    if (!list->is_array())
        throw HttpFailure(400, "字段类型错误：resource_ids");
    if (list->empty())
        throw HttpFailure(400, "请至少选择一份资源。");
    if (list->size() > kMaxCategoryKeys)
        throw HttpFailure(400, "一次最多设置 5000 份资源。");
    QStringList keys;
    keys.reserve(qsizetype(list->size()));
    for (const Json& k : *list) {
        if (!k.is_string())
            throw HttpFailure(400, "字段类型错误：resource_ids");
        const QString key = fromStd(k.get<std::string>());
        // An overlong key can't name a resource, so it gets the same answer as one the store
        // doesn't find.
        if (key.isEmpty() || key.size() > kMaxKeyChars)
            throw HttpFailure(400, "有资源不存在，分区未做任何更改。");
        keys << key;
    }
    AuditEntry audit = auditBy(who, ctx.nowMs(), QStringLiteral("resources.category"), category);
    // Counts the keys as sent, so a key listed twice is counted twice.
    audit.summary = QStringLiteral("%1 resources").arg(keys.size());
    // A set result reports failure here, not success: it means that a key named no resource.
    if (ctx.storage.catalog().setCategory(keys, category, audit))
        throw HttpFailure(400, "有资源不存在，分区未做任何更改。");
    sendJson(res, 200, Json{{"ok", true}});
}

}  // namespace

// Each route goes through AdminRoutes, so a handler receives the administrator's identity and
// passes it on to the audit entry. The lambdas hold ctx by reference, so it must live as long as
// the server does.
void registerAdminCatalogRoutes(httplib::Server& server, RouteContext& ctx)
{
    AdminRoutes admin(server, ctx);
    admin.post("/admin/resource/state",
               [&ctx](const httplib::Request& req, httplib::Response& res, const AdminIdentity& who) {
                   handleResourceState(ctx, req, res, who);
               });
    admin.post("/admin/resource/delete",
               [&ctx](const httplib::Request& req, httplib::Response& res, const AdminIdentity& who) {
                   handleResourceDelete(ctx, req, res, who);
               });
    admin.post("/admin/source", [&ctx](const httplib::Request& req, httplib::Response& res, const AdminIdentity& who) {
        handleSourceSave(ctx, req, res, who);
    });
    admin.post("/admin/source/delete",
               [&ctx](const httplib::Request& req, httplib::Response& res, const AdminIdentity& who) {
                   handleSourceDelete(ctx, req, res, who);
               });
    admin.post("/admin/resources/category",
               [&ctx](const httplib::Request& req, httplib::Response& res, const AdminIdentity& who) {
                   handleCategory(ctx, req, res, who);
               });
}

}  // namespace kestrel::gw

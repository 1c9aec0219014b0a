// Administrators' access (sign-in, first set-up) and the console's own
// calls: the full catalogue, release publishing and picture intake.
#include "route_context.h"

#include "../admin/admin_guard.h"
#include "../admin/picture_intake.h"
#include "../admin/release_rules.h"
#include "../auth/credentials.h"
#include "../auth/password_hasher.h"
#include "../content/content_cache.h"

#include <QFileInfo>

namespace kestrel::gw {

namespace {

constexpr qsizetype kMaxPasswordBytes = 1024;  // bounds hashing work per request

const std::string kBadName = "账号格式不正确：请使用 3–32 位英文、数字或下划线。";
const std::string kShortPassword = "管理员密码至少需要 8 位。";
const std::string kLongPassword = "密码过长。";
const std::string kBadCredentials = "管理员账号或密码错误。";
const std::string kSetupClosed = "管理员账号已存在，无法再次初始化。";
const std::string kBadSetupKey = "管理员初始化凭证无效。";
const std::string kBusy = "登录请求较多，请稍后再试。";

// The set-up credential is checked under one back-off key; user names and
// administrator names never contain ':', so the key spaces stay apart.
const QString kSetupBackoffKey = QStringLiteral("admin-setup:");
// The name is cut to 64 characters before it becomes a key, because it is still unchecked caller
// input here and could otherwise make keys of any length.
QString loginBackoffKey(const QString& name)
{
    return QStringLiteral("admin:") + AdminStore::nameKey(name.left(64));
}

struct AdminCredentials {
    QString username;
    QString password;
};

// The password limit counts UTF-8 bytes, not characters. Both callers read the credentials before
// claiming an attempt, so an oversized password or a malformed body is refused without counting
// towards the back-off.
AdminCredentials readCredentials(const httplib::Request& req)
{
    const Json body = parseJsonObject(req);
    AdminCredentials c{requireString(body, "username"), requireString(body, "password")};
    if (c.password.toUtf8().size() > kMaxPasswordBytes)
        throw HttpFailure(400, kLongPassword);
    return c;
}

// Answers that the hasher could not take the work now, which says nothing about the password.
// Callers that had claimed an attempt for this verification give it back first.
[[noreturn]] void refuseBusy()
{
    throw HttpFailure(503, kBusy, {{"Retry-After", "2"}});
}

[[noreturn]] void refuseTooMany(const AttemptVerdict& verdict)
{
    // Rounds up to whole seconds so the caller is never told to return too early: 1500 ms gives 2,
    // and 0 ms gives 0, which is raised to 1.
    const qint64 seconds = std::max<qint64>(1, (verdict.retryAfterMs + 999) / 1000);
    throw HttpFailure(429, "登录尝试过于频繁，请 " + std::to_string(seconds) + " 秒后再试。",
                      {{"Retry-After", std::to_string(seconds)}});
}

// Fills in what each entry of the sign-in and set-up calls shares: action, caller address and
// time. The administrator fields are left to the caller, since on a refusal nobody has been
// identified.
AuditEntry auditOf(RouteContext& ctx, const httplib::Request& req, const QString& action)
{
    AuditEntry e;
    e.action = action;
    e.address = fromStd(callerAddress(ctx, req));
    e.atMs = ctx.nowMs();
    return e;
}

void auditRefusal(RouteContext& ctx, const httplib::Request& req, const QString& action, const QString& name,
                  const QString& why)
{
    AuditEntry e = auditOf(ctx, req, action);
    // The name is what the caller typed, possibly no real account, so it is clipped before it is
    // stored.
    e.adminName = name.left(64);
    e.summary = why;
    ctx.storage.admins().writeAudit(e);
}

// Checks an administrator's password and issues a token. The attempt is claimed before the costly
// verification, so requests running side by side are each counted before any of them knows its
// result. The claim stays on a wrong password, is returned when the hasher is busy, and is cleared
// on success.
void handleLogin(RouteContext& ctx, const httplib::Request& req, httplib::Response& res)
{
    const AdminCredentials c = readCredentials(req);
    const QString key = loginBackoffKey(c.username);
    const qint64 now = ctx.nowMs();
    const AttemptVerdict verdict = ctx.storage.loginFailures().claimAttempt(key, now);
    if (!verdict.allowed) {
        auditRefusal(ctx, req, QStringLiteral("admin.login.refused"), c.username, QStringLiteral("back-off"));
        refuseTooMany(verdict);
    }
    // An unknown or malformed name costs a full verification too, and gets
    // the same answer as a wrong password.
    const auto admin = validAccountName(c.username) ? ctx.storage.admins().adminByName(c.username) : std::nullopt;
    // The result has two levels: an empty optional means no verification took place, while the
    // bool inside tells whether the password matched.
    const auto verified = ctx.hasher.verify(admin ? admin->passwordHash : decoyPasswordHash(), c.password);
    if (!verified) {
        ctx.storage.loginFailures().unclaimAttempt(key);
        refuseBusy();
    }
    // The missing account must be tested as well as the result, because the verification then ran
    // against the decoy hash and its outcome proves nothing about an administrator.
    if (!admin || !*verified) {
        auditRefusal(ctx, req, QStringLiteral("admin.login.refused"), c.username, QStringLiteral("bad credentials"));
        throw HttpFailure(401, kBadCredentials);
    }
    ctx.storage.loginFailures().clear(key);
    const QString token = newAccessToken();
    AuditEntry audit = auditOf(ctx, req, QStringLiteral("admin.login"));
    audit.adminId = admin->id;
    audit.adminName = admin->username;
    // Only the token's hash goes to the store; the token itself leaves in the response and can't
    // be read back later. The lifetime counts from the time taken before the password check.
    ctx.storage.admins().startToken(admin->id, tokenHash(token), now, now + ctx.adminTokenTtlMs, audit);
    sendJson(res, 200, Json{{"access_token", toStd(token)}, {"username", toStd(admin->username)}});
}

// Creates the first administrator for a caller who holds the set-up credential, and signs them in
// at once. Cheap refusals come first, then the credential check under the shared back-off key,
// then the name and password rules. A caller without the credential therefore never learns whether
// the name or password would have been accepted.
void handleBootstrap(RouteContext& ctx, const httplib::Request& req, httplib::Response& res)
{
    const AdminCredentials c = readCredentials(req);
    const QString action = QStringLiteral("admin.bootstrap.refused");
    AdminStore& admins = ctx.storage.admins();
    // This early check spares the hashing work once set-up is over. It doesn't settle a race
    // between two set-up requests; the result of bootstrapFirst() below does.
    if (admins.anyAdmin()) {
        auditRefusal(ctx, req, action, c.username, QStringLiteral("an administrator exists"));
        throw HttpFailure(409, kSetupClosed);
    }
    const qint64 now = ctx.nowMs();
    const AttemptVerdict verdict = ctx.storage.loginFailures().claimAttempt(kSetupBackoffKey, now);
    if (!verdict.allowed) {
        auditRefusal(ctx, req, action, c.username, QStringLiteral("back-off"));
        refuseTooMany(verdict);
    }
    // Without a stored credential the work is the same and the answer 403.
    const QString presented = QString::fromUtf8(req.get_header_value("X-Quill-Admin-Token")).left(1024);
    const auto stored = ctx.storage.settings().setting(QStringLiteral("admin_setup_key_hash"));
    const auto verified = ctx.hasher.verify(stored ? *stored : decoyPasswordHash(), presented);
    if (!verified) {
        ctx.storage.loginFailures().unclaimAttempt(kSetupBackoffKey);
        refuseBusy();
    }
    // An empty header is refused whatever the verification said, and so is any credential while
    // none is stored.
    if (!stored || presented.isEmpty() || !*verified) {
        auditRefusal(ctx, req, action, c.username, QStringLiteral("bad set-up credential"));
        throw HttpFailure(403, kBadSetupKey);
    }
    // The credential was right, so the back-off is cleared before the name and password are
    // judged. A typing mistake in those can then be corrected without waiting.
    ctx.storage.loginFailures().clear(kSetupBackoffKey);
    if (!validAccountName(c.username)) {
        auditRefusal(ctx, req, action, c.username, QStringLiteral("bad name"));
        throw HttpFailure(400, kBadName);
    }
    // Counts code points, not UTF-16 units: four emoji are 8 units in a QString but only 4
    // characters here, and are refused.
    if (c.password.toUcs4().size() < 8) {
        auditRefusal(ctx, req, action, c.username, QStringLiteral("short password"));
        throw HttpFailure(400, kShortPassword);
    }
    // A busy hasher ends the request before anything is created, so the caller can simply send it
    // again.
    const auto hash = ctx.hasher.hash(c.password);
    if (!hash)
        refuseBusy();
    const QString token = newAccessToken();
    AuditEntry audit = auditOf(ctx, req, QStringLiteral("admin.bootstrap"));
    // The account has no id yet, so the entry names it as the target.
    audit.target = c.username;
    // A false result means another request created an administrator after the check above. The
    // token made for this request was then never handed out, and the caller gets the same 409 as
    // from the early check.
    if (!admins.bootstrapFirst(c.username, *hash, tokenHash(token), now + ctx.adminTokenTtlMs, audit)) {
        auditRefusal(ctx, req, action, c.username, QStringLiteral("an administrator exists"));
        throw HttpFailure(409, kSetupClosed);
    }
    sendJson(res, 201, Json{{"access_token", toStd(token)}, {"username", toStd(c.username)}});
}

}  // namespace

// Sign-in and set-up are registered directly on the server, because their callers have no
// administrator token yet. The remaining routes go through AdminRoutes, which hands each handler
// the administrator's identity. The handlers keep a reference to ctx, so it must outlive the
// server; viaTls is copied.
void registerAdminAccessRoutes(httplib::Server& server, RouteContext& ctx, bool viaTls)
{
    server.Post("/admin/login", guarded([&ctx](const httplib::Request& req, httplib::Response& res) {
                    handleLogin(ctx, req, res);
                }));
    server.Post("/admin/bootstrap", guarded([&ctx](const httplib::Request& req, httplib::Response& res) {
                    handleBootstrap(ctx, req, res);
                }));

    AdminRoutes admin(server, ctx);

    // Every pack, published or not, in the public catalogue's shape, and
    // every source (also those without packs). Kept beside the public
    // catalogue's copy, rebuilt when the same rows change; a variant of its
    // own, so nothing unpublished can reach the public answer.
    admin.get("/admin/catalog",
              [&ctx, viaTls](const httplib::Request& req, httplib::Response& res, const AdminIdentity&) {
                  const std::string base = publicBase(ctx, req, viaTls);
                  // The base address is part of the key because it is written into the pack list:
                  // the same rows asked for through two addresses give two different bodies. The
                  // lambda holds base by reference, so it must run before this handler returns.
                  const auto answer = ctx.content.answer(ContentCache::Scope::Catalog, "admin " + base, [&ctx, &base] {
                      Json sources = Json::array();
                      for (const SourceRecord& s : ctx.storage.catalog().sources())
                          sources.push_back(Json{{"id", toStd(s.id)}, {"name", toStd(s.name)}});
                      // packListJson() yields finished JSON text, so the outer object is joined by
                      // hand and not built as a Json value.
                      return "{\"packs\":" + packListJson(ctx.storage.catalog().packs(true), base) +
                             ",\"sources\":" + jsonText(sources) + "}";
                  });
                  res.status = 200;
                  // The list includes unpublished packs, so browsers and proxies are told not to
                  // keep a copy.
                  res.set_header("Cache-Control", "no-store");
                  res.set_content(answer->body, "application/json; charset=utf-8");
              });

    admin.post("/admin/update",
               [&ctx, viaTls](const httplib::Request& req, httplib::Response& res, const AdminIdentity& who) {
                   const ReleaseRecord release = readRelease(ctx, req, viaTls);
                   ReleaseRecord stored = release;
                   stored.publishedBy = who.id;
                   AuditEntry audit;
                   audit.adminId = who.id;
                   audit.adminName = who.username;
                   audit.action = QStringLiteral("update.publish");
                   audit.target = release.platform;
                   // The call with several arguments replaces all placeholders in one pass.
                   // Chained arg() calls could take a "%20" inside the release address for a
                   // placeholder. The third part brings its own leading space, so a release that
                   // isn't mandatory leaves no trailing blank.
                   audit.summary = QStringLiteral("%1 %2%3")
                                       .arg(release.version, release.releaseUrl,
                                            release.mandatory ? QStringLiteral(" mandatory") : QString());
                   audit.address = fromStd(who.address);
                   audit.atMs = ctx.nowMs();
                   {
                       // The release and its audit entry share one transaction, so a failure while
                       // writing the entry doesn't commit a release without a trace.
                       Transaction tx(ctx.storage.database());
                       ctx.storage.catalog().publishRelease(stored);
                       ctx.storage.admins().writeAudit(audit);
                       tx.commit();
                   }
                   // The release is read back for its publication time, which this handler doesn't
                   // set itself. If none is found, the member is an empty string.
                   const auto latest = ctx.storage.catalog().latestRelease(release.platform);
                   sendJson(res, 200,
                            Json{{"ok", true},
                                 {"platform", toStd(release.platform)},
                                 {"version", toStd(release.version)},
                                 {"published_at", latest ? toStd(latest->publishedAt) : std::string()}});
               });

    admin.post("/admin/image",
               [&ctx, viaTls](const httplib::Request& req, httplib::Response& res, const AdminIdentity& who) {
                   // The picture handler gets the raw request and writes the response and any
                   // refusal itself; nothing is checked here beyond the administrator's identity.
                   handlePictureUpload(ctx, req, res, who, viaTls);
               });
}

}  // namespace kestrel::gw

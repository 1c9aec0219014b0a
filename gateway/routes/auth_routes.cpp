/*
 * Registers sign-up and password sign-in. Both handlers read the body through one reader, so the
 * same limits hold for both, and both end by opening a session and answering with its token, the
 * membership end and the owned items. Sign-in also claims an attempt under the account's name key
 * before the hasher does any work; the claim is taken back if the hasher gives no result and
 * cleared once the password is accepted.
 */
#include "route_context.h"

#include "../auth/credentials.h"
#include "../auth/password_hasher.h"
#include "../time_util.h"


namespace kestrel::gw {

namespace {

constexpr qsizetype kMaxPasswordBytes = 1024;  // bounds hashing work per request

const std::string kBadName = "账号格式不正确：请使用 3–32 位英文、数字或下划线。";
const std::string kShortPassword = "密码至少需要 6 位。";
const std::string kBadCredentials = "账号或密码错误。";
const std::string kHasherBusy = "登录请求较多，请稍后再试。";

struct Credentials {
    QString username;
    QString password;
    QString deviceId;
};

Credentials readCredentials(const httplib::Request& req)
{
    const Json body = parseJsonObject(req);
    Credentials c;
    c.username = requireString(body, "username");
    c.password = requireString(body, "password");
    // A longer device id is cut to 128 UTF-16 units, not refused.
    c.deviceId = optionalString(body, "device_id").left(128);
    if (!validAccountName(c.username))
        throw HttpFailure(400, kBadName);
    // The minimum counts code points, so a character outside the basic plane counts once and not
    // as two UTF-16 units. The maximum below counts UTF-8 bytes: six Chinese characters pass here
    // as 6 and weigh 18 there.
    if (c.password.toUcs4().size() < 6)
        throw HttpFailure(400, kShortPassword);
    if (c.password.toUtf8().size() > kMaxPasswordBytes)
        throw HttpFailure(400, "密码过长。");
    return c;
}

// Callers dereference the hasher's result right after calling this, so it must never return.
[[noreturn]] void refuseBusy()
{
    throw HttpFailure(503, kHasherBusy, {{"Retry-After", "2"}});
}

Json sessionAnswer(Storage& storage, const QString& userId, const QString& token)
{
    const auto user = storage.users().userById(userId);
    Json owned = Json::array();
    for (const QString& id : storage.users().ownedPackIds(userId))
        owned.push_back(toStd(id));
    Json resources = Json::array();
    for (const QString& key : storage.users().ownedResources(userId))
        resources.push_back(toStd(key));
    // If the user can't be found, the name is empty and member_until is null. A user without a
    // membership date also gets null.
    return Json{
        {"access_token", toStd(token)},
        {"username", user ? toStd(user->username) : std::string()},
        {"member_until", user && user->memberUntil ? Json(toStd(isoUtc(*user->memberUntil))) : Json(nullptr)},
        {"owned", std::move(owned)},
        {"owned_resources", std::move(resources)},
    };
}

// Single-device sessions: a new sign-in ends the user's earlier sessions.
QString openSession(Storage& storage, const QString& userId, const QString& deviceId)
{
    // The session store is given only the token's hash. The plain token exists in the return value
    // alone, which the caller puts into the answer.
    const QString token = newAccessToken();
    storage.sessions().startSession(userId, tokenHash(token), deviceId, true);
    return token;
}

// Old streaks are forgotten now and then, not on every sign-in.
void pruneFailuresNowAndThen(RouteContext& ctx, qint64 nowMs)
{
    // One value for the whole process, atomic because handlers run on several server threads.
    static std::atomic<qint64> lastPrune{0};
    qint64 last = lastPrune.load();
    // At most one prune a minute: with a last run at 100000 ms, a sign-in at 159999 skips and one
    // at 160000 goes on. When two threads read the same last time, the exchange succeeds for one
    // and the other returns.
    if (nowMs - last < 60'000 || !lastPrune.compare_exchange_strong(last, nowMs))
        return;
    ctx.storage.loginFailures().prune(nowMs);
}

}  // namespace

void registerAuthRoutes(httplib::Server& server, RouteContext& ctx)
{
    server.Post("/auth/register", guarded([&ctx](const httplib::Request& req, httplib::Response& res) {
                    const Credentials c = readCredentials(req);
                    UserStore& users = ctx.storage.users();
                    // Spares the hashing work for a name already taken. It can't replace the check
                    // after createUser, because another request may take the name while this one
                    // is hashing.
                    if (users.userByName(c.username))
                        throw HttpFailure(409, "该账号已被注册。");
                    // An empty result is answered as 503 before anything is stored, so the client
                    // can simply repeat the request.
                    const auto hash = ctx.hasher.hash(c.password);
                    if (!hash)
                        refuseBusy();
                    const auto userId = users.createUser(c.username, *hash);
                    if (!userId)
                        throw HttpFailure(409, "该账号已被注册。");
                    const QString token = openSession(ctx.storage, *userId, c.deviceId);
                    sendJson(res, 201, sessionAnswer(ctx.storage, *userId, token));
                }));

    server.Post("/auth/login", guarded([&ctx](const httplib::Request& req, httplib::Response& res) {
                    const Credentials c = readCredentials(req);
                    const QString key = UserStore::nameKey(c.username);
                    const qint64 now = ctx.nowMs();
                    pruneFailuresNowAndThen(ctx, now);

                    // The back-off depends on the name's failures only, never on whether
                    // the name exists; a refused attempt is answered at once.
                    const AttemptVerdict verdict = ctx.storage.loginFailures().claimAttempt(key, now);
                    if (!verdict.allowed) {
                        // Rounded up so that the client does not come back too early: 1500 ms
                        // gives 2 seconds, and 0 ms still gives 1.
                        const qint64 seconds = std::max<qint64>(1, (verdict.retryAfterMs + 999) / 1000);
                        throw HttpFailure(429, "登录尝试过于频繁，请 " + std::to_string(seconds) + " 秒后再试。",
                                          {{"Retry-After", std::to_string(seconds)}});
                    }
                    // Unknown names cost a full verification too.
                    const auto user = ctx.storage.users().userByName(c.username);
                    // Three outcomes: empty means the password was not checked, false means it did
                    // not match, true means it did.
                    const auto verified =
                        ctx.hasher.verify(user ? user->passwordHash : decoyPasswordHash(), c.password);
                    if (!verified) {
                        ctx.storage.loginFailures().unclaimAttempt(key);  // never checked, so not a failure
                        refuseBusy();
                    }
                    // Unknown name, wrong password and disabled account share one answer. The
                    // claimed attempt stays in place for all three, so each counts towards the
                    // back-off.
                    if (!user || !*verified || user->disabled)
                        throw HttpFailure(401, kBadCredentials);
                    ctx.storage.loginFailures().clear(key);
                    const QString token = openSession(ctx.storage, user->id, c.deviceId);
                    sendJson(res, 200, sessionAnswer(ctx.storage, user->id, token));
                }));
}

}  // namespace kestrel::gw

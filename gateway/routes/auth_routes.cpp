#include "route_context.h"

#include "../auth/backoff.h"
#include "../auth/credentials.h"
#include "../time_util.h"

#include <QRegularExpression>

namespace kestrel::gw {

namespace {

constexpr qsizetype kMaxPasswordBytes = 1024; // bounds hashing work per request

const std::string kBadName = "账号格式不正确：请使用 3–32 位英文、数字或下划线。";
const std::string kShortPassword = "密码至少需要 6 位。";
const std::string kBadCredentials = "账号或密码错误。";

struct Credentials {
    QString username;
    QString password;
    QString deviceId;
};

Credentials readCredentials(const httplib::Request &req)
{
    const Json body = parseJsonObject(req);
    Credentials c;
    c.username = requireString(body, "username");
    c.password = requireString(body, "password");
    c.deviceId = optionalString(body, "device_id").left(128);
    static const QRegularExpression namePattern(QStringLiteral("^[a-zA-Z0-9_]{3,32}$"));
    if (!namePattern.match(c.username).hasMatch())
        throw HttpFailure(400, kBadName);
    if (c.password.toUcs4().size() < 6)
        throw HttpFailure(400, kShortPassword);
    if (c.password.toUtf8().size() > kMaxPasswordBytes)
        throw HttpFailure(400, "密码过长。");
    return c;
}

Json sessionAnswer(AccountStore &accounts, const QString &userId, const QString &token)
{
    const auto user = accounts.userById(userId);
    Json owned = Json::array();
    for (const QString &id : accounts.ownedPackIds(userId))
        owned.push_back(toStd(id));
    return Json{
        {"access_token", toStd(token)},
        {"username", user ? toStd(user->username) : std::string()},
        {"member_until", user && user->memberUntil ? Json(toStd(isoUtc(*user->memberUntil))) : Json(nullptr)},
        {"owned", std::move(owned)},
    };
}

// Single-device sessions: a new sign-in ends the user's earlier sessions.
QString openSession(AccountStore &accounts, const QString &userId, const QString &deviceId)
{
    const QString token = newAccessToken();
    accounts.startSession(userId, tokenHash(token), deviceId, true);
    return token;
}

} // namespace

void registerAuthRoutes(httplib::Server &server, RouteContext &ctx)
{
    server.Post("/auth/register", guarded([&ctx](const httplib::Request &req, httplib::Response &res) {
        const Credentials c = readCredentials(req);
        AccountStore &accounts = ctx.storage.accounts();
        if (accounts.userByName(c.username))
            throw HttpFailure(409, "该账号已被注册。");
        const QString hash = hashPassword(c.password); // slow; no lock held
        const auto userId = accounts.createUser(c.username, hash);
        if (!userId)
            throw HttpFailure(409, "该账号已被注册。");
        const QString token = openSession(accounts, *userId, c.deviceId);
        sendJson(res, 201, sessionAnswer(accounts, *userId, token));
    }));

    server.Post("/auth/login", guarded([&ctx](const httplib::Request &req, httplib::Response &res) {
        const Credentials c = readCredentials(req);
        AccountStore &accounts = ctx.storage.accounts();
        const QString key = AccountStore::nameKey(c.username);
        const QDateTime windowStart = QDateTime::currentDateTimeUtc().addSecs(
            -std::chrono::duration_cast<std::chrono::seconds>(LoginBackoff::kWindow).count());

        // The delay depends on the name's failures only, never on whether
        // the name exists, and unknown names cost a full verification too.
        const auto delay = LoginBackoff::delayFor(accounts.recentFailures(key, windowStart));
        if (delay.count() > 0 && ctx.sleep)
            ctx.sleep(delay);
        const auto user = accounts.userByName(c.username);
        const bool ok = user ? verifyPassword(user->passwordHash, c.password)
                             : (verifyPassword(decoyPasswordHash(), c.password), false);
        if (!ok || user->disabled) {
            accounts.recordFailure(key, windowStart);
            throw HttpFailure(401, kBadCredentials);
        }
        accounts.clearFailures(key);
        const QString token = openSession(accounts, user->id, c.deviceId);
        sendJson(res, 200, sessionAnswer(accounts, user->id, token));
    }));
}

} // namespace kestrel::gw

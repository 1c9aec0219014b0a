// Signing in and keeping the session's membership and owned packs current.
#include "account/session.h"
#include "core/client_config.h"
#include "core/gateway_client.h"
#include "core/time_text.h"
#include "model/errors.h"

#include <QPointer>

namespace kestrel {

namespace {
// An expiry whose local year is this or later counts as permanent, so 2099-01-01 already does and
// 2098-12-31 does not.
constexpr int kPermanentYear = 2099;

// A list of ids ("owned", "owned_resources"); missing means none.
QSet<QString> idsFrom(const Json& body, const char* key)
{
    QSet<QString> ids;
    if (const Json* list = member(body, key)) {
        // Failing here instead of returning an empty set matters to refreshAccount(): the
        // exception leaves before updateEntitlements() runs, so a malformed list cannot wipe the
        // packs already known.
        if (!list->is_array())
            throw FormatError(QStringLiteral("%1 is not a list").arg(QLatin1String(key)));
        for (const Json& id : *list)
            ids.insert(qs(id.get<std::string>()));
    }
    return ids;
}
}  // namespace

// The clock is kept by reference and must outlive the session.
Session::Session(const Clock& clock, QObject* parent) : QObject(parent), m_clock(clock), m_flights(new SingleFlight)
{
    m_flights->setParent(this);
}

bool Session::memberActive() const
{
    // The comparison is strict, so the membership is over at the very instant it names; without a
    // date it is inactive.
    return m_memberUntil && *m_memberUntil > m_clock.now();
}

QString Session::memberExpiryText() const
{
    if (!memberActive())
        return QStringLiteral("未开通");
    // The day is the user's local one: an expiry of 2026-03-04 20:00 UTC reads as 2026-03-05 at
    // UTC+8.
    const QDate date = m_memberUntil->toLocalTime().date();
    if (date.year() >= kPermanentYear)
        return QStringLiteral("永久有效");
    // Zero padding keeps the width fixed: year 2026, month 3, day 5 gives "2026-03-05 到期".
    return QStringLiteral("%1-%2-%3 到期")
        .arg(date.year(), 4, 10, QLatin1Char('0'))
        .arg(date.month(), 2, 10, QLatin1Char('0'))
        .arg(date.day(), 2, 10, QLatin1Char('0'));
}

QString Session::memberBadgeText() const
{
    if (m_memberUntil && m_memberUntil->toLocalTime().date().year() >= kPermanentYear)
        return QStringLiteral("永久钻石会员");
    QString expiry = memberExpiryText();
    const qsizetype at = expiry.indexOf(QStringLiteral(" 到期"));
    // The suffix is three characters, the blank included, so "2026-03-05 到期" ends up as "会员至
    // 2026-03-05".
    if (at >= 0)
        expiry.remove(at, 3);
    return QStringLiteral("会员至 ") + expiry;
}

// The texts are taken by value because the coroutine outlives the caller's statement once it
// suspends on the request.
QCoro::Task<void> Session::login(QString name, QString password, bool registering)
{
    name = name.trimmed();
    const std::optional<Json> config = currentClientConfig();
    // Without the gateway nothing can report a membership, so the current date and packs are
    // handed back to begin(), and a fixed token makes signedIn() true.
    if (!isCloudMode(config)) {
        begin(name, QStringLiteral("DESK-OFFLINE1"), m_memberUntil, m_owned);
        co_return;
    }
    GatewayClient client(*config);
    const Json payload = {{"username", ss(name)}, {"password", ss(password)}, {"device_id", ss(deviceId())}};
    const QString path = registering ? QStringLiteral("/auth/register") : QStringLiteral("/auth/login");
    // The session may be destroyed while the request runs; after the await no member may be
    // touched until this pointer has been checked.
    QPointer<Session> self(this);
    const GatewayReply reply = co_await client.post(path, payload);
    if (!self)
        co_return;
    // A refused sign-in throws before any member changes, so an earlier session carries on. Only a
    // successful status with an unreadable body reaches the catch block below.
    if (!reply.isSuccess())
        throw gatewayError(QStringLiteral("登录服务"), reply.status, reply.text);
    // The whole answer is read before anything is applied: a malformed
    // answer leaves no token and no half-replaced membership behind.
    QString token;
    std::optional<QDateTime> until;
    QSet<QString> owned;
    QSet<QString> ownedResources;
    try {
        const Json body = reply.object();
        const Json* tokenValue = member(body, "access_token");
        if (!tokenValue)
            throw StateError(QStringLiteral("登录服务未返回会话令牌。"));
        token = qs(tokenValue->get<std::string>());
        if (const Json* untilValue = member(body, "member_until"))
            until = parseGatewayTime(qs(untilValue->get<std::string>()));
        owned = idsFrom(body, "owned");
        ownedResources = idsFrom(body, "owned_resources");
    } catch (...) {
        // The earlier session has ended with this attempt: what was its
        // user's goes too.
        if (m_token) {
            // Dropping the token is enough to turn signedIn() false.
            m_token.reset();
            emit userChanged();
            emit changed();
        }
        throw;
    }
    begin(name, token, until, std::move(owned), std::move(ownedResources));
}

void Session::begin(QString name, QString token, std::optional<QDateTime> memberUntil, QSet<QString> owned,
                    QSet<QString> ownedResources)
{
    // This has to be worked out before the moves below overwrite the old values. The same name
    // with a new token also counts as another user, and so does the first sign-in, since an empty
    // optional equals no string.
    const bool otherUser = m_username != name || m_token != token;
    m_username = std::move(name);
    m_token = std::move(token);
    m_memberUntil = std::move(memberUntil);
    m_owned = std::move(owned);
    m_ownedResources = std::move(ownedResources);
    m_expired = false;
    // Both signals wait until every field is set, so a slot reading the session sees the new
    // state; userChanged goes first so that old data is dropped before views redraw.
    if (otherUser)
        emit userChanged();
    emit changed();
}

void Session::logout(bool expired)
{
    // The flag survives until the next begin() or logout(), which lets views tell a refused token
    // from a deliberate sign-out.
    m_expired = expired;
    m_username.reset();
    m_token.reset();
    m_memberUntil.reset();
    m_owned.clear();
    m_ownedResources.clear();
    emit userChanged();
    emit changed();
}

void Session::updateEntitlements(std::optional<QDateTime> memberUntil, QSet<QString> owned,
                                 QSet<QString> ownedResources)
{
    // The tick asks every 20 s: only a real change reaches the views.
    if (m_memberUntil == memberUntil && m_owned == owned && m_ownedResources == ownedResources)
        return;
    // The user stays the same here, so only changed is emitted and data loaded for that user is
    // kept.
    m_memberUntil = std::move(memberUntil);
    m_owned = std::move(owned);
    m_ownedResources = std::move(ownedResources);
    emit changed();
}

QCoro::Task<void> Session::refreshAccount()
{
    // Per token: a load for the previous user is never joined by the next one's.
    return m_flights->run(QStringLiteral("account:") + m_token.value_or(QString()), [this]() -> QCoro::Task<void> {
        const std::optional<Json> config = currentClientConfig();
        if (!signedIn() || !isCloudMode(config))
            co_return;
        // A copy, because m_token can change during the await; the checks after it compare against
        // what was really sent.
        const std::optional<QString> tokenUsed = m_token;
        GatewayClient client(*config);
        QPointer<Session> self(this);
        const GatewayReply reply = co_await client.get(QStringLiteral("/account/me"), tokenUsed);
        if (!self)
            co_return;
        // This must precede the next check, which silently drops every answer other than 200 and
        // would swallow the 401.
        if (handleAuthenticationStatus(reply.status, tokenUsed))
            co_return;
        // A sign-out or a new sign-in happened meanwhile: this answer is stale.
        if (m_token != tokenUsed || !reply.is(200))
            co_return;
        const Json body = reply.object();
        const Json* until = member(body, "member_until");
        // An answer without member_until clears the date, and so ends the membership locally.
        std::optional<QDateTime> parsed = until ? parseGatewayTime(textForm(*until)) : std::nullopt;
        updateEntitlements(std::move(parsed), idsFrom(body, "owned"), idsFrom(body, "owned_resources"));
    });
}

bool Session::handleAuthenticationStatus(int status, const std::optional<QString>& tokenUsed)
{
    if (status != 401 || !tokenUsed)
        return false;
    // A late 401 must not end a newer session: if the call used token A and the user has since
    // signed in with B, nothing happens and the result is false.
    if (m_token && *tokenUsed == *m_token) {
        logout(true);
        return true;
    }
    return false;
}

}  // namespace kestrel

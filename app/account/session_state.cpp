// The session's local side: membership getters, signing out, refused tokens.
#include "core/store.h"

namespace kestrel {

namespace {
// Compared with the year in local time; from this year on an expiry is shown as permanent.
constexpr int kPermanentYear = 2099;
}

bool Store::memberActive() const
{
    // Strictly later than now: an expiry equal to the current time is no longer active.
    return memberUntil && *memberUntil > now();
}

QString Store::memberExpiryText() const
{
    if (!memberActive())
        return QStringLiteral("未开通");
    const QDate date = memberUntil->toLocalTime().date();
    if (date.year() >= kPermanentYear)
        return QStringLiteral("永久有效");
    return QStringLiteral("%1-%2-%3 到期")
        .arg(date.year(), 4, 10, QLatin1Char('0'))
        .arg(date.month(), 2, 10, QLatin1Char('0'))
        .arg(date.day(), 2, 10, QLatin1Char('0'));
}

QString Store::memberBadgeText() const
{
    if (memberUntil && memberUntil->toLocalTime().date().year() >= kPermanentYear)
        return QStringLiteral("永久钻石会员");
    QString expiry = memberExpiryText();
    const qsizetype at = expiry.indexOf(QStringLiteral(" 到期"));
    // Cuts the blank and the two characters after it, leaving the bare date behind the prefix.
    if (at >= 0)
        expiry.remove(at, 3);
    return QStringLiteral("会员至 ") + expiry;
}

void Store::logout(bool expired)
{
    // All fields are reset before the single notify(), so observers never see a half-cleared
    // session and hear of both aspects at once.
    sessionExpired = expired;
    username.reset();
    sessionToken.reset();
    memberUntil.reset();
    ownedPackIds.clear();
    accountHistory.clear();
    notify(StoreAspect::Session | StoreAspect::AccountHistory);
}

bool Store::handleAuthenticationStatus(int status, const std::optional<QString>& tokenUsed)
{
    if (status != 401 || !tokenUsed)
        return false;
    // Only the token still in use can end the session; a late refusal of a replaced one returns
    // false.
    if (sessionToken && *tokenUsed == *sessionToken) {
        logout(true);
        return true;
    }
    return false;
}

}  // namespace kestrel

#pragma once
// The user's session: who is signed in, the token, the membership and the
// packs they own, kept current by the gateway.
#include "core/clock.h"
#include "core/credentials.h"
#include "core/single_flight.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QSet>
#include <QString>
#include <optional>

namespace kestrel {

class Session : public QObject, public Credentials {
    Q_OBJECT
public:
    explicit Session(const Clock& clock, QObject* parent = nullptr);

    const std::optional<QString>& username() const { return m_username; }
    std::optional<QString> token() const override { return m_token; }
    bool signedIn() const { return m_username.has_value() && m_token.has_value(); }
    // The last session ended because the gateway refused its token.
    bool expired() const { return m_expired; }
    const std::optional<QDateTime>& memberUntil() const { return m_memberUntil; }
    const QSet<QString>& ownedPackIds() const { return m_owned; }
    // The resources of every owned pack, also of packs archived since: an
    // owner keeps the resource's other entries.
    const QSet<QString>& ownedResources() const { return m_ownedResources; }
    QString deviceId() const { return QStringLiteral("QGE-NWZOM-668"); }

    bool memberActive() const;
    QString memberExpiryText() const;
    QString memberBadgeText() const;

    // Signs in or registers (the local mode signs in without the gateway).
    // A failure leaves no token and no half-applied answer behind.
    QCoro::Task<void> login(QString name, QString password, bool registering);
    // Starts a session from what the gateway answered a sign-in.
    void begin(QString name, QString token, std::optional<QDateTime> memberUntil, QSet<QString> owned,
               QSet<QString> ownedResources = {});
    void logout(bool expired = false);
    // Membership and owned packs from /account/me; joined when running.
    QCoro::Task<void> refreshAccount();
    // Membership and owned packs as the gateway reports them now.
    void updateEntitlements(std::optional<QDateTime> memberUntil, QSet<QString> owned,
                            QSet<QString> ownedResources = {});
    // A 401 to a call made with `tokenUsed` ends the session when that is
    // still its token. True when it ended it.
    bool handleAuthenticationStatus(int status, const std::optional<QString>& tokenUsed);

signals:
    void changed();
    // Another user (or nobody) from now on: whatever belonged to the
    // previous one must go before anything of the next is shown.
    void userChanged();

private:
    const Clock& m_clock;
    std::optional<QString> m_username;
    std::optional<QString> m_token;
    bool m_expired = false;
    std::optional<QDateTime> m_memberUntil;
    QSet<QString> m_owned;
    QSet<QString> m_ownedResources;
    SingleFlight* m_flights;
};

}  // namespace kestrel

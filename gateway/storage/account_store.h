#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <optional>

namespace kestrel::gw {

class Database;

struct UserRecord {
    QString id;
    QString username;
    QString passwordHash;
    std::optional<QDateTime> memberUntil; // UTC
    bool disabled = false;
};

struct AccountRecord {
    QString type = QStringLiteral("membership"); // "order" or an entitlement kind
    QString status;
    QString title;
    std::optional<qint64> amountCents;
    bool permanent = false;
    std::optional<int> months;
};

// Users, sessions and what they own. User names are unique regardless of
// letter case (username_key is the lower-cased name).
class AccountStore {
public:
    explicit AccountStore(Database &db) : db_(db) {}

    static QString nameKey(const QString &username) { return username.toLower(); }

    // Returns the new user's id, or nullopt when the name is taken.
    std::optional<QString> createUser(const QString &username, const QString &passwordHash);
    std::optional<UserRecord> userByName(const QString &username);
    std::optional<UserRecord> userById(const QString &userId);

    // Stores a session under the hash of its token. With endOthers, every
    // earlier session of the user is revoked in the same transaction.
    void startSession(const QString &userId, const QString &tokenHash, const QString &deviceId, bool endOthers);
    // The user of a live (not revoked) session.
    std::optional<QString> userIdForTokenHash(const QString &tokenHash);
    bool revokeTokenHash(const QString &tokenHash);
    int revokeSessionsOf(const QString &username);

    // Membership is the end time alone; nullopt clears it.
    bool setMemberUntil(const QString &username, const std::optional<QDateTime> &until);
    bool grantPack(const QString &username, const QString &packId);
    QStringList ownedPackIds(const QString &userId);

    QString addAccountRecord(const QString &userId, const AccountRecord &record);
    nlohmann::ordered_json accountHistory(const QString &userId); // visible records, newest first

    QString createTicket(const QString &userId, const QString &subject, const QString &detail,
                         const QString &imageData = {});
    void addTicketMessage(const QString &ticketId, const QString &authorType, const QString &body,
                          const QString &imageData = {});
    void setTicketState(const QString &ticketId, const QString &state);
    nlohmann::ordered_json ticketsOf(const QString &userId); // newest first

    // Failed sign-ins per name key, counted since `since`.
    int recentFailures(const QString &nameKey, const QDateTime &since);
    // Failures older than `since` no longer count: the streak starts anew.
    void recordFailure(const QString &nameKey, const QDateTime &since);
    void clearFailures(const QString &nameKey);

    std::optional<QString> setting(const QString &key);
    void setSetting(const QString &key, const QString &value);

private:
    Database &db_;
};

} // namespace kestrel::gw

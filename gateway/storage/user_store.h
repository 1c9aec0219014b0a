#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>

namespace kestrel::gw {

class Database;

struct UserRecord {
    QString id;
    QString username;
    QString passwordHash;
    std::optional<QDateTime> memberUntil;  // UTC
    bool disabled = false;
};

// Users and the packs they own. User names are unique regardless of letter
// case (username_key is the lower-cased name).
class UserStore {
public:
    explicit UserStore(Database& db) : db_(db) {}

    static QString nameKey(const QString& username) { return username.toLower(); }

    // Returns the new user's id, or nullopt when the name is taken.
    std::optional<QString> createUser(const QString& username, const QString& passwordHash);
    std::optional<UserRecord> userByName(const QString& username);
    std::optional<UserRecord> userById(const QString& userId);

    // Membership is the end time alone; nullopt clears it.
    bool setMemberUntil(const QString& username, const std::optional<QDateTime>& until);
    bool grantPack(const QString& username, const QString& packId);
    QStringList ownedPackIds(const QString& userId);
    // The resource of every owned pack (its resource id, else its own id),
    // archived packs included: their owners keep the resource's other entries.
    QStringList ownedResources(const QString& userId);
    // Inside a transaction: holds the user's row until it ends, so that what
    // one user buys and is granted is decided one request at a time, also
    // across gateway processes. (SQLite's write transaction already is.)
    void lockForUpdate(const QString& userId);

private:
    Database& db_;
};

}  // namespace kestrel::gw

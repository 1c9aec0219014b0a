#pragma once

#include <QString>
#include <optional>

namespace kestrel::gw {

class Database;

// Sign-in sessions, stored under the hash of their token only.
class SessionStore {
public:
    explicit SessionStore(Database& db) : db_(db) {}

    // With endOthers, every earlier session of the user is revoked in the
    // same transaction (single-device sessions).
    void startSession(const QString& userId, const QString& tokenHash, const QString& deviceId, bool endOthers);
    // The user of a live (not revoked) session of an enabled account.
    std::optional<QString> userIdForTokenHash(const QString& tokenHash);
    bool revokeTokenHash(const QString& tokenHash);
    int revokeSessionsOf(const QString& username);

private:
    Database& db_;
};

}  // namespace kestrel::gw

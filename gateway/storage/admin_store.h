#pragma once

#include <QList>
#include <QString>
#include <optional>

namespace kestrel::gw {

class Database;

struct AdminRecord {
    QString id;
    QString username;
    QString passwordHash;
};

// One line of the audit log. Never a secret, never picture bytes.
struct AuditEntry {
    QString adminId;    // empty when nobody was signed in (refused sign-ins)
    QString adminName;  // the name as it was then, or the name tried
    QString action;     // e.g. "admin.login", "update.publish"
    QString target;
    QString summary;
    QString address;  // the caller's address
    QString at;       // ISO 8601 UTC; filled on reads, or from atMs on writes
    qint64 atMs = 0;
};

// Administrators, their tokens and the audit log. Administrators are
// apart from users: own table, own tokens (stored hashed), own life time.
class AdminStore {
public:
    explicit AdminStore(Database& db) : db_(db) {}

    static QString nameKey(const QString& username) { return username.toLower(); }

    bool anyAdmin();
    std::optional<AdminRecord> adminByName(const QString& username);

    // Seeds an administrator (demo, tests). nullopt when the name is taken.
    std::optional<QString> createAdmin(const QString& username, const QString& passwordHash);

    // The first administrator: in one transaction it claims the single
    // set-up slot (so one set-up wins, also across processes), creates the
    // account, forgets the set-up credential, opens a token and writes the
    // audit row. nullopt when an administrator exists or existed.
    std::optional<QString> bootstrapFirst(const QString& username, const QString& passwordHash,
                                          const QString& tokenHash, qint64 expiresMs, AuditEntry audit);

    // A sign-in: a new token and its audit row, together.
    void startToken(const QString& adminId, const QString& tokenHash, qint64 nowMs, qint64 expiresMs,
                    AuditEntry audit);
    // The administrator of a live token: known, not revoked, not expired at nowMs.
    std::optional<AdminRecord> adminForToken(const QString& tokenHash, qint64 nowMs);
    bool revokeToken(const QString& tokenHash);
    int revokeTokensOf(const QString& username);

    // Runs in the caller's transaction when there is one.
    void writeAudit(const AuditEntry& entry);
    // The newest `limit` rows, oldest first.
    QList<AuditEntry> auditLog(int limit);
    int auditCount();

private:
    Database& db_;
};

}  // namespace kestrel::gw

#pragma once

#include <QString>

namespace kestrel::gw {

class Database;

struct AttemptVerdict {
    bool allowed = true;
    qint64 retryAfterMs = 0;  // when refused: how long the back-off still runs
};

// Failed sign-ins per lower-cased name, whether the name exists or not.
// Shared by every gateway process on the database.
class LoginFailureStore {
public:
    explicit LoginFailureStore(Database& db) : db_(db) {}

    // Claims one sign-in attempt for the name at nowMs (ms since the epoch).
    // Refused while the back-off of its recent failures runs; otherwise the
    // attempt counts as a failure until clear() records its success, so
    // parallel guesses cannot slip past the count.
    AttemptVerdict claimAttempt(const QString& nameKey, qint64 nowMs);
    // Takes back a claimed attempt that was never checked (the server was busy).
    void unclaimAttempt(const QString& nameKey);
    void clear(const QString& nameKey);
    // Failures that still count at nowMs.
    int recentFailures(const QString& nameKey, qint64 nowMs);
    // Forgets streaks that ended before the window; returns the rows removed.
    int prune(qint64 nowMs);

private:
    Database& db_;
};

}  // namespace kestrel::gw

#pragma once

#include <QString>

namespace kestrel::gw {

class Database;

// Download tasks as clients announce them: which user started which pack
// under which request id, and when (read by user administration and the
// dashboard). A retry keeps its request id and counts as another start.
class DownloadStore {
public:
    explicit DownloadStore(Database& db) : db_(db) {}

    // Returns how many times this request id has been started.
    int recordStart(const QString& userId, const QString& requestId, const QString& packId, const QString& fingerprint);
    int startsOf(const QString& userId, const QString& requestId);
    // The pack a request id was started for, or empty.
    QString packOf(const QString& userId, const QString& requestId);

private:
    Database& db_;
};

}  // namespace kestrel::gw

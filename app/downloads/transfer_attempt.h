#pragma once
// One attempt of a resumable file transfer: a GET (with a range when a
// partial file exists) streamed into the partial file.
#include <QByteArray>
#include <QCryptographicHash>
#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <memory>
#include <optional>

namespace kestrel {

class GatewayClient;
class DownloadQueue;
struct Job;

struct ContentRange {
    qint64 first = 0;
    qint64 last = 0;
    qint64 total = 0;
};
// "bytes {first}-{last}/{total}" exactly, or nothing.
std::optional<ContentRange> parseContentRange(const QByteArray& value);

// An address the file host gave: absolute http(s) with a host, or a failure.
QUrl checkedFileAddress(const QString& address);

// SHA-256 of the partial file's bytes, carried from one attempt to the next
// so the file is hashed once while it streams.
struct StreamHash {
    QCryptographicHash hash{QCryptographicHash::Sha256};
    qint64 bytes = 0;
};

struct TransferFile {
    QString target;
    QString partial;
    std::optional<qint64> expected;
    std::optional<QByteArray> sha256;  // lower-case hex
    QString name() const;              // the target's last path component
};

// Runs one attempt from `offset` (the partial file's length); returns when the
// target is complete, fails otherwise. The partial file survives every failure
// except a body that cannot be trusted as a prefix of the file.
QCoro::Task<void> runTransferAttempt(QPointer<DownloadQueue> queue, GatewayClient& client, std::shared_ptr<Job> job,
                                     const TransferFile& file, QUrl address, qint64 offset, StreamHash& streamHash);

// Throws DownloadCancelled when the job was deleted or the queue has gone.
void ensureRunning(const QPointer<DownloadQueue>& queue, const Job& job);

}  // namespace kestrel

#pragma once
// The road of one download job: manifest, disk space, each file copied from
// the volume cache or fetched, then (for an archive) 7-Zip and the history
// record. It holds the job's one gateway client: deleting the job aborts
// every request it has open, control calls and transfers alike.
#include "core/gateway_client.h"
#include "model/json.h"

#include <QCoro/QCoroTask>
#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kestrel {

class DownloadQueue;
struct Job;
struct Pack;

class DownloadRun {
public:
    // run() reads the configuration and makes the client.
    DownloadRun(DownloadQueue& queue, std::shared_ptr<Job> job);
    // With a client for `base` at once (the steps below run without run()).
    DownloadRun(DownloadQueue& queue, std::shared_ptr<Job> job, QUrl base);
    ~DownloadRun();
    DownloadRun(const DownloadRun&) = delete;
    DownloadRun& operator=(const DownloadRun&) = delete;

    // Downloads the job's pack into `target`; gives the message to show.
    QCoro::Task<QString> run(QString target);

    // One file into `target`, resumable, up to three attempts; the provider
    // gives a fresh address per attempt.
    using AddressProvider = std::function<QCoro::Task<QString>()>;
    QCoro::Task<QString> downloadResourceFile(std::optional<qint64> expected, QString target, AddressProvider provider,
                                              std::optional<QByteArray> sha256 = std::nullopt);
    // A volume another variant of the resource downloaded, copied into `target`.
    QCoro::Task<QString> copyLocalVolume(std::optional<qint64> expected, QString source, QString target);

    GatewayClient& client() { return *m_client; }

private:
    void useClient(std::unique_ptr<GatewayClient> client);

    // A control request of the download (manifest, start): its answer on 200.
    QCoro::Task<Json> downloadControl(QString path, Json body);
    // The short-lived address of file `fileIndex`.
    QCoro::Task<Json> resourceDownloadInfo(int fileIndex, std::optional<Json> config);
    // The address of entry `index`; the first call of a run announces the start.
    QCoro::Task<QString> cloudUrl(std::optional<Json> config, Json fingerprint, int index);
    std::optional<QStringList> matchingCachedVolumes(const Pack& pack, const std::vector<Json>& entries) const;
    [[noreturn]] void throwUnauthorised(const std::optional<QString>& tokenUsed) const;

    QPointer<DownloadQueue> m_queue;
    std::shared_ptr<Job> m_job;
    std::optional<Json> m_config;
    std::unique_ptr<GatewayClient> m_client;
    QMetaObject::Connection m_cancel;
    bool m_announced = false;
};

}  // namespace kestrel

// One large file from the local file host through the transfer the app uses,
// against curl on the same address; then the same with forced drops.
#include "../download/bench_support.h"
#include "context/app_context.h"
#include "downloads/download_hooks.h"
#include "downloads/download_queue.h"
#include "downloads/download_run.h"
#include "downloads/job.h"
#include "support/fault_file_server.h"
#include "support/test_env.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

using namespace kestrel;
using namespace kestrel::bench;

namespace {
struct Run {
    double seconds = 0;
    double stallMs = 0;
    bool ok = false;
    QString error;
};

Run transfer(DownloadQueue& queue, const QString& url, const QString& target, qint64 size, int rounds)
{
    Pack pack;
    pack.id = QStringLiteral("bench");
    auto job = std::make_shared<Job>(pack, QStringLiteral("DL-bench"), std::nullopt);
    job->totalBytes = size;
    // The file host's address comes from the provider; the run's own client points nowhere.
    DownloadRun road(queue, job, QUrl(QStringLiteral("http://127.0.0.1:9")));
    auto provider = [url]() -> QCoro::Task<QString> { co_return url; };
    StallMeter meter;
    QElapsedTimer clock;
    Run result;
    meter.start();
    clock.start();
    // A failure after three attempts is resumed by the next round from the partial file.
    for (int round = 0; round < rounds && !result.ok; ++round) {
        try {
            test::run(road.downloadResourceFile(size, target, provider));
            result.ok = true;
        } catch (const std::exception& e) {
            result.error = QString::fromUtf8(e.what());
        }
    }
    result.seconds = double(clock.nsecsElapsed()) / 1e9;
    result.stallMs = meter.stop();
    return result;
}
}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const qint64 mib = sizeMibArgument(argc, argv, 1024);
    const qint64 size = mib << 20;
    test::TestEnv env;
    const QString source = env.root() + QStringLiteral("/source.bin");
    writeNoise(source, mib);

    test::FaultFileServer host;
    host.serveFile("/file", source);
    const QString url = host.url("/file");

    QElapsedTimer clock;
    clock.start();
    const int curlExit = QProcess::execute(QStringLiteral("curl"),
                                           {QStringLiteral("-s"), QStringLiteral("-o"), env.root() + "/curl.bin", url});
    const double curlSeconds = double(clock.nsecsElapsed()) / 1e9;
    QFile::remove(env.root() + "/curl.bin");

    AppContext context;
    DownloadQueue& queue = context.services().downloads;
    queue.downloadHooks().sleep = [](std::shared_ptr<Job>, int) -> QCoro::Task<void> { co_return; };
    // For trying other sizes of the response buffer and of the pieces taken from it.
    queue.downloadHooks().readBufferBytes =
        numberArgument(argc, argv, "--read-buffer-kib", queue.downloadHooks().readBufferBytes >> 10) << 10;
    queue.downloadHooks().chunkBytes = numberArgument(argc, argv, "--chunk-kib", queue.downloadHooks().chunkBytes >> 10)
                                       << 10;
    const qint64 rssBefore = procStatusKib("VmRSS:");
    resetPeakRss();
    const Run plain = transfer(queue, url, env.root() + "/ours.bin", size, 1);
    const qint64 peak = procStatusKib("VmHWM:");
    const bool identical = plain.ok && QFileInfo(env.root() + "/ours.bin").size() == size;
    QFile::remove(env.root() + "/ours.bin");

    // Three drops at a quarter, a half and three quarters of the file.
    for (int i = 1; i <= 3; ++i) {
        test::FileFault drop;
        drop.kind = test::FileFault::DropAfter;
        drop.bytes = size / 4;
        host.pushFault("/file", drop);
    }
    const qint64 sentBefore = host.bodyBytesSent();
    const Run dropped = transfer(queue, url, env.root() + "/dropped.bin", size, 2);
    const qint64 sentAfterDrops = host.bodyBytesSent() - sentBefore;

    figure("size_mib", double(mib));
    figure("curl_exit", curlExit);
    figure("curl_mib_per_s", double(mib) / curlSeconds);
    figure("ours_mib_per_s", double(mib) / plain.seconds);
    figure("throughput_ratio_vs_curl", curlSeconds / plain.seconds);
    figure("rss_growth_mib", double(peak - rssBefore) / 1024.0);
    figure("max_stall_ms", plain.stallMs);
    figure("transfer_ok", identical && dropped.ok ? 1 : 0);
    figure("bytes_ratio_after_drops", double(sentAfterDrops) / double(size));
    figure("max_stall_ms_with_drops", dropped.stallMs);
    if (!plain.ok || !dropped.ok)
        std::fprintf(stderr, "%s\n", qPrintable(plain.ok ? dropped.error : plain.error));
    return plain.ok && dropped.ok ? 0 : 1;
}

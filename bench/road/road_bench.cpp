// The cache copy against cp and the extraction against bare 7-Zip, with the
// event loop's longest stall while each runs.
#include "../download/bench_support.h"
#include "context/app_context.h"
#include "downloads/archive_extractor.h"
#include "downloads/download_queue.h"
#include "downloads/download_run.h"
#include "downloads/job.h"
#include "support/test_env.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

using namespace kestrel;
using namespace kestrel::bench;

namespace {
// Runs the work on this thread and returns the wall time in seconds: 1,500,000,000 ns gives 1.5.
// It returns only when the work does, so asynchronous work has to be driven to its end inside the
// function passed in.
double timed(const std::function<void()>& work)
{
    QElapsedTimer clock;
    clock.start();
    work();
    return double(clock.nsecsElapsed()) / 1e9;
}

// Reads the whole file in 1 MiB pieces and discards them, which leaves its pages in the system's
// cache; despite the name, nothing is evicted. A file that cannot be opened is skipped without a
// word.
void dropCaches(const QString& path)
{
    // Keep both sides on equal footing: the source is read warm by each.
    QFile file(path);
    if (file.open(QIODevice::ReadOnly))
        while (!file.read(1 << 20).isEmpty()) {
        }
}
}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const qint64 mib = sizeMibArgument(argc, argv, 1024);
    test::TestEnv env;
    AppContext context;
    const Services s = context.services();
    const QString root = env.root();
    const QString source = root + "/volume.bin";
    writeNoise(source, mib);

    dropCaches(source);
    const double cpSeconds = timed([&] { QProcess::execute("cp", {source, root + "/cp.bin"}); });
    QFile::remove(root + "/cp.bin");

    Pack pack;
    pack.id = QStringLiteral("bench");
    auto job = std::make_shared<Job>(pack, QStringLiteral("DL-bench"), std::nullopt);
    job->totalBytes = mib << 20;
    // The copy makes no request: the run's client points nowhere.
    DownloadRun road(s.downloads, job, QUrl(QStringLiteral("http://127.0.0.1:9")));
    StallMeter meter;
    // Warmed before the meter starts, because this read blocks the event loop and would count as a
    // stall.
    dropCaches(source);
    meter.start();
    const double copySeconds = timed([&] { test::run(road.copyLocalVolume(mib << 20, source, root + "/copy.bin")); });
    const double copyStall = meter.stop();
    QFile::remove(root + "/copy.bin");

    // A stored, password-protected archive of the same data.
    const QString archive = root + "/pack.7z";
    // Level 0 stores the data without compressing it, so the extraction is mostly decryption and
    // writing. With the headers encrypted too, the password is needed even to list the names.
    QProcess::execute("7zz", {"a", archive, "-pqtrsk", "-mhe=on", "-mx=0", "-bso0", "-bsp0", source});
    QFile::remove(source);
    const QString sevenZip = findSevenZip();
    dropCaches(archive);
    const double bareSeconds = timed([&] {
        QProcess::execute(sevenZip, {"x", archive, "-pqtrsk", "-o" + root + "/bare", "-y", "-bso0", "-bsp0"});
    });
    QDir(root + "/bare").removeRecursively();
    dropCaches(archive);
    meter.start();
    const double extractSeconds = timed(
        [&] { test::run(extractArchive(archive, root + "/ours", "qtrsk", s.downloads.downloadHooks().freeBytes)); });
    const double extractStall = meter.stop();
    // A missing file has size 0, so a failed extraction fails here as well; the contents are not
    // compared.
    const bool extracted = QFileInfo(root + "/ours/volume.bin").size() == (mib << 20);

    figure("size_mib", double(mib));
    figure("cp_mib_per_s", double(mib) / cpSeconds);
    figure("copy_mib_per_s", double(mib) / copySeconds);
    // The two ratios run opposite ways. With cp at 2 s and the copy at 2.5 s this gives 0.8, and
    // higher is better; 12 s of extraction against 10 s of bare 7-Zip gives 1.2, and lower is
    // better.
    figure("copy_ratio_vs_cp", cpSeconds / copySeconds);
    figure("extract_ratio_vs_7z", extractSeconds / bareSeconds);
    figure("max_stall_ms_copy", copyStall);
    figure("max_stall_ms_extract", extractStall);
    figure("max_stall_ms", std::max(copyStall, extractStall));
    figure("extracted_ok", extracted ? 1 : 0);
    return extracted ? 0 : 1;
}

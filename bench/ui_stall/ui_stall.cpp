// How long the event loop is kept from running while two downloads go at
// full speed: first with a 10,000-pack catalogue on the explore page, then
// with the queue page (its cards ticking) on screen. A 1 ms timer measures
// how late each of its ticks fires.
//
//   ui_stall [--size-mib N]    (each download is N MiB; default 512)
#include "account/session.h"
#include "catalog/catalog.h"
#include "common/stall_probe.h"
#include "context/app_context.h"
#include "downloads/download_queue.h"
#include "downloads/job.h"
#include "model/json.h"
#include "shell/app_controller.h"
#include "shell/vault_app.h"
#include "support/fake_http_server.h"
#include "support/fault_file_server.h"
#include "support/test_env.h"
#include "widgets/theme.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QTimer>
#include <QtTest>
#include <algorithm>
#include <cstdio>
#include <vector>

using namespace kestrel;
using namespace kestrel::test;
using kestrel::bench::StallProbe;

namespace {

// With UI_STALL_TRACE set: which widgets paint, and how often.
class PaintCounter : public QObject {
public:
    // Keyed by class name, '#', object name and the kind of event, so unnamed widgets of one class
    // share an entry.
    QMap<QString, int> counts;

protected:
    // Installed on the application, so it sees the events of the widgets without being attached to
    // each. Returning false lets every event go on to its receiver.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint || event->type() == QEvent::LayoutRequest)
            ++counts[QString::fromLatin1(watched->metaObject()->className()) + u'#' + watched->objectName() +
                     (event->type() == QEvent::Paint ? QStringLiteral(" paint") : QStringLiteral(" layout"))];
        return false;
    }
};

// The loop stops one short of the end so that a value always follows the name: "--size-mib 64"
// gives 64, while a trailing "--size-mib" falls back to 512. Text that is no number makes
// std::stoll throw.
qint64 sizeArgument(int argc, char** argv)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--size-mib")
            return std::stoll(argv[i + 1]);
    return 512;
}

// Only the number in the id and the texts differs from pack to pack, which makes 10,000 distinct
// entries of one source.
std::shared_ptr<Pack> makePack(int i)
{
    auto p = std::make_shared<Pack>();
    p->id = QStringLiteral("p%1").arg(i);
    p->source = QStringLiteral("nova");
    p->game = QStringLiteral("游戏 %1").arg(i);
    p->title = QStringLiteral("资源包 %1").arg(i);
    p->size = QStringLiteral("1 GB");
    p->price = 10;
    return p;
}

// The outcome of one measured run: how late the ticks came, in milliseconds, and the wall time
// until both downloads had ended.
struct Phase {
    double p99 = 0;
    double max = 0;
    double seconds = 0;
    size_t ticks = 0;
};

}  // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    theme::applyApplicationTheme();
    const qint64 mib = sizeArgument(argc, argv);
    TestEnv env;
    FakeHttpServer gateway;
    FaultFileServer files;
    env.writeCloudConfig(gateway.baseUrl(), {{"enabled", true}});
    // Sparse sources: the host reads them at memory speed.
    for (int i = 0; i < 2; ++i) {
        QFile source(env.root() + QStringLiteral("/source%1.bin").arg(i));
        source.open(QIODevice::WriteOnly);
        source.resize(mib << 20);
        source.close();
        // The address carries the pack id that measure() gives its downloads, "dl0" or "dl1". The
        // /download-url answer below builds the same path from the request, so the three must stay
        // in step.
        files.serveFile("/files/dl" + std::to_string(i) + "/0", source.fileName());
    }
    const Json manifest = {
        {"files", Json::array({{{"file_name", "big.bin"}, {"bytes", mib << 20}, {"object_key", "feijipan:bench"}}})},
        {"archive_password", nullptr}};
    gateway.json("POST", "/download/manifest", 200, manifest.dump());
    gateway.json("POST", "/download/start", 200, "{}");
    // Picks the file by the pack id in the request: "dl1" is sent to /files/dl1/0. The file server
    // is captured by reference and so has to outlive the handler.
    gateway.on("POST", "/download-url", [&](const RecordedRequest& r) {
        const std::string id = Json::parse(r.body).value("pack_id", "");
        return FakeReply(200, Json({{"url", files.url("/files/" + id + "/0").toStdString()}}).dump());
    });

    AppContext context;
    const Services s = context.services();
    s.session.begin(QStringLiteral("bench"), QStringLiteral("tok"), std::nullopt, {});
    std::vector<std::shared_ptr<Pack>> packs;
    for (int i = 0; i < 10000; ++i)
        packs.push_back(makePack(i));
    // Passes the present sources back in, so only the packs change.
    s.catalog.replace(s.catalog.sources(), std::move(packs));
    VaultApp app(s);
    app.resize(1280, 800);
    app.show();
    if (!QTest::qWaitForWindowExposed(&app))
        return 1;
    app.state().pageIndex = PageId::Explore;
    app.redrawNow();
    QTest::qWait(1500);  // first frame, start-up loads

    StallProbe probe;
    // Starts two downloads at once, waits for both and returns the figures. The tag sets the
    // target folders and titles apart, while the pack ids are the same in every run.
    const auto measure = [&](const QString& tag) {
        std::vector<QCoro::Task<QString>> running;
        const QString target = env.root() + QStringLiteral("/target-") + tag;
        QElapsedTimer clock;
        probe.start();
        clock.start();
        for (int i = 0; i < 2; ++i) {
            Pack pack;
            pack.id = QStringLiteral("dl%1").arg(i);
            pack.game = QStringLiteral("基准");
            pack.title = tag + QString::number(i);
            pack.free = true;
            // A QCoro task starts running when it is created, so both downloads are under way
            // before the loop below waits for the first. Keeping the tasks in the vector lets the
            // second go on meanwhile.
            running.push_back(s.downloads.download(pack, target + QString::number(i)));
        }
        for (auto& task : running) {
            const QString message = run(std::move(task));
            std::fprintf(stderr, "%s: %s\n", qPrintable(tag), qPrintable(message));
        }
        Phase phase;
        phase.seconds = double(clock.elapsed()) / 1000.0;
        probe.stop();
        // All phases share one probe, so its figures are copied out before anything starts it
        // again.
        phase.p99 = probe.percentile(0.99);
        phase.max = probe.max();
        phase.ticks = probe.ticks();
        // Done after the clock and the probe have stopped, so the deletion is not measured.
        // Without it each run would leave up to twice the download size on disk.
        for (int i = 0; i < 2; ++i)
            QDir(target + QString::number(i)).removeRecursively();
        return phase;
    };

    // The page alone, as a reference.
    PaintCounter painted;
    const bool trace = qEnvironmentVariableIsSet("UI_STALL_TRACE");
    if (trace)
        application.installEventFilter(&painted);
    // Two seconds with no download running show what the page costs by itself, to set against the
    // figures taken under load.
    probe.start();
    QTest::qWait(2000);
    probe.stop();
    if (trace) {
        // The filter goes before the downloads start, so that its counting adds nothing to their
        // stalls.
        application.removeEventFilter(&painted);
        for (auto it = painted.counts.begin(); it != painted.counts.end(); ++it)
            if (it.value() > 5)
                std::fprintf(stderr, "idle: %s × %d\n", qPrintable(it.key()), it.value());
    }
    const double idleP99 = probe.percentile(0.99);
    const double idleMax = probe.max();
    // One run first, not counted: the host's and the disk's first-time costs
    // would otherwise land on whichever page comes first.
    measure(QStringLiteral("warm"));
    const Phase explore = measure(QStringLiteral("explore"));
    // The queue page, reached as the user does, with its cards on screen.
    app.controller().navigateTo(PageId::Downloads);
    QTest::qWait(500);
    const Phase queue = measure(QStringLiteral("queue"));
    // Counts over the whole job list, so finished jobs of the uncounted first run are not filtered
    // out.
    const auto done =
        std::count_if(s.downloads.jobs().begin(), s.downloads.jobs().end(), [](const auto& job) { return job->done; });

    const auto line = [](const char* name, double value) { std::printf("%s %.2f\n", name, value); };
    line("size_mib", double(mib));
    line("idle_explore_stall_p99_ms", idleP99);
    line("idle_explore_stall_max_ms", idleMax);
    line("explore_stall_p99_ms", explore.p99);
    line("explore_stall_max_ms", explore.max);
    // Both downloads count towards the rate: twice 512 MiB in 4 s gives 256 MiB/s.
    line("explore_mib_per_s", 2.0 * double(mib) / explore.seconds);
    line("queue_stall_p99_ms", queue.p99);
    line("queue_stall_max_ms", queue.max);
    line("queue_mib_per_s", 2.0 * double(mib) / queue.seconds);
    // The worse of the two loaded pages; the idle figures stay out of it.
    line("stall_p99_ms", std::max(explore.p99, queue.p99));
    line("stall_max_ms", std::max(explore.max, queue.max));
    line("jobs_done", double(done));
    std::fflush(stdout);
    return 0;
}

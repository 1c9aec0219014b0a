// editor_bench: the resource editor in the client against a real demo
// gateway, on a resource of 10 entries, 100 netdisk files and 20 pictures:
// the dialog from the read's answer to its painted window (editor_open_ms),
// the UI thread's worst stall while a 5 MB picture is previewed
// (preview_stall_max_ms), and a new resource saved with 20 pictures of 1 MB
// uploaded one after another (save_with_uploads_ms) with the client's memory
// growth over it. Prints `name value` lines.
#include "bench_gateway.h"
#include "common/timing.h"
#include "editor_bench_resource.h"
#include "common/stall_probe.h"

#include "admin/admin_session.h"
#include "admin/console/console_desk.h"
#include "admin/editor/image_preview.h"
#include "admin/editor/resource_editor_dialog.h"
#include "admin/resource_admin.h"
#include "admin/resource_editor_state.h"
#include "catalog/catalog.h"
#include "context/app_context.h"
#include "support/frame_harness.h"
#include "support/test_env.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

using namespace kestrel;
using namespace kestrel::test;
using kestrel::bench::msSince;
using kestrel::bench::p99;
using kestrel::bench::waitUntil;

namespace {

// A PNG of noise, which barely compresses: about `bytes` on disk.
QString noisePng(const QString& path, qint64 bytes)
{
    // An RGB888 pixel takes three bytes and noise keeps nearly all of them, so the square's side
    // is the root of a third of the size. For 5,000,000 bytes that is 1290, and 1290 * 1290 * 3
    // gives 4,992,300; for 1,000,000 it is 577 and 998,787.
    const int side = int(std::sqrt(double(bytes) / 3.0));
    QImage image(side, side, QImage::Format_RGB888);
    auto* rng = QRandomGenerator::global();
    for (int y = 0; y < side; ++y) {
        // Each row is fetched on its own because QImage pads rows to four bytes: 1290 pixels fill
        // 3870 bytes of a 3872-byte row. Running one pointer over the whole picture would drift.
        uchar* line = image.scanLine(y);
        for (int x = 0; x < side * 3; ++x)
            line[x] = uchar(rng->bounded(256));
    }
    image.save(path, "PNG", 0);
    return path;
}

// The process's resident memory now and at its peak, in MiB.
std::pair<double, double> memoryMib()
{
    // The kernel writes these lines as a label, padding, a number and "kB", so the code cuts the
    // six-character label, trims, takes the first word and divides by 1024: 204800 kB becomes
    // 200.0. Where this file can't be opened, both values stay 0.
    QFile status(QStringLiteral("/proc/self/status"));
    double rss = 0, hwm = 0;
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:"))
                rss = line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
            if (line.startsWith("VmHWM:"))
                hwm = line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
        }
    }
    return {rss, hwm};
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // Declared before the process object, so it is destroyed after it. On an early return
    // QProcess's destructor kills the running gateway first, and only then is its data directory
    // removed.
    QTemporaryDir dir;
    QProcess gateway;
    const int port = kestrel::bench::startDemoGateway(gateway, dir.path());
    if (port == 0) {
        std::fprintf(stderr, "gateway did not start\n");
        return 1;
    }

    // 100 files on the netdisk stand-in, shared, beside the running gateway.
    const std::optional<kestrel::bench::BenchFiles> shared = kestrel::bench::shareBenchFiles(dir.path(), 100);
    if (!shared)
        return 1;
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(60, 0);
    const std::optional<std::string> token = kestrel::bench::signInDemoAdmin(client);
    if (!token) {
        std::fprintf(stderr, "sign-in failed\n");
        return 1;
    }
    const httplib::Headers auth = {{"Authorization", "Bearer " + *token}};
    const Json body = kestrel::bench::benchResourceBody(shared->entries);
    const auto created = client.Post("/admin/resource/save", auth, body.dump(), "application/json");
    // The result is empty when no answer came at all, so it has to be tested before its status or
    // body is read; the message keeps the two cases apart.
    if (!created || created->status != 200) {
        std::fprintf(stderr, "create failed: %s\n", created ? created->body.c_str() : "no answer");
        return 1;
    }

    // The client, signed in as the demo administrator.
    TestEnv env;
    // The port is known only once the gateway runs, so the client's configuration is written here,
    // ahead of the context.
    env.writeCloudConfig(QStringLiteral("http://127.0.0.1:%1").arg(port), {{"admin_enabled", true}});
    auto context = std::make_unique<AppContext>();
    const Services s = context->services();
    // The token from the plain HTTP sign-in is handed over, so the client's calls below need no
    // sign-in of their own.
    s.admin.setToken(QString::fromStdString(*token));
    // Loaded after the resource was posted, because the lookup below needs pbench among the packs.
    run(s.catalog.loadCloudCatalog());
    FrameHarness frame;
    frame.openFrame(*context);
    frame.app->resize(1280, 760);
    frame.app->show();
    if (!QTest::qWaitForWindowExposed(frame.app.get())) {
        std::fprintf(stderr, "window not exposed\n");
        return 1;
    }
    // Lets work queued by the first showing run now instead of inside the first timed opening.
    QTest::qWait(300);
    ResourceAdmin& admin = resourceAdmin(s);
    std::shared_ptr<Pack> base;
    for (const auto& p : s.catalog.packs())
        if (p->id == QLatin1String("pbench"))
            base = p;
    if (!base) {
        std::fprintf(stderr, "the resource is not in the catalogue\n");
        return 1;
    }

    // From the read's answer to the painted editor, ten times.
    std::vector<double> openMs;
    for (int i = 0; i < 10; ++i) {
        // The answer is fetched before the timer starts, so gateway time stays out of the figure
        // while building the editor's state from the answer is part of it.
        const Json answer = run(admin.readResource(QStringLiteral("pbench")));
        QElapsedTimer t;
        t.start();
        auto editor = std::make_shared<ResourceEditorState>(
            initialEditorState(base.get(), nullptr, answer, s.catalog.sources().front()->id));
        auto* dialog = new ResourceEditorDialog(frame.state(), admin, editor, frame.app.get());
        dialog->show();
        // repaint() paints at once, where update() would only queue the work for the event loop
        // and the timer would stop before any painting.
        dialog->repaint();
        openMs.push_back(msSince(t));
        // Each round builds its own dialog. This one goes after its time is taken, and the wait
        // lets leftover events run before the next round.
        delete dialog;
        QTest::qWait(50);
    }

    // A 5 MB picture dropped on "both": its copy and two previews.
    const QString big = noisePng(dir.filePath(QStringLiteral("big.png")), 5000000);
    const qint64 bigBytes = QFileInfo(big).size();
    auto editor = std::make_shared<ResourceEditorState>(
        initialEditorState(nullptr, nullptr, std::nullopt, s.catalog.sources().front()->id));
    auto* dialog = new ResourceEditorDialog(frame.state(), admin, editor, frame.app.get());
    dialog->show();
    // The dialog's own opening must be over before the probe starts, or its stalls would be
    // counted as the preview's. The picture was also written earlier for that reason.
    QTest::qWait(500);
    kestrel::bench::StallProbe probe;
    probe.start();
    QElapsedTimer previewTimer;
    previewTimer.start();
    dialog->chooseImage(QStringLiteral("both"), QStringList{big});
    // One picture feeds both previews, so the wait ends well only when cover and icon are both
    // decoded. If they are not, the run goes on and the preview_ms line is marked "(not decoded)".
    const bool previewed =
        waitUntil([&] { return dialog->coverPreview()->decoded() && dialog->iconPreview()->decoded(); });
    const double previewMs = msSince(previewTimer);
    // The probe runs a little longer than the timer, so a stall just after decoding still counts
    // in the maximum without lengthening preview_ms.
    QTest::qWait(50);
    probe.stop();
    delete dialog;

    // A new resource with 20 pictures of 1 MB.
    auto fresh = std::make_shared<ResourceEditorState>(
        initialEditorState(nullptr, nullptr, std::nullopt, s.catalog.sources().front()->id));
    fresh->newId = QStringLiteral("pupload");
    fresh->name = QStringLiteral("上传基准");
    fresh->title = QStringLiteral("上传基准 完整版");
    fresh->platforms.front().game = QStringLiteral("上传基准");
    for (int i = 0; i < 20; ++i)
        fresh->gallery.push_back({noisePng(dir.filePath(QStringLiteral("g%1.png").arg(i)), 1000000), true});
    // All 20 pictures are on disk by now, so making the noise is in neither the save time nor the
    // growth measured from the reading below.
    QTest::qWait(200);
    const auto [rssBefore, hwmBefore] = memoryMib();
    QElapsedTimer saveTimer;
    saveTimer.start();
    QString saveFailure;
    // A failed save arrives as an exception. It is kept as text and printed beside the time, so
    // the figures measured earlier are not lost.
    try {
        run(saveResource(admin, fresh, 999));
    } catch (const std::exception& error) {
        saveFailure = errorText(error);
    }
    const double saveMs = msSince(saveTimer);
    const auto [rssAfter, hwmAfter] = memoryMib();

    std::printf("editor_open_ms %.1f (p99 of 10; 10 entries, 100 files, 20 pictures)\n", p99(openMs));
    std::printf("preview_picture_bytes %lld\n", static_cast<long long>(bigBytes));
    std::printf("preview_ms %.1f%s\n", previewMs, previewed ? "" : " (not decoded)");
    std::printf("preview_stall_max_ms %.1f\n", probe.max());
    std::printf("save_with_uploads_ms %.1f%s\n", saveMs,
                saveFailure.isEmpty() ? "" : qPrintable(QStringLiteral(" (failed: ") + saveFailure + ")"));
    std::printf("client_memory_growth_mib %.1f (peak during the save over resident before; %.1f before)\n",
                std::max(hwmAfter, rssAfter) - rssBefore, rssBefore);
    (void)hwmBefore;
    std::fflush(stdout);
    // The window goes before the gateway is stopped, so the client isn't left on screen without
    // its server.
    frame.app.reset();
    // terminate() only asks the process to stop; the wait of up to ten seconds lets it finish
    // before the temporary directory is removed.
    gateway.terminate();
    gateway.waitForFinished(10000);
    return 0;
}

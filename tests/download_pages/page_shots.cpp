// Screenshots of the queue page mid-download and of the downloaded page,
// taken from the real frame against the fake station (not a test; run by
// hand, for instance under Xvfb):  download_pages_shots <folder> [hold-ms]
// While it holds, the screen can be captured from outside as well.
#include "pages_fixture.h"
#include "widgets/theme.h"

#include <QApplication>

using namespace kestrel;
using namespace kestrel::test;

namespace {
// Runs the event loop while it polls. The calls below drop the result, so a wait that runs out
// does not stop the program: the next step or shot goes ahead with whatever state the frame has
// reached.
bool waitFor(const std::function<bool()>& condition, int ms = 20000)
{
    return QTest::qWaitFor(condition, ms);
}

// grab() renders the widget itself, so nothing lying over the window gets into the picture. The
// path is flushed at once because stdout is buffered when piped, and a script may be waiting for
// the line.
void save(QWidget* widget, const QString& path)
{
    widget->grab().save(path);
    std::printf("%s\n", qPrintable(path));
    std::fflush(stdout);
}
}  // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    theme::applyApplicationTheme();
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    const int holdMs = argc > 2 ? std::atoi(argv[2]) : 0;
    QDir().mkpath(out);

    PagesFixture f;
    // The pack is changed after catalogPack has put the same shared object into the list given to
    // the catalog, so the game and title need no second replace.
    const auto named = [&](const QString& id, const QString& game, const QString& title) {
        auto pack = f.catalogPack(id);
        pack->game = game;
        pack->title = title;
        return pack;
    };
    f.publish("done", {{"星海余烬_原画集.bin", patternBytes(3 << 20, 1)}});
    f.publish("failed", {{"雾港谜案.bin", patternBytes(1 << 20, 2)}});
    f.publish("running", {{"零点回声_完整资源.bin", patternBytes(24 << 20, 3)}});
    f.publish("paused", {{"北境之歌.bin", patternBytes(12 << 20, 4)}});
    FileFault refused;
    refused.kind = FileFault::Status;
    refused.status = 403;
    // One fault is used up per request. Three refusals in a row are what it takes to fail the job.
    for (int i = 0; i < 3; ++i)
        f.files.pushFault("/files/failed/0", refused);
    FileFault slow;
    slow.kind = FileFault::Dribble;
    // 64 KiB every 25 ms is about 2.5 MiB/s: the 24 MiB file takes some 10 seconds and the 12 MiB
    // one some 5, long enough to catch both part-way.
    slow.bytes = 64 * 1024;
    slow.delayMs = 25;
    f.files.pushFault("/files/running/0", slow);
    f.files.pushFault("/files/paused/0", slow);

    auto done = named("done", QStringLiteral("星海余烬"), QStringLiteral("原画设定集 · PC"));
    auto failed = named("failed", QStringLiteral("雾港谜案"), QStringLiteral("全CG存档 · Android"));
    auto running = named("running", QStringLiteral("零点回声"), QStringLiteral("完整资源档案 · PC"));
    auto paused = named("paused", QStringLiteral("北境之歌"), QStringLiteral("解包资源 · Switch"));

    auto* page = f.show<DownloadsPage>(PageId::Downloads);
    if (!page)
        return 1;
    const auto start = [&](const std::shared_ptr<Pack>& pack) {
        // The answer for the folder picker has to be queued before the download asks for it. Each
        // pack gets a subfolder named by its id.
        f.platform.folderPicks.push_back(f.target + u'/' + pack->id);
        f.state().actions().download(pack);
    };
    start(done);
    waitFor([&] { return f.job() && f.job()->done; });
    start(paused);
    waitFor([&] { return f.job() && f.job()->progress > 0.2; });
    f.queue().toggleJobPause(f.job());
    start(running);
    // A speed above zero makes the card show a measured rate instead of the measuring text.
    waitFor([&] { return f.job() && f.job()->speed > 0 && f.job()->progress > 0.3; });
    QTest::qWait(300);
    save(f.app.get(), out + QStringLiteral("/queue_page.png"));
    if (holdMs > 0)
        QTest::qWait(holdMs);

    // Both finish; a third download fails.
    f.queue().toggleJobPause(f.queue().jobs()[1]);
    // Jobs are listed newest first, so index 1 above is the paused one, behind the running one.
    // Settled only means that no job is active, whether it finished or failed.
    const auto settled = [&] {
        const auto& jobs = f.queue().jobs();
        return std::all_of(jobs.begin(), jobs.end(), [](const auto& j) { return !j->active(); });
    };
    waitFor(settled, 60000);
    start(failed);
    waitFor([&] { return f.job() && f.job()->error.has_value(); });
    QTest::qWait(300);
    save(f.app.get(), out + QStringLiteral("/queue_page_failed.png"));

    f.state().actions().navigateTo(PageId::Downloaded);
    // The navigation may take effect a little later, so the shot waits until the current page
    // really is of the other type.
    waitFor([&] { return dynamic_cast<DownloadedPage*>(f.app->currentPage()) != nullptr; });
    QTest::qWait(300);
    save(f.app.get(), out + QStringLiteral("/downloaded_page.png"));
    if (holdMs > 0)
        QTest::qWait(holdMs);
    return 0;
}

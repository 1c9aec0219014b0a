// Catalogue browsing speed: time from loading N packs to the first rendered
// frame of the explore page (1280 × 720, offscreen), and from one typed search
// character to the updated, rendered page. Each figure is given as wall time
// and as the UI thread's CPU time (steadier on a busy machine). The same run
// with 100 packs is the reference for the first-frame ratio. Run by hand:
//   catalog_bench --packs 10000 [--runs 5] [--keys 16] [--reference 100]
#include "catalog/explore/explore_content.h"
#include "catalog/explore/explore_page.h"
#include "catalog/explore/pack_grid.h"
#include "catalog/catalog.h"
#include "context/app_context.h"
#include "shell/frame/frame_state.h"
#include "shell/frame/top_bar.h"
#include "shell/vault_app.h"
#include "widgets/theme.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <algorithm>
#include <ctime>
#include <cstdio>
#include <memory>
#include <vector>

using namespace kestrel;

namespace {
// Takes a copy because it sorts, so the series keeps its order of measurement. An even count gives
// the mean of the middle two: 4, 1, 3, 2 yields 2.5. An empty series gives 0.
double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Counts only the calling thread, so both readings of a stopwatch must be made on the UI thread.
// Work done by other threads shows up in the wall time alone.
double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Wall and CPU milliseconds since start().
struct Stopwatch {
    QElapsedTimer wall;
    double cpu0 = 0;
    // Has to be called before either reading: the CPU figure is the thread's total minus the value
    // stored here. Reading does not stop the watch, so one start can serve several readings.
    void start()
    {
        cpu0 = threadCpuMs();
        wall.start();
    }
    double wallMs() const { return wall.nsecsElapsed() / 1e6; }
    double cpuMs() const { return threadCpuMs() - cpu0; }
};

// Wall and CPU values are added in pairs, so both lists have the same length and order.
struct Series {
    std::vector<double> wall, cpu;
    void add(const Stopwatch& s)
    {
        wall.push_back(s.wallMs());
        cpu.push_back(s.cpuMs());
    }
};

struct Catalogue {
    std::vector<std::shared_ptr<Source>> sources;
    std::vector<std::shared_ptr<Pack>> packs;
};

// Uses no random values: each field is derived from the index, so equal counts give equal
// catalogues and the runs can be compared.
Catalogue generate(int count)
{
    static const char* sourceNames[] = {"Nova Archive", "Orbit Studio", "Lumen Works",
                                        "Pixel Harbor", "雾港工作室",   "Kite Labs"};
    static const char* games[] = {"零点回声",    "星海航线",   "雾港日记", "Crimson Tide",
                                  "Echo Garden", "Iron Lotus", "月下行者", "Silent Bloom"};
    static const char* titles[] = {"完整资源档案", "UI 与交互动效包", "原声与设定集",
                                   "CG 全收录",    "模型与贴图",      "试听与预览资源"};
    static const char* categories[] = {"tech", "cg", "madou"};
    static const unsigned colors[] = {0xFF77F7E6, 0xFFA78BFA, 0xFFFFB86B, 0xFF63A8FF, 0xFFFF7A90, 0xFF9BE15D};
    Catalogue c;
    for (int i = 0; i < 6; ++i)
        c.sources.push_back(std::make_shared<Source>(
            Source{QStringLiteral("s%1").arg(i), QString::fromUtf8(sourceNames[i]), colors[i]}));
    c.packs.reserve(count);
    for (int i = 0; i < count; ++i) {
        auto p = std::make_shared<Pack>();
        p->id = QStringLiteral("pk-%1").arg(i);
        p->source = QStringLiteral("s%1").arg(i % 6);
        // The index makes each name unique. Pack 4 is "Echo Garden 4" and so is every eighth one
        // after it by name, which gives the typed search something to find.
        p->game = QStringLiteral("%1 %2").arg(QString::fromUtf8(games[i % 8])).arg(i);
        // The title changes only after all eight games had a turn, so game and title run through
        // 48 pairs before repeating.
        p->title = QString::fromUtf8(titles[(i / 8) % 6]);
        p->size = QStringLiteral("%1 MB").arg(100 + i % 900);
        // Every seventh pack is free, the others cost 9.9 to 48.9; pack 8 costs 17.9. The exact
        // comparison with 0.0 below works because the free price is assigned as that very value.
        p->price = (i % 7 == 0) ? 0.0 : 9.9 + (i % 40);
        p->free = p->price == 0.0;
        p->pinned = i % 50 == 0;
        p->category = QString::fromUtf8(categories[i % 3]);
        // A quarter of the packs carry a resource id, and none is shared: pack 1 gets res-0, pack
        // 5 res-1, pack 9 res-2.
        if (i % 4 == 1)
            p->resourceId = QStringLiteral("res-%1").arg(i / 4);
        c.packs.push_back(std::move(p));
    }
    // Pinned first, as the catalogue loader orders them.
    std::stable_partition(c.packs.begin(), c.packs.end(), [](const auto& p) { return p->pinned; });
    return c;
}

// The fallback is used when the flag is missing or is the last argument. Text that is not a number
// reads as 0.
int intArg(const QStringList& args, const QString& name, int fallback)
{
    const int i = args.indexOf(name);
    return i >= 0 && i + 1 < args.size() ? args[i + 1].toInt() : fallback;
}

// The series collect values over all runs, while the card count and the count line are overwritten
// and show the last run.
struct Result {
    Series firstFrame, keystroke, keyBeforeRender, filter, refreshUnchanged, renderUnchanged;
    int cards = 0;
    QString countLine;
};

Result measure(int count, int runs, int keys)
{
    Result result;
    for (int r = 0; r < runs; ++r) {
        // Generated anew for each run, outside the timer, because the lists are moved into the
        // catalogue below.
        Catalogue catalogue = generate(count);
        AppContext context;
        // Built after the context and so destroyed before it, since the window works with the
        // context's services.
        auto vault = std::make_unique<VaultApp>(context.services());
        vault->resize(1280, 720);
        FrameState& state = vault->state();
        Catalog& catalog = state.services.catalog;

        Stopwatch load;
        load.start();
        catalog.replace(std::move(catalogue.sources), std::move(catalogue.packs));
        state.pageIndex = PageId::Explore;
        vault->show();
        vault->redrawNow();
        QCoreApplication::processEvents();
        // grab() renders the whole window into a pixmap before it returns, so painting is inside
        // the figure even when nothing reaches a real screen.
        vault->grab();
        result.firstFrame.add(load);

        // Let the start-up work that follows the first frame finish before typing.
        QTest::qWait(300);
        auto* page = dynamic_cast<ExplorePage*>(vault->currentPage());
        if (!page)
            qFatal("the explore page is not shown");
        QLineEdit* search = vault->topBar()->searchField();
        search->setFocus();
        // A game name typed letter by letter, then erased.
        const QString typed = QStringLiteral("echo garden");
        // With the default of 16 keys the eleven letters go in and five are erased again, which
        // leaves "echo g", the same text the filter is timed with below.
        for (int k = 0; k < keys; ++k) {
            Stopwatch key;
            key.start();
            if (k >= typed.size())
                QTest::keyClick(search, Qt::Key_Backspace);
            else
                QTest::keyClick(search, typed.at(k).toLatin1());
            QCoreApplication::processEvents();
            // The same watch is read twice: here before any rendering and again after the two
            // grabs. The gap between the two figures is the cost of painting.
            result.keyBeforeRender.add(key);
            // What a keystroke repaints: the search field and the page.
            search->grab();
            page->grab();
            result.keystroke.add(key);
        }
        // Where the time goes: the filter alone (catalogue index built), a
        // refresh that changes nothing, and rendering alone.
        CatalogIndex index;
        // The index is synced before the first timer, so the loop times only visiblePacks and not
        // the building.
        index.sync(catalog);
        ExploreFilters filters = state.exploreFilters();
        filters.query = QStringLiteral("echo g");
        for (int k = 0; k < keys; ++k) {
            Stopwatch f;
            f.start();
            visiblePacks(state.exploreSources(), index, filters);
            result.filter.add(f);
        }
        for (int k = 0; k < keys; ++k) {
            Stopwatch refresh;
            refresh.start();
            // Nothing has changed since the last keystroke, so this is the price of finding that
            // out. The rendering after it has a watch of its own.
            page->refresh();
            result.refreshUnchanged.add(refresh);
            Stopwatch render;
            render.start();
            page->grab();
            result.renderUnchanged.add(render);
        }
        result.cards = page->content()->grid()->cardWidgetCount();
        result.countLine = page->content()->countLine()->text();
    }
    return result;
}

// The name must end in "_ms": the last three characters are cut to build the second label, so
// "filter_ms" is followed by "filter_cpu_ms".
void print(const char* name, const Series& s)
{
    std::printf("%s %.2f\n", name, median(s.wall));
    std::printf("%s_cpu_ms %.2f\n", QByteArray(name).chopped(3).constData(), median(s.cpu));
}
}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    theme::applyApplicationTheme();
    const QStringList args = app.arguments();
    const int count = intArg(args, QStringLiteral("--packs"), 10000);
    const int runs = intArg(args, QStringLiteral("--runs"), 5);
    const int keys = intArg(args, QStringLiteral("--keys"), 16);
    const int referenceCount = intArg(args, QStringLiteral("--reference"), 100);

    // Warm-up: fonts, glyph caches and styles are loaded once per process.
    measure(referenceCount, 1, 2);
    // Both measurements come after the warm-up and use the same runs and keys, so only the number
    // of packs differs between them.
    const Result reference = measure(referenceCount, runs, keys);
    const Result result = measure(count, runs, keys);

    std::printf("packs %d\n", count);
    print("load_to_first_frame_ms", result.firstFrame);
    print("search_keystroke_ms", result.keystroke);
    // Needs at least one run and one key, since the largest value of an empty series has nothing
    // to point at.
    std::printf("search_keystroke_max_ms %.2f\n",
                *std::max_element(result.keystroke.wall.begin(), result.keystroke.wall.end()));
    print("keystroke_before_render_ms", result.keyBeforeRender);
    print("filter_ms", result.filter);
    print("page_refresh_unchanged_ms", result.refreshUnchanged);
    print("page_render_unchanged_ms", result.renderUnchanged);
    std::printf("reference_packs %d\n", referenceCount);
    print("reference_load_to_first_frame_ms", reference.firstFrame);
    print("reference_search_keystroke_ms", reference.keystroke);
    // The lower bound keeps the division defined when the reference median is 0, as it is for an
    // empty series. 60 ms against 40 ms prints 1.50.
    std::printf("first_frame_ratio %.2f\n",
                median(result.firstFrame.wall) / std::max(0.001, median(reference.firstFrame.wall)));
    std::printf("first_frame_ratio_cpu %.2f\n",
                median(result.firstFrame.cpu) / std::max(0.001, median(reference.firstFrame.cpu)));
    std::printf("card_widgets %d\n", result.cards);
    std::printf("count_line %s\n", qPrintable(result.countLine));
    return 0;
}

// Catalogue browsing speed: time from loading N packs to the first rendered
// frame of the explore page, and from one typed search character to the
// updated, rendered page. Run by hand:
//   catalog_bench --packs 10000 [--runs 5] [--keys 8]
#include "catalog/explore/explore_content.h"
#include "catalog/explore/explore_page.h"
#include "catalog/explore/pack_grid.h"
#include "core/store.h"
#include "core/theme.h"
#include "core/top_bar.h"
#include "core/vault_app.h"
#include "core/vault_app_state.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using namespace kestrel;

namespace {
double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double ms(const QElapsedTimer& t)
{
    return t.nsecsElapsed() / 1e6;
}

struct Catalogue {
    std::vector<std::shared_ptr<Source>> sources;
    std::vector<std::shared_ptr<Pack>> packs;
};

Catalogue generate(int count)
{
    static const char* sourceNames[] = {"Nova Archive", "Orbit Studio", "Lumen Works", "Pixel Harbor", "雾港工作室", "Kite Labs"};
    static const char* games[] = {"零点回声", "星海航线", "雾港日记", "Crimson Tide", "Echo Garden", "Iron Lotus", "月下行者", "Silent Bloom"};
    static const char* titles[] = {"完整资源档案", "UI 与交互动效包", "原声与设定集", "CG 全收录", "模型与贴图", "试听与预览资源"};
    static const char* categories[] = {"tech", "cg", "madou"};
    static const unsigned colors[] = {0xFF77F7E6, 0xFFA78BFA, 0xFFFFB86B, 0xFF63A8FF, 0xFFFF7A90, 0xFF9BE15D};
    Catalogue c;
    for (int i = 0; i < 6; ++i)
        c.sources.push_back(std::make_shared<Source>(
            Source{QStringLiteral("s%1").arg(i), QString::fromUtf8(sourceNames[i]), QColor::fromRgba(colors[i])}));
    c.packs.reserve(count);
    for (int i = 0; i < count; ++i) {
        auto p = std::make_shared<Pack>();
        p->id = QStringLiteral("pk-%1").arg(i);
        p->source = QStringLiteral("s%1").arg(i % 6);
        p->game = QStringLiteral("%1 %2").arg(QString::fromUtf8(games[i % 8])).arg(i);
        p->title = QString::fromUtf8(titles[(i / 8) % 6]);
        p->size = QStringLiteral("%1 MB").arg(100 + i % 900);
        p->price = (i % 7 == 0) ? 0.0 : 9.9 + (i % 40);
        p->free = p->price == 0.0;
        p->pinned = i % 50 == 0;
        p->category = QString::fromUtf8(categories[i % 3]);
        if (i % 4 == 1)
            p->resourceId = QStringLiteral("res-%1").arg(i / 4);
        c.packs.push_back(std::move(p));
    }
    // Pinned first, as the catalogue loader orders them.
    std::stable_partition(c.packs.begin(), c.packs.end(), [](const auto& p) { return p->pinned; });
    return c;
}

int intArg(const QStringList& args, const QString& name, int fallback)
{
    const int i = args.indexOf(name);
    return i >= 0 && i + 1 < args.size() ? args[i + 1].toInt() : fallback;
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
    const int keys = intArg(args, QStringLiteral("--keys"), 8);

    // Reference: a bare window of the same size to its first rendered frame.
    std::vector<double> bare;
    for (int r = 0; r < runs; ++r) {
        QElapsedTimer t;
        t.start();
        QWidget w;
        w.resize(1280, 720);
        w.show();
        QCoreApplication::processEvents();
        w.grab();
        bare.push_back(ms(t));
    }

    std::vector<double> firstFrame, keystroke;
    int cards = 0;
    QString lastCount;
    for (int r = 0; r < runs; ++r) {
        Catalogue catalogue = generate(count);
        auto vault = std::make_unique<VaultApp>();
        vault->resize(1280, 720);
        VaultAppState& state = vault->state();
        Store& store = *state.store;

        QElapsedTimer t;
        t.start();
        store.sources = std::move(catalogue.sources);
        store.packs = std::move(catalogue.packs);
        state.pageIndex = 1;
        store.notify();
        vault->show();
        vault->rebuildNow();
        QCoreApplication::processEvents();
        vault->grab();
        firstFrame.push_back(ms(t));

        auto* page = dynamic_cast<ExplorePage*>(vault->currentPage());
        QLineEdit* search = vault->topBar()->searchField();
        search->setFocus();
        // Typing a game name letter by letter, then erasing it.
        const QString typed = QStringLiteral("echo garden");
        for (int k = 0; k < keys; ++k) {
            const bool erase = k >= typed.size();
            QElapsedTimer kt;
            kt.start();
            if (erase)
                QTest::keyClick(search, Qt::Key_Backspace);
            else
                QTest::keyClick(search, typed.at(k).toLatin1());
            QCoreApplication::processEvents();
            vault->grab();
            keystroke.push_back(ms(kt));
        }
        if (page) {
            cards = page->content()->grid()->cardWidgetCount();
            lastCount = page->content()->countLine()->text();
        }
    }

    std::printf("packs %d\n", count);
    std::printf("reference_bare_window_ms %.2f\n", median(bare));
    std::printf("load_to_first_frame_ms %.2f\n", median(firstFrame));
    std::printf("search_keystroke_ms %.2f\n", median(keystroke));
    std::printf("search_keystroke_max_ms %.2f\n", *std::max_element(keystroke.begin(), keystroke.end()));
    std::printf("first_frame_vs_bare_window %.2f\n", median(firstFrame) / std::max(0.001, median(bare)));
    std::printf("card_widgets %d\n", cards);
    std::printf("last_count_line %s\n", qPrintable(lastCount));
    return 0;
}

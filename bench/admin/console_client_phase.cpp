// The console's home in the client against the seeded gateway: section 0's
// first frame over the 5,000 resources, the widgets it uses, one state change
// from the request to the repainted list, the category dialog's opening, and
// the ticket desk's tick. Stalls are the lateness of a 1 ms timer.
#include "console_client_phase.h"

#include "admin/admin_session.h"
#include "admin/console/admin_page.h"
#include "admin/console/admin_sections.h"
#include "admin/resources/category_dialog.h"
#include "admin/resources/resource_list_model.h"
#include "admin/resources/resources_page.h"
#include "catalog/catalog.h"
#include "common/stall_probe.h"
#include "common/timing.h"
#include "context/app_context.h"
#include "support/frame_harness.h"
#include "support/test_env.h"

#include <QElapsedTimer>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <cstdio>
#include <memory>

namespace kestrel::bench {

using namespace kestrel::test;

void measureConsoleClient(int port, const QString& adminToken, const ReplyTrigger& changeTickets)
{
    TestEnv env;
    env.writeCloudConfig(QStringLiteral("http://127.0.0.1:%1").arg(port), {{"admin_enabled", true}});
    auto context = std::make_unique<AppContext>();
    const Services s = context->services();
    s.admin.setToken(adminToken);

    QElapsedTimer load;
    load.start();
    run(s.catalog.loadCloudCatalog());
    const double loadMs = msSince(load);

    FrameHarness frame;
    frame.openFrame(*context);
    frame.app->resize(1280, 760);
    frame.app->show();
    if (!QTest::qWaitForWindowExposed(frame.app.get())) {
        std::fprintf(stderr, "window not exposed\n");
        return;
    }
    QTest::qWait(500);

    // From choosing the console with the catalogue at hand to its painted frame.
    QElapsedTimer first;
    first.start();
    frame.state().pageIndex = PageId::Admin;
    frame.app->redrawNow();
    frame.app->repaint();
    const double firstFrameMs = msSince(first);
    auto* admin = dynamic_cast<AdminPage*>(frame.app->currentPage());
    auto* page = admin ? dynamic_cast<ResourcesPage*>(admin->content()) : nullptr;
    if (!page) {
        std::fprintf(stderr, "section 0 did not show\n");
        return;
    }
    const int rows = page->resourceModel()->rowCount();
    const auto widgets = page->findChildren<QWidget*>().size();

    // Publish / unpublish the first resources in turn: request, fresh
    // catalogue, rebuilt rows, painted window.
    StallProbe probe;
    std::vector<double> roundTrips;
    double stallMax = 0;
    for (int i = 0; i < 10; ++i) {
        probe.start();
        QElapsedTimer t;
        t.start();
        run(page->trigger(i % 3, ResourceAction::PublishAll));
        frame.app->repaint();
        roundTrips.push_back(msSince(t));
        probe.stop();
        stallMax = std::max(stallMax, probe.max());
    }

    // The category dialog, from the press to its painted list of every resource.
    QElapsedTimer open;
    open.start();
    QTest::mouseClick(page->categoriesButton(), Qt::LeftButton);
    CategoryDialog* dialog = nullptr;
    waitUntil([&] { return (dialog = frame.openDialog<CategoryDialog>()) != nullptr; });
    double dialogMs = 0;
    int dialogRows = 0;
    if (dialog) {
        dialog->repaint();
        dialogMs = msSince(open);
        dialogRows = dialog->list()->count();
        dialog->reject();
        QTest::qWait(200);
    }

    // The desk's tick while section 0 shows: unchanged (304) and after a reply.
    run(reloadShownAdminSection(frame.state()));
    double tickUnchangedMax = 0;
    double tickChangedMax = 0;
    for (int i = 0; i < 5; ++i) {
        probe.start();
        run(reloadShownAdminSection(frame.state()));
        frame.app->repaint();
        probe.stop();
        tickUnchangedMax = std::max(tickUnchangedMax, probe.max());
        changeTickets(i);
        probe.start();
        run(reloadShownAdminSection(frame.state()));
        frame.app->repaint();
        probe.stop();
        tickChangedMax = std::max(tickChangedMax, probe.max());
    }

    std::printf("client_catalog_load_ms %.1f\n", loadMs);
    std::printf("resource_rows %d\n", rows);
    std::printf("resource_list_first_frame_ms %.1f\n", firstFrameMs);
    std::printf("resource_row_widgets %lld\n", static_cast<long long>(widgets));
    std::printf("state_change_roundtrip_ms %.1f\n", p99(roundTrips));
    std::printf("state_change_stall_max_ms %.1f\n", stallMax);
    std::printf("category_dialog_rows %d\n", dialogRows);
    std::printf("category_dialog_open_ms %.1f\n", dialogMs);
    std::printf("ticket_tick_stall_max_ms %.1f (unchanged) %.1f (after a reply)\n", tickUnchangedMax,
                tickChangedMax);
    std::fflush(stdout);

    frame.app.reset();
    QTest::qWait(500);
}

}  // namespace kestrel::bench

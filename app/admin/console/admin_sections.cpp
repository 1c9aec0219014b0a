/*
 * Holds the table of console sections and the two ways their data gets loaded: once when a section
 * is chosen, and again on the tick while it shows. Section numbers from outside pass through
 * adminSectionShown(), so the rest works with an entry of the table. Both kinds of load run
 * through dropFailure(), which keeps an exception from reaching the caller.
 */
#include "admin/console/admin_sections.h"
#include "admin/console/console_desk.h"
#include "admin/resources/resources_page.h"
#include "catalog/catalog.h"
#include "core/log.h"
#include "tickets/admin_tickets.h"
#include "model/errors.h"
#include "shell/frame/frame_state.h"

namespace kestrel {

namespace {
// Background work is silent: a failure is dropped and the next tick retries.
QCoro::Task<void> dropFailure(AdminSection::Load load, Services services)
{
    // `load` and `services` are parameters by value, so they live in the coroutine's frame even
    // when the caller does not wait.
    try {
        co_await load(services);
    } catch (const std::exception& error) {
        qCDebug(lcBackground) << "console load failed:" << errorText(error);
    }
}

// Section 0 shows the catalogue and the ticket desk.
QCoro::Task<void> loadHome(Services services)
{
    // In sequence: if the catalogue throws, the desk is not asked in this run.
    co_await services.catalog.loadCloudCatalog();
    co_await adminTickets(services).loadAdminTickets();
}

QCoro::Task<void> reloadDesk(Services services)
{
    co_await adminTickets(services).loadAdminTickets();
}
}  // namespace

std::vector<AdminSection>& adminSections()
{
    static std::vector<AdminSection> sections = {
        {0, QStringLiteral("资源"), QStringLiteral("admin.resources"), QStringLiteral("inventory_2"),
         createResourcesPage, loadHome, reloadDesk},
        {2, QStringLiteral("用户"), QStringLiteral("admin.users"), QStringLiteral("people"), {}, {}, {}},
        {3, QStringLiteral("运营"), QStringLiteral("admin.operations"), QStringLiteral("insights"), {}, {}, {}},
        {4, QStringLiteral("文案"), QStringLiteral("admin.texts"), QStringLiteral("edit_note"), {}, {}, {}},
        {5, QStringLiteral("会员"), QString(), QStringLiteral("diamond"), {}, {}, {}},
    };
    return sections;
}

// The numbers skip 1, so both 1 and 9 give 0.
int adminSectionShown(int section)
{
    for (const AdminSection& s : adminSections())
        if (s.section == section)
            return section;
    return 0;
}

const AdminSection& adminSection(int section)
{
    const int shown = adminSectionShown(section);
    for (const AdminSection& s : adminSections())
        if (s.section == shown)
            return s;
    // Reached only if the table has lost its entry 0; the table must never be empty.
    return adminSections().front();
}

void selectAdminSection(FrameState& state, int section)
{
    // The state takes the normalised number, so asking for 1 stores 0.
    const AdminSection& chosen = adminSection(section);
    state.adminSection = chosen.section;
    state.redraw();
    if (chosen.load)
        dropFailure(chosen.load, state.services);
}

QCoro::Task<void> reloadShownAdminSection(FrameState& state)
{
    const AdminSection& shown = adminSection(state.adminSection);
    if (shown.tickReload)
        co_await dropFailure(shown.tickReload, state.services);
}

}  // namespace kestrel

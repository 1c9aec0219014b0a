/*
 * Runs the application's background work and passes page requests on to the features' actions.
 * start() begins the first loads and a timer, and each tick runs silentRefresh(). Update offers
 * and the expiry notice go through zero-delay timers, with a flag each against repeats. Since the
 * loads are coroutines that may outlive the window, they work on a local copy of the services and
 * test the controller or frame state before using it after a wait. stop() must run while the frame
 * state still exists.
 */
#include "shell/app_controller.h"
#include "account/account_history.h"
#include "account/pages/purchase_flow.h"
#include "account/plans.h"
#include "account/session.h"
#include "account/signin/login_dialog.h"
#include "admin/admin_session.h"
#include "admin/console/admin_sections.h"
#include "admin/console/console_desk.h"
#include "admin/editor/resource_editor_dialog.h"
#include "catalog/catalog.h"
#include "catalog/detail/pack_dialogs.h"
#include "catalog/site_texts.h"
#include "core/log.h"
#include "downloads/download_history.h"
#include "downloads/pages/download_flow.h"
#include "model/errors.h"
#include "tickets/pages/admin_ticket_panel.h"
#include "tickets/tickets.h"
#include "update/dialog/publish_dialog.h"
#include "update/dialog/update_flow.h"
#include "update/updater.h"

#include <QPointer>
#include <QTimer>

namespace kestrel {

namespace {
// Background work is silent: a failure is dropped and the next pass retries.
QCoro::Task<void> dropFailure(QCoro::Task<void> task)
{
    // The task is already running when it arrives, as QCoro tasks start at once. Turning an
    // exception into a normal finish lets the other loads of initialLoad() carry on after one
    // fails.
    try {
        co_await std::move(task);
    } catch (const std::exception& error) {
        qCDebug(lcBackground) << "start-up step failed:" << errorText(error);
    }
}
}  // namespace

AppController::AppController(FrameState& state, QObject* parent) : QObject(parent), m_state(state)
{
    // From here on, calls that pages make through the frame state's actions() arrive at this
    // object.
    m_state.setActions(this);
}

// The frame stops the controller before its children go; by the time the
// controller itself goes, the frame state may already have been destroyed.
AppController::~AppController() = default;

void AppController::start()
{
    // Connected before the loads, so that a session change they cause is seen as well.
    connect(&m_state.services.session, &Session::changed, this, &AppController::onSessionChanged);
    // Returns at the first suspension, so the timer below starts without waiting for the loads.
    initialLoad();
    m_refreshTimer = new QTimer(this);
    m_refreshTimer->setInterval(kRefreshPeriodMs);
    connect(m_refreshTimer, &QTimer::timeout, this, [this] { silentRefresh(); });
    m_refreshTimer->start();
}

void AppController::stop()
{
    m_state.close();
    // Null if start() never ran. Stopping the timer prevents new passes but does not cancel one
    // already suspended.
    if (m_refreshTimer)
        m_refreshTimer->stop();
    disconnect(&m_state.services.session, &Session::changed, this, &AppController::onSessionChanged);
}

QCoro::Task<void> AppController::initialLoad()
{
    QPointer<AppController> self(this);
    const Services svc = m_state.services;
    {
        // All three loads start as their tasks are created and run side by side; the awaits below
        // only collect them, so the order of the awaits does not matter. History and the update
        // check wait until this group has finished.
        auto catalog = dropFailure(svc.catalog.loadCloudCatalog());
        auto texts = dropFailure(svc.texts.loadCustomTexts());
        auto plans = dropFailure(svc.plans.loadMembershipPlans());
        co_await std::move(catalog);
        co_await std::move(texts);
        co_await std::move(plans);
    }
    if (!self)
        co_return;
    {
        auto history = dropFailure(svc.downloadHistory.loadDownloadedItems());
        auto update = dropFailure(svc.updater.checkForUpdate());
        co_await std::move(history);
        co_await std::move(update);
    }
    if (!self)
        co_return;
    co_await silentRefresh();
    // Tested again because the controller may have gone during the refresh.
    if (self)
        promptUpdateIfAvailable();
}

QCoro::Task<void> AppController::silentRefresh()
{
    // After the first suspension only this copy is used, never a member, so the pass needs no
    // check that the controller is still there.
    const Services svc = m_state.services;
    // The console section on screen reloads with the tick (failures dropped).
    if (m_state.shown() && m_state.pageIndex == PageId::Admin && svc.catalog.adminEnabled() && svc.admin.signedIn())
        co_await reloadShownAdminSection(m_state);
    // The steps run one after another, and a failure skips the rest until the next pass: if
    // loadTickets() throws, texts and plans are not loaded this time. With the console enabled,
    // the catalog is left out.
    try {
        if (!svc.catalog.adminEnabled())
            co_await svc.catalog.loadCloudCatalog();
        co_await svc.session.refreshAccount();
        co_await svc.accountHistory.loadAccountHistory();
        co_await svc.tickets.loadTickets();
        co_await svc.texts.loadCustomTexts();
        co_await svc.plans.loadMembershipPlans();
    } catch (const std::exception& error) {
        qCDebug(lcBackground) << "silent refresh stopped:" << errorText(error);
    }
}

QCoro::Task<void> AppController::refreshCatalog()
{
    QPointer<AppController> self(this);
    QPointer<FrameState> state(&m_state);
    const Services svc = m_state.services;
    try {
        co_await svc.catalog.loadCloudCatalog();
        // Done right after the catalog arrives, so the pages show it even if the account or update
        // step then fails. Such a failure ends the method without the closing message.
        if (state && state->shown()) {
            ++state->imageGeneration;
            state->redraw();
        }
        co_await svc.session.refreshAccount();
        co_await svc.updater.checkForUpdate();
    } catch (...) {
        co_return;
    }
    if (!self || !state)
        co_return;
    promptUpdateIfAvailable();
    if (state->shown())
        state->showMessage(QStringLiteral("已刷新资源目录与账户权益。"));
}

void AppController::promptUpdateIfAvailable()
{
    if (!m_state.shown() || m_updatePrompted || !m_state.services.updater.updateAvailable())
        return;
    // Set before the timer fires, so that initialLoad() and refreshCatalog() cannot queue two
    // offers. It is never reset, which limits the automatic offer to one for each controller.
    m_updatePrompted = true;
    // Offered after the current frame has been drawn.
    QTimer::singleShot(0, this, [this] {
        if (m_state.shown())
            emit updateOfferRequested(m_state.services.updater.updateMandatory());
    });
}

// The frame refreshes itself for each change; the root only watches the
// session for the expiry message.
void AppController::onSessionChanged()
{
    if (!m_state.shown())
        return;
    const Session& session = m_state.services.session;
    // A valid session re-arms the notice. Expired, changed while still expired, signed in, expired
    // again: that gives two messages, not three.
    if (!session.expired())
        m_expiredNoticeShown = false;
    if (session.expired() && !m_expiredNoticeShown) {
        m_expiredNoticeShown = true;
        QTimer::singleShot(0, this, [this] {
            // Checked again when the timer fires, as the user may have signed in or closed the
            // window meanwhile.
            if (m_state.shown() && m_state.services.session.expired())
                m_state.showMessage(QStringLiteral("登录会话已失效，请重新登录后继续使用。"));
        });
    }
}

QCoro::Task<void> AppController::login()
{
    return loginAction(m_state);
}

void AppController::navigateTo(PageId page)
{
    // Must come before the refresh, which reads pageIndex to decide whether a console section
    // needs reloading.
    m_state.pageIndex = page;
    m_state.redraw();
    silentRefresh();
}

void AppController::showPackDetail(std::shared_ptr<Pack> pack)
{
    // The qualification is needed: inside the class the plain name finds this method, not the free
    // function.
    kestrel::showPackDetail(m_state, std::move(pack));
}

void AppController::showResourcePlatforms(std::shared_ptr<Pack> pack)
{
    kestrel::showResourcePlatforms(m_state, std::move(pack));
}

void AppController::download(std::shared_ptr<Pack> pack)
{
    downloadAction(m_state, std::move(pack));
}

void AppController::purchase(std::shared_ptr<Pack> pack)
{
    purchaseAction(m_state, std::move(pack));
}

void AppController::memberCheckout(MembershipPlan plan)
{
    memberCheckoutAction(m_state, std::move(plan));
}

void AppController::showPayment(Order order)
{
    showPaymentAction(m_state, std::move(order));
}

void AppController::deleteAccountHistory(HistoryRecord record)
{
    deleteAccountHistoryAction(m_state, std::move(record));
}

void AppController::openUpdate(bool required)
{
    openUpdateAction(m_state, required);
}

void AppController::showAdminSection(int section)
{
    selectAdminSection(m_state, section);
}

void AppController::publishUpdate()
{
    publishUpdateAction(m_state);
}

void AppController::openResourceEditor(std::shared_ptr<Pack> pack, bool copy)
{
    openResourceEditorAction(m_state, std::move(pack), copy);
}

QWidget* AppController::createTicketDesk(QWidget* parent)
{
    return new AdminTicketPanel(m_state, adminTickets(m_state.services), parent);
}

}  // namespace kestrel

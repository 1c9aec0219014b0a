/*
 * Builds the window frame and keeps its parts in step with the services. Service signals pass
 * through watchServices() into a pending set, and refreshFor() then refreshes the views whose
 * masks match; redrawRequested takes the other path, to redrawNow(), which refreshes the bars and
 * the current page. Pages are created when first needed and kept in a map. Both paths wait for the
 * next event-loop turn, and a pending redraw replaces the finer refresh. The controller starts
 * after the first paint and is stopped in the destructor.
 */
#include "shell/vault_app.h"
#include "shell/frame/bottom_bar.h"
#include "account/account_history.h"
#include "account/plans.h"
#include "account/session.h"
#include "admin/admin_session.h"
#include "catalog/catalog.h"
#include "catalog/site_texts.h"
#include "core/gateway_client.h"
#include "downloads/download_history.h"
#include "downloads/download_queue.h"
#include "shell/app_controller.h"
#include "tickets/tickets.h"
#include "update/updater.h"
#include "shell/frame/page.h"
#include "shell/pages.h"
#include "shell/frame/side_nav.h"
#include "shell/frame/snack_bar.h"
#include "widgets/accessibility.h"
#include "widgets/plain_text_labels.h"
#include "widgets/reading_order.h"
#include "widgets/theme.h"
#include "shell/frame/top_bar.h"
#include "shell/frame/frame_state.h"
#include "widgets/visibility.h"

#include <QApplication>
#include <QBoxLayout>
#include <QResizeEvent>
#include <QStackedWidget>
#include <QTimer>

namespace kestrel {

VaultApp::VaultApp(Services services, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("vaultApp"));
    setAttribute(Qt::WA_StyledBackground);
    a11y::install();
    installPlainTextLabels();
    // The state comes before everything below, since the controller, the bars and later the pages
    // are all handed a reference to it.
    m_state = new FrameState(services, this, this);
    m_controller = new AppController(*m_state, this);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // The top bar is made first: the window's first focus lands in its search field.
    m_topBar = new TopBar(*m_state, this);
    m_sideNav = new SideNav(*m_state, this);
    row->addWidget(m_sideNav);
    auto* col = new QVBoxLayout;
    col->setSpacing(0);
    col->addWidget(m_topBar);
    m_stack = new QStackedWidget(this);
    col->addWidget(m_stack, 1);
    m_bottomBar = new BottomBar(*m_state, this);
    col->addWidget(m_bottomBar);
    row->addLayout(col, 1);
    m_snackBar = new SnackBar(this);

    connect(m_state, &FrameState::redrawRequested, this, &VaultApp::scheduleRedraw);
    watchServices();
    connect(m_state, &FrameState::messageRequested, m_snackBar, &SnackBar::showMessage);
    connect(m_topBar, &TopBar::signInRequested, m_controller, [this] { m_controller->login(); });
    connect(m_topBar, &TopBar::updateRequested, m_controller, [this] { m_controller->openUpdate(false); });
    connect(m_topBar, &TopBar::publishRequested, m_controller, [this] { m_controller->publishUpdate(); });
    connect(m_controller, &AppController::updateOfferRequested, m_controller,
            [this](bool required) { m_controller->openUpdate(required); });

    // The layout is settled before the first redraw, which also creates the first page; until then
    // the stack is empty and currentPage() is null.
    applyWidth(width());
    redrawNow();
}

// The state (and with it the network, the certificate store and the first
// gateway calls) starts once the first frame is on screen, so nothing of it
// delays that frame. A window that is shown but never painted starts anyway.
void VaultApp::startOnce()
{
    // Both the paint and the show path end here, and either can come more than once, so the flag
    // lets the start run a single time.
    if (m_started)
        return;
    m_started = true;
    // The zero timer lets the running paint event return before the start-up work begins.
    QTimer::singleShot(0, this, [this] {
        trustCertificatesFromEnvironment();
        m_controller->start();
    });
}

void VaultApp::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    startOnce();
}

void VaultApp::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    QTimer::singleShot(1000, this, [this] { startOnce(); });
}

VaultApp::~VaultApp()
{
    // The state and the child widgets still exist at this point; the base class deletes children
    // only after this body has finished.
    m_controller->stop();
}

PageId VaultApp::effectivePage(PageId page) const
{
    // The admin page depends on the catalog's current answer, so the same stored index can lead to
    // a different page later. The stored index itself stays untouched, which lets the admin page
    // appear once adminEnabled() turns true.
    if (page == PageId::Admin)
        return m_state->services.catalog.adminEnabled() ? PageId::Admin : PageId::Home;
    return pageFromIndex(static_cast<int>(page));
}

Page* VaultApp::pageFor(PageId index)
{
    // Callers pass an index already run through effectivePage(), so an admin page is not built
    // while admin is disabled. A page stays in the stack after its first use and keeps its widget
    // state when the user moves away and back.
    auto it = m_pages.find(index);
    if (it != m_pages.end())
        return it->second;
    Page* page = createPage(index, *m_state, m_stack);
    m_stack->addWidget(page);
    m_pages[index] = page;
    return page;
}

Page* VaultApp::currentPage() const
{
    // The cast holds because pageFor() is what fills the stack, and it adds nothing but Page
    // objects. The result is null while the stack is empty.
    return static_cast<Page*>(m_stack->currentWidget());
}

void VaultApp::scheduleRedraw()
{
    // Several requests within one turn share a single timer and so a single redraw.
    if (m_redrawPending)
        return;
    m_redrawPending = true;
    QTimer::singleShot(0, this, [this] { redrawNow(); });
}

// Each service announces its own changes; the frame maps them to what its
// views show.
void VaultApp::watchServices()
{
    const Services& svc = m_state->services;
    auto watch = [this](auto* sender, auto signal, Change change) {
        // With this as the context object, the connection ends when the frame is destroyed, even
        // if the service lives on.
        connect(sender, signal, this, [this, change] { scheduleChange(change); });
    };
    watch(&svc.catalog, &Catalog::changed, Change::Catalog);
    watch(&svc.catalog, &Catalog::loadingChanged, Change::CatalogLoading);
    watch(&svc.session, &Session::changed, Change::Session);
    watch(&svc.admin, &AdminSession::changed, Change::Admin);
    watch(&svc.accountHistory, &AccountHistory::changed, Change::AccountHistory);
    watch(&svc.tickets, &Tickets::changed, Change::Tickets);
    watch(&svc.texts, &SiteTexts::changed, Change::Texts);
    watch(&svc.plans, &Plans::changed, Change::Plans);
    watch(&svc.updater, &Updater::changed, Change::Update);
    watch(&svc.downloads, &DownloadQueue::changed, Change::Downloads);
    watch(&svc.downloadHistory, &DownloadHistory::changed, Change::DownloadHistory);
}

// Changes are gathered until the next event-loop turn and reach only the
// parts of the frame that show them.
void VaultApp::scheduleChange(Changes changes)
{
    // Only the change that finds the set empty starts a timer. If Texts and Session arrive in the
    // same turn, the first starts it, the second joins the set, and the top bar refreshes once for
    // both.
    const bool idle = !m_pendingChanges;
    m_pendingChanges |= changes;
    // The set is emptied before refreshFor() runs, so a change announced during the refresh starts
    // a batch of its own instead of being lost.
    if (idle)
        QTimer::singleShot(0, this, [this] { refreshFor(std::exchange(m_pendingChanges, {})); });
}

void VaultApp::refreshFor(Changes changes)
{
    // Dropping the changes loses nothing here, because redrawNow() refreshes the three bars and
    // the page whatever has changed.
    if (!changes || m_redrawPending)
        return;  // a full redraw is on its way
    if (changes & SideNav::kShows)
        m_sideNav->refresh();
    if (changes & TopBar::kShows)
        m_topBar->refresh();
    if (changes & BottomBar::kShows)
        m_bottomBar->refresh();
    // Compares the page that should be shown with the one that is; pageFor() may create the
    // former. On a mismatch redrawNow() does all the work, so the check below is skipped.
    if (changes & Change::CatalogLoading && pageFor(effectivePage(m_state->pageIndex)) != currentPage()) {
        // The admin build switched on: the page shown may change.
        redrawNow();
        return;
    }
    if (Page* page = currentPage(); page && (changes & page->shows()))
        page->refresh();
}

void VaultApp::redrawNow()
{
    // Both marks are cleared before any refresh, so a request raised while the views update
    // schedules a new pass. A timer already queued for the old changes then finds an empty set and
    // does nothing.
    m_redrawPending = false;
    m_pendingChanges = {};
    m_sideNav->refresh();
    m_topBar->refresh();
    m_bottomBar->refresh();
    Page* page = pageFor(effectivePage(m_state->pageIndex));
    m_stack->setCurrentWidget(page);
    page->refresh();
}

// Tab goes through the top bar, the navigation, the page and the bottom bar,
// each in reading order, and round again; the page scrolls to what it reaches.
bool VaultApp::focusNextPrevChild(bool next)
{
    QList<QWidget*> order;
    for (QWidget* region : {static_cast<QWidget*>(m_topBar), static_cast<QWidget*>(m_sideNav), m_stack->currentWidget(),
                            static_cast<QWidget*>(m_bottomBar)})
        if (region && region->isVisible())
            order += readingOrder(region);
    // With nothing to step through, Qt's own focus handling takes over.
    if (order.isEmpty())
        return QWidget::focusNextPrevChild(next);
    // Focus may sit on an inner child that the order does not list, so the search climbs through
    // the parents until one is found. It stops at the frame itself, leaving -1.
    qsizetype at = -1;
    for (QWidget* w = QApplication::focusWidget(); w && w != this && at < 0; w = w->parentWidget())
        at = order.indexOf(w);
    const qsizetype count = order.size();
    // Adding count - 1 steps back without going negative. With 5 widgets, Tab from index 4 gives 5
    // % 5 = 0, and Backtab from index 0 gives 4 % 5 = 4. Without a known position, Tab starts at
    // the first widget and Backtab at the last.
    const qsizetype target = at < 0 ? (next ? 0 : count - 1) : (at + (next ? 1 : count - 1)) % count;
    QWidget* widget = order[target];
    widget->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    revealInScrollAreas(widget, this);
    return true;
}

void VaultApp::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    applyWidth(event->size().width());
}

void VaultApp::applyWidth(int width)
{
    // Exactly one of the two navigation bars is shown at a given width. At 851 it is the side
    // navigation, at 850 the bottom bar; the top bar stays wide down to 601 and turns compact at
    // 600.
    const bool wide = width > kSideNavBreakpoint;
    setShown(m_sideNav, wide);
    setShown(m_bottomBar, !wide);
    const bool compact = width <= kWideTopBarBreakpoint;
    // Resize events come in quick succession, so the layout is switched only when the width
    // crosses the breakpoint.
    if (compact != m_topBar->isCompact())
        m_topBar->setCompact(compact);
}

}  // namespace kestrel

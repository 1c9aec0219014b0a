/*
 * Runs the start-up loads, the periodic refresh and the one-off notices on behalf of the root
 * view. initState() connects to the store, starts _initialLoad() and then the timer, whose ticks
 * go through _silentRefresh(). The coroutines copy the store pointer and watch the state through a
 * QPointer, because the state may be destroyed while a request is out. Anything that reaches the
 * view checks mounted() first, and dispose() turns that off for good.
 */
#include "shell/vault_app_state.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/text_table.h"
#include "downloads/pages/download_flow.h"

#include <QTimer>
#include <QWidget>

namespace kestrel {

namespace {
// Background work is silent: a failure is dropped and the next pass retries.
QCoro::Task<void> dropFailure(QCoro::Task<void> task)
{
    // Catching here keeps one failed load from ending the coroutine that awaits several of them.
    try {
        co_await std::move(task);
    } catch (const std::exception& error) {
        qCDebug(lcBackground) << "start-up step failed:" << errorText(error);
    }
}
}  // namespace

VaultAppState::VaultAppState(Store& store, QWidget* view, QObject* parent)
    : QObject(parent), store(&store), m_view(view)
{}

VaultAppState::~VaultAppState()
{
    dispose();
}

bool VaultAppState::mounted() const
{
    // The view is held in a QPointer, which turns null when the widget is destroyed, so either end
    // of the pair can go first.
    return m_view && !m_disposed;
}

void VaultAppState::initState()
{
    // Connected before the first load, so changes that the load causes are not missed.
    connect(store, &Store::changed, this, &VaultAppState::_onStoreChanged);
    _initialLoad();
    refreshTimer = new QTimer(this);
    refreshTimer->setInterval(kRefreshPeriodMs);
    connect(refreshTimer, &QTimer::timeout, this, [this] { _backgroundTick(); });
    refreshTimer->start();
}

void VaultAppState::dispose()
{
    // The destructor calls this too, so an earlier explicit call must leave nothing to repeat.
    if (m_disposed)
        return;
    m_disposed = true;
    // Still null if initState() was not called.
    if (refreshTimer)
        refreshTimer->stop();
    disconnect(store, &Store::changed, this, &VaultAppState::_onStoreChanged);
}

QCoro::Task<void> VaultAppState::_initialLoad()
{
    QPointer<VaultAppState> self(this);
    Store* s = store;
    {
        // A QCoro task starts running when it is called, so these three loads overlap and the
        // awaits below merely collect them. Awaiting each call directly would run them one after
        // another.
        auto catalog = dropFailure(s->loadCloudCatalog());
        auto texts = dropFailure(s->loadCustomTexts());
        auto plans = dropFailure(s->loadMembershipPlans());
        co_await std::move(catalog);
        co_await std::move(texts);
        co_await std::move(plans);
    }
    // Members must not be touched after an await until this check has passed; the next group of
    // loads is skipped as well when the state is gone.
    if (!self)
        co_return;
    {
        auto history = dropFailure(s->loadDownloadedItems());
        auto update = dropFailure(s->checkForUpdate());
        co_await std::move(history);
        co_await std::move(update);
    }
    if (!self)
        co_return;
    co_await _silentRefresh();
    if (self)
        _promptUpdateIfAvailable();
}

QCoro::Task<void> VaultAppState::_silentRefresh()
{
    Store* s = store;
    // The steps run in order and the first failure skips the rest, which wait for the next tick or
    // navigation. The catalog is left out while admin is enabled. After the first await the code
    // uses the local store pointer alone, not members.
    try {
        if (!s->adminEnabled)
            co_await s->loadCloudCatalog();
        co_await s->refreshAccount();
        co_await s->loadAccountHistory();
        co_await s->loadTickets();
        co_await s->loadCustomTexts();
        co_await s->loadMembershipPlans();
    } catch (const std::exception& error) {
        qCDebug(lcBackground) << "silent refresh stopped:" << errorText(error);
    }
}

QCoro::Task<void> VaultAppState::_backgroundTick()
{
    co_await _silentRefresh();
}

QCoro::Task<void> VaultAppState::_refreshCatalog()
{
    QPointer<VaultAppState> self(this);
    Store* s = store;
    try {
        co_await s->loadCloudCatalog();
        // The order matters: mounted() reads members, so the QPointer is tested first. The redraw
        // happens here, before the account and update calls, so a failure in those does not hold
        // back the new catalog.
        if (self && mounted()) {
            ++imageGeneration;
            rebuild();
        }
        co_await s->refreshAccount();
        co_await s->checkForUpdate();
    } catch (...) {
        // A failure ends the refresh without the update offer or the success message.
        co_return;
    }
    if (!self)
        co_return;
    _promptUpdateIfAvailable();
    if (mounted())
        showMessage(QStringLiteral("已刷新资源目录与账户权益。"));
}

void VaultAppState::_promptUpdateIfAvailable()
{
    if (!mounted() || updatePrompted || !store->updateAvailable())
        return;
    // Set before the timer fires, so a second caller in the same turn, or a later refresh, does
    // not queue another offer.
    updatePrompted = true;
    // Offered after the current frame has been drawn.
    QTimer::singleShot(0, this, [this] {
        // Checked again because the state may have been disposed between queuing and firing.
        if (mounted())
            emit updateOfferRequested(store->updateMandatory);
    });
}

// The frame refreshes itself for each change (only the parts that show it);
// the state only watches the session for the expiry message.
void VaultAppState::_onStoreChanged(StoreAspects aspects)
{
    if (!mounted() || !(aspects & StoreAspect::Session))
        return;
    // A valid session re-arms the notice. Two changes during one expiry give one message; signing
    // in and expiring again gives a second.
    if (!store->sessionExpired)
        expiredNoticeShown = false;
    if (store->sessionExpired && !expiredNoticeShown) {
        expiredNoticeShown = true;
        QTimer::singleShot(0, this, [this] {
            // The user may have signed in again before the timer fired, which makes the message
            // obsolete.
            if (mounted() && store->sessionExpired)
                showMessage(QStringLiteral("登录会话已失效，请重新登录后继续使用。"));
        });
    }
}

void VaultAppState::_navigateTo(PageId page)
{
    pageIndex = page;
    rebuild();
    // Not awaited: the page appears at once with the data at hand, and the refresh follows in the
    // background.
    _silentRefresh();
}

void VaultAppState::_download(std::shared_ptr<Pack> pack)
{
    // The qualified name reaches the free function; unqualified, the lookup would stop at this
    // member of the same name.
    kestrel::_download(*this, std::move(pack));
}

QString VaultAppState::t(const QString& key) const
{
    return store->text(key, builtInText(key));
}

QString VaultAppState::_categoryLabel(const QString& category) const
{
    if (category == QLatin1String("tech"))
        return QStringLiteral("游戏科技区");
    if (category == QLatin1String("cg"))
        return QStringLiteral("游戏CG区");
    if (category == QLatin1String("madou")) {
        // A label made up of blanks trims to empty and is replaced by the built-in one, so the
        // category keeps a visible name.
        const QString label = t(QStringLiteral("category.madou.label")).trimmed();
        return label.isEmpty() ? builtInText(QStringLiteral("category.madou.label")) : label;
    }
    return QStringLiteral("未分类");
}

}  // namespace kestrel

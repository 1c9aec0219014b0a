#pragma once
// State of the root view: owns the Store, the page selection and the explore
// filters, and runs the start-up sequence and the 20-second refresh.
#include "catalog/visible_packs.h"
#include "core/store.h"
#include "shell/page_id.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

class QTimer;

namespace kestrel {

class VaultAppState : public QObject {
    Q_OBJECT
public:
    // `view` is the root widget; "the view is shown" while it exists and the
    // state is not disposed. The store belongs to the application and outlives
    // the state, so requests still in flight when the frame goes find it.
    VaultAppState(Store& store, QWidget* view, QObject* parent = nullptr);
    ~VaultAppState() override;

    Store* store;
    PageId pageIndex = PageId::Home;
    QString exploreSource = QStringLiteral("all");
    QString exploreCategory = QStringLiteral("all");
    QString searchQuery;
    QString exploreFilter = QStringLiteral("all");
    QString exploreSort = QStringLiteral("default");
    int adminSection = 0;
    QTimer* refreshTimer = nullptr;
    int imageGeneration = 0;
    bool updatePrompted = false;
    bool expiredNoticeShown = false;

    static constexpr int kRefreshPeriodMs = 20000;

    void initState();
    void dispose();
    bool mounted() const;
    QWidget* view() const { return m_view; }

    QCoro::Task<void> _initialLoad();
    QCoro::Task<void> _silentRefresh();
    QCoro::Task<void> _backgroundTick();
    QCoro::Task<void> _refreshCatalog();
    void _promptUpdateIfAvailable();
    void _onStoreChanged(StoreAspects aspects);
    void _navigateTo(PageId page);

    // Dialogs and flows opened from pages.
    QCoro::Task<void> _login();
    void _showPackDetail(std::shared_ptr<Pack> pack);
    void _showResourcePlatforms(std::shared_ptr<Pack> pack);
    void _download(std::shared_ptr<Pack> pack);

    // Purchases and the account page (account/pages/).
    void _purchase(std::shared_ptr<Pack> pack);
    void _memberCheckout(MembershipPlan plan);
    void _showPayment(Json order);
    void _deleteAccountHistory(HistoryRecord record);

    // Self-update (update/dialog/).
    void _openUpdate(bool required = false);
    QCoro::Task<QString> _downloadUpdate(QString address, QString digest,
                                         std::function<void(qint64 received, qint64 total)> report);
    QCoro::Task<void> _launchInstallerAfterExit(QString installer);

    ExploreFilters exploreFilters() const
    {
        return {exploreCategory, exploreSource, exploreFilter, exploreSort, searchQuery};
    }

    QString t(const QString& key) const;
    QString _categoryLabel(const QString& category) const;

    // Asks the frame to redraw from the current state (coalesced).
    void rebuild() { emit rebuildRequested(); }
    // A 4-second snack-bar message.
    void showMessage(const QString& text) { emit messageRequested(text); }

signals:
    void rebuildRequested();
    void messageRequested(const QString& text);
    // The automatic update offer; the update dialog answers it.
    void updateOfferRequested(bool required);

private:
    QPointer<QWidget> m_view;
    bool m_disposed = false;
};

}  // namespace kestrel

#pragma once
// The root's side of the frame: the start-up loads, the 20-second refresh,
// the update offer and the expiry notice, and the actions pages ask of other
// features, each answered by that feature's action.
#include "shell/frame/app_actions.h"
#include "shell/frame/frame_state.h"

#include <QCoro/QCoroTask>
#include <QObject>

class QTimer;

namespace kestrel {

class AppController : public QObject, public AppActions {
    Q_OBJECT
public:
    static constexpr int kRefreshPeriodMs = 20000;

    AppController(FrameState& state, QObject* parent = nullptr);
    ~AppController() override;

    // Starts the first loads and the refresh timer.
    void start();
    // The frame is going: nothing more is shown or offered.
    void stop();

    QCoro::Task<void> initialLoad();
    QCoro::Task<void> silentRefresh();
    void promptUpdateIfAvailable();

    // AppActions
    QCoro::Task<void> login() override;
    void navigateTo(PageId page) override;
    QCoro::Task<void> refreshCatalog() override;
    void showPackDetail(std::shared_ptr<Pack> pack) override;
    void showResourcePlatforms(std::shared_ptr<Pack> pack) override;
    void download(std::shared_ptr<Pack> pack) override;
    void purchase(std::shared_ptr<Pack> pack) override;
    void memberCheckout(MembershipPlan plan) override;
    void showPayment(Order order) override;
    void deleteAccountHistory(HistoryRecord record) override;
    void openUpdate(bool required) override;
    void showAdminSection(int section) override;
    void publishUpdate() override;
    void openResourceEditor(std::shared_ptr<Pack> pack, bool copy) override;
    QWidget* createTicketDesk(QWidget* parent) override;

    bool updatePrompted() const { return m_updatePrompted; }

signals:
    // The automatic update offer; the update dialog answers it.
    void updateOfferRequested(bool required);

private:
    void onSessionChanged();

    FrameState& m_state;
    QTimer* m_refreshTimer = nullptr;
    bool m_updatePrompted = false;
    bool m_expiredNoticeShown = false;
};

}  // namespace kestrel

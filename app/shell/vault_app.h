#pragma once
// The root view: side navigation, top bar, the current page and the bottom
// bar, arranged by the window width and redrawn from the state.
#include "shell/frame/page.h"
#include "shell/frame/page_id.h"
#include "context/services.h"

#include <QWidget>
#include <map>

class QStackedWidget;

namespace kestrel {

class BottomBar;
class Page;
class SideNav;
class SnackBar;
class TopBar;
class AppController;
class FrameState;

class VaultApp : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSideNavBreakpoint = 850;  // side navigation above, bottom bar at and below
    static constexpr int kWideTopBarBreakpoint = 600;

    explicit VaultApp(Services services, QWidget* parent = nullptr);
    ~VaultApp() override;

    FrameState& state() { return *m_state; }
    AppController& controller() { return *m_controller; }
    SideNav* sideNav() const { return m_sideNav; }
    TopBar* topBar() const { return m_topBar; }
    BottomBar* bottomBar() const { return m_bottomBar; }
    SnackBar* snackBar() const { return m_snackBar; }
    Page* currentPage() const;

    // The page shown for a page index: admin only in the admin build, home for unknown values.
    PageId effectivePage(PageId page) const;
    // Redraws at once (redraws are otherwise coalesced to the next event-loop turn).
    void redrawNow();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void scheduleRedraw();
    void scheduleChange(Changes changes);
    void refreshFor(Changes changes);
    void watchServices();
    void startOnce();
    void applyWidth(int width);
    Page* pageFor(PageId page);

    FrameState* m_state;
    AppController* m_controller;
    SideNav* m_sideNav;
    TopBar* m_topBar;
    QStackedWidget* m_stack;
    BottomBar* m_bottomBar;
    SnackBar* m_snackBar;
    std::map<PageId, Page*> m_pages;
    bool m_redrawPending = false;
    Changes m_pendingChanges;
    bool m_started = false;
};

}  // namespace kestrel

/*
 * Keeps separate widgets for the wide and the narrow layout around one shared search field.
 * VaultApp picks the layout through setCompact() as the window width changes and calls refresh()
 * when something the bar shows has changed. Sign-in, update and publish requests leave as signals,
 * which VaultApp hands to its controller.
 */
#pragma once
// The top bar: search, member tag, update and publish buttons, refresh and
// the account control. Wide above 600 logical pixels, compact otherwise.

#include "shell/frame/page.h"
#include <QWidget>
#include <functional>

class QHBoxLayout;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace kestrel {

class Spinner;
class Tag;
class FrameState;

class TopBar : public QWidget {
    Q_OBJECT
public:
    explicit TopBar(FrameState& state, QWidget* parent = nullptr);
    void setCompact(bool compact);
    bool isCompact() const { return m_compact; }
    // VaultApp::refreshFor() tests changes against this mask, so an aspect missing here leaves the
    // bar stale until the next full redraw.
    static constexpr Changes kShows =
        Change::Texts | Change::CatalogLoading | Change::Session | Change::Update | Change::Admin;
    void refresh();
    QLineEdit* searchField() const { return m_search; }

signals:
    void signInRequested();
    void updateRequested();
    void publishRequested();

private:
    void onSearchEdited(const QString& text);
    QToolButton* iconButton(const QString& tooltip, QWidget* parent);
    void buildNarrow();

    // Held by reference, so the state must outlive the bar's use of it.
    FrameState& m_state;
    bool m_compact = false;
    QLineEdit* m_search;

    QWidget* m_wide;
    QHBoxLayout* m_wideSearchSlot;
    Tag* m_memberTag;
    QPushButton* m_updateButton;
    QPushButton* m_publishButton;
    QPushButton* m_refreshButton;
    Spinner* m_refreshSpinner;
    QPushButton* m_accountButton;

    QWidget* m_narrow = nullptr;  // made on first use
    QVBoxLayout* m_narrowCol = nullptr;
    // Null at first, like the container above, so code that touches the icons must allow for that.
    QToolButton* m_updateIcon = nullptr;
    QToolButton* m_adminIcon = nullptr;
    QToolButton* m_refreshIcon = nullptr;
    QToolButton* m_accountIcon = nullptr;
};

}  // namespace kestrel

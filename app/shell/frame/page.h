#pragma once
// Base of every page shown in the frame: it re-reads what it shows on refresh().
#include <QFlags>
#include <QWidget>

class QLabel;

namespace kestrel {

class FrameState;

// Which service's state changed. The frame connects to every service's
// change signal and refreshes each view only for the changes it shows.
enum class Change : unsigned {
    Catalog = 1u << 0,         // packs and sources
    CatalogLoading = 1u << 1,  // loading, admin build
    Session = 1u << 2,         // user, token, membership, owned packs, expiry
    AccountHistory = 1u << 3,
    Tickets = 1u << 4,
    Texts = 1u << 5,
    Plans = 1u << 6,
    Update = 1u << 7,
    Downloads = 1u << 8,        // jobs added, removed or changing state
    DownloadHistory = 1u << 9,  // downloaded items
    Admin = 1u << 10,
};
Q_DECLARE_FLAGS(Changes, Change)
Q_DECLARE_OPERATORS_FOR_FLAGS(Changes)

class Page : public QWidget {
public:
    Page(FrameState& state, QWidget* parent = nullptr) : QWidget(parent), m_state(state) {}
    // Called when the page is shown, after every redraw of the view state, and after
    // changes of the services it shows.
    virtual void refresh() {}
    // The changes this page shows; others never reach it.
    virtual Changes shows() const { return Change::Texts; }

protected:
    FrameState& m_state;
};

// Stands in for a page that is not built yet: its title and a short note.
class PlaceholderPage : public Page {
public:
    PlaceholderPage(FrameState& state, QString titleKey, QString fallbackTitle, QWidget* parent = nullptr);
    void refresh() override;

private:
    QString m_titleKey;
    QString m_fallbackTitle;
    QLabel* m_title;
};

}  // namespace kestrel

#pragma once
// What every view of the frame shares: the services, the actions of the
// other features, and the view state that is no service's (the page shown,
// the explore filters, the admin section).
#include "catalog/visible_packs.h"
#include "shell/frame/app_actions.h"
#include "shell/frame/page_id.h"
#include "context/services.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

namespace kestrel {

class FrameState : public QObject {
    Q_OBJECT
public:
    // `view` is the root widget: the frame "is shown" while it exists and
    // has not been closed down.
    FrameState(Services services, QWidget* view, QObject* parent = nullptr);

    const Services services;
    AppActions& actions() const { return *m_actions; }
    void setActions(AppActions* actions) { m_actions = actions; }

    PageId pageIndex = PageId::Home;
    QString exploreSource = QStringLiteral("all");
    QString exploreCategory = QStringLiteral("all");
    QString searchQuery;
    QString exploreFilter = QStringLiteral("all");
    QString exploreSort = QStringLiteral("default");
    int adminSection = 0;
    // The folder last chosen in the download's folder picker: it opens there next.
    QString lastDownloadFolder;
    // Raised by a manual refresh: cards load their pictures anew.
    int imageGeneration = 0;

    bool shown() const { return m_view && !m_closed; }
    void close() { m_closed = true; }
    QWidget* view() const { return m_view; }

    ExploreFilters exploreFilters() const
    {
        return {exploreCategory, exploreSource, exploreFilter, exploreSort, searchQuery};
    }
    ExploreSources exploreSources() const;

    // The station's text of `key`.
    QString t(const QString& key) const;
    QString categoryLabel(const QString& category) const;

    // Asks the frame to redraw from the view state (coalesced).
    void redraw() { emit redrawRequested(); }
    // A 4-second snack-bar message.
    void showMessage(const QString& text) { emit messageRequested(text); }

signals:
    void redrawRequested();
    void messageRequested(const QString& text);

private:
    AppActions* m_actions = nullptr;
    QPointer<QWidget> m_view;
    bool m_closed = false;
};

}  // namespace kestrel

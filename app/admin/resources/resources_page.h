#pragma once
// Section 0 of the console, the administrator's home: counters, the sources,
// every resource with its platform entries and actions, and the ticket desk.
#include "admin/resources/resource_row_delegate.h"
#include "model/json.h"
#include "model/pack.h"
#include "shell/frame/scrolling_page.h"

#include <QCoro/QCoroTask>
#include <QListView>

class QLabel;
class QPushButton;

namespace kestrel {

class FlowLayout;
class ResourceAdmin;
class ResourceListModel;

// A list as tall as its rows: the page scrolls, not the list.
class FittedListView : public QListView {
public:
    using QListView::QListView;
    void fitToRows();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    int m_fittedWidth = -1;
};

class ResourcesPage : public ScrollingPage {
public:
    explicit ResourcesPage(FrameState& state, QWidget* parent = nullptr);
    void refresh() override;
    Changes shows() const override;

    QLabel* counter(int index) const { return m_counters[index]; }
    QWidget* sourceChips() const { return m_sourceChips; }
    QPushButton* categoriesButton() const { return m_categories; }
    QPushButton* paymentButton() const { return m_payment; }
    FittedListView* resourceList() const { return m_list; }
    ResourceListModel* resourceModel() const { return m_model; }
    QWidget* ticketDesk() const { return m_tickets; }

    // What a row's chip or action runs (also driven by tests).
    QCoro::Task<void> trigger(int row, ResourceAction action, int entry = -1);

private:
    void rebuildSources();
    QCoro::Task<void> changeState(QString key, Json changes);
    QCoro::Task<void> deleteResource(QString key);

    ResourceAdmin& m_resources;
    QPushButton* m_payment;
    QLabel* m_counters[4];
    QWidget* m_sourceChips;
    FlowLayout* m_sourceFlow;
    std::vector<Source> m_shownSources;
    std::vector<int> m_shownCounts;
    QPushButton* m_categories;
    FittedListView* m_list;
    ResourceListModel* m_model;
    QWidget* m_tickets;
};

Page* createResourcesPage(FrameState& state, QWidget* parent);

}  // namespace kestrel

#pragma once
// The ticket desk at the end of the console's home: its heading, the
// refresh button, and every user's tickets as a painted list, each with its
// reply and delete actions.
#include "model/ticket.h"

#include <QAbstractListModel>
#include <QCoro/QCoroTask>
#include <QListView>
#include <QStyledItemDelegate>
#include <vector>

class QLabel;
class QPushButton;

namespace kestrel {

class AdminTickets;
class FrameState;

class AdminTicketModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { IdRole = Qt::UserRole + 1 };
    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    const RemoteTicket& ticket(int row) const { return m_tickets.at(size_t(row)); }
    // Same tickets in the same order: rows are updated in place.
    void setTickets(const std::vector<RemoteTicket>& tickets);

private:
    std::vector<RemoteTicket> m_tickets;
};

enum class TicketAction { None, Open, Delete };

class AdminTicketDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 76;
    explicit AdminTicketDelegate(QAbstractItemView* view) : QStyledItemDelegate(view), m_view(view) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;
    // Where the two buttons of a row in `rect` go.
    static QRect openButton(const QRect& rect, const QString& text, const QFont& font);
    static QRect deleteButton(const QRect& rect);

signals:
    void triggered(int row, TicketAction action);

private:
    QAbstractItemView* m_view;
};

class AdminTicketPanel : public QWidget {
    Q_OBJECT
public:
    AdminTicketPanel(FrameState& state, AdminTickets& desk, QWidget* parent = nullptr);

    void refresh();
    QPushButton* refreshButton() const { return m_refresh; }
    QLabel* statusLine() const { return m_status; }
    QListView* list() const { return m_list; }
    AdminTicketModel* model() const { return m_model; }

    // What the buttons run (also driven by tests).
    QCoro::Task<void> load();
    QCoro::Task<void> openTicket(int row);
    QCoro::Task<void> deleteTicket(int row);

protected:
    // From the keyboard: Enter or Space opens the current ticket, Delete deletes it.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fitList();

    FrameState& m_state;
    AdminTickets& m_desk;
    QPushButton* m_refresh;
    QLabel* m_status;
    QListView* m_list;
    AdminTicketModel* m_model;
};

}  // namespace kestrel

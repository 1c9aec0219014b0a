#pragma once
// Paints a resource row: title, line, a chip per platform entry and the
// action strip; a click on a chip or an action is reported, not handled.
// From the keyboard, Enter, Space or the menu key on the current row offers
// the same actions in a menu.
#include <QPointer>
#include <QRect>
#include <QStyledItemDelegate>
#include <vector>

class QAbstractItemView;

namespace kestrel {

struct ResourceRowView;

enum class ResourceAction { None, Entry, Edit, Copy, PinAll, PublishAll, Delete };

struct ResourceRowGeometry {
    QRect title;
    QRect line;
    std::vector<QRect> entries;
    QRect edit, copy, pinAll, publishAll, remove;
    int height = 0;

    // What lies under `point`; `entry` is set for an entry chip.
    ResourceAction hit(const QPoint& point, int* entry = nullptr) const;
};

// A row's actions as the keyboard menu offers them, in painted order.
struct ResourceRowChoice {
    QString text;
    ResourceAction action;
    int entry = -1;
};
std::vector<ResourceRowChoice> resourceRowChoices(const ResourceRowView& row);

// Where everything of `row` goes in `rect` (its width; the height follows).
ResourceRowGeometry resourceRowGeometry(const ResourceRowView& row, const QRect& rect, const QFont& font);

class ResourceRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit ResourceRowDelegate(QAbstractItemView* view);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    void triggered(int row, ResourceAction action, int entry);

private:
    const ResourceRowView* rowOf(const QModelIndex& index) const;
    void offerChoices(const QModelIndex& index, const QPoint& globalPos);

    QAbstractItemView* m_view;
    // Compared by address only: the viewport still sends events (a hide, a
    // leave) while the view around it is being destroyed.
    QPointer<QWidget> m_viewport;
    int m_hoverRow = -1;
    ResourceAction m_hoverAction = ResourceAction::None;
    int m_hoverEntry = -1;
};

}  // namespace kestrel

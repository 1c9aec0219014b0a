#pragma once
// Paints a resource row: title, line, a chip per platform entry and the
// action strip; a click on a chip or an action is reported, not handled.
// From the keyboard, Enter, Space or the menu key on the current row offers
// the same actions in a menu.
#include <QFont>
#include <QFontMetrics>
#include <QHash>
#include <QPointer>
#include <QRect>
#include <QStyledItemDelegate>
#include <memory>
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

// The fonts a row is laid out with, and the widths of the texts measured so
// far: thousands of rows share a handful of chip and button texts, and
// shaping each again for every row made a list of 5,000 take most of a second.
class RowTextMetrics {
public:
    explicit RowTextMetrics(const QFont& base);
    const QFont& base() const { return m_base; }
    int titleHeight() const { return m_title.height(); }
    int smallHeight() const { return m_small.height(); }
    int smallAdvance(const QString& text) const { return advance(m_small, m_smallWidths, text); }
    int normalAdvance(const QString& text) const { return advance(m_normal, m_normalWidths, text); }

private:
    static int advance(const QFontMetrics& metrics, QHash<QString, int>& cache, const QString& text);

    QFont m_base;
    QFontMetrics m_title;
    QFontMetrics m_small;
    QFontMetrics m_normal;
    mutable QHash<QString, int> m_smallWidths;
    mutable QHash<QString, int> m_normalWidths;
};

// Where everything of `row` goes in `rect` (its width; the height follows).
ResourceRowGeometry resourceRowGeometry(const ResourceRowView& row, const QRect& rect, const RowTextMetrics& metrics);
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
    const RowTextMetrics& metrics(const QFont& font) const;
    void offerChoices(const QModelIndex& index, const QPoint& globalPos);

    QAbstractItemView* m_view;
    mutable std::unique_ptr<RowTextMetrics> m_metrics;
    // Compared by address only: the viewport still sends events (a hide, a
    // leave) while the view around it is being destroyed.
    QPointer<QWidget> m_viewport;
    int m_hoverRow = -1;
    ResourceAction m_hoverAction = ResourceAction::None;
    int m_hoverEntry = -1;
};

}  // namespace kestrel

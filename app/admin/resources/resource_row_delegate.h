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

// The fonts a row is laid out with, and text widths. Thousands of rows carry
// thousands of distinct chip texts (they name games): shaping each made the
// list's first layout take most of a second. Texts of simple scripts (Latin,
// CJK, kana, Hangul) are measured as the sum of their characters' advances,
// each looked up once. That differs from the shaped width by kerning alone,
// which tightens text: a chip of kerned Latin comes out a little wider, never
// too narrow. Other texts are shaped, once each.
class RowTextMetrics {
public:
    explicit RowTextMetrics(const QFont& base);
    const QFont& base() const { return m_base; }
    int titleHeight() const { return m_titleHeight; }
    int smallHeight() const { return m_small.metrics.height(); }
    int smallAdvance(const QString& text) const { return m_small.advance(text); }
    int normalAdvance(const QString& text) const { return m_normal.advance(text); }

private:
    struct Widths {
        explicit Widths(const QFont& font) : metrics(font) {}
        int advance(const QString& text) const;

        QFontMetricsF metrics;
        mutable QHash<char16_t, qreal> characters;
        mutable QHash<QString, int> shaped;
    };

    QFont m_base;
    int m_titleHeight;
    Widths m_small;
    Widths m_normal;
};

// The smaller font of a row's line and its entry chips.
QFont resourceChipFont(const QFont& base);
// Where a chip's text goes, after its icon when it has one.
QRect chipTextRect(const QRect& chip, bool withIcon);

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

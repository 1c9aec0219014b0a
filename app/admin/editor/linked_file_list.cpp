/*
 * Shows the editor's linked files as rows with a remove button and, for net-disk files, a recheck
 * button. linkedFileRows() turns the editor's state into plain rows, the model holds them, and the
 * delegate measures, paints and hit-tests them with the same rectangle helpers. A click travels
 * from the delegate as a queued signal to LinkedFileList::trigger(), which checks the row again
 * and emits a request; the list changes no file itself. The widget has no scroll bars and instead
 * fixes its height to the sum of its rows.
 */
#include "admin/editor/linked_file_list.h"
#include "admin/resource_editor_state.h"
#include "admin/resources/console_icons.h"
#include "downloads/local_paths.h"
#include "widgets/theme.h"

#include <QMouseEvent>
#include <QResizeEvent>
#include <QPainter>
#include <QTextLayout>
#include <QTimer>

namespace kestrel {

namespace {

constexpr int kPad = 6;
constexpr int kIcon = 20;
constexpr int kButton = 26;
const QColor kTeal(0x26, 0xA6, 0x9A);

// Empty when the entry is no object or lacks the key.
QString textOf(const Json& entry, const char* key)
{
    const Json* value = entry.is_object() ? member(entry, key) : nullptr;
    return value ? textForm(*value) : QString();
}

// The space between the icon and the two buttons. A row 540 wide loses 32 on the left and 62 on
// the right, which leaves 446 for text. The right side is reserved even when a row has no recheck
// button.
QRect textRect(const QRect& rect)
{
    return rect.adjusted(kPad + kIcon + kPad, kPad, -(kPad + 2 * kButton + 4), -kPad);
}

}  // namespace

std::vector<LinkedFileRow> linkedFileRows(const ResourceEditorState& s)
{
    std::vector<LinkedFileRow> rows;
    for (const Json& entry : s.files) {
        LinkedFileRow row;
        row.key = textOf(entry, "object_key");
        row.title = textOf(entry, "file_name");
        row.netdisk = row.key.startsWith(QLatin1String("feijipan:"));
        row.busy = s.busyFileKeys.contains(row.key);
        // Saving disables the rows together; a busy file disables only its own row.
        row.enabled = !s.saving && !row.busy;
        // Only an integer counts as a size; a missing value, a text or a fraction gives the dash.
        const Json* bytes = member(entry, "bytes");
        row.subtitle =
            (row.netdisk ? QStringLiteral("小飞机网盘 · ") : QStringLiteral("旧来源（请替换为网盘） · ")) +
            (bytes && (bytes->is_number_integer() || bytes->is_number_unsigned()) ? fileSizeText(bytes->get<qint64>())
                                                                                  : QStringLiteral("—"));
        // The note goes on a line of its own, so it makes the row taller and sizeHint() has to
        // measure it.
        if (s.fileNotes.contains(row.key))
            row.subtitle += QLatin1Char('\n') + s.fileNotes.value(row.key);
        rows.push_back(std::move(row));
    }
    return rows;
}

int LinkedFileModel::rowCount(const QModelIndex& parent) const
{
    // A flat list: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant LinkedFileModel::data(const QModelIndex& index, int role) const
{
    const LinkedFileRow* r = row(index.row());
    if (!r)
        return {};
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
        return r->title + QLatin1Char('\n') + r->subtitle;
    return {};
}

// Equal rows cause no reset, so repeated refreshes with unchanged state leave the view alone.
void LinkedFileModel::setRows(std::vector<LinkedFileRow> rows)
{
    if (rows == m_rows)
        return;
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

// Null outside the range; callers rely on this for an index that has outlived a reset.
const LinkedFileRow* LinkedFileModel::row(int index) const
{
    return index >= 0 && index < int(m_rows.size()) ? &m_rows[size_t(index)] : nullptr;
}

LinkedFileDelegate::LinkedFileDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

// QRect::right() is left + width - 1: for a row at 0 that is 540 wide it is 539, so the button
// starts at 507.
QRect LinkedFileDelegate::removeRect(const QRect& rect)
{
    return QRect(rect.right() - kPad - kButton, rect.top() + kPad, kButton, kButton);
}

// One button width and a gap of 4 further left, so it starts at 477 in the same row.
QRect LinkedFileDelegate::recheckRect(const QRect& rect)
{
    return removeRect(rect).translated(-kButton - 4, 0);
}

QSize LinkedFileDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const auto* model = static_cast<const LinkedFileModel*>(index.model());
    const LinkedFileRow* r = model->row(index.row());
    // Before the first layout the width may be 0, and 540 stands in for it. The minimum of 120
    // leaves 26 for text after the margins.
    const int width = std::max(120, option.rect.width() > 0 ? option.rect.width() : 540);
    // The height of 1000 is only room for wrapping; the measured bounds decide the result.
    const QRect text = textRect(QRect(0, 0, width, 1000));
    const QFontMetrics fm(option.font);
    const QRect title = fm.boundingRect(text, Qt::TextSingleLine, r ? r->title : QString());
    QFont small = option.font;
    small.setPointSizeF(small.pointSizeF() * 0.9);
    const QRect sub = QFontMetrics(small).boundingRect(text, Qt::TextWordWrap, r ? r->subtitle : QString());
    // Never lower than a button with its padding, 26 + 12 = 38.
    return QSize(width, std::max(kButton, title.height() + sub.height() + 2) + 2 * kPad);
}

void LinkedFileDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const auto* model = static_cast<const LinkedFileModel*>(index.model());
    const LinkedFileRow* r = model->row(index.row());
    if (!r)
        return;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRect rect = option.rect.adjusted(0, 1, 0, -1);
    painter->setPen(QPen(theme::line, 1));
    painter->setBrush(theme::withAlpha(theme::surface, 0.6));
    painter->drawRoundedRect(rect, 10, 10);
    consoleicons::paint(*painter, QRectF(rect.left() + kPad, rect.top() + kPad + 2, kIcon, kIcon),
                       QStringLiteral("cloud_done"), kTeal);
    const QRect text = textRect(rect);
    painter->setPen(theme::text);
    painter->setFont(option.font);
    const QFontMetrics fm(option.font);
    // The title stays on one line and is shortened in the middle, which keeps the start of the
    // name and its extension readable.
    const QString title = fm.elidedText(r->title, Qt::ElideMiddle, text.width());
    painter->drawText(text, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, title);
    // The same 0.9 scale as in sizeHint(); if one changes, the other has to follow or the measured
    // height no longer fits the text.
    QFont small = option.font;
    small.setPointSizeF(small.pointSizeF() * 0.9);
    painter->setFont(small);
    painter->setPen(theme::muted);
    painter->drawText(text.adjusted(0, fm.height() + 2, 0, 0), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                      r->subtitle);
    const QColor on = r->enabled ? theme::accent : theme::withAlpha(theme::muted, 0.5);
    if (r->netdisk) {
        const QRect button = recheckRect(rect);
        if (r->busy) {
            // A small spinner while the share is checked.
            painter->setPen(QPen(theme::accent, 2, Qt::SolidLine, Qt::RoundCap));
            painter->setBrush(Qt::NoBrush);
            // Qt counts arcs in sixteenths of a degree, anticlockwise. The negated angle makes the
            // three-quarter arc turn clockwise.
            painter->drawArc(button.adjusted(6, 6, -6, -6), -angle * 16, 270 * 16);
        } else {
            consoleicons::paint(*painter, QRectF(button.adjusted(4, 4, -4, -4)), QStringLiteral("link"), on);
        }
    }
    consoleicons::paint(*painter, QRectF(removeRect(rect).adjusted(5, 5, -5, -5)), QStringLiteral("close"), on);
    painter->restore();
}

// Acts on the release of the left button over one of the two button areas; other events go to the
// base class. A hit is reported even for a disabled row or one without a recheck button, because
// trigger() does the filtering.
bool LinkedFileDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                     const QModelIndex& index)
{
    if (event->type() == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const QPoint at = mouse->position().toPoint();
        FileAction action = FileAction::None;
        if (removeRect(option.rect).contains(at))
            action = FileAction::Remove;
        else if (recheckRect(option.rect).contains(at))
            action = FileAction::Recheck;
        if (mouse->button() == Qt::LeftButton && action != FileAction::None) {
            // The receiver may reset the model: report after this event.
            const int row = index.row();
            QMetaObject::invokeMethod(
                this, [this, row, action] { emit triggered(row, action); }, Qt::QueuedConnection);
            return true;
        }
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

LinkedFileList::LinkedFileList(QWidget* parent)
    : QListView(parent),
      m_model(new LinkedFileModel(this)),
      m_delegate(new LinkedFileDelegate(this)),
      m_spin(new QTimer(this))
{
    setObjectName(QStringLiteral("fileRows"));
    setAccessibleName(QStringLiteral("网盘文件"));
    setModel(m_model);
    setItemDelegate(m_delegate);
    setFrameShape(QFrame::NoFrame);
    setSelectionMode(QAbstractItemView::NoSelection);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setResizeMode(QListView::Adjust);
    setUniformItemSizes(false);
    viewport()->setAutoFillBackground(false);
    // Twelve steps of 30 degrees at 50 ms make one turn in 600 ms.
    m_spin->setInterval(50);
    connect(m_spin, &QTimer::timeout, this, [this] {
        m_delegate->angle = (m_delegate->angle + 30) % 360;
        viewport()->update();
    });
    connect(m_delegate, &LinkedFileDelegate::triggered, this, &LinkedFileList::trigger);
    fitToRows();
}

void LinkedFileList::showRows(std::vector<LinkedFileRow> rows)
{
    // Has to be read before the rows are moved into the model.
    const bool busy = std::any_of(rows.begin(), rows.end(), [](const LinkedFileRow& r) { return r.busy; });
    m_model->setRows(std::move(rows));
    // Starting a running timer would restart its interval, so frequent updates could hold the
    // spinner still.
    if (busy && !m_spin->isActive())
        m_spin->start();
    else if (!busy)
        m_spin->stop();
    fitToRows();
}

// The signal arrived queued, so the row is looked up afresh: it may be gone or have become
// disabled since the click. A recheck names the file by its key, a removal by its position.
void LinkedFileList::trigger(int row, FileAction action)
{
    const LinkedFileRow* r = m_model->row(row);
    if (!r || !r->enabled)
        return;
    if (action == FileAction::Recheck && r->netdisk)
        emit recheckRequested(r->key);
    else if (action == FileAction::Remove)
        emit removeRequested(row);
}

void LinkedFileList::resizeEvent(QResizeEvent* event)
{
    QListView::resizeEvent(event);
    // Notes wrap: a new width may change the rows' heights.
    if (event->size().width() != event->oldSize().width()) {
        scheduleDelayedItemsLayout();
        fitToRows();
    }
}

// Adds up the delegate's size hints at the viewport's present width. Without rows the height is 0
// and the list takes no space.
void LinkedFileList::fitToRows()
{
    int height = 0;
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.rect = QRect(0, 0, viewport()->width(), 0);
    for (int row = 0; row < m_model->rowCount(); ++row)
        height += m_delegate->sizeHint(option, m_model->index(row, 0)).height();
    if (this->height() != height)
        setFixedHeight(height);
}

}  // namespace kestrel
